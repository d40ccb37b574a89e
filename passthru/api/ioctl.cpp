// PassThruIoctl: resolves the channel or device, makes each IoctlID's checks in their order, and hands
// the work to the channel operation or the device transaction that does it.
#include <algorithm>
#include <cstring>
#include <sstream>

#include "passthru/api/host_exports.h"
#include "passthru/api/host_numbers.h"
#include "passthru/api/capability_queries.h"
#include "passthru/api/export_frame.h"
#include "passthru/api/ioctl_values.h"
#include "passthru/channels/channel_config.h"
#include "passthru/channels/message_tables.h"
#include "passthru/common/j2534_names.h"
#include "passthru/common/record_texts.h"
#include "passthru/common/text.h"
#include "passthru/common/value_descriptions.h"
#include "passthru/device/channel_base.h"
#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"
#include "passthru/device/protocol_table.h"
#include "passthru/device/resource_model.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

template <class N>
using Form = tHostForm<N>;

// checked_config_list refuses a count of 0 or above 50 before any item is read.
constexpr uint32_t most_config_items = 50;
// start_repeat checks this range on the host's own TimeInterval, before narrowing. An LP64
// interval above 32 bits is therefore refused there as well.
constexpr uint32_t shortest_repeat_ms = 5;
constexpr uint32_t longest_repeat_ms = 65535;
// An unnamed maker value.
constexpr uint32_t value_maker_0x10106 = 56;
// It has no named constant, so the switch in run_ioctl dispatches it to read_can_stats by this
// value.
constexpr uint32_t ioctl_read_can_stats = 0x20000004;

// Resolves the ChannelID and requires its device to be connected, without the pin check. Callers
// that check pins per item, or never, start here.
cPassThruChannel* connected_channel(uint64_t channel_id)
{
    cPassThruChannel* channel = checked_channel(channel_id);
    check_device_connected(channel->device);
    return channel;
}

// Adds the pin check for IoctlIDs that always need the channel's pins.
cPassThruChannel* channel_with_pins(uint64_t channel_id)
{
    cPassThruChannel* channel = connected_channel(channel_id);
    check_channel_pins(channel);
    return channel;
}

cPassThruDevice* connected_device(uint64_t device_id)
{
    cPassThruDevice* device = checked_device(device_id);
    check_device_connected(device);
    return device;
}

// Every refusal of an IoctlID carries the device, so the error is recorded against it.
[[noreturn]] void refuse_ioctl(cPassThruDevice* device, const wchar_t* text)
{
    throw j2534Error(device, ERR_INVALID_IOCTL_ID) << text;
}

// A count that no list of the IoctlID has: its items would be read past the caller's buffer.
[[noreturn]] void refuse_count(cPassThruDevice* device, uint64_t count, const wchar_t* list_name, const void* list)
{
    // The whole count goes into the text, together with the list's address.
    throw j2534Error(device, ERR_FAILED) << wformat_of(
        L"Value NumOfParams (%ld) is unresonable. Is %s (0x%p) a bogus pointer?", count, list_name, list);
}

// The list of a configuration IoctlID: given, with its items, and of a count that a real list has.
template <class N>
const typename Form<N>::ConfigList& checked_config_list(cPassThruDevice* device, const void* pInput,
                                                        const void* pOutput)
{
    check_not_null(pInput, L"pInput");
    const auto& list = *static_cast<const typename Form<N>::ConfigList*>(pInput);
    check_not_null(list.ConfigPtr, L"((SCONFIG_LIST*)pInput)->ConfigPtr");
    // The checks run in a fixed order: pInput, then ConfigPtr, then the count, then that pOutput
    // is null. For example, NumOfParams 0 or 51 is refused with ERR_FAILED. An LP64 count above 32
    // bits is refused too, because the comparison is made in the host's width.
    if (list.NumOfParams < 1 || list.NumOfParams > most_config_items)
        refuse_count(device, list.NumOfParams, L"pInput", pInput);
    check_null(pOutput, L"pOutput");
    log_line(L"   %ld parameter(s) at %p:", list.NumOfParams, static_cast<const void*>(list.ConfigPtr));
    return list;
}

std::wstring config_item_text(uint32_t position, uint32_t count, const SCONFIG& item)
{
    // The same line serves as the log of an item and as part of set_config's line of all items.
    return wfmt(L"   [%ld/%ld] %s = %08x '%s'", position, count, SconfigId{item.Parameter}, item.Value,
                SconfigDescription{item});
}

void log_config_item(uint32_t position, uint32_t count, const SCONFIG& item)
{
    if (debug_log_on())
        log_text(config_item_text(position, count, item) + L"\n");
}

