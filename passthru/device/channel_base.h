// The common virtual base of every channel class: what every open J2534 channel has (its device,
// ChannelID, pins, connect flags, baud rate, receive and loopback queues, the incoming-message
// callback) and the operations through which the API and the device's dispatcher work on a channel
// without knowing its protocol.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>

#include "passthru/common/msg_view.h"
#include "passthru/common/valdra_address.h"
#include "passthru/link/pt_vlenfifo.h"
#include "velkqx32.h"

class cPassThruDevice;

// The application's incoming-message callback and the value it is called with, always read together.
struct cIncomingCallback {
    IncomingMsgCallback callback = nullptr;
    void* user_data = nullptr;
};

// Device pin ids (1 to 16 the J1962 pins, 17 its extension pin, 18 to 26 the J1939 pins, 27 and 28
// the J1708 pins, 29 the CEC1 pin); 0 = none.
struct cPinPair {
    uint32_t pin1 = 0;
    uint32_t pin2 = 0;

    bool none() const { return pin1 == 0 && pin2 == 0; }
    friend bool operator==(const cPinPair&, const cPinPair&) = default;
};

class cPassThruChannel {
public:
    static constexpr uint32_t receive_queue_capacity = 16 * 1024 * 1024;
    static constexpr uint32_t loopback_queue_capacity = 512 * 1024;

    cPassThruChannel(cPassThruDevice* owner, uint32_t id, uint32_t flags, uint32_t baud, cPinPair channel_pins);
    cPassThruChannel(cPassThruDevice* owner, uint32_t id, uint32_t flags, uint32_t baud);
    cPassThruChannel(const cPassThruChannel&) = delete;
    cPassThruChannel& operator=(const cPassThruChannel&) = delete;
    // Sends nothing and leaves the device's channel map alone: the remover closes and unregisters.
    virtual ~cPassThruChannel();

    // The operations' contracts, as each group's first line states them:
    //   thread  "API": a J2534 call's thread, inside the export lock; "reader": the device's reader
    //           thread, inside the dispatcher's hold on the channel, never with the export lock.
    //   lock    `channel_lock` is never held on entry: an operation takes it itself, for the table
    //           operation only.
    //   device  "sends": one or more device transactions (never under `channel_lock`); "local": none.
    //   raises  "J2534": j2534Error with the J2534 code; "device": also the firmware error of a refused
    //           command and the disconnect error of a lost device; "nothing": logs instead.

    // Address and registration. API; local; nothing. register/unregister take the device's channel
    // map lock, and unregister waits until no dispatch to the channel runs.
    virtual bool has_address() const = 0;
    virtual bool address_equals(cValdraAddress address) const = 0;
    virtual bool protocol_equals(uint32_t protocol) const = 0;
    virtual void register_address() = 0;
    virtual void unregister_address() = 0;
    virtual uint32_t protocol_id() const = 0;
    // API; sends cCloseChannel; device.
    virtual void close_device_channel() = 0;

    // Transmit. API. Validation: local, J2534. The rest: sends (outbound data, a queue clear); device.
    // The messages are read where the host keeps them, in its form (msg_view.h).
    virtual void valdra_validate_pmsg_for_write(const cMsgRef& message) = 0;
    virtual void valdra_outbound_one_piece(const cMsgRef& message, uint8_t tid, uint16_t index, uint32_t timeout) = 0;
    // The number of messages packed, -1 when the link is not running.
    virtual int32_t outbound_as_many_as_possible(cMsgView messages, uint8_t tid, uint32_t count, uint32_t timeout) = 0;
    virtual void clear_tx_buffer() = 0;

