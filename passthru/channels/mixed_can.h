// The ISO 15765 channels: one object that holds an ISO 15765 half and a raw CAN half on one channel
// base, each with the device address of its own resource (the ISO 15765 resource and its raw-CAN
// companion on the same pins). CAN_MIXED_FORMAT decides whether raw CAN frames are exchanged too.
// Every operation goes to the half that owns it, by the message's ProtocolID or the frame's address.
#pragma once
#include <atomic>
#include <cstdint>

#include "passthru/channels/can_channel.h"
#include "passthru/channels/iso_channel.h"

inline constexpr uint32_t mixed_format_off = 0;
inline constexpr uint32_t mixed_format_on = 1;
inline constexpr uint32_t mixed_format_all_frames = 2;

class cMixedCAN : public cPassThruChannelISO, public cCAN {
public:
    // The ProtocolID rule of writes and periodic messages.
    void check_mixed_protocol_id(const cMsgRef& message);
    uint32_t mixed_format_value() const { return mixed_format.load(); }

    bool has_address() const override;
    bool address_equals(cValdraAddress address) const override;
    bool protocol_equals(uint32_t protocol) const override;
    void register_address() override;
    void unregister_address() override;
    uint32_t protocol_id() const override;
    void close_device_channel() override;

    void valdra_validate_pmsg_for_write(const cMsgRef& message) override;
    void valdra_outbound_one_piece(const cMsgRef& message, uint8_t tid, uint16_t index, uint32_t timeout) override;
    int32_t outbound_as_many_as_possible(cMsgView messages, uint8_t tid, uint32_t count, uint32_t timeout) override;
    void clear_tx_buffer() override;

    void valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG& message) override;
    void start_periodic_msg(const PASSTHRU_MSG& message, uint32_t time_interval, uint32_t& msg_id) override;
    void stop_periodic_msg(uint32_t msg_id) override;
    void clear_periodic_msgs() override;
    void valdra_add_to_periodic_list(const PASSTHRU_MSG& message, uint32_t hdev, uint32_t msg_id) override;

    // Repeat messages are refused on these channels before any of these is reached.
    void valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP& setup) override;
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
    // The ISO 15765 half answers: its device address carries the bus.
    void read_can_stats(uint8_t* output) override;
    bool find_periodic_by_entry(const uint8_t* indication, uint32_t length, PASSTHRU_MSG& message) override;
    void check_periodic_limit() override;
    void dump(std::wostream& out) override;
    void pins_on(const cPinPair& pair) override;
    void pins_off(const cPinPair& pair) override;
    // A frame of the ISO resource: reassembled when a flow-control filter matches it, and raw CAN as
    // the format says.
    void handle_inbound_data(const uint8_t* body, uint32_t length) override;
    // By the resource that forwarded it: the ISO resource's frames as above; the companion's raw
    // CAN only, and only those the ISO resource does not forward itself.
    void handle_inbound_data_from(cValdraAddress source, const uint8_t* body, uint32_t length) override;
    void handle_indication(const uint8_t* indication, uint32_t length) override;
    uint32_t rx_status_mask() const override;
    uint32_t filter_txflags_mask() const override;

    void validate_flow_control_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                                      const PASSTHRU_MSG& flow) override;
    void validate_msg_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) override;

protected:
    // ISO15765: the ISO address given, its companion found; ISO15765_PS: no addresses yet.
    cMixedCAN(uint32_t iso_protocol, uint32_t can_protocol, cValdraAddress iso_at);
    cMixedCAN(uint32_t iso_protocol, uint32_t can_protocol);

private:
    void set_mixed_format(uint32_t value);
    void attach_pins(uint32_t value);
    void echo_segment(const uint8_t* indication, uint32_t length, int32_t code);
    void echo_periodic_frame(const uint8_t* indication, uint32_t length);

    // Written on the API thread after the device took the last command, read on the reader thread.
    std::atomic<uint32_t> mixed_format{mixed_format_off};
    // The companion's device channel was opened by command (pins configured) and must be closed so.
    bool companion_opened_ = false;
};

class cHSISO15765 final : public cMixedCAN {
public:
    // ISO15765: the ISO device channel is opened at `at` on `pair` while the object is built.
    cHSISO15765(cPassThruDevice* owner, uint32_t id, uint32_t flags, uint32_t baud, cValdraAddress at, cPinPair pair);
    // ISO15765_PS: no device channel until the pins are configured.
    cHSISO15765(cPassThruDevice* owner, uint32_t id, uint32_t flags, uint32_t baud);

    bool is_valid_baud(uint32_t rate) const override;
};
