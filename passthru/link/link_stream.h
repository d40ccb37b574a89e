// What the link asks of the stream that carries its frames (USB, a Bluetooth socket or serial port).
// The link picks its stream once, by its owner's link kind, not at every read and write.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>

class cLinkStream {
public:
    virtual ~cLinkStream() = default;

    // Opens the stream of the instance id; errors raise as the stream's kind raises them.
    virtual void initialize(const std::wstring& instance_id) = 0;
    // Wakes a pending read or write and closes the stream.
    virtual void close() = 0;
    // The bytes written, 0 when the stream was closed meanwhile, -1 on an error or when not running.
    virtual int32_t write(const uint8_t* buffer, uint32_t length) = 0;
    // At most `stream_read_size` bytes: the count, 0 when closed meanwhile, -1 on an error or when
    // not running.
    virtual int32_t read(uint8_t* buffer) = 0;
    virtual void dump_stats(std::wostream& out) = 0;
};
