// A client of velksim's bus console, as a line tool would be: it reads the frames that went over the
// simulated vehicle's networks, one line each, and puts frames on them by writing lines.
#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "support/line_reader.h"
#include "support/unix_stream_client.h"

namespace vz::test {

class BusConsoleClient {
public:
    explicit BusConsoleClient(const std::string& path) : socket_(path) {}

    bool connected() const { return socket_.connected(); }

    // Returns once the console serves this client: it answers a line it cannot read to its writer
    // alone, so the answer shows that every later frame reaches this client too.
    bool wait_served(std::chrono::milliseconds timeout)
    {
        return write_line("?") && wait_for("error ", timeout).has_value();
    }

    // `text` as it is: several lines, or a line in parts.
    bool write(const std::string& text) { return socket_.send(text.data(), text.size()); }

    bool write_line(const std::string& line) { return write(line + "\n"); }

    // The next line without its line feed, or none when `timeout` passes first or the console closed.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = UnixStreamClient::Clock::now() + timeout;
        return next_line(pending_, [&] {
            char buffer[4096];
            const ssize_t n = socket_.receive(buffer, sizeof buffer, deadline);
            if (n <= 0)
                return false;
            pending_.append(buffer, static_cast<size_t>(n));
            return true;
        });
    }

    // Reads lines until one starts with `prefix`; none when `timeout` passes first.
    std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds timeout)
    {
        const auto deadline = UnixStreamClient::Clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - UnixStreamClient::Clock::now());
            const auto line = read_line(left);
            if (!line || line->rfind(prefix, 0) == 0)
                return line;
        }
    }

private:
    UnixStreamClient socket_;
    std::string pending_;
};

} // namespace vz::test
