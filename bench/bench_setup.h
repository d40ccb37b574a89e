// What a benchmark run stands on: temporary registry, device and log folders as a host machine has them,
// velksim serving one device with its bus console and ISO 15765 control unit in a process of its own,
// and a client of the console that puts frames on the simulated bus.
#pragma once
#include <string>
#include <sys/types.h>

namespace vz::bench {

class BenchFolders {
public:
    // Makes the folders and points VZ_REGISTRY_DIR, VZ_DEVICE_DIR and VZ_LOG_DIR at them; the machine hive
    // names `library`, the user hive is empty (no debug log, no dialogs).
    explicit BenchFolders(const std::string& library);
    BenchFolders(const BenchFolders&) = delete;
    BenchFolders& operator=(const BenchFolders&) = delete;
    ~BenchFolders();

    const std::string& root() const { return root_; }
    std::string device_dir() const { return root_ + "/devices"; }
    std::string bus_path() const { return root_ + "/bus"; }

private:
    std::string root_;
};

class VelksimServer {
public:
    // Starts `program` serving one device in `folders`, with the bus console and a UDS unit on can6-14;
    // waits until it says it serves. The process ends with this object, or with the benchmark.
    VelksimServer(const std::string& program, const BenchFolders& folders);
    VelksimServer(const VelksimServer&) = delete;
    VelksimServer& operator=(const VelksimServer&) = delete;
    ~VelksimServer();

    bool serving() const { return !device_path_.empty(); }
    // The device's node.
    const std::string& device_path() const { return device_path_; }

private:
    pid_t pid_ = 0;
    std::string device_path_;
};

class ConsoleClient {
public:
    explicit ConsoleClient(const std::string& path);
    ConsoleClient(const ConsoleClient&) = delete;
    ConsoleClient& operator=(const ConsoleClient&) = delete;
    ~ConsoleClient();

    // True once the console answered a line that it cannot read, so it serves this client.
    bool served();
    bool write_line(const std::string& line);

private:
    int fd_ = -1;
};

} // namespace vz::bench
