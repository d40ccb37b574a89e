// The fixture host that opens one device (tests/fixtures/open_host.cpp) in a process of its own, in
// this process's environment: started with pipes on its standard input and output, as this process's
// user or as another one, it answers with the status and last-error text of its open.
#pragma once
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vz::test {

class OpenHostProcess {
public:
    // The exit code of a host that could not become the user it was to run as.
    static constexpr int cannot_switch_user = 126;

    // `arguments` after the program's path. With `uid` set (as root), the host runs as that user and
    // its group.
    OpenHostProcess(const std::string& program, const std::vector<std::string>& arguments, uid_t uid = 0, gid_t gid = 0)
    {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        const bool switch_user = uid != 0;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe after a fork of a threaded process.
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            if (switch_user && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
                ::_exit(cannot_switch_user);
            ::execve(program.c_str(), argv.data(), environ);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (pid_ < 0) {
            pid_ = 0;
            close_pipes();
        }
    }
    OpenHostProcess(const OpenHostProcess&) = delete;
    OpenHostProcess& operator=(const OpenHostProcess&) = delete;
    ~OpenHostProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        close_pipes();
    }

    bool started() const { return pid_ > 0; }

    // Lets a host started with --wait open.
    bool go() { return in_ >= 0 && ::write(in_, "\n", 1) == 1; }

    // What the host printed ("<status> <text>" and a newline), once it ended within `timeout_ms`;
    // `exit_code` gets its exit code, -1 when it did not end by itself.
    std::string answer(int timeout_ms, int& exit_code)
    {
        std::string text;
        char chunk[256];
        exit_code = -1;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (out_ < 0 || ::poll(&p, 1, timeout_ms) <= 0)
                return text;
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            text.append(chunk, static_cast<size_t>(n));
        }
        // Its output ended with it.
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
            pid_ = 0;
            exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return text;
    }

private:
    void close_pipes()
    {
        for (int* fd : {&in_, &out_}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    pid_t pid_ = 0;
    int in_ = -1;
    int out_ = -1;
};

} // namespace vz::test
