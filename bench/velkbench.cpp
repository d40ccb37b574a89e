// velkbench: the library's message paths as a host drives them, each against the raw transport of the
// same frames in the same run. The library is loaded with dlopen; velksim serves the device from a
// process of its own, so that the host process holds the library alone (its threads, allocations and
// mapped objects), as a J2534 host does, and the raw client talks to the very same simulated device.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <sys/resource.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_setup.h"
#include "bench/form_cases.h"
#include "bench/load_probe.h"
#include "bench/paced_feed.h"
#include "bench/raw_device.h"
#include "passthru/protocol/can_id.h"
#include "passthru/protocol/device_command_bodies.h"
#include "passthru/protocol/inbound_data.h"
#include "passthru/protocol/table_bodies.h"
#include "platform/usb_device.h"
#include "velkqx32.h"

// Where the build put the library and velksim (cmake/built_files.cmake).
namespace vz::built {
// Paths the build fills in: `library` and `velksim` are the defaults for --library and --velksim,
// `library_lp64` is the LP64 form the forms case measures, and `load_host` is the program each
// load probe starts.
extern const char* const library;
extern const char* const library_lp64;
extern const char* const velksim;
extern const char* const load_host;
} // namespace vz::built

namespace {

using Clock = std::chrono::steady_clock;
using vz::bench::DeviceFrame;
using vz::bench::RawDevice;

// The time since `start` on the steady clock, in seconds, as a double so that spans shorter than a
// second keep their fraction; every timed case ends its span with it.
double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The processor time of this process, all its threads (the library's among them), in seconds, and the
// times its threads went to sleep.
struct ProcessUsage {
    // User plus system time, so a thread's work counts whether it ran in the library or in the
    // kernel.
    double cpu_seconds = 0;
    // Voluntary context switches (ru_nvcsw): each time a thread gave up the processor to wait, not
    // each time it was preempted.
    long sleeps = 0;

    // RUSAGE_SELF sums every thread of this process, so the threads the dlopen'ed library starts
    // are counted with the host's own.
    static ProcessUsage now()
    {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // A timeval becomes fractional seconds, e.g. tv_sec 2 and tv_usec 500000 give 2.5.
        const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
        return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw};
    }
    // The usage between two snapshots; callers take now() before and after a span and subtract the
    // first from the second.
    ProcessUsage operator-(const ProcessUsage& before) const
    {
        return {cpu_seconds - before.cpu_seconds, sleeps - before.sleeps};
    }
};

// The default size of each case. Every field can be changed on the command line, and `rounds` is
// how many times run_round runs each chosen case.
struct Counts {
    size_t rounds = 5;
    size_t rx_frames = 1000000;
    size_t tx_batches = 1000;
    size_t iso_exchanges = 100;
    size_t open_cycles = 300;
    size_t paced_ms = 3000;
};

// --quick replaces all of Counts at once, so a later --rounds 3 still applies, while a --rounds
// given before --quick is overwritten.
constexpr Counts quick_counts{
    .rounds = 2, .rx_frames = 5000, .tx_batches = 10, .iso_exchanges = 2, .open_cycles = 3, .paced_ms = 200};

// The paced receive: frames at the rates of a busy vehicle network.
constexpr double paced_rates[] = {4000, 9000};
// The Timeout of each PassThruReadMsgs in library_paced, so that a paced read waits for frames
// instead of spinning.
constexpr uint32_t paced_read_timeout_ms = 100;

// Frames per PassThruWriteMsgs call and per raw flush; a transmit row's message count is batches ×
// 100.
constexpr size_t tx_batch = 100;
// Turns of the two sides within one round.
constexpr size_t round_slices = 4;
// The size of the read buffer, and the largest count asked of any one receive read.
constexpr size_t rx_batch = 100;
// The Timeout of the confirmed transmit. With it, raw_transmit also waits for 100 iMsgTxDone
// indications per batch, not only for the reply.
constexpr uint32_t tx_timeout_ms = 1000;
// Used for the write and each read in library_iso, and as the raw outbound message's timeout.
constexpr uint32_t iso_timeout_ms = 2000;
// A request of the unit's long-answer service, filled up to 4,095 bytes; it answers 4,003 bytes.
constexpr size_t iso_request_size = 4095;
// Both sides are checked against it: the library's answer must have DataSize 4 + 4003 = 4007, and
// the raw first frame must announce 4003.
constexpr size_t iso_answer_size = 4003;
// Both sides open their channel at this baud rate.
constexpr uint32_t baud = 500000;
// The raw CAN and the ISO 15765 controller on pins 6 and 14, as the library opens them.
constexpr cValdraAddress can_address{1, 5};
// The ISO 15765 channel is device 1, 6; the raw CAN channel is 1, 5. Each raw session opens only
// the one it measures.
constexpr cValdraAddress iso_address{1, 6};
// How long a side waits with no frame before it gives up. The deadline is renewed after every
// frame, so this measures silence, not the case's total time.
constexpr auto quiet_limit = std::chrono::seconds(3);

// The exports a host binds.
struct Library {
    void* handle = nullptr;
    // Each pointer takes its type from the header's declaration through decltype, so a signature
    // changed in velkqx32.h changes the binding with it.
    decltype(PassThruOpen)* open = nullptr;
    decltype(PassThruClose)* close = nullptr;
    decltype(PassThruConnect)* connect = nullptr;
    decltype(PassThruDisconnect)* disconnect = nullptr;
    decltype(PassThruReadMsgs)* read = nullptr;
    decltype(PassThruWriteMsgs)* write = nullptr;
    decltype(PassThruStartMsgFilter)* start_filter = nullptr;
    decltype(PassThruGetLastError)* last_error = nullptr;

    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not inside a
    // timed case. RTLD_LOCAL keeps the library's symbols from binding into other objects. Returns
    // false if the open fails or any export is absent; run then prints dlerror().
    bool load(const std::string& path)
    {
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return false;
        bind(open, "PassThruOpen");
        bind(close, "PassThruClose");
        bind(connect, "PassThruConnect");
        bind(disconnect, "PassThruDisconnect");
        bind(read, "PassThruReadMsgs");
        bind(write, "PassThruWriteMsgs");
        bind(start_filter, "PassThruStartMsgFilter");
        bind(last_error, "PassThruGetLastError");
        return open && close && connect && disconnect && read && write && start_filter && last_error;
    }
    template <class F>
    void bind(F*& f, const char* name)
    {
        // dlsym returns void*, cast to the export's function type; it is null when the name is not
        // exported, which load's final check catches.
        f = reinterpret_cast<F*>(::dlsym(handle, name));
    }
    // Throws with the library's text unless `status` is STATUS_NOERROR.
    void check(int32_t status, const char* what) const
    {
        if (status == STATUS_NOERROR)
            return;
        // J2534's PassThruGetLastError writes up to 80 characters; the buffer is zero-filled so
        // that it prints as empty text if nothing is written.
        char text[80] = {};
        last_error(text);
        // The text carries the call's name, its numeric status and the library's description; run
        // catches it, prints it and exits with 1.
        throw std::runtime_error(std::string(what) + " returned " + std::to_string(status) + ": " + text);
    }
};

// Lays out a message as the J2534 CAN forms expect: the 4-byte identifier in Data[0..3] through
// can_id_write, then the payload. 8 payload bytes give DataSize 12. The caller keeps 4 + size
// within Data.
PASSTHRU_MSG identified(uint32_t protocol, uint32_t id, const uint8_t* data, size_t size, uint32_t tx_flags = 0)
{
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.TxFlags = tx_flags;
    wire::can_id_write(m.Data, id);
    std::memcpy(m.Data + 4, data, size);
    m.DataSize = static_cast<uint32_t>(4 + size);
    return m;
}

// The message's four identifier bytes and its data, as a raw client sends them.
std::vector<uint8_t> wire_data(const PASSTHRU_MSG& m)
{
    // A copy of the first DataSize bytes, identifier included, which is the form append_outbound
    // is given.
    return {m.Data, m.Data + m.DataSize};
}

// A command's body as its write lays it out.
template <class Body>
std::vector<uint8_t> body_bytes(const Body& body)
{
    // The buffer is sized by body_size and filled by the body's own write, so the raw client sends
    // the same bytes the library's body types produce.
    std::vector<uint8_t> out(wire::body_size(body));
    body.write(out.data());
    return out;
}

// A pass filter of four zero bytes: every CAN frame passes.
std::vector<uint8_t> pass_all_filter()
{
    // A mask of zeros ignores every identifier bit, so any frame matches the zero pattern;
    // open_pass_all builds the same filter through the library.
    static constexpr uint8_t zeros[4] = {};
    return body_bytes(wire::cFilterAddRequest{.table = wire::table_pass_filters,
                                              .filter_type = PASS_FILTER,
                                              .pattern_size = 4,
                                              .mask = zeros,
                                              .pattern = zeros});
}

// Compares a raw transaction's status with the one expected and throws with a "raw" prefix, which
// keeps raw failures apart from the library's in the message run prints.
void expect_status(int64_t status, int64_t wanted, const char* what)
{
    if (status != wanted)
        throw std::runtime_error(std::string("raw ") + what + ": status " + std::to_string(status));
}

// The raw client's session: the device opened, one channel on pins 6 and 14.
void raw_session(RawDevice& raw, const std::string& path, cValdraAddress channel)
{
    // The order matters: the node connection, then cOpenDevice on the main board, then the channel
    // at `baud`, then pins 6 and 14. Each step must return status 0 or the case throws.
    if (!raw.open(path))
        throw std::runtime_error("raw: the device node refused the data connection");
    expect_status(raw.transact(wire::main_board, wire::cOpenDevice), 0, "open device");
    expect_status(
        raw.transact(channel, wire::cOpenChannel, body_bytes(wire::cOpenChannelRequest{.flags = 0, .baud = baud})), 0,
        "open channel");
    expect_status(
        raw.transact(channel, wire::cSetPin, body_bytes(wire::cSetPinRequest{.on = 1, .pin_a = 6, .pin_b = 14})), 0,
        "set pins");
}

void raw_end(RawDevice& raw)
{
    // cCloseDevice's status is not checked; the connection to the node is closed afterwards in any
    // case.
    raw.transact(wire::main_board, wire::cCloseDevice);
    raw.close();
}

// One round's figures of a case: the library's and the raw transport's, and the library's seconds.
struct Round {
    // `library` and `raw` are in the row's unit (a rate, a time or a size); `seconds` is the
    // library side's time, and the table shows its median.
    double library = 0;
    double raw = 0;
    double seconds = 0;
};

struct Bench {
    // Held by reference, so the folders must outlive the Bench; run builds them first and keeps
    // them until it returns.
    vz::bench::BenchFolders& folders;
    // The node of the device velksim serves, taken from the server in run; the raw client opens it
    // directly.
    std::string device_path;
    Library lib;