// An item of the host's list in 32 bits. An LP64 host's parameter above 32 bits is one no channel
// takes; its value above 32 bits is out of every parameter's range.
template <class N>
SCONFIG config_item(const typename Form<N>::Config& item, cPassThruDevice* device, uint32_t position)
{
    // The parameter is checked before the value, so an item with both too large is reported as not
    // supported.
    if (!fits_32(item.Parameter))
        throw j2534Error(device, ERR_NOT_SUPPORTED)
            << wformat_of(L"Invalid parameter %s", host_named<SconfigId>(item.Parameter));
    if (!fits_32(item.Value))
        throw j2534Error(device, ERR_INVALID_IOCTL_VALUE)
            << wformat_of(L"Value ConfigPtr[%d].Value (%lu) is unreasonable", position, item.Value);
    return SCONFIG{.Parameter = static_cast<uint32_t>(item.Parameter), .Value = static_cast<uint32_t>(item.Value)};
}

// The log line of an item as the host gave it, before it is checked.
template <class N>
std::wstring host_config_item_text(uint32_t position, uint32_t count, const typename Form<N>::Config& item)
{
    // In the 32-bit form the host's item already has the SCONFIG layout. In the LP64 form the full
    // line is given only when both fields fit; otherwise the raw numbers are printed without a
    // description.
    if constexpr (is_narrow_form<N>)
        return config_item_text(position, count, reinterpret_cast<const SCONFIG&>(item));
    else if (fits_32(item.Parameter) && fits_32(item.Value))
        return config_item_text(
            position, count,
            SCONFIG{.Parameter = static_cast<uint32_t>(item.Parameter), .Value = static_cast<uint32_t>(item.Value)});
    else
        return wfmt(L"   [%ld/%ld] %s = %08x", position, count, host_named<SconfigId>(item.Parameter), item.Value);
}

// Items are taken one by one: an item that fails ends the list, the ones before it stay done.
template <class N>
uint32_t get_config(uint64_t channel_id, void* pInput, void* pOutput)
{
    cPassThruChannel* channel = connected_channel(channel_id);
    const auto& list = checked_config_list<N>(channel->device, pInput, pOutput);
    // The cast cannot lose bits: the count was checked to lie in 1..50.
    const auto count = static_cast<uint32_t>(list.NumOfParams);
    for (uint32_t i = 0; i < count; ++i) {
        auto& host_item = list.ConfigPtr[i];
        SCONFIG item = config_item<N>(host_item, channel->device, i);
        // Only non-pin parameters need the channel's pins, so pin parameters can be read or set on
        // a channel that has none yet.
        if (!is_pin_parameter(item.Parameter))
            check_channel_pins(channel);
        channel->get_config(item);
        // Each value goes back to the host as soon as it is read. If a later item throws, the
        // earlier items hold their answers and the later ones are left untouched.
        host_item.Value = item.Value;
        log_config_item(i + 1, count, item);
    }
    return STATUS_NOERROR;
}

template <class N>
uint32_t set_config(uint64_t channel_id, void* pInput, void* pOutput)
{
    cPassThruChannel* channel = connected_channel(channel_id);
    const auto& list = checked_config_list<N>(channel->device, pInput, pOutput);
    const auto count = static_cast<uint32_t>(list.NumOfParams);
    // The line of all items holds those the walk read, written when it ends: an item that fails ends
    // the walk, and the host's buffer may hold no more items than that.
    std::wstring all;
    const auto log_all = [&] {
        if (debug_log_on())
            log_text(L"   List all parameters\n" + all + L"\n");
    };
    // On failure the line of all items read so far is still logged, and then the error goes on to
    // the frame.
    try {
        for (uint32_t i = 0; i < count; ++i) {
            // The item's text is taken before the item is checked, so a refused item still appears
            // in the line.
            if (debug_log_on())
                all += host_config_item_text<N>(i + 1, count, list.ConfigPtr[i]);
            const SCONFIG item = config_item<N>(list.ConfigPtr[i], channel->device, i);
            if (!is_pin_parameter(item.Parameter))
                check_channel_pins(channel);
            log_config_item(i + 1, count, item);
            // The item is logged before it is set. A throw here leaves the earlier items already
            // applied on the channel.
            channel->set_config(item);
        }
    } catch (...) {
        log_all();
        throw;
    }
    log_all();
    return STATUS_NOERROR;
}

