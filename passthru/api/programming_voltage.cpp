// PassThruSetProgrammingVoltage: the programming-voltage source or the short-to-ground switch onto a
// connector pin, or either off; the device object records the pin and the hardware in use.
#include "passthru/api/host_exports.h"
#include "passthru/api/host_numbers.h"
#include "passthru/api/export_frame.h"
#include "passthru/common/device_names.h"
#include "passthru/common/value_descriptions.h"
#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"
#include "passthru/device/resource_model.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

// These two Voltage values select the ground switch and switching off; set_programming_voltage
// reads any other value as millivolts.
constexpr uint32_t short_to_ground = 0xFFFFFFFE;
constexpr uint32_t voltage_off = 0xFFFFFFFF;
// Inclusive millivolt bounds: 5000 and 20000 are accepted, 4999 and 20001 refused with ERR_FAILED.
constexpr uint32_t lowest_mv = 5000;
constexpr uint32_t highest_mv = 20000;
// PinNumber 0 names the auxiliary output.
constexpr uint32_t auxiliary_pin = 17;
// Pin 9 gets its own codes: ERR_VOLTAGE_IN_USE when ground is held on another pin and
// ERR_PIN_IN_USE when busy, where other pins get ERR_FAILED and ERR_PIN_INVALID.
constexpr uint32_t pin_with_own_codes = 9;
constexpr uint32_t ground_switch_class = 4, ground_switch_kind = 11;
constexpr uint32_t voltage_source_class = 5, voltage_source_kind = 12;
// Stored as the resource address once switch_pin_off has released a pin.
constexpr uint16_t no_resource = no_device_channel_address.wire();

void short_pin_to_ground(cPassThruDevice& device, uint32_t pin, uint32_t pin_number)
{
    // Checked in order: a free ground switch for this pin, no ground held on a different pin, the
    // pin not busy; a second short on the pin already grounded passes the second check.
    const cResource* resource =
        find_free_matching_resource(device, ground_switch_class, ground_switch_kind, 0, pin, 0);
    if (resource == nullptr)
        throw j2534Error(&device, ERR_PIN_INVALID) << wformat_of(L"Pin %d cannot be shorted to ground", pin_number);
    if (device.ground_pin != 0 && device.ground_pin != pin) {
        const bool on_pin_9 = pin == pin_with_own_codes || device.ground_pin == pin_with_own_codes;
        throw j2534Error(&device, on_pin_9 ? ERR_VOLTAGE_IN_USE : ERR_FAILED)
            << wformat_of(L"Ground is currently in use on %s", PinId{device.ground_pin});
    }
    if (pin_busy_for_ground(device, pin))
        throw j2534Error(&device, pin == pin_with_own_codes ? ERR_PIN_IN_USE : ERR_PIN_INVALID)
            << wformat_of(L"Pin %d is in use, cannot be shorted to ground", pin_number);
    // The hardware is switched first; if set_pin throws, the device's ground fields keep their old
    // values.
    set_pin(device, resource->address(), /*on=*/1, pin, 0);
    device.ground_pin = pin;
    device.ground_resource = resource->address().wire();
}

void switch_pin_off(cPassThruDevice& device, uint32_t pin)
{
    // The voltage pin is compared first; a pin that holds neither is left alone and the call still
    // succeeds.
    if (pin == device.voltage_pin) {
        set_pin(device, cValdraAddress::from_wire(device.voltage_resource), /*on=*/0, pin, 0);
        // Also sets the main board's value back to 0, the value put_voltage_on_pin set to the
        // millivolts.
        set_value(device, wire::main_board, 0);
        device.voltage_pin = 0;
        device.voltage_resource = no_resource;
    } else if (pin == device.ground_pin) {
        set_pin(device, cValdraAddress::from_wire(device.ground_resource), /*on=*/0, pin, 0);
        device.ground_pin = 0;
        device.ground_resource = no_resource;
    }
}

