// The channel with exactly one device channel at one device-side address: the common body of almost
// every channel operation. The address 0xFF01 means that the channel has no device channel (yet).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <span>

#include "passthru/channels/config_parameters.h"
#include "passthru/channels/message_tables.h"
#include "passthru/device/channel_base.h"

// The library's record of one entry of the device's filter, periodic and repeat tables.
struct cMsgFilter {
    uint32_t filter_id = 0;
    uint32_t hdev = 0;
    uint32_t data_size = 0;
    PASSTHRU_MSG pattern{};
    PASSTHRU_MSG mask{};
};

class cPassThruChannelNormal : public virtual cPassThruChannel {
public:
    cPassThruChannelNormal(uint32_t protocol, cValdraAddress device_address);
    // Pin-selectable protocols: address and pins come later from the configuration of pins.
    explicit cPassThruChannelNormal(uint32_t protocol);
    ~cPassThruChannelNormal() override;

    // The protocol class's check of a PASS or BLOCK filter's mask and pattern.
    virtual void validate_msg_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) = 0;

    bool has_address() const override;
    bool address_equals(cValdraAddress other) const override;
    bool protocol_equals(uint32_t protocol) const override;
    // Enters (address, this) into the device's channel map; an entry already there stays.
    void register_address() override;
    // Erases the entry of `address` when it is this channel's, then waits until no dispatch to this
    // channel runs any more.
    void unregister_address() override;
    uint32_t protocol_id() const override;
    void close_device_channel() override;

    void pins_on(const cPinPair& pair) override;
    void pins_off(const cPinPair& pair) override;

    // Filters (types PASS_FILTER and BLOCK_FILTER; any other does nothing), after the protocol
    // class's `validate_msg_filter`.
    void start_msg_filter(const PASSTHRU_MSG& mask, uint32_t filter_type, const PASSTHRU_MSG& pattern,
                          uint32_t& filter_id);

    void valdra_outbound_one_piece(const PASSTHRU_MSG& message, uint8_t tid, uint16_t index,
                                   uint32_t timeout) override;
    int32_t outbound_as_many_as_possible(const PASSTHRU_MSG* messages, uint8_t tid, uint32_t count,
                                         uint32_t timeout) override;
    void clear_tx_buffer() override;
    void start_periodic_msg(const PASSTHRU_MSG& message, uint32_t time_interval, uint32_t& msg_id) override;
    void stop_periodic_msg(uint32_t msg_id) override;
    void clear_periodic_msgs() override;
    void valdra_add_to_periodic_list(const PASSTHRU_MSG& message, uint32_t hdev, uint32_t msg_id) override;
    void start_repeat_msg(const REPEAT_MSG_SETUP& setup, uint32_t& id) override;
    void stop_repeat_msg(uint32_t id) override;
    void query_repeat_msg(uint32_t id, bool& running) override;
    void clear_repeat_msgs() override;
    void valdra_add_to_repeatmsg_list(const REPEAT_MSG_SETUP& setup, uint32_t hdev, uint32_t id) override;
    uint32_t get_value(uint32_t value_id) override;
    void get_config(SCONFIG& config) override;
    void set_value(uint32_t value_id, uint32_t value) override;
    void set_config(const SCONFIG& config) override;
    void stop_msg_filter(uint32_t filter_id) override;
    void clear_msg_filters() override;
    void clear_rx_buffer() override;
    bool find_periodic_by_entry(const uint8_t* indication, uint32_t length, PASSTHRU_MSG& message) override;
    void check_periodic_limit() override;
    void dump(std::wostream& out) override;
    void handle_inbound_data(const uint8_t* body, uint32_t length) override;
    void handle_indication(const uint8_t* indication, uint32_t length) override;

    // Opens the device channel at `address` and switches the pins on there; when the pins fail, the
    // device channel is closed again and the pins' error raised (a failing close raises its own).
    void open_with_pins(cValdraAddress at, uint32_t flags, uint32_t baud, const cPinPair& pair);
    // The pin configuration's step: takes `at` as the address, opens the device channel there, switches
    // the pins on, keeps them and registers. On any error the channel is left as before: no device
    // channel, no pins, and the address 0xFF01, so nothing of another channel's can be closed or
    // unregistered in its name.
    void attach_device_channel(cValdraAddress at, const cPinPair& pair);

    uint32_t protocol_id_;
    cValdraAddress address;
    // Guarded by `channel_lock`.
    std::map<uint32_t, cMsgFilter> pass_filters;
    std::map<uint32_t, cMsgFilter> block_filters;
    // This address's periodic and repeat records with the lock that guards them.
    cMessageTables tables();
    std::map<uint32_t, cPeriodicMsg> periodic_msgs;
    std::map<uint32_t, uint32_t> periodic_by_hdev;
    std::map<uint32_t, cRepeatMsg> repeat_msgs;
    std::map<uint32_t, uint32_t> repeat_by_hdev;

protected:
    // GET_CONFIG and SET_CONFIG of a class with parameters of its own: the row of `rows` (or `own`)
    // that has the parameter, else the common parameters above, which refuse the rest. The set
    // returns the row it wrote, null when the common ones took the parameter.
    void get_config_of(std::span<const cConfigParameter> rows, SCONFIG& config, const cConfigParameter* own = nullptr);
    const cConfigParameter* set_config_of(std::span<const cConfigParameter> rows, const SCONFIG& config,
                                          const std::function<bool(uint32_t)>& rate_accepted,
                                          const cConfigParameter* own = nullptr);
};

// Device channel commands, each one transaction to a device channel's address.
void open_device_channel(cPassThruDevice& device, cValdraAddress at, uint32_t flags, uint32_t baud);
// One outbound-data frame of `message` to the device channel at `at`, under the transaction lock.
void send_outbound_piece(cPassThruDevice& device, cValdraAddress at, const PASSTHRU_MSG& message, uint8_t tid,
                         uint16_t index, uint32_t timeout);
// Nothing for the address 0xFF01.
void send_close_channel(cPassThruDevice& device, cValdraAddress at);
