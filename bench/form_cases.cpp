// The form cases of velkbench (form_cases.h) in the binary form that the public header gives this
// source; VZ_BENCH_FORM names the namespace of the form it is built for.
#include "bench/form_cases.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <stdexcept>
#include <vector>

#include "bench/bench_setup.h"
#include "passthru/protocol/can_id.h"
#include "velkqx32.h"

namespace vz::bench::VZ_BENCH_FORM {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t batch_size = 100;
constexpr VZ_ULONG baud = 500000;
constexpr VZ_ULONG write_timeout_ms = 1000;
constexpr auto quiet_limit = std::chrono::seconds(3);
constexpr const char* flood_line = "can6-14 123#0011223344556677";

// The library of this form, its channel on CAN at 500 kbit/s, opened and closed with this object.
class FormSession {
public:
    explicit FormSession(const std::string& library) : handle_(::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr)
            throw std::runtime_error("cannot load " + library + ": " + ::dlerror());
        bind(open_, "PassThruOpen");
        bind(close_, "PassThruClose");
        bind(connect_, "PassThruConnect");
        bind(disconnect_, "PassThruDisconnect");
        bind(read, "PassThruReadMsgs");
        bind(write, "PassThruWriteMsgs");
        bind(start_filter, "PassThruStartMsgFilter");
        bind(last_error_, "PassThruGetLastError");
        check(open_(nullptr, &device_), "PassThruOpen");
        check(connect_(device_, CAN, 0, baud, &channel), "PassThruConnect");
    }
    FormSession(const FormSession&) = delete;
    FormSession& operator=(const FormSession&) = delete;
    ~FormSession()
    {
        disconnect_(channel);
        close_(device_);
        ::dlclose(handle_);
    }

    void check(VZ_STATUS status, const char* what) const
    {
        if (status == STATUS_NOERROR)
            return;
        char text[80] = {};
        last_error_(text);
        throw std::runtime_error(std::string(what) + " returned " + std::to_string(status) + ": " + text);
    }

    decltype(PassThruReadMsgs)* read = nullptr;
    decltype(PassThruWriteMsgs)* write = nullptr;
    decltype(PassThruStartMsgFilter)* start_filter = nullptr;
    VZ_ULONG channel = 0;

private:
    template <class F>
    void bind(F*& f, const char* name)
    {
        f = reinterpret_cast<F*>(::dlsym(handle_, name));
        if (f == nullptr)
            throw std::runtime_error(std::string("no ") + name);
    }

    void* handle_;
    decltype(PassThruOpen)* open_ = nullptr;
    decltype(PassThruClose)* close_ = nullptr;
    decltype(PassThruConnect)* connect_ = nullptr;
    decltype(PassThruDisconnect)* disconnect_ = nullptr;
    decltype(PassThruGetLastError)* last_error_ = nullptr;
    VZ_ULONG device_ = 0;
};

PASSTHRU_MSG can_frame(VZ_ULONG id, const std::vector<uint8_t>& data)
{
    PASSTHRU_MSG m{};
    m.ProtocolID = CAN;
    wire::can_id_write(m.Data, static_cast<uint32_t>(id));
    std::copy(data.begin(), data.end(), m.Data + wire::can_id_size);
    m.DataSize = wire::can_id_size + data.size();
    return m;
}

} // namespace

double receive(const std::string& library, const std::string& bus_path, size_t frames, size_t& lost, double& seconds)
{
    FormSession session(library);
    PASSTHRU_MSG mask = can_frame(0, {}), pattern = can_frame(0, {});
    VZ_ULONG filter = 0;
    session.check(session.start_filter(session.channel, PASS_FILTER, &mask, &pattern, nullptr, &filter),
                  "PassThruStartMsgFilter");
    std::vector<PASSTHRU_MSG> batch(batch_size);
    ConsoleClient console(bus_path);
    if (!console.served())
        throw std::runtime_error("the bus console does not serve");
    const auto start = Clock::now();
    console.write_line("repeat " + std::to_string(frames) + " " + flood_line);
    size_t received = 0;
    auto last = start;
    while (received < frames) {
        VZ_ULONG count = std::min(batch_size, frames - received);
        const VZ_STATUS status = session.read(session.channel, batch.data(), &count, 1000);
        received += count;
        if (count > 0)
            last = Clock::now();
        if (status != STATUS_NOERROR && count == 0 && Clock::now() - last > quiet_limit)
            break;
    }
    seconds = std::chrono::duration<double>(last - start).count();
    lost += frames - received;
    return received / seconds;
}

double confirmed_transmit(const std::string& library, size_t batches, double& seconds)
{
    FormSession session(library);
    std::vector<PASSTHRU_MSG> batch(batch_size, can_frame(0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    const auto start = Clock::now();
    for (size_t b = 0; b < batches; ++b) {
        VZ_ULONG count = batch_size;
        session.check(session.write(session.channel, batch.data(), &count, write_timeout_ms), "PassThruWriteMsgs");
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return seconds * 1e6 / batches;
}

} // namespace vz::bench::VZ_BENCH_FORM