    // Periodic messages. API; validation local, the rest sends a table command; device.
    virtual void valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG& message) = 0;
    virtual void start_periodic_msg(const PASSTHRU_MSG& message, uint32_t time_interval, uint32_t& msg_id) = 0;
    virtual void stop_periodic_msg(uint32_t msg_id) = 0;
    virtual void clear_periodic_msgs() = 0;
    // Reader, before the accepted reply reaches the waiting caller; local; nothing.
    virtual void valdra_add_to_periodic_list(const PASSTHRU_MSG& message, uint32_t hdev, uint32_t msg_id) = 0;

    // Repeat messages. API; validation local, the rest sends a table command or ioctl; device.
    virtual void valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP& setup) = 0;
    virtual void start_repeat_msg(const REPEAT_MSG_SETUP& setup, uint32_t& id) = 0;
    virtual void stop_repeat_msg(uint32_t id) = 0;
    virtual void query_repeat_msg(uint32_t id, bool& running) = 0;
    virtual void clear_repeat_msgs() = 0;
    // Reader, as for the periodic list; local; nothing.
    virtual void valdra_add_to_repeatmsg_list(const REPEAT_MSG_SETUP& setup, uint32_t hdev, uint32_t id) = 0;

    // The K-line initialisations: the K-line classes override them; every other class refuses them
    // (ERR_INVALID_IOCTL_ID). API; sends; device.
    virtual void five_baud_init(uint8_t target_address, SBYTE_ARRAY& key_bytes);
    virtual void fast_init(const PASSTHRU_MSG* start, PASSTHRU_MSG* response);
    // The CAN controller's statistics into `output`; refused but by the CAN classes. API; sends; device.
    virtual void read_can_stats(uint8_t* output);

    // Configuration. API; sends cGetValue / cSetValue for what the device keeps (what the library
    // keeps is local); device.
    virtual uint32_t get_value(uint32_t value_id) = 0;
    virtual void get_config(SCONFIG& config) = 0;
    virtual void set_value(uint32_t value_id, uint32_t value) = 0;
    virtual void set_config(const SCONFIG& config) = 0;

    // Filters and queues. API; sends a table command or ioctl; device.
    virtual void stop_msg_filter(uint32_t filter_id) = 0;
    virtual void clear_msg_filters() = 0;
    virtual void clear_rx_buffer() = 0;
    // Reader: copies the stored periodic message that the indication names; false when none. Local;
    // nothing.
    virtual bool find_periodic_by_entry(const uint8_t* indication, uint32_t length, PASSTHRU_MSG& message) = 0;
    // API; local; J2534 when the periodic table is full.
    virtual void check_periodic_limit() = 0;

    // API (the statistics dump); local, tries `channel_lock` and leaves the tables out when it is
    // busy; nothing.
    virtual void dump(std::wostream& out) = 0;

    // Pins. API; sends cSetPin; device (ERR_PIN_INVALID for a pin in use or not supported).
    virtual void pins_on(const cPinPair& pair) = 0;
    virtual void pins_off(const cPinPair& pair) = 0;

    // Reader: one received message (the inbound data body, `length` bytes) and one indication (the
    // whole frame). Local; nothing: a short or malformed body is logged and dropped.
    virtual void handle_inbound_data(const uint8_t* body, uint32_t length) = 0;
    // The same with the device address that forwarded the message; only a channel on two addresses
    // tells them apart.
    virtual void handle_inbound_data_from(cValdraAddress source, const uint8_t* body, uint32_t length);
    // Every class handles the common reports (transmit done, periodic done, losses) through the
    // channels' receive path and adds its own.
    virtual void handle_indication(const uint8_t* indication, uint32_t length) = 0;

    // The status bits of a received frame that may reach RxStatus (reader), and the TxFlags a filter
    // carries (API). Local; nothing.
    virtual uint32_t rx_status_mask() const = 0;
    virtual uint32_t filter_txflags_mask() const = 0;

    // Stores the application's callback; called on the reader thread when a message enters the empty
    // receive queue.
    void set_incoming_callback(IncomingMsgCallback callback, void* user_data);
    cIncomingCallback incoming_callback() const;

    cPassThruDevice* const device;
    const uint32_t channel_id;
    cPinPair pins;
    uint32_t connect_flags = 0;
    uint32_t baud_rate = 0;
    std::atomic<uint8_t> rx_overflow{0};
    cVFrameFIFO_ptmsg messageBuf;
    // LOOPBACK, written on the API thread and read on the reader thread.
    std::atomic<uint8_t> loopback{0};
    // Set on the reader thread when the device's transmit queue was full; the next transmit-done
    // report then reaches the response queue.
    std::atomic<uint8_t> tx_queue_full{0};
    std::atomic<uint8_t> loopback_overflow{0};
    cVFrameFIFO_lbdata loopbackBuf;
    // Set once a Disconnect or Close of the channel begins: the reader thread drops what is still on
    // its way to the channel, so the device's answer to the close is not read behind deliveries and
    // callbacks that nobody will see.
    std::atomic<uint8_t> closing{0};

    // The one lock of the channel's tables (filters, periodic and repeat messages, and what the
    // protocol classes keep beside them), shared by the API thread and the reader thread. Held only
    // for the map operation itself: never across a device transaction, a push into a queue (it may
    // call the callback) or the callback.
    std::mutex channel_lock;

private:
    static void incoming_notice(cPassThruChannel* channel);

    mutable std::mutex callback_lock_;
    cIncomingCallback callback_;
};
