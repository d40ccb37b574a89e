// velksim serving devices in a folder from a process of its own, ended with SIGTERM.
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

class VelksimProcess {
public:
    // `arguments` after the program's path; it prints one line per device once all are served.
    VelksimProcess(const std::string& program, const std::vector<std::string>& arguments, size_t devices = 1)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        size_t lines = 0;
        char c = 0;
        pollfd p{out[0], POLLIN, 0};
        while (lines < devices && ::poll(&p, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1)
            lines += c == '\n' ? 1 : 0;
        serving_ = pid_ > 0 && lines == devices;
        ::close(out[0]);
    }
    VelksimProcess(const VelksimProcess&) = delete;
    VelksimProcess& operator=(const VelksimProcess&) = delete;
    ~VelksimProcess() { stop(); }

    bool serving() const { return serving_; }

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