template <class N>
uint32_t device_config(uint64_t device_id, void* pInput, void* pOutput, bool set)
{
    // Device configuration makes no pin check. A get reads each stored value back into the host's
    // item; a set writes each one.
    cPassThruDevice* device = connected_device(device_id);
    const auto& list = checked_config_list<N>(device, pInput, pOutput);
    const auto count = static_cast<uint32_t>(list.NumOfParams);
    for (uint32_t i = 0; i < count; ++i) {
        auto& host_item = list.ConfigPtr[i];
        SCONFIG item = config_item<N>(host_item, device, i);
        if (set) {
            log_config_item(i + 1, count, item);
            set_nv_value(*device, item.Parameter, item.Value);
        } else {
            item.Value = get_nv_value(*device, item.Parameter);
            host_item.Value = item.Value;
            log_config_item(i + 1, count, item);
        }
    }
    return STATUS_NOERROR;
}

// A device read into the host's number at pOutput; pInput must be NULL.
template <class N>
N* device_read_output(cPassThruDevice*& device, uint64_t device_id, const void* pInput, void* pOutput)
{
    // The resolved device goes back through the reference so the caller can read from it. The
    // checks run as: device, then pInput is null, then pOutput is given.
    device = connected_device(device_id);
    check_null(pInput, L"pInput");
    check_not_null(pOutput, L"pOutput");
    return static_cast<N*>(pOutput);
}

struct cVoltageRead {
    uint32_t ioctl_id;
    uint32_t value_id;
    const wchar_t* log_format;
};

constexpr cVoltageRead voltage_reads[] = {
    {.ioctl_id = READ_VBATT, .value_id = wire::value_vehicle_voltage, .log_format = L"   Battery Voltage %f V"},
    {.ioctl_id = READ_PROG_VOLTAGE,
     .value_id = wire::value_programming_voltage_output,
     .log_format = L"   Prog Voltage %f V"},
    {.ioctl_id = READ_V_J1962PIN1, .value_id = wire::value_pin1_voltage, .log_format = L"   Pin 1 Voltage %f V"},
};

template <class N>
uint32_t read_voltage(const cVoltageRead& read, uint64_t device_id, void* pInput, void* pOutput)
{
    cPassThruDevice* device = nullptr;
    N* output = device_read_output<N>(device, device_id, pInput, pOutput);
    // The board value passes through round_to_100mv and is stored as millivolts, then logged in
    // volts. For example, 12300 is logged as 12.3 V.
    const uint32_t millivolts = round_to_100mv(get_main_board_value(*device, read.value_id));
    *output = millivolts;
    log_line(read.log_format, millivolts / 1000.0);
    return STATUS_NOERROR;
}

struct cMakerRead {
    uint32_t ioctl_id;
    uint32_t value_id;
    const wchar_t* log_format;  // null: no log line
};

constexpr cMakerRead maker_reads[] = {
    {.ioctl_id = VZ_READ_TIMESTAMP, .value_id = wire::value_timestamp, .log_format = L"   Timestamp = %08x"},
    {.ioctl_id = VZ_READ_CABLE_ID, .value_id = wire::value_cable_id, .log_format = L"   Cable ID = %08x"},
    {.ioctl_id = VZ_READ_VPPRAW, .value_id = wire::value_vpp_raw, .log_format = L"   VPP Raw = %08x"},
    {.ioctl_id = VZ_READ_V_VEHICLE, .value_id = wire::value_vehicle_voltage_raw, .log_format = L"   VVehicle = %08x"},
    {.ioctl_id = VZ_READ_BROWNOUT, .value_id = wire::value_brownout, .log_format = L"   Brownout %08x"},
    {.ioctl_id = 0x10106, .value_id = value_maker_0x10106, .log_format = nullptr},
    {.ioctl_id = VZ_BT_FIRMREV,
     .value_id = wire::value_bt_firmware_rev,
     .log_format = L"   Bluetooth Firmware Rev %04u"},
};

template <class N>
uint32_t read_maker_value(const cMakerRead& read, uint64_t device_id, void* pInput, void* pOutput)
{
    cPassThruDevice* device = nullptr;
    N* host_output = device_read_output<N>(device, device_id, pInput, pOutput);
    const uint32_t value = get_main_board_value(*device, read.value_id);
    *host_output = value;
    const uint32_t* output = &value;
    if (read.log_format != nullptr)
        log_line(read.log_format, *output);
    // For the timestamp, a second line gives the value divided by 1,000,000 as seconds. For
    // example, 2500000 is logged as 2.5 s.
    if (read.ioctl_id == VZ_READ_TIMESTAMP && debug_log_on()) {
        std::wostringstream seconds;
        seconds.precision(10);
        seconds << L"   Timestamp: " << (*output / 1000000.0) << L" s.";
        log_line(L"%s", seconds.str());
    }
    return STATUS_NOERROR;
}