    // ---- CAN receive: a flood through a pass-all filter, read in batches of 100.
    static constexpr const char* flood_line = "can6-14 123#0011223344556677";

    void flood(size_t frames)
    {
        vz::bench::ConsoleClient console(folders.bus_path());
        if (!console.served() || !console.write_line("repeat " + std::to_string(frames) + " " + flood_line))
            throw std::runtime_error("the bus console does not serve");
    }

    // Sets up the session and the pass-all filter before starting the clock, then asks the bus
    // console to repeat the flood line `frames` times. Only cInboundData frames are counted;
    // replies and indications are skipped. The rate is frames over seconds, e.g. 250000 frames in
    // 0.5 s give 500000 msg/s. Any shortfall throws.
    double raw_receive(size_t frames)
    {
        RawDevice raw;
        raw_session(raw, device_path, can_address);
        expect_status(raw.transact(can_address, wire::cTableAddEntry, pass_all_filter()), 0, "pass filter");
        vz::bench::ConsoleClient console(folders.bus_path());
        if (!console.served())
            throw std::runtime_error("the bus console does not serve");
        const auto start = Clock::now();
        console.write_line("repeat " + std::to_string(frames) + " " + flood_line);
        size_t received = 0;
        DeviceFrame frame;
        // raw.next returns false once the deadline passes with no frame, which ends the loop on a
        // silent bus.
        while (received < frames && raw.next(frame, Clock::now() + quiet_limit))
            received += frame.command() == wire::cInboundData ? 1 : 0;
        const double seconds = seconds_since(start);
        raw_end(raw);
        if (received != frames)
            throw std::runtime_error("raw receive: " + std::to_string(received) + " of " + std::to_string(frames));
        return frames / seconds;
    }

    // The device opened with a CAN channel whose filter passes every frame.
    void open_pass_all(uint32_t& device, uint32_t& channel)
    {
        // Opens the device with a null name and connects CAN at `baud`. The mask and pattern
        // messages carry four zero identifier bytes, the same pass-all as pass_all_filter. A pass
        // filter takes no flow-control message, hence the nullptr.
        uint32_t filter = 0;
        lib.check(lib.open(nullptr, &device), "PassThruOpen");
        lib.check(lib.connect(device, CAN, 0, baud, &channel), "PassThruConnect");
        PASSTHRU_MSG mask = identified(CAN, 0, nullptr, 0), pattern = identified(CAN, 0, nullptr, 0);
        lib.check(lib.start_filter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter), "PassThruStartMsgFilter");
    }

