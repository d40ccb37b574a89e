/*
 * Backs a channel with a device channel at an address. Fixed-pin channels open one at construction
 * with open_with_pins; pin-selectable ones get one later through attach_device_channel. The
 * opening runs in the order open, pins, register, and a failure undoes the completed steps.
 * Registration puts the channel in the device's address map, and unregistering waits until
 * dispatch is done with it.
 */
#include "passthru/channels/channel_normal.h"

#include <exception>

#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"
#include "passthru/device/transaction.h"
#include "passthru/protocol/device_command_bodies.h"

cPassThruChannelNormal::cPassThruChannelNormal(uint32_t protocol, cValdraAddress device_address)
    : protocol_id_(protocol), address(device_address)
{
}

cPassThruChannelNormal::cPassThruChannelNormal(uint32_t protocol)
    : cPassThruChannelNormal(protocol, no_device_channel_address)
{
}

cPassThruChannelNormal::~cPassThruChannelNormal() = default;

bool cPassThruChannelNormal::has_address() const
{
    // no_device_channel_address marks a channel that has no device channel yet.
    return address != no_device_channel_address;
}

bool cPassThruChannelNormal::address_equals(cValdraAddress other) const
{
    return address == other;
}

bool cPassThruChannelNormal::protocol_equals(uint32_t protocol) const
{
    return protocol_id_ == protocol;
}

void cPassThruChannelNormal::register_address()
{
    LockGuard guard(device->channels);
    device->channels.emplace(address, this);
}

void cPassThruChannelNormal::unregister_address()
{
    {
        LockGuard guard(device->channels);
        const auto it = device->channels.find(address);
        // Erases only an entry that points to this channel, so another channel's entry at the same
        // address stays.
        if (it != device->channels.end() && it->second == this)
            device->channels.erase(it);
    }
    // Waits outside the map lock, after removal, so that no dispatch can still be using this
    // channel afterwards.
    device->wait_dispatch_done(this);
}

uint32_t cPassThruChannelNormal::protocol_id() const
{
    return protocol_id_;
}

void cPassThruChannelNormal::close_device_channel()
{
    send_close_channel(*device, address);
}

void cPassThruChannelNormal::pins_on(const cPinPair& pair)
{
    set_pin(*device, address, 1, pair.pin1, pair.pin2);
}

void cPassThruChannelNormal::pins_off(const cPinPair& pair)
{
    set_pin(*device, address, 0, pair.pin1, pair.pin2);
}

void cPassThruChannelNormal::open_with_pins(cValdraAddress at, uint32_t flags, uint32_t baud, const cPinPair& pair)
{
    open_device_channel(*device, at, flags, baud);
    try {
        set_pin(*device, at, 1, pair.pin1, pair.pin2);
    } catch (const std::exception&) {
        // A refused connect leaves no device channel open; an error of the close replaces the first.
        send_close_channel(*device, at);
        throw;
    }
}

void cPassThruChannelNormal::attach_device_channel(cValdraAddress at, const cPinPair& pair)
{
    address = at;
    // The flag lets the cleanup close the device channel only when the open succeeded.
    bool opened = false;
    try {
        open_device_channel(*device, at, connect_flags, baud_rate);
        opened = true;
        pins_on(pair);
        // The pins are recorded only after the device accepted them.
        pins = pair;
        // Registered last, so dispatch finds only a channel that is fully set up.
        register_address();
    } catch (const std::exception&) {
        // Restores no pins and no address, so the channel looks unassigned again.
        pins = cPinPair{};
        address = no_device_channel_address;
        if (opened)
            send_close_channel(*device, at);
        throw;
    }
}

void open_device_channel(cPassThruDevice& device, cValdraAddress at, uint32_t flags, uint32_t baud)
{
    const cCommand command{at, wire::cOpenChannel, "Waiting for Connect response"};
    cReply reply;
    transact(device, command, {cWireBody(wire::cOpenChannelRequest{.flags = flags, .baud = baud})}, reply);
    require_success(device, reply);
}

void send_close_channel(cPassThruDevice& device, cValdraAddress at)
{
    // Does nothing for a channel that never got a device channel, such as CAN_PS before its pins
    // are set.
    if (at == no_device_channel_address)
        return;
    const cCommand command{at, wire::cCloseChannel, "Waiting for Disconnect response"};
    cReply reply;
    transact(device, command, {}, reply);
    require_success(device, reply);
}