template <class N>
uint32_t read_bluetooth_info(uint64_t device_id, void* pInput, void* pOutput)
{
    cPassThruDevice* device = connected_device(device_id);
    check_null(pInput, L"pInput");
    check_not_null(pOutput, L"pOutput");
    auto& array = *static_cast<typename Form<N>::ByteArray*>(pOutput);
    // A zero size is refused before the pointer is checked.
    if (array.NumOfBytes == 0)
        throw j2534Error(device, ERR_INVALID_IOCTL_VALUE) << L"SBYTE_ARRAY NumOfByte must be greater than zero";
    // The buffer is the caller's: it must exist, and the text is cut to fit it with its NUL.
    check_not_null(array.BytePtr, L"psbArrayOut->BytePtr");
    const std::string text = to_narrow(get_main_board_string(*device, wire::string_bluetooth_info));
    log_line(L"   Bluetooth Info '%s'", text);
    // At most NumOfBytes-1 bytes are copied so that the NUL fits. For example, NumOfBytes 8 and a
    // 12-character text give 7 bytes plus a NUL at index 7.
    const size_t copied = std::min<uint64_t>(text.size(), array.NumOfBytes - 1);
    std::memcpy(array.BytePtr, text.data(), copied);
    array.BytePtr[copied] = 0;
    return STATUS_NOERROR;
}

// A query's list asks each parameter it knows at most once; a longer count is no list a host made.
template <class N>
typename Form<N>::ParamList& checked_param_list(cPassThruDevice* device, void* pOutput, uint32_t known_params)
{
    check_not_null(pOutput, L"pOutput");
    auto& list = *static_cast<typename Form<N>::ParamList*>(pOutput);
    check_not_null(list.ParamPtr, L"pParamList->ParamPtr");
    // The list is refused only when longer than the number of known IDs. A count of 0 passes and
    // answers nothing.
    if (list.NumOfParams > known_params)
        refuse_count(device, list.NumOfParams, L"pOutput", pOutput);
    return list;
}

// Each SPARAM answered in 32 bits. An LP64 host's parameter or value above 32 bits names nothing the
// device has: not supported, its value left as given.
template <class N, class Name, class Description, class Answer>
void answer_params(typename Form<N>::ParamList& list, Answer&& answer)
{
    // The counter has the host's width, so it compares with the host's count directly; that count
    // is already no more than the known IDs.
    for (N i = 0; i < list.NumOfParams; ++i) {
        auto& host_param = list.ParamPtr[i];
        // The casts are made before the fit check. If either field does not fit, answer is
        // skipped, Supported is written as 0 and the host's Value stays as given.
        SPARAM param{.Parameter = static_cast<uint32_t>(host_param.Parameter),
                     .Value = static_cast<uint32_t>(host_param.Value),
                     .Supported = 0};
        if (fits_32(host_param.Parameter) && fits_32(host_param.Value)) {
            answer(param);
            host_param.Value = param.Value;
        }
        host_param.Supported = param.Supported;
        log_line(L"   [%ld/%ld] %s = {%08x, %s} '%s'", i + 1, list.NumOfParams, host_named<Name>(host_param.Parameter),
                 host_param.Value, param.Supported != 0 ? L"true" : L"false", Description{param});
    }
}

template <class N>
uint32_t device_info(uint64_t device_id, void* pInput, void* pOutput)
{
    cPassThruDevice* device = connected_device(device_id);
    check_null(pInput, L"pInput");
    auto& list = checked_param_list<N>(device, pOutput, device_info_id_count());
    answer_params<N, DeviceInfoId, DeviceInfoDescription>(list,
                                                          [&](SPARAM& param) { get_device_info(*device, param); });
    return STATUS_NOERROR;
}

template <class N>
uint32_t protocol_info(uint64_t device_id, void* pInput, void* pOutput)
{
    cPassThruDevice* device = connected_device(device_id);
    check_not_null(pInput, L"pInput");
    // The host's ProtocolID is logged in full before it is checked.
    const N host_protocol = *static_cast<const N*>(pInput);
    log_line(L"   For ProtocolID %s", host_named<ProtocolId>(host_protocol));
    const auto protocol = static_cast<uint32_t>(host_protocol);
    // The fit is checked first, so a cut-down protocol number is never passed to
    // protocol_supported.
    if (!fits_32(host_protocol) || !protocol_supported(0, protocol, *device))
        throw j2534Error(device, ERR_INVALID_PROTOCOL_ID)
            << wformat_of(L"Protocol not supported %s", host_named<ProtocolId>(host_protocol));
    // The list is checked only after the protocol, so an unsupported protocol is reported ahead of
    // a bad list.
    auto& list = checked_param_list<N>(device, pOutput, protocol_info_id_count());
    answer_params<N, ProtocolInfoId, ProtocolInfoDescription>(
        list, [&](SPARAM& param) { get_protocol_info(protocol, *device, param); });
    return STATUS_NOERROR;
}

