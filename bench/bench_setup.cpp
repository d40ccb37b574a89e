/*
 * Sets up a benchmark run. BenchFolders makes a temporary root under /tmp with registry, devices
 * and logs folders, writes two .reg hives for the device key, and exports their paths through the
 * VZ_* environment variables. VelksimServer forks and execs the simulator with the folders' device
 * directory and bus path, reads its standard output until it announces the bus console, and takes
 * the device path from the "serving" line. ConsoleClient connects to that console's Unix socket;
 * served() sends a line the console cannot parse and treats an "error" answer as proof that the
 * console reads this client.
 */
#include "bench/bench_setup.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/socket_io.h"

namespace vz::bench {

namespace {

// Bounds each single poll, in milliseconds, for the server's startup output and for the console's
// answer in served(); a loop of several polls can take longer in total.
constexpr int start_timeout_ms = 10000;
// Key, relative to each hive's root, under which both .reg files place the device; only the
// machine hive gives it values.
const std::string device_key = "Software\\PassThruSupport.04.04\\Torvane Technologies Inc. - Velkordrive QZ7";

// Escapes backslashes and double quotes for a quoted .reg string value, e.g. C:\x becomes C:\\x;
// every other character passes unchanged.
std::string reg_escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

void write_file(const std::string& path, const std::string& content)
{
    // Creates or truncates the file; the stream is a temporary closed at the end of the statement,
    // and write errors are not reported.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

} // namespace

BenchFolders::BenchFolders(const std::string& library)
{
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array; on
    // failure root_ is empty, which the destructor checks before removing anything.
    char pattern[] = "/tmp/velkbench-XXXXXX";
    root_ = ::mkdtemp(pattern) ? pattern : "";
    for (const char* sub : {"/registry", "/devices", "/logs"})
        std::filesystem::create_directories(root_ + sub);
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    // The machine hive gives the device key Vendor, Name and FunctionLibrary, the last being
    // `library` escaped; every line ends in CRLF like the header.
    write_file(root_ + "/registry/machine.reg", header + "[HKEY_LOCAL_MACHINE\\" + device_key +
                                                    "]\r\n\"Vendor\"=\"Torvane Technologies Inc.\"\r\n"
                                                    "\"Name\"=\"Velkordrive QZ7\"\r\n\"FunctionLibrary\"=\"" +
                                                    reg_escaped(library) + "\"\r\n");
    // The user hive holds only the empty key.
    write_file(root_ + "/registry/user.reg", header + "[HKEY_CURRENT_USER\\" + device_key + "]\r\n");
    ::setenv("VZ_REGISTRY_DIR", (root_ + "/registry").c_str(), 1);
    ::setenv("VZ_DEVICE_DIR", device_dir().c_str(), 1);
    ::setenv("VZ_LOG_DIR", (root_ + "/logs").c_str(), 1);
    // A host that shows no dialog: nothing may find a display.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
}

BenchFolders::~BenchFolders()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!root_.empty())
        std::filesystem::remove_all(root_, ignored);
}

VelksimServer::VelksimServer(const std::string& program, const BenchFolders& folders)
{
    int out[2];
    if (::pipe(out) != 0)
        return;
    // Tells the simulator where device nodes go, where the bus console socket lives, and to run a
    // UDS unit on can6-14.
    std::vector<std::string> arguments{program, "--dir",      folders.device_dir(), "--bus", folders.bus_path(),
                                       "--ecu", "uds:can6-14"};
    // argv is built before fork and points into `arguments`, which stays alive through execv;
    // execv requires the closing null.
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Ends with the benchmark, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent's pid is taken before fork: if the parent died before prctl took effect, the
        // death signal would never come, so the child exits instead.
        if (::getppid() != parent)
            ::_exit(1);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // "velksim: serving PATH", then "velksim: bus console PATH".
    std::string printed;
    pollfd p{out[0], POLLIN, 0};
    char buffer[512];
    // Reads until the text holds "bus console", the second announcement, or until EOF, a read
    // error, or a poll that sees nothing for start_timeout_ms; the output may arrive split across
    // reads.
    while (printed.find("bus console") == std::string::npos && ::poll(&p, 1, start_timeout_ms) > 0) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        printed.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    const std::string serving = "velksim: serving ";
    const size_t at = printed.find(serving);
    // device_path_ is set only when both announcements arrived, running from after "velksim:
    // serving " to the next newline, e.g. "velksim: serving /tmp/v/devices/d0\n" gives
    // /tmp/v/devices/d0; an empty path makes serving() false.
    if (at != std::string::npos && printed.find("bus console") != std::string::npos)
        device_path_ = printed.substr(at + serving.size(), printed.find('\n', at) - at - serving.size());
}

VelksimServer::~VelksimServer()
{
    // pid_ stays 0 when pipe failed and is -1 when fork failed; neither case has a child to stop.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // waitpid reaps the child so it does not linger as a zombie; its exit status is ignored.
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

ConsoleClient::ConsoleClient(const std::string& path)
{
    sockaddr_un address{};
    if (!vz::platform::unix_socket_address(path, address))
        return;
    // On a bad address, socket or connect, fd_ stays or becomes -1, and every later call returns
    // false.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ConsoleClient::~ConsoleClient()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ConsoleClient::served()
{
    // "?" is a line the console cannot read, so success means the reply contains "error".
    if (fd_ < 0 || !write_line("?"))
        return false;
    std::string got;
    pollfd p{fd_, POLLIN, 0};
    char buffer[256];
    // Keeps reading until "error" appears; EOF or a read error returns false, while a poll timeout
    // ends the loop and leaves the final check to decide.
    while (got.find("error") == std::string::npos && ::poll(&p, 1, start_timeout_ms) > 0) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got.find("error") != std::string::npos;
}

bool ConsoleClient::write_line(const std::string& line)
{
    const std::string whole = line + "\n";
    // A client without a socket returns false without sending.
    return fd_ >= 0 && vz::platform::send_all(fd_, whole.data(), whole.size());
}

} // namespace vz::bench
