// The ISO 15765 half of the ISO 15765 channels: the device address of the ISO 15765 resource, the
// flow-control filters the device segments and answers first frames with, the reassembly of received
// segmented messages (one receive state per filter), the half's own periodic and repeat tables, the
// pad byte, the ISO 15765 parameters and the ISO 15765 message and filter checks. Abstract: the mixed
// channel joins it with a CAN half on one channel base.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "passthru/channels/channel_normal.h"
#include "passthru/protocol/table_bodies.h"

inline constexpr uint32_t flow_filter_bytes = wire::cFlowFilterAddRequest::filter_bytes;
inline constexpr uint32_t isotp_buffer_size = 4095;

// The reassembly of one filter's segmented messages.
struct cIsoTpReceive {
    enum State : uint32_t { idle = 0, receiving = 1 };
    uint32_t state = idle;
    uint8_t data[isotp_buffer_size]{};
    uint32_t length = 0;
    uint32_t can_id = 0;
    uint32_t expected = 0; // FF_DL
    uint8_t extended = 0;
    uint8_t wide_id = 0;   // 29-bit
    uint8_t sequence = 0;  // the next consecutive frame's number
    uint8_t padding_error = 0;

    // Idle, nothing kept; the flags of the filter stay.
    void reset();
};

struct cFlowControlFilter {
    uint32_t filter_id = 0;
    uint32_t hdev = 0;
    uint32_t data_size = 0; // 4, or 5 with extended addressing
    uint8_t pattern[flow_filter_bytes]{};
    uint8_t flow[flow_filter_bytes]{};
    uint8_t mask[flow_filter_bytes]{};
    cIsoTpReceive receive;
};

// What one received frame gives the application: nothing, or one message to queue.
struct cIsoTpOutput {
    bool ready = false;
    PASSTHRU_MSG message;
};

// Feeds one received frame (the inbound data body: u32 status, u32 time stamp, u16 count, u16 data
// length, then the identifier most significant first and the CAN bytes) to a filter's receive state.
// Never reads past `length` bytes of the body nor writes past the state's buffer.
void isotp_receive_frame(cFlowControlFilter& filter, uint32_t protocol_id, const uint8_t* body, uint32_t length,
                         cIsoTpOutput& out);

class cPassThruChannelISO : public virtual cPassThruChannel {
public:
    cPassThruChannelISO(uint32_t protocol, cValdraAddress at);
    explicit cPassThruChannelISO(uint32_t protocol);
    ~cPassThruChannelISO() override;

    // Mask, pattern and flow-control message of a FLOW_CONTROL_FILTER.
    virtual void validate_flow_control_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                                              const PASSTHRU_MSG& flow) = 0;
    virtual bool is_valid_baud(uint32_t rate) const = 0;

    // After the check and the export's limit of 64 filters.
    void start_flow_control_filter(uint32_t& filter_id, const PASSTHRU_MSG& flow, const PASSTHRU_MSG& mask,
                                   const PASSTHRU_MSG& pattern);
    size_t flow_filter_count();

    void get_config(SCONFIG& config) override;
    void set_config(const SCONFIG& config) override;
    uint32_t get_value(uint32_t value_id) override;
    void set_value(uint32_t value_id, uint32_t value) override;

    void stop_msg_filter(uint32_t filter_id) override;
    void clear_msg_filters() override;
    void start_periodic_msg(const PASSTHRU_MSG& message, uint32_t time_interval, uint32_t& msg_id) override;
    void stop_periodic_msg(uint32_t msg_id) override;
    void clear_periodic_msgs() override;
    void valdra_add_to_periodic_list(const PASSTHRU_MSG& message, uint32_t hdev, uint32_t msg_id) override;
    bool find_periodic_by_entry(const uint8_t* indication, uint32_t length, PASSTHRU_MSG& message) override;
    void stop_repeat_msg(uint32_t id) override;
    void query_repeat_msg(uint32_t id, bool& running) override;
    void clear_repeat_msgs() override;
    void valdra_add_to_repeatmsg_list(const REPEAT_MSG_SETUP& setup, uint32_t hdev, uint32_t id) override;
    void pins_on(const cPinPair& pair) override;
    void pins_off(const cPinPair& pair) override;
    void clear_tx_buffer() override;
    void clear_rx_buffer() override;
    void handle_inbound_data(const uint8_t* body, uint32_t length) override;
    void handle_indication(const uint8_t* indication, uint32_t length) override;

    void read_can_stats(uint8_t* output) override;
    size_t periodic_count();

    // Lookups over the filters in ascending FilterID; the caller holds `channel_lock`.
    cFlowControlFilter* find_filter_for_frame(const uint8_t* body, uint32_t length);
    cFlowControlFilter* find_filter_by_hdev(uint32_t hdev);
    const cFlowControlFilter* find_filter_for_outgoing(const PASSTHRU_MSG& message) const;
    const cFlowControlFilter* find_conflicting_filter(const PASSTHRU_MSG& message) const;

    // Feeds a frame to the filter it matches, then queues what it completed; false when no filter
    // matched. Takes `channel_lock` for the filters only.
    bool receive_iso_frame(const uint8_t* body, uint32_t length);

    // Guarded by `channel_lock`.
    std::map<uint32_t, cFlowControlFilter> flow_filters;
    // The ISO address's periodic and repeat records with the lock that guards them.
    cMessageTables iso_tables();
    std::map<uint32_t, cPeriodicMsg> iso_periodic_msgs;
    std::map<uint32_t, uint32_t> iso_periodic_by_hdev;
    std::map<uint32_t, cRepeatMsg> iso_repeat_msgs;
    std::map<uint32_t, uint32_t> iso_repeat_by_hdev;
    std::atomic<uint8_t> pad_value{0};
    uint32_t iso_protocol_id;
    cValdraAddress iso_address;

private:
    // The reader thread's message under construction, so a 4 KB record is not built on its stack.
    cIsoTpOutput received_;
};

// The checks of the ISO ProtocolID's messages and of a flow-control filter; `can` is the CAN half of
// the same channel, whose identifier modes and listen-only flag they share.
class cCAN;
void check_flow_control_filter(cPassThruChannelISO& iso, cCAN& can, const PASSTHRU_MSG& mask,
                               const PASSTHRU_MSG& pattern, const PASSTHRU_MSG& flow);
void check_iso15765_message(cPassThruChannelISO& iso, cCAN& can, const PASSTHRU_MSG& message);
void check_iso15765_periodic(cPassThruChannelISO& iso, cCAN& can, const PASSTHRU_MSG& message);

// "  \__" and each of the filter's DataSize bytes as " 0a".
std::wstring flow_filter_bytes_text(const uint8_t* bytes, uint32_t size);
