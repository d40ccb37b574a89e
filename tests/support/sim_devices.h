// Several simulated devices with their command sets in one device folder, and a data connection held
// open as another program holds a device. For the tests of enumeration, naming, opening and the
// selection dialog.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/usb_device.h"
#include "sim/firmware_commands.h"
#include "sim/firmware_reflash.h"
#include "sim/sim_device.h"

namespace vz::test {

class SimDevices {
public:
    struct Unit {
        std::unique_ptr<sim::SimDevice> device;
        std::unique_ptr<sim::FirmwareCommands> firmware;

        sim::FirmwareModel& model() { return firmware->model(); }
        sim::ReplyScript& script() { return firmware->script(); }
        std::wstring instance_id() const { return std::wstring(device->instance_id().begin(), device->instance_id().end()); }
        std::string path() const { return device->path(); }
    };

    explicit SimDevices(std::string directory) : directory_(std::move(directory)) {}
    SimDevices(const SimDevices&) = delete;
    SimDevices& operator=(const SimDevices&) = delete;
    ~SimDevices() { unplug_all(); }

    // A device with this serial, plugged; an instance id of its own when one is given.
    Unit& plug(const std::string& serial, const std::string& instance_id = {})
    {
        sim::SimDeviceOptions options;
        options.serial = serial;
        options.instance_id = instance_id;
        Unit unit;
        unit.device = std::make_unique<sim::SimDevice>(directory_, options);
        unit.firmware = std::make_unique<sim::FirmwareCommands>(*unit.device);
        unit.device->plug();
        units_.push_back(std::make_unique<Unit>(std::move(unit)));
        return *units_.back();
    }

    Unit& operator[](size_t index) { return *units_.at(index); }
    size_t size() const { return units_.size(); }

    void unplug_all()
    {
        for (auto& unit : units_) {
            // A departure under way would plug the device in again.
            unit->firmware->reflash().stop();
            unit->firmware.reset();
            unit->device.reset();
        }
        units_.clear();
    }

private:
    std::string directory_;
    std::vector<std::unique_ptr<Unit>> units_;
};

// Holds a device's data connection for the scope, as another program that opened it does.
class HeldDevice {
public:
    explicit HeldDevice(const std::string& path) { held_ = usb_.open(path); }
    HeldDevice(const HeldDevice&) = delete;
    HeldDevice& operator=(const HeldDevice&) = delete;
    ~HeldDevice() { usb_.close(); }
    bool held() const { return held_; }

private:
    platform::UsbDevice usb_;
    bool held_ = false;
};

} // namespace vz::test
