// The bodies of cIoctl from byte 12 of the frame: the sub-command (DeviceIoctl) first, then what that
// sub-command takes; and the replies that carry more than a status. cClearTx, cClearRx and the CAN
// statistics take nothing after the sub-command.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "passthru/protocol/device_command_bodies.h"
#include "passthru/protocol/wire_protocol.h"

namespace wire {

// The first word of every cIoctl, and the whole body of those that take nothing else.
struct cIoctlRequest {
    uint32_t subcommand = 0;
    static constexpr uint32_t cIoctlRequest::*words[] = {&cIoctlRequest::subcommand};
    static constexpr size_t size = words_size(words);
    void write(uint8_t* body) const { write_words(*this, body); }
    static bool read(cBodyBytes body, cIoctlRequest& out) { return read_words(body, out); }
};

// The five-baud initialisation: the address byte to send at 5 baud.
struct cFiveBaudInitRequest {
    static constexpr size_t size = 5;
    uint8_t target_address = 0;

    void write(uint8_t* body) const
    {
        put_u32(body, ioctl_five_baud_init);
        body[4] = target_address;
    }
    static bool read(cBodyBytes body, cFiveBaudInitRequest& out)
    {
        if (body.size() < size)
            return false;
        out.target_address = body[4];
        return true;
    }
};

// The five-baud initialisation's reply: the count of bytes seen on the line, then those bytes.
struct cFiveBaudInitReply {
    static constexpr size_t head_size = 4;
    cBodyBytes seen; // not owned

    size_t size() const { return head_size + seen.size(); }
    size_t write(uint8_t* body) const
    {
        put_u32(body, static_cast<uint32_t>(seen.size()));
        if (!seen.empty())
            std::memcpy(body + head_size, seen.data(), seen.size());
        return size();
    }
    // A count beyond the body's bytes claims bytes it lacks: the bytes are those it has.
    static bool read(cBodyBytes body, cFiveBaudInitReply& out)
    {
        if (body.size() < head_size)
            return false;
        out.seen = body.subspan(head_size, std::min<size_t>(get_u32(body.data()), body.size() - head_size));
        return true;
    }
};

// The fast initialisation: whether the answer is wanted, a reserved word, the wake-up pattern's
// time, then u16 size of the start message, a reserved u16 and the start message. The answer comes
// back as an inbound body (inbound_data.h).
struct cFastInitRequest {
    static constexpr size_t head_size = 20;
    uint32_t response_wanted = 0;
    uint32_t wake_pattern = 0;
    uint16_t start_size = 0; // as stated; the start read may be shorter when the body is
    cBodyBytes start;        // not owned

    size_t size() const { return head_size + start.size(); }
    size_t write(uint8_t* body) const
    {
        put_u32(body, ioctl_fast_init);
        put_u32(body + 4, response_wanted);
        put_u32(body + 8, 0);
        put_u32(body + 12, wake_pattern);
        put_u16(body + 16, start_size);
        put_u16(body + 18, 0);
        if (!start.empty())
            std::memcpy(body + head_size, start.data(), start.size());
        return size();
    }
    static bool read(cBodyBytes body, cFastInitRequest& out)
    {
        if (body.size() < head_size)
            return false;
        out.response_wanted = get_u32(body.data() + 4);
        out.wake_pattern = get_u32(body.data() + 12);
        out.start_size = get_u16(body.data() + 16);
        out.start = body.subspan(head_size, std::min<size_t>(out.start_size, body.size() - head_size));
        return true;
    }
};

// The query of a repeated message: a reserved word, then the device's handle of the entry.
struct cQueryRepeatRequest {
    static constexpr size_t size = 12;
    uint32_t hdev = 0;

    void write(uint8_t* body) const
    {
        put_u32(body, ioctl_query_repeat);
        put_u32(body + 4, 0);
        put_u32(body + 8, hdev);
    }
    static bool read(cBodyBytes body, cQueryRepeatRequest& out)
    {
        if (body.size() < size)
            return false;
        out.hdev = get_u32(body.data() + 8);
        return true;
    }
};

// Its reply: a word, 1 while the device still repeats the entry; its first byte says it.
struct cQueryRepeatReply {
    static constexpr size_t size = 4;
    static constexpr size_t least_size = 1;
    bool running = false;

    void write(uint8_t* body) const { put_u32(body, running ? 1 : 0); }
    static bool read(cBodyBytes body, cQueryRepeatReply& out)
    {
        if (body.size() < least_size)
            return false;
        out.running = body[0] != 0;
        return true;
    }
};

// The CAN statistics' reply: eight counters.
struct cCanStatisticsReply {
    uint32_t frames_sent = 0;
    uint32_t frames_received = 0;
    uint32_t frames_passed = 0;
    uint32_t transmit_failures = 0;
    uint32_t bus_off_count = 0;
    uint32_t transmit_error_counter = 0;
    uint32_t receive_error_counter = 0;
    uint32_t queue_high_water = 0;
    static constexpr uint32_t cCanStatisticsReply::*words[] = {&cCanStatisticsReply::frames_sent, &cCanStatisticsReply::frames_received, &cCanStatisticsReply::frames_passed, &cCanStatisticsReply::transmit_failures, &cCanStatisticsReply::bus_off_count, &cCanStatisticsReply::transmit_error_counter, &cCanStatisticsReply::receive_error_counter, &cCanStatisticsReply::queue_high_water};
    static constexpr size_t size = words_size(words);
    void write(uint8_t* body) const { write_words(*this, body); }
    static bool read(cBodyBytes body, cCanStatisticsReply& out) { return read_words(body, out); }
};

} // namespace wire
