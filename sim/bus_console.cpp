#include "sim/bus_console.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/console_line.h"
#include "sim/listening_socket.h"
#include "sim/output_batch.h"

namespace vz::sim {

namespace {

// A longer line cannot be a frame (the longest is a K-line message's, with a repeat count before
// it); its bytes are dropped up to its end.
constexpr size_t line_max = 64 + 2 * serial_frame_max;
// While the console puts many copies on the bus, it lets the clients read now and then.
constexpr size_t repeat_flush_every = 1024;

std::string directory_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void signal(int event_fd)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(event_fd, &one, sizeof one);
}

// What waits for every client together, and the lines dropped for them.
struct BacklogAccount {
    explicit BacklogAccount(ConsoleBacklog l) : limits(l) {}
    const ConsoleBacklog limits;
    std::atomic<size_t> total{0};
    std::atomic<size_t> dropped{0};
};

struct Client {
    Client(int descriptor, BacklogAccount& a) : fd(descriptor), account(a) {}
    ~Client()
    {
        account.total -= out.size() - out_sent;
        ::close(fd);
    }

    const int fd;
    BacklogAccount& account;
    // Read and used on the console's thread only.
    std::string in;
    bool skipping_long_line = false;

    std::mutex out_mutex;
    std::string out;
    size_t out_sent = 0;

    size_t waiting()
    {
        std::lock_guard<std::mutex> guard(out_mutex);
        return out.size() - out_sent;
    }
    bool has_output() { return waiting() > 0; }
    // False when its own backlog is full and the line is dropped; the caller has made room for it
    // in the total.
    bool queue(std::string_view line)
    {
        std::lock_guard<std::mutex> guard(out_mutex);
        if (out.size() - out_sent + line.size() > account.limits.per_client)
            return false;
        out.append(line);
        account.total += line.size();
        return true;
    }
    // Drops its newest lines, each counted, until `needed` more bytes fit the total (or none is left
    // that has not begun to go).
    void drop_newest(size_t needed)
    {
        std::lock_guard<std::mutex> guard(out_mutex);
        while (account.total.load() + needed > account.limits.total && out.size() > out_sent) {
            const size_t newline = out.size() >= 2 ? out.rfind('\n', out.size() - 2) : std::string::npos;
            const size_t start = newline == std::string::npos ? 0 : newline + 1;
            if (start < out_sent)
                return;
            account.total -= out.size() - start;
            ++account.dropped;
            out.resize(start);
        }
    }
    // Writes what the socket takes without waiting; false when the client is gone.
    bool flush()
    {
        std::lock_guard<std::mutex> guard(out_mutex);
        while (out_sent < out.size()) {
            const ssize_t n = ::send(fd, out.data() + out_sent, out.size() - out_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            out_sent += static_cast<size_t>(n);
            account.total -= static_cast<size_t>(n);
        }
        out.clear();
        out_sent = 0;
        return true;
    }
};

} // namespace

// The console is a recorder of the vehicle, so its lines keep the bus's order, and a node as the
// sender of its clients' frames (never attached: it hears the bus as its recorder).
struct BusConsole::Server : BusNode, BusRecorder {
    Server(SimVehicle& v, std::string p, ConsoleBacklog backlog) : vehicle(v), path(std::move(p)), account(backlog) {}

    ~Server() override
    {
        if (listen_fd >= 0)
            ::close(listen_fd);
        if (wake_fd >= 0)
            ::close(wake_fd);
    }

    void start()
    {
        wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
        listen_fd = listening_socket(directory_of(path), path);
        // The thread serves once `thread_id` holds its id: it compares that id on every line it reads.
        std::promise<void> held;
        thread = std::thread([this, holding = held.get_future()] {
            holding.wait();
            serve();
        });
        thread_id = thread.get_id();
        held.set_value();
    }

    void stop()
    {
        stopping = true;
        signal(wake_fd);
        if (thread.joinable())
            thread.join();
        ::unlink(path.c_str());
        std::lock_guard<std::mutex> guard(clients_mutex);
        clients.clear();
        clients_changed.notify_all();
    }

    void receive(NetworkId, const CanFrame&) override {}

    // A frame on the bus: every client gets its line, but the one that wrote it.
    void record(NetworkId network, const CanFrame& frame, const BusNode* sender) override
    {
        thread_local std::string line;
        format_console_line(network, frame, line);
        broadcast(line, writer(sender));
    }

    void record_serial(NetworkId network, SerialBytes bytes, const BusNode* sender) override
    {
        thread_local std::string line;
        format_console_line(network, bytes, line);
        broadcast(line, writer(sender));
    }

    // The client whose line the console is putting on the bus, for a frame the console sent (that is
    // on the console's thread, which alone sets `writing`).
    const Client* writer(const BusNode* sender) const { return sender == this ? writing : nullptr; }

    void broadcast(std::string_view line, const Client* except)
    {
        bool queued = false;
        {
            std::lock_guard<std::mutex> guard(clients_mutex);
            for (const auto& client : clients)
                if (client.get() != except)
                    queued = queue_locked(*client, line) || queued;
        }
        if (queued && !on_console_thread() && !wake_pending.exchange(true))
            signal(wake_fd);
    }

    // A line for one client only, from the console's thread.
    void answer(Client& to, std::string_view line)
    {
        std::lock_guard<std::mutex> guard(clients_mutex);
        queue_locked(to, line);
    }

