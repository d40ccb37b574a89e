// The link of one device: its three streams, the frame layer, the send buffer and the reader thread.
// Senders frame their requests into the send buffer and write them on their own thread; the reader
// thread reads the stream, cuts frames and hands them to the owner's dispatcher.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <pthread.h>
#include <string>

#include "passthru/common/msg_view.h"
#include "passthru/common/valdra_address.h"
#include "passthru/link/bt_com_stream.h"
#include "passthru/link/bt_socket_stream.h"
#include "passthru/link/hardware_stream.h"
#include "passthru/link/link_owner.h"
#include "passthru/link/link_stream.h"
#include "passthru/link/slp_line_discipline.h"
#include "velkqx32.h"

class cPassThruDevice;

class cFIFO {
public:
    static constexpr uint32_t send_buffer_size = 16384;
    // The largest payload of one frame: the send buffer less the frame header.
    static constexpr uint32_t frame_payload_max = send_buffer_size - slp_header_size;

    // `device` is the one that errors of the link name; `owner` receives frames and the break.
    cFIFO(cPassThruDevice* device, cLinkOwner& owner);
    cFIFO(const cFIFO&) = delete;
    cFIFO& operator=(const cFIFO&) = delete;
    // Stops, waits for the reader thread (unless called on it), then the streams go.
    ~cFIFO();

    // Opens the current stream and starts the reader thread. Errors of the stream propagate and leave
    // the link stopped; a link that runs already, or a thread that cannot be made, is refused with
    // `valdraError` and leaves nothing behind.
    void start(const std::wstring& instance_id);
    // Closes the current stream: a pending read or write returns at once; the reader thread ends.
    void stop();
    // Waits for the reader thread to end; at once when there is none or on that thread itself. Every
    // caller, also one that comes while another joins, returns only once the reader has ended.
    void join();

    void dump_stats(std::wostream& out);

    // The stream of the owner's link kind (a device's kind never changes), chosen once.
    cLinkStream& stream() { return stream_; }

    cPassThruDevice* const device;
    cLinkOwner& owner;
    cSlpLineDiscipline slp;
    cHardwareStream usb;
    cHardwareStreamBtSocket bt_socket;
    cHardwareStreamBtCOM bt_com;
    std::atomic<uint8_t> running{0};
    // Set while the device is about to leave on purpose (a reset): the reader thread then ends at the
    // end of the stream without taking it for a lost connection.
    std::atomic<bool> departure_expected{false};
    uint8_t send_buffer[send_buffer_size] = {};

private:
    cLinkStream& stream_of_kind(uint32_t link_kind);

    cLinkStream& stream_;
    pthread_t reader{};
    std::atomic<bool> reader_joinable{false};
    std::mutex join_lock_;
};

// Sends one command frame of `length` payload bytes. Returns the bytes written; 0 when the link is
// stopped (or stopped meanwhile). A failed or short write raises the disconnect error; a payload that
// does not fit the send buffer raises `valdraError`.
int frame_send(const uint8_t* payload, cFIFO* link, uint32_t length);

// Sends message `index` of write `tid` as one outbound-data frame, as `frame_send` sends a frame; data
// beyond the message's array is not sent.
int outbound_send(cFIFO* link, const cMsgRef& message, cValdraAddress address, uint16_t tid, uint16_t index,
                  uint32_t timeout);

// Packs as many of the `remaining` messages as fit into the send buffer as outbound-data frames (each
// carrying the count still to send, itself included) and writes them in one stream write. Returns the
// number packed; -1 when the link is stopped. The write's result is left to the sender's reply wait.
// `msgs_send_by_protocol` sends a message of `protocol_b` to `address_b`, every other to `address_a`.
int msgs_send(cMsgView messages, cFIFO* link, cValdraAddress address, uint16_t tid, uint32_t remaining,
              uint32_t timeout);
int msgs_send_by_protocol(cMsgView messages, cFIFO* link, uint32_t protocol_a, cValdraAddress address_a,
                          uint32_t protocol_b, cValdraAddress address_b, uint16_t tid, uint32_t remaining,
                          uint32_t timeout);

// The reader thread's body; the argument is the link.
void* upstream_main(void* link);
