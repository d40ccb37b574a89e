// The bus console: a Unix-domain stream socket at a path that any number of clients connect to,
// speaking the lines of console_line.h both ways. Every frame that goes on the vehicle's networks is
// written to every client (but not back to the client that wrote it), in the order the frames went
// on the bus, so an answer never shows before what it answers; a line a client writes goes on
// its network as another node's frame. A line that cannot be read is answered to that client alone
// with "error <reason>"; nothing goes on the bus and the connection stays.
//
// The socket appears only once it listens and is removed when the console ends. A client that does
// not read keeps at most `client_backlog_max` bytes waiting; lines beyond that are dropped for it.
#pragma once
#include <memory>
#include <string>

#include "sim/sim_vehicle.h"

namespace vz::sim {

inline constexpr size_t client_backlog_max = 64u << 20;

class BusConsole {
public:
    // Listens at `path` and serves; throws std::system_error when the socket cannot be made (a path
    // that exists already included).
    BusConsole(SimVehicle& vehicle, std::string path);
    BusConsole(const BusConsole&) = delete;
    BusConsole& operator=(const BusConsole&) = delete;
    // Stops serving, closes every client and removes the socket.
    ~BusConsole();

    const std::string& path() const;
    // Clients connected now.
    size_t clients() const;
    // Waits until `count` clients are connected, at most `timeout`.
    bool wait_for_clients(size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Server;
    std::shared_ptr<Server> server_;
};

} // namespace vz::sim