template <class Operation>
uint32_t clear_queue(uint64_t channel_id, void* pInput, void* pOutput, Operation operation)
{
    // Every clear needs the channel's pins and both pointers null. The queue is touched only when
    // all checks pass.
    cPassThruChannel* channel = channel_with_pins(channel_id);
    check_null(pInput, L"pInput");
    check_null(pOutput, L"pOutput");
    operation(*channel);
    return STATUS_NOERROR;
}

// A byte array of the host in the 32-bit form: its own record, or for an LP64 host a copy whose count
// goes back to the host however the call ends (a room above 32 bits is more than any answer takes).
template <class N>
class cHostByteArray {
public:
    // The copy's count is clamped to 32 bits. BytePtr is shared, so the answer's bytes go straight
    // into the host's buffer.
    explicit cHostByteArray(typename Form<N>::ByteArray& host) : host_(host)
    {
        copy_.NumOfBytes = static_cast<uint32_t>(std::min<uint64_t>(host.NumOfBytes, 0xFFFFFFFFu));
        copy_.BytePtr = host.BytePtr;
    }
    ~cHostByteArray()
    {
        // The count is written back only if the operation changed it from the clamped value. For
        // example, with a host count of 2^33 the copy holds 0xFFFFFFFF; if five_baud_init sets 2,
        // the host gets 2, and otherwise the host keeps 2^33.
        if (copy_.NumOfBytes != std::min<uint64_t>(host_.NumOfBytes, 0xFFFFFFFFu))
            host_.NumOfBytes = copy_.NumOfBytes;
    }
    cHostByteArray(const cHostByteArray&) = delete;
    cHostByteArray& operator=(const cHostByteArray&) = delete;
    SBYTE_ARRAY& get() { return copy_; }

private:
    typename Form<N>::ByteArray& host_;
    SBYTE_ARRAY copy_;
};

template <>
class cHostByteArray<uint32_t> {
public:
    // In the 32-bit form the host's record has the SBYTE_ARRAY layout and is used in place.
    explicit cHostByteArray(Form<uint32_t>::ByteArray& host) : host_(reinterpret_cast<SBYTE_ARRAY&>(host)) {}
    SBYTE_ARRAY& get() { return host_; }

private:
    SBYTE_ARRAY& host_;
};

template <class N>
uint32_t five_baud_init(uint64_t channel_id, void* pInput, void* pOutput)
{
    cPassThruChannel* channel = channel_with_pins(channel_id);
    check_not_null(pInput, L"pInput");
    const auto& host_input = *static_cast<const typename Form<N>::ByteArray*>(pInput);
    check_not_null(host_input.BytePtr, L"psbArrayIn->BytePtr");
    check_not_null(pOutput, L"pOutput");
    auto& host_output = *static_cast<typename Form<N>::ByteArray*>(pOutput);
    check_not_null(host_output.BytePtr, L"psbArrayOut->BytePtr");
    // The input count is checked only after all four pointers.
    if (host_input.NumOfBytes != 1)
        throw j2534Error(channel->device, ERR_INVALID_IOCTL_VALUE) << L"pInput->NumOfBytes must be equal to 1";
    // The view takes one byte from the host's buffer, whose count was just checked to be 1.
    const SBYTE_ARRAY input{.NumOfBytes = 1, .BytePtr = host_input.BytePtr};
    cHostByteArray<N> host_array(host_output);
    SBYTE_ARRAY& output = host_array.get();
    if (debug_log_on())
        log_text(sbyte_array_text(L"pInput", &input));
    log_line(L"   pOutput NumOfBytes %d", output.NumOfBytes);
    // A short output buffer is only noted in the log; it is not refused.
    if (output.NumOfBytes < 2)
        log_line(L"   pOutput NumOfBytes must be 2 in order to receive the key bytes!");
    channel->five_baud_init(input.BytePtr[0], output);
    if (debug_log_on())
        log_text(sbyte_array_text(L"pOutput out", &output));
    return STATUS_NOERROR;
}

