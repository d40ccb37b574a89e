// velksim in a process of its own: started with its output on a pipe, or serving devices in a folder
// until it is ended with SIGTERM.
#pragma once
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vz::test {

// Starts `program` with `arguments`, its standard output (and its standard error too with
// `with_errors`) on a pipe; returns the pipe's reading end, or -1 with `pid` 0.
inline int spawn_with_output(const std::string& program, const std::vector<std::string>& arguments, pid_t& pid,
                             bool with_errors = false)
{
    pid = 0;
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (with_errors)
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        pid = 0;
        ::close(out[0]);
        return -1;
    }
    return out[0];
}

class VelksimProcess {
public:
    // `arguments` after the program's path; it prints one line per device once all are served.
    VelksimProcess(const std::string& program, const std::vector<std::string>& arguments, size_t devices = 1)
    {
        const int out = spawn_with_output(program, arguments, pid_);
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

} // namespace vz::test