    // The library's rate; `lost` gets the frames that never came out of PassThruReadMsgs.
    double library_receive(size_t frames, size_t& lost, double& seconds)
    {
        // Unlike raw_receive, a shortfall does not throw. It is returned through `lost`, and the
        // rate counts only what arrived, e.g. 990 of 1000 frames give lost 10 and 990 / seconds.
        uint32_t device = 0, channel = 0;
        open_pass_all(device, channel);
        std::vector<PASSTHRU_MSG> batch(rx_batch);
        vz::bench::ConsoleClient console(folders.bus_path());
        if (!console.served())
            throw std::runtime_error("the bus console does not serve");
        const auto start = Clock::now();
        console.write_line("repeat " + std::to_string(frames) + " " + flood_line);
        size_t received = 0;
        auto last = start;
        while (received < frames) {
            // Asks for no more than remains, so the last read never takes more than the flood
            // holds.
            uint32_t count = static_cast<uint32_t>(std::min(rx_batch, frames - received));
            // The call writes the number of messages it delivered back into `count`, which is
            // added below even when the status is an error.
            const int32_t status = lib.read(channel, batch.data(), &count, 1000);
            received += count;
            // `last` marks the most recent delivery, so `seconds` ends at the last frame and not
            // at the wait that gives up.
            if (count > 0)
                last = Clock::now();
            // The loop leaves early only when a read both failed and delivered nothing, and
            // quiet_limit has passed since the last frame.
            if (status != STATUS_NOERROR && count == 0 && Clock::now() - last > quiet_limit)
                break;
        }
        seconds = std::chrono::duration<double>(last - start).count();
        lost = frames - received;
        lib.check(lib.disconnect(channel), "PassThruDisconnect");
        lib.check(lib.close(device), "PassThruClose");
        return received / seconds;
    }

    // ---- Paced receive: frames at a bus rate, the host's processor time per frame (µs), all its threads.
    // The library is read with PassThruReadMsgs of 100 and a Timeout, as a host reads a busy bus.
    double raw_paced(size_t frames, double rate, size_t& lost, ProcessUsage& used)
    {
        // The figure is processor time rather than wall time: at a fixed bus rate the wall time is
        // set by the feed, so the cost shows in CPU seconds per frame.
        RawDevice raw;
        raw_session(raw, device_path, can_address);
        expect_status(raw.transact(can_address, wire::cTableAddEntry, pass_all_filter()), 0, "pass filter");
        const ProcessUsage start = ProcessUsage::now();
        size_t received = 0;
        {
            // The feed lives in this block, and the second snapshot is taken after the block
            // closes, so the span covers the feed's whole life, its end included.
            vz::bench::PacedFeed feed(folders.bus_path(), flood_line, frames, rate);
            if (!feed.started())
                throw std::runtime_error("the paced feed did not start");
            DeviceFrame frame;
            while (received < frames && raw.next(frame, Clock::now() + quiet_limit))
                received += frame.command() == wire::cInboundData ? 1 : 0;
        }
        const ProcessUsage spent = ProcessUsage::now() - start;
        // `used` adds up over every slice and round of one rate; write_notes later divides frames
        // by its sleeps.
        used.cpu_seconds += spent.cpu_seconds;
        used.sleeps += spent.sleeps;
        raw_end(raw);
        lost += frames - received;
        // Microseconds of processor time per frame received, e.g. 0.03 s over 12000 frames give
        // 2.5 µs; 0 when nothing arrived.
        return received > 0 ? spent.cpu_seconds * 1e6 / received : 0;
    }

    // Mirrors raw_paced through PassThruReadMsgs. `seconds` is wall time and includes the feed's
    // end.
    double library_paced(size_t frames, double rate, size_t& lost, ProcessUsage& used, double& seconds)
    {
        uint32_t device = 0, channel = 0;
        open_pass_all(device, channel);
        std::vector<PASSTHRU_MSG> batch(rx_batch);
        const auto start = Clock::now();
        const ProcessUsage usage_start = ProcessUsage::now();
        size_t received = 0;
        {
            vz::bench::PacedFeed feed(folders.bus_path(), flood_line, frames, rate);
            if (!feed.started())
                throw std::runtime_error("the paced feed did not start");
            auto last = Clock::now();
            // Ends when all frames arrived or quiet_limit has passed since the last delivery. The
            // read's status is not checked, since a read that times out with count 0 just loops
            // again.
            while (received < frames && Clock::now() - last < quiet_limit) {
                uint32_t count = static_cast<uint32_t>(std::min(rx_batch, frames - received));
                lib.read(channel, batch.data(), &count, paced_read_timeout_ms);
                received += count;
                if (count > 0)
                    last = Clock::now();
            }
        }
        const ProcessUsage spent = ProcessUsage::now() - usage_start;
        used.cpu_seconds += spent.cpu_seconds;
        used.sleeps += spent.sleeps;
        seconds = seconds_since(start);
        lost += frames - received;
        lib.check(lib.disconnect(channel), "PassThruDisconnect");
        lib.check(lib.close(device), "PassThruClose");
        return received > 0 ? spent.cpu_seconds * 1e6 / received : 0;
    }

    // ---- CAN transmit: 100-frame batches, confirmed (a Timeout) or queued (Timeout 0); µs per batch.
    PASSTHRU_MSG tx_message() const
    {
        // An 8-byte frame on identifier 0x123, DataSize 12; both transmit sides send copies of it.
        const uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        return identified(CAN, 0x123, data, sizeof data);
    }