template <class N>
uint32_t fast_init(uint64_t channel_id, void* pInput, void* pOutput)
{
    cPassThruChannel* channel = channel_with_pins(channel_id);
    // Refused before the start message is logged: only the K-line classes wake a bus this way.
    if (!is_k_line_protocol(channel->protocol_id()))
        refuse_ioctl(channel->device, L"This IoctlID is only valid for K-line channels");
    // Null pointers mean no start message and no response wanted.
    const cChannelMsg<N> start_message(static_cast<const typename Form<N>::Msg*>(pInput), L"pInput");
    const PASSTHRU_MSG* start = start_message.get();
    auto* host_response = static_cast<typename Form<N>::Msg*>(pOutput);
    // In the LP64 form the response goes to a local 32-bit record and is widened afterwards. In
    // the 32-bit form fast_init writes the host's record directly. A null pOutput gives a null
    // response in both forms.
    PASSTHRU_MSG wide_response;
    PASSTHRU_MSG* response = reinterpret_cast<PASSTHRU_MSG*>(host_response);
    if constexpr (!is_narrow_form<N>)
        response = host_response != nullptr ? &wide_response : nullptr;
    if (debug_log_on())
        log_text(msgs_text(start, L"pInput", 1, /*transmit=*/true));
    channel->fast_init(start, response);
    // Widening happens only after fast_init returns. If fast_init throws, an LP64 host's record is
    // left untouched.
    if constexpr (!is_narrow_form<N>)
        if (host_response != nullptr)
            widen_msg<N>(*host_response, wide_response);
    if (debug_log_on())
        log_text(msgs_text(response, L"pOutput", 1, /*transmit=*/false));
    return STATUS_NOERROR;
}

// The host's repeat setup in the 32-bit form: its own record, or a checked copy of an LP64 host's.
template <class N>
const REPEAT_MSG_SETUP& repeat_setup(const typename Form<N>::RepeatSetup& host, REPEAT_MSG_SETUP& copy,
                                     cPassThruDevice* device)
{
    if constexpr (is_narrow_form<N>)
        return reinterpret_cast<const REPEAT_MSG_SETUP&>(host);
    else {
        // The cast cannot lose bits: start_repeat already checked the host's TimeInterval against
        // 5..65535.
        copy.TimeInterval = static_cast<uint32_t>(host.TimeInterval);
        // The Condition is checked first, then each of the three messages through cChannelMsg. The
        // first field that does not fit is refused under its message's name.
        copy.Condition = host_number(host.Condition, ERR_INVALID_IOCTL_VALUE,
                                     L"Value pInput->Condition (%lu) is unreasonable", device);
        const wchar_t* names[] = {L"pRepeatMsg", L"pMaskMsg", L"pPatternMsg"};
        for (size_t i = 0; i < 3; ++i) {
            const cChannelMsg<N> message(&host.RepeatMsgData[i], names[i]);
            copy_message(copy.RepeatMsgData[i], *message);
        }
        return copy;
    }
}

template <class N>
uint32_t start_repeat(uint64_t channel_id, void* pInput, void* pOutput)
{
    cPassThruChannel* channel = channel_with_pins(channel_id);
    if (!is_k_line_protocol(channel->protocol_id()))
        throw j2534Error(channel->device, ERR_NOT_SUPPORTED)
            << L"This IoctlID is only implemented for Honda DiagH, ISO9141 and ISO14230";
    check_not_null(pInput, L"pInput");
    const auto& host_setup = *static_cast<const typename Form<N>::RepeatSetup*>(pInput);
    // The interval is checked before pOutput and before any copy is made.
    if (host_setup.TimeInterval < shortest_repeat_ms || host_setup.TimeInterval > longest_repeat_ms)
        throw j2534Error(channel->device, ERR_INVALID_TIME_INTERVAL)
            << wformat_of(L"TimeInterval (%d) must be between 5 and 65535", host_setup.TimeInterval);
    check_not_null(pOutput, L"pOutput");
    // The returned setup may refer into this copy, so it must outlive repeat_setup; each thread
    // has its own.
    static thread_local REPEAT_MSG_SETUP wide_copy;
    const REPEAT_MSG_SETUP& setup = repeat_setup<N>(host_setup, wide_copy, channel->device);
    if (debug_log_on()) {
        log_line(L"   %s with TimeInterval %d", RepeatCondition{setup.Condition}, setup.TimeInterval);
        log_text(msgs_text(&setup.RepeatMsgData[0], L"pRepeatMsg", 1, /*transmit=*/true));
        log_text(msgs_text(&setup.RepeatMsgData[1], L"pMaskMsg", 1, /*transmit=*/true));
        log_text(msgs_text(&setup.RepeatMsgData[2], L"pPatternMsg", 1, /*transmit=*/true));
    }
    // The setup is validated before the MsgID output is bound, so a refused setup leaves the
    // host's MsgID alone.
    channel->valdra_validate_pmsgsetup_for_repeat(setup);
    // pOutput was checked to be non-null, so get() is non-null. In the LP64 form the MsgID reaches
    // the host when `id` goes out of scope.
    cHostNumberOut<N> id(static_cast<N*>(pOutput));
    channel->start_repeat_msg(setup, *id.get());
    log_line(L"   returning MsgID: %d", *id.get());
    return STATUS_NOERROR;
}

