// The form cases of velkbench (form_cases.h) in the binary form that the public header gives this
// source; VZ_BENCH_FORM names the namespace of the form it is built for.
#include "bench/form_cases.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "bench/bench_setup.h"
#include "bench/form_library.h"

namespace vz::bench::VZ_BENCH_FORM {

namespace {

using Clock = std::chrono::steady_clock;

// How long receive goes on after its last frame before it counts the rest as lost.
constexpr auto quiet_limit = std::chrono::seconds(3);

} // namespace

double receive(const std::string& library, const std::string& bus_path, size_t frames, size_t& lost, double& seconds)
{
    const Library& lib = loaded_library(library);
    Session session(lib, CAN);
    // A J2534 CAN channel delivers no frames without a pass filter, so the filter is set before
    // the flood starts.
    session.pass_all();
    Messages batch(rx_batch);
    ConsoleClient console(bus_path);
    // Confirms that the console reads this client before timing starts.
    if (!console.served())
        throw std::runtime_error("the bus console does not serve");
    const auto start = Clock::now();
    // One console command asks for all `frames` copies of the flood frame; the clock started just
    // before it.
    console.write_line("repeat " + std::to_string(frames) + " " + flood_line);
    size_t received = 0;
    auto last = start;
    while (received < frames) {
        // Asks for at most rx_batch frames and never more than are still expected; read sets count
        // to the number it returned, waiting up to 1000 ms.
        VZ_ULONG count = std::min(rx_batch, frames - received);
        const VZ_STATUS status = lib.read(session.channel, batch.data(), &count, 1000);
        received += count;
        if (count > 0)
            last = Clock::now();
        // Stops only when a read both failed and returned nothing and no frame has come for over 3
        // s.
        if (status != STATUS_NOERROR && count == 0 && Clock::now() - last > quiet_limit)
            break;
    }
    // Time runs to the last frame received, not to the end of the wait, so the quiet tail does not
    // lower the rate; e.g. 10000 frames with the last at 0.5 s give 20000 frames a second.
    seconds = std::chrono::duration<double>(last - start).count();
    lost += frames - received;
    session.end();
    return received / seconds;
}

double transmit(const std::string& library, size_t batches, uint32_t timeout, double& seconds)
{
    const Library& lib = loaded_library(library);
    Session session(lib, CAN);
    // Every batch resends the same 100 frames, each carrying tx_id and tx_data.
    Messages batch(tx_batch, identified(CAN, tx_id, tx_data, sizeof tx_data));
    const auto start = Clock::now();
    for (size_t b = 0; b < batches; ++b) {
        VZ_ULONG count = tx_batch;
        lib.check(lib.write(session.channel, batch.data(), &count, timeout), "PassThruWriteMsgs");
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    session.end();
    // Microseconds per batch, e.g. 50 batches in 0.01 s give 200 µs per write.
    return seconds * 1e6 / batches;
}

} // namespace vz::bench::VZ_BENCH_FORM
