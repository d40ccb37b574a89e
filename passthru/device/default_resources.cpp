#include "passthru/device/resource_model.h"

#include "velkqx32.h"

namespace {

// {ProtocolID, pin A, pin B, bus class, transceiver kind, protocol variant}
constexpr cResourceSpec rows[] = {
    {J1850VPW, 2, 0, 2, 3, 0},
    {J1850VPW_PS, 0, 0, 2, 3, 0},
    {ISO9141, 7, 15, 1, 6, 3},
    {ISO9141_PS, 0, 0, 1, 6, 3},
    {ISO14230, 7, 15, 1, 6, 4},
    {ISO14230_PS, 0, 0, 1, 6, 4},
    {CAN, 6, 14, 0, 0, 1},
    {CAN_PS, 0, 0, 0, 0, 1},
    {ISO15765, 6, 14, 0, 0, 2},
    {ISO15765_PS, 0, 0, 0, 0, 2},
    {UART_ECHO_BYTE_PS, 0, 0, 1, 6, 0},
};

} // namespace

std::span<const cResourceSpec> default_resources()
{
    return rows;
}