    // Under `clients_mutex`, which every queuing holds, so that the total grows only here. A full
    // total takes the newest lines of the client with the most waiting, when that is another one.
    bool queue_locked(Client& to, std::string_view line)
    {
        const size_t own = to.waiting();
        if (own + line.size() <= account.limits.per_client &&
            account.total.load() + line.size() > account.limits.total) {
            Client* most = nullptr;
            size_t waiting = own;
            for (const auto& client : clients) {
                const size_t w = client->waiting();
                if (w > waiting) {
                    waiting = w;
                    most = client.get();
                }
            }
            if (most != nullptr)
                most->drop_newest(line.size());
        }
        if (account.total.load() + line.size() > account.limits.total || !to.queue(line)) {
            ++account.dropped;
            return false;
        }
        return true;
    }

    bool on_console_thread() const { return std::this_thread::get_id() == thread_id; }

    void serve()
    {
        std::vector<pollfd> fds;
        std::vector<std::shared_ptr<Client>> polled;
        while (!stopping) {
            fds.assign({{wake_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}});
            {
                std::lock_guard<std::mutex> guard(clients_mutex);
                polled = clients;
            }
            for (const auto& client : polled)
                fds.push_back({client->fd, static_cast<short>(POLLIN | (client->has_output() ? POLLOUT : 0)), 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[0].revents != 0) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake_fd, &count, sizeof count);
                wake_pending = false;
            }
            if (stopping)
                break;
            if (fds[1].revents != 0)
                accept_client();
            for (size_t i = 0; i < polled.size(); ++i) {
                const short events = fds[i + 2].revents;
                bool alive = true;
                if (events & POLLIN)
                    alive = read_lines(polled[i]);
                else if (events & (POLLHUP | POLLERR))
                    alive = false;
                if (alive)
                    alive = polled[i]->flush();
                if (!alive)
                    remove(polled[i]);
            }
        }
    }

    void accept_client()
    {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        std::lock_guard<std::mutex> guard(clients_mutex);
        clients.push_back(std::make_shared<Client>(fd, account));
        clients_changed.notify_all();
    }

    void remove(const std::shared_ptr<Client>& client)
    {
        std::lock_guard<std::mutex> guard(clients_mutex);
        std::erase(clients, client);
        clients_changed.notify_all();
    }

    // False when the client closed.
    bool read_lines(const std::shared_ptr<Client>& client)
    {
        char buffer[65536];
        const ssize_t n = ::recv(client->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (n == 0)
            return false;
        std::string_view chunk(buffer, static_cast<size_t>(n));
        while (!chunk.empty()) {
            const size_t end = chunk.find('\n');
            const std::string_view part = chunk.substr(0, end);
            if (!client->skipping_long_line)
                client->in.append(part);
            if (client->in.size() > line_max) {
                client->in.clear();
                if (!client->skipping_long_line)
                    answer(*client, "error bad line\n");
                client->skipping_long_line = true;
            }
            if (end == std::string_view::npos)
                break;
            if (!client->skipping_long_line)
                handle_line(*client, client->in);
            client->in.clear();
            client->skipping_long_line = false;
            chunk.remove_prefix(end + 1);
        }
        return true;
    }

    void handle_line(Client& from, const std::string& text)
    {
        const ConsoleLine line = parse_console_line(text);
        switch (line.kind) {
        case ConsoleLine::Kind::empty:
            return;
        case ConsoleLine::Kind::error:
            answer(from, "error " + line.reason + "\n");
            return;
        case ConsoleLine::Kind::frame:
            break;
        }
        const bool can = line.network.kind == NetworkKind::can;
        OutputBatch batch;
        writing = &from;
        for (size_t i = 0; i < line.count; ++i) {
            // Bus-off: nothing goes on the network, so no client sees it either.
            if (!can)
                vehicle.transmit_serial(line.network, line.bytes, this);
            else if (!vehicle.transmit(line.network, line.frame, this))
                break;
            if ((i + 1) % repeat_flush_every == 0)
                flush_all();
        }
        writing = nullptr;
    }

    void flush_all()
    {
        std::vector<std::shared_ptr<Client>> all;
        {
            std::lock_guard<std::mutex> guard(clients_mutex);
            all = clients;
        }
        for (const auto& client : all)
            client->flush();
    }

    SimVehicle& vehicle;
    const std::string path;
    int listen_fd = -1;
    int wake_fd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> wake_pending{false};
    std::thread thread;
    // Set before the thread serves and before the console records the vehicle, read-only after.
    std::thread::id thread_id;
    // Used on the console's thread only.
    const Client* writing = nullptr;

    // Before the clients, which give their backlog back to it as they go.
    BacklogAccount account;
    mutable std::mutex clients_mutex;
    mutable std::condition_variable clients_changed;
    std::vector<std::shared_ptr<Client>> clients;
};

BusConsole::BusConsole(SimVehicle& vehicle, std::string path, ConsoleBacklog backlog)
    : server_(std::make_shared<Server>(vehicle, std::move(path), backlog))
{
    server_->start();
    vehicle.add_recorder(*server_);
}

BusConsole::~BusConsole()
{
    server_->vehicle.remove_recorder(*server_);
    server_->stop();
}

const std::string& BusConsole::path() const
{
    return server_->path;
}

size_t BusConsole::clients() const
{
    std::lock_guard<std::mutex> guard(server_->clients_mutex);
    return server_->clients.size();
}

bool BusConsole::wait_for_clients(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(server_->clients_mutex);
    return server_->clients_changed.wait_for(guard, timeout, [&] { return server_->clients.size() >= count; });
}

size_t BusConsole::backlog() const
{
    return server_->account.total.load();
}

size_t BusConsole::lines_dropped() const
{
    return server_->account.dropped.load();
}

} // namespace vz::sim