void put_voltage_on_pin(cPassThruDevice& device, uint32_t pin, uint32_t pin_number, uint32_t millivolts)
{
    const cResource* resource =
        find_free_matching_resource(device, voltage_source_class, voltage_source_kind, 0, pin, 0);
    // The pin checks come before the level check, so an out-of-range level on a pin without a
    // source reports the pin error.
    if (resource == nullptr)
        throw j2534Error(&device, ERR_PIN_INVALID)
            << wformat_of(L"Pin %d cannot set a programmable voltage", pin_number);
    if (device.voltage_pin != 0 && device.voltage_pin != pin)
        throw j2534Error(&device, ERR_FAILED)
            << wformat_of(L"Voltage is currently in use on pin %d", device.voltage_pin);
    if (pin_busy_for_voltage(device, pin))
        throw j2534Error(&device, ERR_PIN_INVALID)
            << wformat_of(L"Pin %d is in use, cannot enable programming voltage", pin_number);
    if (millivolts < lowest_mv || millivolts > highest_mv)
        throw j2534Error(&device, ERR_FAILED)
            << wformat_of(L"Specified voltage %f wasn't between 5.000 V and 20.000 V", millivolts / 1000.0);
    // The level is set on the main board before the source is switched onto the pin.
    set_value(device, wire::main_board, millivolts);
    set_pin(device, resource->address(), /*on=*/1, pin, 0);
    device.voltage_pin = pin;
    device.voltage_resource = resource->address().wire();
}

// An LP64 host's pin above 32 bits has no voltage source or ground switch, and carries neither; a
// level above 32 bits is out of the range of a voltage.
template <class N>
bool refuse_wide_pin_or_voltage(cPassThruDevice* device, N pin_number, N voltage)
{
    // A wide pin with Voltage off has nothing to switch, so true makes the caller succeed without
    // touching the device; other levels get the same refusals as a pin without resources.
    if (!fits_32(pin_number)) {
        if (voltage == voltage_off)
            return true;
        if (voltage == short_to_ground)
            throw j2534Error(device, ERR_PIN_INVALID) << wformat_of(L"Pin %d cannot be shorted to ground", pin_number);
        throw j2534Error(device, ERR_PIN_INVALID)
            << wformat_of(L"Pin %d cannot set a programmable voltage", pin_number);
    }
    if (!fits_32(voltage))
        throw j2534Error(device, ERR_FAILED)
            << wformat_of(L"Specified voltage %f wasn't between 5.000 V and 20.000 V", voltage / 1000.0);
    return false;
}

template <class N>
uint32_t set_programming_voltage(N device_id, N host_pin_number, N host_voltage)
{
    cPassThruDevice* device = checked_device(device_id);
    check_device_connected(device);
    if (refuse_wide_pin_or_voltage(device, host_pin_number, host_voltage))
        return STATUS_NOERROR;
    const auto pin_number = static_cast<uint32_t>(host_pin_number);
    const auto voltage = static_cast<uint32_t>(host_voltage);
    // PinNumber 0 becomes pin 17 while pin_number keeps 0 for the texts: PinNumber 0 with 12000
    // puts 12 V on pin 17, and an error names pin 0.
    const uint32_t pin = pin_number == 0 ? auxiliary_pin : pin_number;
    try {
        if (voltage == short_to_ground)
            short_pin_to_ground(*device, pin, pin_number);
        else if (voltage == voltage_off)
            switch_pin_off(*device, pin);
        else
            put_voltage_on_pin(*device, pin, pin_number, voltage);
    } catch (valdraErrorBase& error) {
        // The device's out-of-range answer reaches the caller as a plain failure, its text kept.
        if (error.code == ERR_INVALID_IOCTL_VALUE)
            error.code = ERR_FAILED;
        throw;
    }
    return STATUS_NOERROR;
}

} // namespace

template <class N>
host_form::Status<N> host_form::set_programming_voltage(N DeviceID, N PinNumber, N Voltage)
{
    static const cExportSpec spec{.name = L"PassThruSetProgrammingVoltage"};
    return run_export(
        spec,
        [&] {
            log_line(L"** %0.3fs PTSetProgrammingVoltage(%lu, %lu, %lu)", log_seconds(), DeviceID, PinNumber,
                     Voltage);
            // Readable texts are made only when both values fit in 32 bits; otherwise the raw
            // numbers are logged.
            if (fits_32(Voltage) && fits_32(PinNumber))
                log_line(L"   %s on %s", voltage_text(static_cast<uint32_t>(Voltage)),
                         pin_number_text(static_cast<uint32_t>(PinNumber)));
            else
                log_line(L"   %lu on pin %lu", Voltage, PinNumber);
        },
        [&]() -> uint32_t { return ::set_programming_voltage(DeviceID, PinNumber, Voltage); });
}

#define VZ_INSTANTIATE(N) template host_form::Status<N> host_form::set_programming_voltage<N>(N, N, N);
VZ_FOR_BOTH_FORMS(VZ_INSTANTIATE)