// A repeat MsgID of an LP64 host above 32 bits names no repeat message.
template <class N>
uint32_t repeat_id(const void* pInput, cPassThruChannel* channel)
{
    const N id = *static_cast<const N*>(pInput);
    // The MsgID is logged in full before it is checked.
    log_line(L"   MsgID: %d", id);
    return host_number(id, ERR_INVALID_MSG_ID, L"Invalid MsgID: %d", channel->device);
}

template <class N>
uint32_t query_repeat(uint64_t channel_id, void* pInput, void* pOutput)
{
    cPassThruChannel* channel = channel_with_pins(channel_id);
    check_not_null(pInput, L"pInput");
    check_not_null(pOutput, L"pOutput");
    const uint32_t id = repeat_id<N>(pInput, channel);
    bool running = false;
    channel->query_repeat_msg(id, running);
    *static_cast<N*>(pOutput) = running ? 1 : 0;
    log_line(L"   Status: %s", running ? L"Repeat message transmission in progress, filter criteria not yet met"
                                       : L"Filter criteria met and repeat transmission ceased");
    return STATUS_NOERROR;
}

template <class N>
uint32_t stop_repeat(uint64_t channel_id, void* pInput, void* pOutput)
{
    cPassThruChannel* channel = channel_with_pins(channel_id);
    check_not_null(pInput, L"pInput");
    check_null(pOutput, L"pOutput");
    channel->stop_repeat_msg(repeat_id<N>(pInput, channel));
    return STATUS_NOERROR;
}

uint32_t read_can_stats(uint64_t channel_id, void* pInput, void* pOutput)
{
    cPassThruChannel* channel = channel_with_pins(channel_id);
    check_null(pInput, L"pInput");
    check_not_null(pOutput, L"pOutput");
    // The channel writes its statistics record through pOutput as bytes; the record's size is up
    // to the channel.
    channel->read_can_stats(static_cast<uint8_t*>(pOutput));
    return STATUS_NOERROR;
}

// The IoctlIDs of bus kinds this library has no channel for: refused once the channel is known.
struct cForeignIoctl {
    uint32_t ioctl_id;
    bool needs_pins;
    const wchar_t* text;
};

// needs_pins marks the rows whose refusal also requires the channel's pins before it is reached.
constexpr cForeignIoctl foreign_ioctls[] = {
    {CLEAR_FUNCT_MSG_LOOKUP_TABLE, true, L"This IoctlID is only valid for J1850PWM"},
    {ADD_TO_FUNCT_MSG_LOOKUP_TABLE, true, L"This IoctlID is only valid for J1850PWM"},
    {DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, true, L"This IoctlID is only valid for J1850PWM"},
    {SW_CAN_HS, false, L"This IoctlID is only valid for SingleWire CAN"},
    {SW_CAN_NS, false, L"This IoctlID is only valid for SingleWire CAN"},
    {BECOME_MASTER, false, L"This IoctlID is only valid for GM UART"},
    {PROTECT_J1939_ADDR, false, L"This IoctlID is only valid for J1939"},
    {REQUEST_CONNECTION, false, L"This IoctlID is only valid for TP 2.0 or TP 1.6"},
    {TEARDOWN_CONNECTION, false, L"This IoctlID is only valid for TP 2.0 or TP 1.6"},
};

uint32_t refuse_foreign(const cForeignIoctl& foreign, uint64_t channel_id)
{
    // The channel is resolved first, so an unknown or disconnected channel (or missing pins)
    // reports its own error. Otherwise the IoctlID is always refused with the row's text.
    cPassThruChannel* channel = foreign.needs_pins ? channel_with_pins(channel_id) : connected_channel(channel_id);
    refuse_ioctl(channel->device, foreign.text);
}