    // Each batch gets one transaction id. The fourth argument of append_outbound counts down from
    // 100 to 1 across the batch, and one flush sends all 100 together. µs per batch is total
    // seconds over batches, e.g. 0.2 s for 100 batches gives 2000 µs.
    double raw_transmit(size_t batches, uint32_t timeout)
    {
        RawDevice raw;
        raw_session(raw, device_path, can_address);
        const std::vector<uint8_t> data = wire_data(tx_message());
        const auto start = Clock::now();
        for (size_t b = 0; b < batches; ++b) {
            const uint16_t tid = raw.next_tid();
            for (size_t i = 0; i < tx_batch; ++i)
                vz::bench::append_outbound(raw, can_address, tid, static_cast<uint16_t>(tx_batch - i), 0, timeout,
                                           data);
            raw.flush();
            bool answered = false;
            size_t reported = 0;
            DeviceFrame frame;
            // Frames of other transaction ids are skipped. The reply to cOutboundData ends the
            // wait when the timeout is 0; with a timeout, 100 iMsgTxDone indications for this id
            // are also needed. Silence for quiet_limit ends it as well.
            while ((!answered || (timeout != 0 && reported < tx_batch)) &&
                   raw.next(frame, Clock::now() + quiet_limit)) {
                if (frame.maj_tid() != tid)
                    continue;
                if (frame.command() == (wire::cOutboundData | wire::reply_bit))
                    answered = true;
                else if (frame.command() == wire::cIndication &&
                         frame.u32(wire::off_indication_code) == wire::iMsgTxDone)
                    ++reported;
            }
            // Only a missing reply throws; a batch that ends on silence before all its indications
            // still counts.
            if (!answered)
                throw std::runtime_error("raw transmit: no answer");
        }
        const double seconds = seconds_since(start);
        raw_end(raw);
        return seconds * 1e6 / batches;
    }

    // PassThruWriteMsgs writes back the number it sent, so `count` is reset to 100 before each
    // batch. The const_cast is needed because the call takes a non-const pointer.
    double library_transmit(size_t batches, uint32_t timeout, double& seconds)
    {
        uint32_t device = 0, channel = 0;
        lib.check(lib.open(nullptr, &device), "PassThruOpen");
        lib.check(lib.connect(device, CAN, 0, baud, &channel), "PassThruConnect");
        const std::vector<PASSTHRU_MSG> batch(tx_batch, tx_message());
        const auto start = Clock::now();
        for (size_t b = 0; b < batches; ++b) {
            uint32_t count = tx_batch;
            lib.check(lib.write(channel, const_cast<PASSTHRU_MSG*>(batch.data()), &count, timeout),
                      "PassThruWriteMsgs");
        }
        seconds = seconds_since(start);
        lib.check(lib.disconnect(channel), "PassThruDisconnect");
        lib.check(lib.close(device), "PassThruClose");
        return seconds * 1e6 / batches;
    }

    // ---- ISO 15765: a 4,095-byte request and the unit's answer, µs per exchange.
    PASSTHRU_MSG iso_request() const
    {
        // The first three bytes are fixed and the rest is filler of i mod 256, filling the request
        // to 4095 bytes; with the identifier, DataSize is 4099.
        std::vector<uint8_t> data(iso_request_size);
        data[0] = 0x22, data[1] = 0xF1, data[2] = 0xA0;
        for (size_t i = 3; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i);
        // Padded ISO 15765 to identifier 0x7E0, the address the flow-control filter sends to.
        return identified(ISO15765, 0x7E0, data.data(), data.size(), ISO15765_FRAME_PAD);
    }

    // Sends each request raw and rebuilds the answer's length from the inbound CAN frames'
    // protocol control bytes, counting bytes instead of reassembling them. µs per exchange is
    // total seconds over exchanges.
    double raw_iso(size_t exchanges)
    {
        RawDevice raw;
        raw_session(raw, device_path, iso_address);
        // The flow-control filter as the library writes it: answers on 7E8, flow control to 7E0.
        const std::vector<uint8_t> filter = body_bytes(wire::cFlowFilterAddRequest{.tx_flags = ISO15765_FRAME_PAD,
                                                                                   .mask_first = 0xFF,
                                                                                   .pattern = {0, 0, 0x07, 0xE8, 0},
                                                                                   .flow = {0, 0, 0x07, 0xE0, 0}});
        // Without this filter the device has no flow control to send for answers on 7E8, so the
        // multi-frame answer would not proceed.
        expect_status(raw.transact(iso_address, wire::cTableAddEntry, filter), 0, "flow-control filter");
        const std::vector<uint8_t> data = wire_data(iso_request());
        const auto start = Clock::now();
        for (size_t e = 0; e < exchanges; ++e) {
            const uint16_t tid = raw.next_tid();
            vz::bench::append_outbound(raw, iso_address, tid, 1, ISO15765_FRAME_PAD, iso_timeout_ms, data);
            raw.flush();
            bool done = false;
            size_t expected = 0, received = 0;
            DeviceFrame frame;
            // Leaves when this id's iMsgTxDone has arrived and the first frame's length has been
            // reached, or on quiet_limit of silence.
            while (!(done && expected != 0 && received >= expected) && raw.next(frame, Clock::now() + quiet_limit)) {
                if (frame.command() == wire::cIndication && frame.maj_tid() == tid &&
                    frame.u32(wire::off_indication_code) == wire::iMsgTxDone)
                    done = true;
                // cInboundData: the head, the identifier, the CAN frame's bytes, of which the first two
                // carry the frame's kind and a first frame's length.
                constexpr size_t pci_offset = wire::header_size + wire::inbound_off_data + wire::can_id_size;
                // pci_offset adds the frame header, the inbound data offset and the 4-byte
                // identifier. Shorter frames and other commands carry no protocol control bytes to
                // read.
                if (frame.command() != wire::cInboundData || frame.size < pci_offset + 2)
                    continue;
                const uint8_t* pci = frame.data + pci_offset;
                // A first frame (high nibble 1) holds the 12-bit length: low nibble of byte 0,
                // then byte 1. E.g. 0x1F 0xA3 give 0xFA3 = 4003. Its own 6 data bytes start the
                // count.
                if ((pci[0] >> 4) == 1) {
                    expected = static_cast<size_t>(pci[0] & 0x0F) << 8 | pci[1];
                    received = 6;
                } else if ((pci[0] >> 4) == 2) {
                    // Each consecutive frame (high nibble 2) adds 7. 4003 bytes need 6 + 571 × 7 =
                    // 4003, so the count reaches the length exactly.
                    received += 7;
                }
            }
            // Throws unless the transmit finished, the length announced was exactly 4003, and the
            // count reached it.
            if (!done || expected != iso_answer_size || received < expected)
                throw std::runtime_error("raw ISO 15765: the exchange did not complete");
        }
        const double seconds = seconds_since(start);
        raw_end(raw);
        return seconds * 1e6 / exchanges;
    }

