// velksim in a process of its own: started with its output on a pipe, or serving devices in a folder
// until it is ended with SIGTERM.
#pragma once
#include <algorithm>
#include <csignal>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/built_files.h"
#include "support/program_process.h"

namespace vz::test {

class VelksimProcess {
public:
    // `arguments` after the program's path; it prints one line per device once all are served.
    VelksimProcess(const std::string& program, const std::vector<std::string>& arguments, size_t devices = 1)
    {
        SpawnedProgram spawned = spawn_program(program, arguments, {.input = Stream::inherited});
        pid_ = spawned.pid;
        const int out = spawned.output;
        if (out < 0)
            return;
        size_t lines = 0;
        char c = 0;
        pollfd p{out, POLLIN, 0};
        while (lines < devices && ::poll(&p, 1, 5000) > 0 && ::read(out, &c, 1) == 1)
            lines += c == '\n' ? 1 : 0;
        serving_ = pid_ > 0 && lines == devices;
        ::close(out);
    }
    VelksimProcess(const VelksimProcess&) = delete;
    VelksimProcess& operator=(const VelksimProcess&) = delete;
    ~VelksimProcess() { stop(); }

    bool serving() const { return serving_; }

    // Ends it as a crash does, with SIGKILL: what it made stays behind.
    void kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

    // The exit status, or -1.
    int stop()
    {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = 0;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = 0;
    bool serving_ = false;
};

// The built velksim serving in `device_dir` a device of each of `serials` (its default one when there
// are none), with `flags` after them; `serving()` tells whether all are served.
inline std::unique_ptr<VelksimProcess> serve_velksim(const std::string& device_dir,
                                                     const std::vector<std::string>& serials = {},
                                                     const std::vector<std::string>& flags = {})
{
    std::vector<std::string> arguments{"--dir", device_dir};
    for (const std::string& serial : serials) {
        arguments.push_back("--serial");
        arguments.push_back(serial);
    }
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    return std::make_unique<VelksimProcess>(vz::built::velksim, arguments, std::max<size_t>(serials.size(), 1));
}

} // namespace vz::test