// A linear search that returns the first row with the ID, or null.
template <class Row, size_t N>
const Row* row_of(const Row (&rows)[N], uint32_t ioctl_id)
{
    for (const Row& row : rows)
        if (row.ioctl_id == ioctl_id)
            return &row;
    return nullptr;
}

template <class N>
uint32_t run_ioctl(N handle, N host_ioctl_id, void* pInput, void* pOutput)
{
    // An ID above 32 bits is refused with no device, before any handle is resolved.
    if (!fits_32(host_ioctl_id))
        throw j2534Error(nullptr, ERR_INVALID_IOCTL_ID)
            << wformat_of(L"IoctlID %s unrecognized", host_named<IoctlId>(host_ioctl_id));
    const auto ioctl_id = static_cast<uint32_t>(host_ioctl_id);
    // The tables are tried before the switch: voltage reads, then maker reads, then foreign IDs.
    // Each handler resolves the handle as a device or a channel according to its IoctlID.
    if (const auto* read = row_of(voltage_reads, ioctl_id))
        return read_voltage<N>(*read, handle, pInput, pOutput);
    if (const auto* read = row_of(maker_reads, ioctl_id))
        return read_maker_value<N>(*read, handle, pInput, pOutput);
    if (const auto* foreign = row_of(foreign_ioctls, ioctl_id))
        return refuse_foreign(*foreign, handle);
    switch (ioctl_id) {
    case GET_CONFIG:
        return get_config<N>(handle, pInput, pOutput);
    case SET_CONFIG:
        return set_config<N>(handle, pInput, pOutput);
    case FIVE_BAUD_INIT:
        return five_baud_init<N>(handle, pInput, pOutput);
    case FAST_INIT:
        return fast_init<N>(handle, pInput, pOutput);
    case CLEAR_TX_BUFFER:
        return clear_queue(handle, pInput, pOutput, [](cPassThruChannel& c) { c.clear_tx_buffer(); });
    case CLEAR_RX_BUFFER:
        return clear_queue(handle, pInput, pOutput, [](cPassThruChannel& c) { c.clear_rx_buffer(); });
    case CLEAR_PERIODIC_MSGS:
        return clear_queue(handle, pInput, pOutput, [](cPassThruChannel& c) { c.clear_periodic_msgs(); });
    case CLEAR_MSG_FILTERS:
        return clear_queue(handle, pInput, pOutput, [](cPassThruChannel& c) { c.clear_msg_filters(); });
    case START_REPEAT_MESSAGE:
        return start_repeat<N>(handle, pInput, pOutput);
    case QUERY_REPEAT_MESSAGE:
        return query_repeat<N>(handle, pInput, pOutput);
    case STOP_REPEAT_MESSAGE:
        return stop_repeat<N>(handle, pInput, pOutput);
    case GET_DEVICE_CONFIG:
        return device_config<N>(handle, pInput, pOutput, /*set=*/false);
    case SET_DEVICE_CONFIG:
        return device_config<N>(handle, pInput, pOutput, /*set=*/true);
    case GET_DEVICE_INFO:
        return device_info<N>(handle, pInput, pOutput);
    case GET_PROTOCOL_INFO:
        return protocol_info<N>(handle, pInput, pOutput);
    case VZ_BT_INFO:
        return read_bluetooth_info<N>(handle, pInput, pOutput);
    case ioctl_read_can_stats:
        return read_can_stats(handle, pInput, pOutput);
    default:
        // An unknown ID is refused without resolving the handle.
        throw j2534Error(nullptr, ERR_INVALID_IOCTL_ID) << wformat_of(L"IoctlID %s unrecognized", IoctlId{ioctl_id});
    }
}

} // namespace

template <class N>
host_form::Status<N> host_form::ioctl(N ChannelID, N IoctlID, void* pInput, void* pOutput)
{
    static const cExportSpec spec{.name = L"PassThruIoctl"};
    return run_export(
        spec,
        [&] {
            // The IoctlID is logged in the host's full width through host_named, even when it is
            // too large to dispatch.
            log_line(L"** %0.3fs PTIoctl(%lu, %s, %p, %p)", log_seconds(), ChannelID, host_named<IoctlId>(IoctlID),
                     pInput, pOutput);
        },
        [&]() -> uint32_t { return run_ioctl(ChannelID, IoctlID, pInput, pOutput); });
}

// One instantiation for each host form, each with its own static spec.
#define VZ_INSTANTIATE(N) template host_form::Status<N> host_form::ioctl<N>(N, N, void*, void*);
VZ_FOR_BOTH_FORMS(VZ_INSTANTIATE)
