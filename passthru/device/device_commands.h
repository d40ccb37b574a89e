// The device-level commands: each is one transaction to the main board (or to the address given),
// with its own reply layout, status mapping and wait label.
#pragma once
#include <cstdint>
#include <string>

#include "passthru/common/valdra_address.h"
#include "passthru/device/board_info.h"

class cPassThruDevice;

// Status 7 (already running) counts as success.
void jump_to_firmware(cPassThruDevice& device);
void reset_board(cPassThruDevice& device);
// Status 522: no voltage on the vehicle connector.
void open_device(cPassThruDevice& device);
void close_device(cPassThruDevice& device);
// The link probe: a short wait, no error; a missing reply is only logged.
void echo_packet(cPassThruDevice& device);

// The eight board slots of the board table.
void get_board_info(cPassThruDevice& device, cBoardTable& boards);
// Reads the board table and rebuilds the device's resource set from it.
void load_resources(cPassThruDevice& device);

void unprotect_bootloader(cPassThruDevice& device, uint8_t board_bit);
// Sends the image's header; returns the length of the first chunk the device wants and sets `offset`
// to the header's length.
uint32_t reflash_start(cPassThruDevice& device, const uint8_t* image, uint8_t board_bit, uint32_t image_size,
                       uint32_t& offset);
// Sends `chunk` image bytes from `offset`, which then grows by `chunk`; returns the length of the
// next chunk, 0 when the device needs no more. A chunk past the image's end is refused unsent.
uint32_t reflash_continue(cPassThruDevice& device, const uint8_t* image, uint32_t image_size, uint32_t chunk,
                          uint8_t board_bit, uint32_t& offset);

// Statuses 517 and 518 become ERR_PIN_INVALID.
void set_pin(cPassThruDevice& device, cValdraAddress address, uint32_t on, uint32_t pin_a, uint32_t pin_b);
// Status 1 becomes ERR_NOT_SUPPORTED naming the value.
uint32_t get_value(cPassThruDevice& device, cValdraAddress address, uint32_t value_id);
// Sets the programming-voltage level; status 5 becomes ERR_INVALID_IOCTL_VALUE.
void set_value(cPassThruDevice& device, cValdraAddress address, uint32_t level);
// A channel's device value, both ways; every non-zero status is the firmware error.
uint32_t send_get_value(cPassThruDevice& device, cValdraAddress at, uint32_t value_id);
void send_set_value(cPassThruDevice& device, cValdraAddress at, uint32_t value_id, uint32_t value);
std::wstring get_string(cPassThruDevice& device, cValdraAddress address, uint32_t string_id);
uint32_t get_data(cPassThruDevice& device, uint32_t offset);
void set_data(cPassThruDevice& device, uint32_t offset, uint32_t value);

uint32_t get_main_board_value(cPassThruDevice& device, uint32_t value_id);
std::wstring get_main_board_string(cPassThruDevice& device, uint32_t string_id);
// NON_VOLATILE_STORE_1 to _10; any other parameter is ERR_INVALID_IOCTL_PARAM_ID.
uint32_t get_nv_value(cPassThruDevice& device, uint32_t parameter);
void set_nv_value(cPassThruDevice& device, uint32_t parameter, uint32_t value);
