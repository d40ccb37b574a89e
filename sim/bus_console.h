// The bus console: a Unix-domain stream socket at a path that any number of clients connect to,
// speaking the lines of console_line.h both ways. Every frame that goes on the vehicle's networks is
// written to every client (but not back to the client that wrote it), in the order the frames went
// on the bus, so an answer never shows before what it answers; a line a client writes goes on
// its network as another node's frame. A line that cannot be read is answered to that client alone
// with "error <reason>"; nothing goes on the bus and the connection stays.
//
// The socket appears only once it listens and is removed when the console ends. A client that does
// not read keeps what waits for it within its own limit, and all clients together within a second
// one (`ConsoleBacklog`); a line beyond either is dropped, and counted, for the client with the
// most waiting: that is the one it is for, unless another has more, whose newest lines then make
// room, so that clients that read never pay for one that does not.
#pragma once
#include <memory>
#include <string>

#include "sim/sim_vehicle.h"

namespace vz::sim {

// Bytes of lines waiting for clients that have not read them yet.
struct ConsoleBacklog {
    size_t per_client = 64u << 20;
    size_t total = 256u << 20;
};

class BusConsole {
public:
    // Listens at `path` and serves; throws std::system_error when the socket cannot be made (a path
    // that exists already included).
    BusConsole(SimVehicle& vehicle, std::string path, ConsoleBacklog backlog = {});
    BusConsole(const BusConsole&) = delete;
    BusConsole& operator=(const BusConsole&) = delete;
    // Stops serving, closes every client and removes the socket.
    ~BusConsole();

    const std::string& path() const;
    // Clients connected now.
    size_t clients() const;
    // Waits until `count` clients are connected, at most `timeout`.
    bool wait_for_clients(size_t count, std::chrono::milliseconds timeout) const;
    // Bytes waiting for the clients now, and the lines dropped for clients so far.
    size_t backlog() const;
    size_t lines_dropped() const;

private:
    struct Server;
    std::shared_ptr<Server> server_;
};

} // namespace vz::sim