    // The flow-control filter matches all identifier bits of 0x7E8 and sends flow control to
    // 0x7E0, as the raw side's filter does. One write, then reads until a whole answer arrives.
    double library_iso(size_t exchanges, double& seconds)
    {
        uint32_t device = 0, channel = 0, filter = 0;
        lib.check(lib.open(nullptr, &device), "PassThruOpen");
        lib.check(lib.connect(device, ISO15765, 0, baud, &channel), "PassThruConnect");
        const uint8_t all[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        PASSTHRU_MSG mask = identified(ISO15765, 0, nullptr, 0, ISO15765_FRAME_PAD);
        std::memcpy(mask.Data, all, 4);
        PASSTHRU_MSG pattern = identified(ISO15765, 0x7E8, nullptr, 0, ISO15765_FRAME_PAD);
        PASSTHRU_MSG flow = identified(ISO15765, 0x7E0, nullptr, 0, ISO15765_FRAME_PAD);
        lib.check(lib.start_filter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter),
                  "PassThruStartMsgFilter");
        PASSTHRU_MSG request = iso_request();
        auto answer = std::make_unique<PASSTHRU_MSG>();
        const auto start = Clock::now();
        for (size_t e = 0; e < exchanges; ++e) {
            uint32_t count = 1;
            lib.check(lib.write(channel, &request, &count, iso_timeout_ms), "PassThruWriteMsgs");
            for (;;) {
                count = 1;
                lib.check(lib.read(channel, answer.get(), &count, iso_timeout_ms), "PassThruReadMsgs");
                // Skips a read that delivered nothing, a transmit indication, an echo of the sent
                // message and a start-of-message indication; the first message with none of these
                // flags is the answer.
                if (count == 1 && (answer->RxStatus & (TX_INDICATION | TX_MSG_TYPE | START_OF_MESSAGE)) == 0)
                    break;
            }
            // The answer must be the identifier plus 4003 bytes, i.e. 4007.
            if (answer->DataSize != 4 + iso_answer_size)
                throw std::runtime_error("ISO 15765: an answer of " + std::to_string(answer->DataSize) + " bytes");
        }
        seconds = seconds_since(start);
        lib.check(lib.disconnect(channel), "PassThruDisconnect");
        lib.check(lib.close(device), "PassThruClose");
        return seconds * 1e6 / exchanges;
    }

    // ---- PassThruOpen + PassThruClose against its transactions: the enumeration's probe of the node,
    // then the open's connection and its six transactions, and the close's one; µs per cycle. The two
    // sides take turns cycle by cycle, so that both meet the machine in the same state (a wake-up from
    // idle costs about as much as a transaction here).
    void raw_open_close_cycle()
    {
        // The probe, then the six transactions in the library's open order, then the close; each
        // must return the status listed here, and for cJumpToFirmware that is eFailed.
        if (vz::platform::query_device(device_path) != 0)
            throw std::runtime_error("raw: the probe was refused");
        RawDevice raw;
        if (!raw.open(device_path))
            throw std::runtime_error("raw: the open was refused");
        expect_status(raw.transact(wire::main_board, wire::cEchoPacket), 0, "echo");
        expect_status(raw.transact(wire::main_board, wire::cGetBoardInfo), 0, "board info");
        expect_status(raw.transact(wire::main_board, wire::cGetValue,
                                   body_bytes(wire::cGetValueRequest{.id = wire::value_brownout})),
                      0, "value");
        expect_status(raw.transact(wire::main_board, wire::cJumpToFirmware), wire::eFailed, "start firmware");
        expect_status(raw.transact(wire::main_board, wire::cOpenDevice), 0, "open device");
        expect_status(raw.transact(wire::main_board, wire::cGetBoardInfo), 0, "board info");
        expect_status(raw.transact(wire::main_board, wire::cCloseDevice), 0, "close device");
    }

    // The library side of one cycle: its open does its own probe and transactions, and its close
    // does the one transaction.
    void library_open_close_cycle()
    {
        uint32_t device = 0;
        lib.check(lib.open(nullptr, &device), "PassThruOpen");
        lib.check(lib.close(device), "PassThruClose");
    }

    // `raw_cycles` and `library_cycles` get each cycle's µs.
    Round open_close(size_t cycles, std::vector<double>& raw_cycles, std::vector<double>& library_cycles)
    {
        // Runs raw first, then the library, in each cycle and does not use both_sides. It returns
        // averages and the library's total seconds, e.g. 300 cycles summing 150000 µs give 500 µs
        // per cycle and 0.15 s.
        double raw = 0, library = 0;
        for (size_t c = 0; c < cycles; ++c) {
            auto start = Clock::now();
            raw_open_close_cycle();
            raw_cycles.push_back(seconds_since(start) * 1e6);
            raw += raw_cycles.back();
            start = Clock::now();
            library_open_close_cycle();
            library_cycles.push_back(seconds_since(start) * 1e6);
            library += library_cycles.back();
        }
        return {.library = library / cycles, .raw = raw / cycles, .seconds = library / 1e6};
    }
};

// ---- The table.
struct Row {
    std::string name;
    std::string unit;
    // Shown in the table's messages column; for transmit rows it is batches × 100.
    size_t messages = 0;
    // Makes both_sides combine a row's slices as rates rather than as times.
    bool higher_is_better = false;
    std::vector<Round> rounds{};
    std::string target{};
    // Whether the medians meet the target; none when the row has no target.
    std::function<std::optional<bool>(double library, double raw, double ratio)> met{};
    std::string note{};
};

// Takes `v` by value, so the sort leaves the caller's data alone. An even size averages the middle
// two, e.g. {1,2,3,4} gives 2.5; an empty vector gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The value below which a tenth of `v` lies.
double tenth(std::vector<double> v)
{
    // The element at index size/10: for 300 values, index 30; fewer than 10 values give the
    // smallest.
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 10];
}

// Fewer decimals as the value grows: 523456.7 prints as "523457", 312.34 as "312.3", 1.234 as
// "1.23".
std::string figure(double v)
{
    char text[32];
    if (v >= 10000)
        std::snprintf(text, sizeof text, "%.0f", v);
    else if (v >= 100)
        std::snprintf(text, sizeof text, "%.1f", v);
    else
        std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// For each row, the medians of the library figure, the raw figure and the per-round ratio. A ratio
// is 0 in a round whose raw figure is 0. Rows with no rounds, i.e. cases not chosen, are skipped,
// and a zero raw median prints "-".
void print_table(const std::vector<Row>& rows, size_t rounds)
{
    std::printf("\n%-36s %-8s %9s %8s %27s %10s %18s  %s\n", "case", "unit", "messages", "seconds",
                "library min / median / max", "raw", "ratio min/med/max", "target");
    for (const Row& row : rows) {
        std::vector<double> lib, raw, ratio, seconds;
        for (const Round& r : row.rounds) {
            lib.push_back(r.library);
            raw.push_back(r.raw);
            ratio.push_back(r.raw > 0 ? r.library / r.raw : 0);
            seconds.push_back(r.seconds);
        }
        if (lib.empty())
            continue;
        const double lm = median(lib), rm = median(raw), qm = median(ratio);
        const std::string spread = figure(*std::min_element(lib.begin(), lib.end())) + " / " + figure(lm) + " / " +
                                   figure(*std::max_element(lib.begin(), lib.end()));
        const std::string ratios = rm > 0 ? figure(*std::min_element(ratio.begin(), ratio.end())) + "/" + figure(qm) +
                                                "/" + figure(*std::max_element(ratio.begin(), ratio.end()))
                                          : "-";
        const std::optional<bool> met = row.met ? row.met(lm, rm, qm) : std::nullopt;
        // No verdict when the row has no `met`; otherwise "(met)" or "(MISSED)" follows the
        // target.
        const std::string verdict = !met ? "" : *met ? " (met)" : " (MISSED)";
        std::printf("%-36s %-8s %9zu %8.3f %27s %10s %18s  %s%s%s\n", row.name.c_str(), row.unit.c_str(), row.messages,
                    median(seconds), spread.c_str(), rm > 0 ? figure(rm).c_str() : "-", ratios.c_str(),
                    row.target.c_str(), verdict.c_str(), row.note.c_str());
    }
    std::printf("(%zu rounds; ratio = library / raw in each round; medians judged against the targets)\n", rounds);
}

void usage(FILE* out)
{
    // The defaults shown come from Counts{}, so the help follows any change to the struct's
    // initializers.
    std::fprintf(
        out,
        "usage: velkbench [--quick] [--rounds N] [--rx-frames N] [--tx-batches N] [--iso-exchanges N]\n"
        "                 [--open-cycles N] [--paced-ms N] [--cases LIST] [--library PATH] [--velksim PATH]\n"
        "Measures the library's message paths, loaded with dlopen, against velksim and against a\n"
        "minimal client of the device socket, and prints one table.\n"
        "  --quick            small counts, to see that every case still works (CI)\n"
        "  --rounds N         rounds of every case (default %zu); min / median / max over them\n"
        "  --rx-frames N      frames of the CAN receive flood (default %zu)\n"
        "  --tx-batches N     100-frame batches of each CAN transmit case (default %zu)\n"
        "  --iso-exchanges N  ISO 15765 exchanges (default %zu)\n"
        "  --open-cycles N    PassThruOpen + PassThruClose cycles (default %zu)\n"
        "  --paced-ms N       milliseconds of each paced receive, each side (default %zu)\n"
        "  --cases LIST       some of rx,paced,tx,iso,open,load,forms, comma-separated (default all); forms: the LP64\n"
        "                     library against the 32-bit one (receive flood and confirmed transmit)\n"
        "  --library PATH     the library (default the build's)\n"
        "  --velksim PATH     the simulated device (default the build's)\n",
        Counts{}.rounds, Counts{}.rx_frames, Counts{}.tx_batches, Counts{}.iso_exchanges, Counts{}.open_cycles,
        Counts{}.paced_ms);
}

// The rows of the table and what the rounds gather for their notes.
struct Table {
    Row rx;
    std::vector<Row> paced;
    // The load rows get one round per round of the run, each from fresh probe hosts.
    Row tx_confirmed, tx_queued, iso, open_close, load_time, load_memory, load_objects;
    // The LP64 library against the 32-bit one, the same host code in each form.
    Row lp64_rx, lp64_tx;
    // Frames lost, summed over all rounds: the receive flood (library side only), both paced rates
    // on both sides, and both library forms.
    size_t lost = 0, paced_lost = 0, forms_lost = 0;
    // Per rate, the sleeps of the host's threads over all rounds: raw and library.
    std::vector<ProcessUsage> paced_raw_usage, paced_library_usage;
    // Every open/close cycle's µs over all rounds; write_notes takes their fastest tenth.
    std::vector<double> raw_cycles, library_cycles;
    // Becomes true once any load round reports it and stays true.
    bool qt_mapped = false;

    // The order of the printed table: rx, the paced rows in rate order, then the other rows as
    // listed.
    std::vector<Row> in_order() const
    {
        std::vector<Row> rows{rx};
        rows.insert(rows.end(), paced.begin(), paced.end());
        rows.insert(rows.end(),
                    {tx_confirmed, tx_queued, iso, open_close, load_time, load_memory, load_objects, lp64_rx, lp64_tx});
        return rows;
    }
};

// The rows with their names, units, counts and targets, no rounds yet.
Table empty_table(const Counts& counts)
{
    // The rows' names, units, message counts, targets and tests; only rounds and notes are added
    // later.
    Table t;
    t.rx = {.name = "CAN receive, pass-all, reads of 100",
            .unit = "msg/s",
            .messages = counts.rx_frames,
            .higher_is_better = true,
            .target = ">= 500000 msg/s and ratio >= 0.7",
            .met = [](double l, double, double q) -> std::optional<bool> { return l >= 500000 && q >= 0.7; }};
    t.paced_raw_usage.resize(std::size(paced_rates));
    t.paced_library_usage.resize(std::size(paced_rates));
    for (const double rate : paced_rates) {
        // Only the last, highest rate gets a target and a test; the lower rate is printed without
        // a verdict.
        const bool judged = rate == paced_rates[std::size(paced_rates) - 1];
        // The frames of one slice of paced_ms: 9000/s over 3000 ms is 27000 frames, and 1800 with
        // --quick.
        t.paced.push_back({.name = "paced receive " + std::to_string(static_cast<int>(rate)) + "/s, host CPU",
                           .unit = "us/frame",
                           .messages = static_cast<size_t>(rate * counts.paced_ms / 1000),
                           .target = judged ? "ratio <= 1.5" : "-",
                           .met = judged ? [](double, double, double q) -> std::optional<bool> { return q <= 1.5; }
                                         : std::function<std::optional<bool>(double, double, double)>{}});
    }
    t.tx_confirmed = {.name = "CAN transmit, 100/batch, Timeout",
                      .unit = "us/batch",
                      .messages = counts.tx_batches * tx_batch,
                      .target = "ratio <= 1.3",
                      .met = [](double, double, double q) -> std::optional<bool> { return q <= 1.3; }};
    t.tx_queued = {.name = "CAN transmit, 100/batch, Timeout 0",
                   .unit = "us/batch",
                   .messages = counts.tx_batches * tx_batch,
                   .target = "-"};
    t.iso = {.name = "ISO 15765 4095-byte request+answer",
             .unit = "us/exch",
             .messages = counts.iso_exchanges,
             .target = "ratio <= 1.1",
             .met = [](double, double, double q) -> std::optional<bool> { return q <= 1.1; }};
    t.open_close = {.name = "PassThruOpen + PassThruClose",
                    .unit = "us/cycle",
                    .messages = counts.open_cycles,
                    .target = "ratio <= 2",
                    .met = [](double, double, double q) -> std::optional<bool> { return q <= 2; }};
    t.load_time = {.name = "load: first Open (raw: C++ runtime)",
                   .unit = "us",
                   .messages = 1,
                   .target = "<= 3000 us",
                   .met = [](double l, double, double) -> std::optional<bool> { return l <= 3000; }};
    t.load_memory = {.name = "load: VmRSS (raw: empty C host)",
                     .unit = "KiB",
                     .messages = 1,
                     .target = "<= 3072 KiB above empty",
                     .met = [](double l, double r, double) -> std::optional<bool> { return l - r <= 3072; }};
    t.load_objects = {.name = "load: shared objects (raw: empty)", .unit = "objects", .messages = 1, .target = "-"};
    t.lp64_rx = {.name = "LP64: CAN receive (raw: 32-bit)",
                 .unit = "msg/s",
                 .messages = counts.rx_frames,
                 .higher_is_better = true,
                 .target = "ratio >= 0.95",
                 .met = [](double, double, double q) -> std::optional<bool> { return q >= 0.95; }};
    t.lp64_tx = {.name = "LP64: CAN transmit, Timeout (32-bit)",
                 .unit = "us/batch",
                 .messages = counts.tx_batches * tx_batch,
                 .target = "ratio <= 1.05",
                 .met = [](double, double, double q) -> std::optional<bool> { return q <= 1.05; }};
    return t;
}

// One round of a case whose sides take turns in slices of the round, the first one alternating, so
// that a drift of the machine's load falls on both alike. A rate combines as messages over seconds, a
// time per operation as seconds over operations.
void both_sides(Row& row, size_t round, size_t count, const std::function<double(size_t)>& raw_side,
                const std::function<double(size_t, double&)>& lib_side)
{
    // Up to four slices of count/slices each; a remainder is not run. E.g. 1003 frames give four
    // slices of 250, and 2 exchanges give two slices of 1. count must be at least 1, which
    // read_count ensures by rejecting 0.
    const size_t slices = std::min<size_t>(round_slices, count);
    const size_t each = count / slices;
    double raw_sum = 0, lib_sum = 0, seconds = 0;
    // A rate is added as its reciprocal, so the result is a harmonic mean. E.g. 400000 and 600000
    // msg/s give 2 / (1/400000 + 1/600000) = 480000, the same as messages over seconds for equal
    // slices. A time is added as it is.
    const auto add = [&](double figure, double& sum) { sum += row.higher_is_better ? 1 / figure : figure; };
    for (size_t slice = 0; slice < slices; ++slice) {
        double s = 0;
        // Order by the parity of round + slice: in round 0 the raw side goes first in slices 0 and
        // 2 and last in 1 and 3, and round 1 starts with the library.
        if ((round + slice) % 2 == 0)
            add(raw_side(each), raw_sum);
        add(lib_side(each, s), lib_sum);
        // Only the library side reports seconds; the raw lambdas return the figure alone.
        seconds += s;
        if ((round + slice) % 2 != 0)
            add(raw_side(each), raw_sum);
    }
    const auto combined = [&](double sum) { return row.higher_is_better ? slices / sum : sum / slices; };
    row.rounds.push_back({.library = combined(lib_sum), .raw = combined(raw_sum), .seconds = seconds});
}

// The load probe's three fresh hosts: with the library, empty, and with the C++ runtime alone.
void load_round(Table& t, const std::string& library)
{
    // "-" asks the probe for a host that loads nothing; the third host loads the C++ runtime
    // alone. A failure of any of the three throws.
    const auto loaded = vz::bench::probe_load(vz::built::load_host, library);
    const auto empty = vz::bench::probe_load(vz::built::load_host, "-");
    const auto runtime = vz::bench::probe_load(vz::built::load_host, vz::bench::cpp_runtime_path(), true);
    if (!loaded || !empty || !runtime)
        throw std::runtime_error("the load probe failed");
    t.qt_mapped = t.qt_mapped || loaded->qt_mapped;
    // The library's first Open against the runtime's load time; the round's seconds are the
    // library's µs divided by 1e6.
    t.load_time.rounds.push_back({loaded->microseconds, runtime->microseconds, loaded->microseconds / 1e6});
    t.load_memory.rounds.push_back({loaded->resident_kib, empty->resident_kib, 0});
    t.load_objects.rounds.push_back({loaded->shared_objects, empty->shared_objects, 0});
}

// Cases run in this fixed order whatever order the list gives. A case throws on failure, which
// ends the whole run without a table.
void run_round(Bench& bench, Table& t, size_t round, const Counts& counts, const std::string& library,
               const std::function<bool(const char*)>& wanted)
{
    if (wanted("rx"))
        both_sides(
            t.rx, round, counts.rx_frames, [&](size_t n) { return bench.raw_receive(n); },
            [&](size_t n, double& s) {
                size_t lost_now = 0;
                const double rate = bench.library_receive(n, lost_now, s);
                t.lost += lost_now;
                return rate;
            });
    if (wanted("paced"))
        for (size_t r = 0; r < std::size(paced_rates); ++r)
            both_sides(
                t.paced[r], round, t.paced[r].messages,
                [&](size_t n) { return bench.raw_paced(n, paced_rates[r], t.paced_lost, t.paced_raw_usage[r]); },
                [&](size_t n, double& s) {
                    return bench.library_paced(n, paced_rates[r], t.paced_lost, t.paced_library_usage[r], s);
                });
    if (wanted("tx")) {
        both_sides(
            t.tx_confirmed, round, counts.tx_batches, [&](size_t n) { return bench.raw_transmit(n, tx_timeout_ms); },
            [&](size_t n, double& s) { return bench.library_transmit(n, tx_timeout_ms, s); });
        both_sides(
            t.tx_queued, round, counts.tx_batches, [&](size_t n) { return bench.raw_transmit(n, 0); },
            [&](size_t n, double& s) { return bench.library_transmit(n, 0, s); });
    }
    if (wanted("iso"))
        both_sides(
            t.iso, round, counts.iso_exchanges, [&](size_t n) { return bench.raw_iso(n); },
            [&](size_t n, double& s) { return bench.library_iso(n, s); });
    if (wanted("open"))
        t.open_close.rounds.push_back(bench.open_close(counts.open_cycles, t.raw_cycles, t.library_cycles));
    if (wanted("load"))
        load_round(t, library);
    if (wanted("forms")) {
        const std::string bus = bench.folders.bus_path();
        // The 32-bit form stands in the raw column, and its seconds are dropped; only the LP64
        // side's seconds reach the row.
        both_sides(
            t.lp64_rx, round, counts.rx_frames,
            [&](size_t n) {
                double s = 0;
                return vz::bench::form32::receive(library, bus, n, t.forms_lost, s);
            },
            [&](size_t n, double& s) {
                return vz::bench::form64::receive(vz::built::library_lp64, bus, n, t.forms_lost, s);
            });
        both_sides(
            t.lp64_tx, round, counts.tx_batches,
            [&](size_t n) {
                double s = 0;
                return vz::bench::form32::confirmed_transmit(library, n, s);
            },
            [&](size_t n, double& s) { return vz::bench::form64::confirmed_transmit(vz::built::library_lp64, n, s); });
    }
}

// The notes after the figures: losses, frames per sleep, memory above the empty host, Qt, the
// fastest cycles.
void write_notes(Table& t)
{
    // Frames the library never delivered in the receive flood, over all rounds.
    t.rx.note = ", lost " + std::to_string(t.lost);
    for (size_t r = 0; r < t.paced.size(); ++r) {
        // The frames that one sleep of the host's threads saw: the rest of a frame's cost is the same.
        const double frames = static_cast<double>(t.paced[r].messages) * t.paced[r].rounds.size();
        const auto per_sleep = [&](const ProcessUsage& u) { return u.sleeps > 0 ? frames / u.sleeps : 0.0; };
        if (!t.paced[r].rounds.empty())
            t.paced[r].note = ", frames per sleep " + figure(per_sleep(t.paced_library_usage[r])) + " (raw " +
                              figure(per_sleep(t.paced_raw_usage[r])) + ")";
    }
    // One count covers both rates and both sides, so it is shown once, on the last paced row.
    if (!t.paced.empty())
        t.paced.back().note += ", lost " + std::to_string(t.paced_lost) + " (both rates, both sides)";
    if (!t.load_memory.rounds.empty()) {
        std::vector<double> above;
        for (const Round& r : t.load_memory.rounds)
            above.push_back(r.library - r.raw);
        t.load_memory.note = ", median " + figure(median(above)) + " KiB above";
    }
    // Set even when the load case did not run; the row then has no rounds and print_table leaves
    // it out.
    t.load_objects.note = t.qt_mapped ? ", Qt mapped" : ", no Qt mapped";
    t.lp64_rx.note = ", lost " + std::to_string(t.forms_lost) + " (both forms)";
    // The cycles that met no wait for a processor: what the load of a shared machine leaves alone.
    if (!t.library_cycles.empty())
        t.open_close.note = ", fastest tenth of cycles " + figure(tenth(t.library_cycles)) + " us (raw " +
                            figure(tenth(t.raw_cycles)) + " us)";
}

// Builds the folders, then the server, then binds the library, since the Bench needs the device
// path that only a serving velksim provides. Runs every round, then writes the notes and prints
// one table.
int run(const Counts& counts, const std::string& library, const std::string& velksim, const std::string& cases)
{
    // Commas on both ends match whole names only: ",rx,iso," contains ",iso," but a list holding
    // "rxx" does not contain ",rx,".
    const auto wanted = [&](const char* name) {
        return ("," + cases + ",").find(std::string(",") + name + ",") != std::string::npos;
    };
    vz::bench::BenchFolders folders(library);
    vz::bench::VelksimServer server(velksim, folders);
    if (!server.serving()) {
        std::fprintf(stderr, "velkbench: %s does not serve\n", velksim.c_str());
        return 1;
    }
    Bench bench{folders, server.device_path(), {}};
    if (!bench.lib.load(library)) {
        std::fprintf(stderr, "velkbench: cannot load %s: %s\n", library.c_str(), ::dlerror());
        return 1;
    }
    Table table = empty_table(counts);
    for (size_t round = 0; round < counts.rounds; ++round) {
        std::fprintf(stderr, "velkbench: round %zu of %zu\n", round + 1, counts.rounds);
        run_round(bench, table, round, counts, library, wanted);
    }
    write_notes(table);
    print_table(table.in_order(), counts.rounds);
    return 0;
}

// Moves `i` onto the value. Returns false when the value is missing, has trailing characters such
// as "12x", or is 0.
bool read_count(int argc, char** argv, int& i, size_t& out)
{
    if (i + 1 >= argc)
        return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(argv[++i], &end, 10);
    if (*end != '\0' || v == 0)
        return false;
    out = static_cast<size_t>(v);
    return true;
}

} // namespace

// Arguments are read left to right, so a later one overrides an earlier one. Exits 0 after --help
// or a finished run, 2 on a bad argument, and 1 when velksim does not serve, the library does not
// load, or a case throws.
int main(int argc, char** argv)
{
    Counts counts;
    std::string library = vz::built::library, velksim = vz::built::velksim, cases = "rx,paced,tx,iso,open,load,forms";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        bool ok = true;
        if (arg == "--help") {
            usage(stdout);
            return 0;
        } else if (arg == "--quick") {
            counts = quick_counts;
        } else if (arg == "--rounds") {
            ok = read_count(argc, argv, i, counts.rounds);
        } else if (arg == "--rx-frames") {
            ok = read_count(argc, argv, i, counts.rx_frames);
        } else if (arg == "--tx-batches") {
            ok = read_count(argc, argv, i, counts.tx_batches);
        } else if (arg == "--iso-exchanges") {
            ok = read_count(argc, argv, i, counts.iso_exchanges);
        } else if (arg == "--open-cycles") {
            ok = read_count(argc, argv, i, counts.open_cycles);
        } else if (arg == "--paced-ms") {
            ok = read_count(argc, argv, i, counts.paced_ms);
        } else if ((arg == "--library" || arg == "--velksim" || arg == "--cases") && i + 1 < argc) {
            (arg == "--library" ? library : arg == "--velksim" ? velksim : cases) = argv[++i];
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "velkbench: unknown or incomplete argument '%s'\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    // Any exception thrown in setup or in a case ends the run here with its message, and no table
    // is printed.
    try {
        return run(counts, library, velksim, cases);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velkbench: %s\n", e.what());
        return 1;
    }
}
