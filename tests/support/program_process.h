// A program in a process of its own, driven as a person at a terminal would: lines to its standard
// input, lines read from its standard output (or error, or both), each wait bounded. A program still
// running when the object goes is killed.
#pragma once
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/line_reader.h"

extern char** environ;

namespace vz::test {

// Where one of the program's standard streams goes.
enum class Stream {
    piped,     // a pipe of this process (the output and the errors share one)
    inherited, // this process's own
    discarded, // /dev/null
};

struct ProgramStreams {
    Stream input = Stream::piped;
    Stream output = Stream::piped;
    Stream errors = Stream::inherited;
};

// A started program (`pid` 0 when it could not be started) and this process's ends of its pipes (-1
// where there is none).
struct SpawnedProgram {
    pid_t pid = 0;
    int input = -1;
    int output = -1;
};

inline void close_descriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// `program` is looked up in PATH when it names no folder.
inline SpawnedProgram spawn_program(const std::string& program, const std::vector<std::string>& arguments,
                                    const ProgramStreams& streams)
{
    SpawnedProgram spawned;
    // Not inherited by the programs other threads start meanwhile, whose end this one's would wait for.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    const bool output_piped = streams.output == Stream::piped || streams.errors == Stream::piped;
    const bool pipes_made = (streams.input != Stream::piped || ::pipe2(in, O_CLOEXEC) == 0) &&
                            (!output_piped || ::pipe2(out, O_CLOEXEC) == 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto route = [&actions](Stream stream, int target, int piped_end) {
        if (stream == Stream::piped)
            posix_spawn_file_actions_adddup2(&actions, piped_end, target);
        else if (stream == Stream::discarded)
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDWR, 0);
    };
    route(streams.input, STDIN_FILENO, in[0]);
    route(streams.output, STDOUT_FILENO, out[1]);
    route(streams.errors, STDERR_FILENO, out[1]);
    const bool started =
        pipes_made && ::posix_spawnp(&spawned.pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close_descriptor(in[0]);
    close_descriptor(out[1]);
    if (!started) {
        close_descriptor(in[1]);
        close_descriptor(out[0]);
        spawned.pid = 0;
        return spawned;
    }
    spawned.input = in[1];
    spawned.output = out[0];
    return spawned;
}

class ProgramProcess {
public:
    using Clock = std::chrono::steady_clock;

    ProgramProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const ProgramStreams& streams = {})
        : spawned_(spawn_program(program, arguments, streams))
    {
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;
    ~ProgramProcess()
    {
        if (spawned_.pid > 0) {
            ::kill(spawned_.pid, SIGKILL);
            ::waitpid(spawned_.pid, nullptr, 0);
        }
        close_descriptor(spawned_.input);
        close_descriptor(spawned_.output);
    }

    bool started() const { return spawned_.pid > 0; }

    bool write_line(const std::string& line)
    {
        const std::string text = line + "\n";
        return spawned_.input >= 0 &&
               ::write(spawned_.input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // The next line without its line feed; none when `bound` passes first or the program closed its
    // output.
    std::optional<std::string> read_line(std::chrono::milliseconds bound)
    {
        const auto deadline = Clock::now() + bound;
        return next_line(pending_, [&] { return fill(deadline); });
    }

    // Everything the program writes until it closes its output, at most until `bound` passes.
    std::string read_all(std::chrono::milliseconds bound)
    {
        const auto deadline = Clock::now() + bound;
        while (fill(deadline)) {
        }
        return std::exchange(pending_, {});
    }

    void kill() { signal(SIGKILL); }
    void terminate() { signal(SIGTERM); }

    // The wait status once the program has ended; none when it runs on after `bound` (it is killed then).
    std::optional<int> wait_end(std::chrono::milliseconds bound)
    {
        if (spawned_.pid <= 0)
            return std::nullopt;
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, spawned_.pid, 0));
        pollfd p{ended, POLLIN, 0};
        const bool gone = ended >= 0 && ::poll(&p, 1, static_cast<int>(bound.count())) == 1;
        if (ended >= 0)
            ::close(ended);
        int status = 0;
        if (!gone || ::waitpid(spawned_.pid, &status, 0) != spawned_.pid) {
            ::kill(spawned_.pid, SIGKILL);
            ::waitpid(spawned_.pid, nullptr, 0);
            spawned_.pid = 0;
            return std::nullopt;
        }
        spawned_.pid = 0;
        return status;
    }

private:
    // Only a program of this object's, never the group that pid 0 names.
    void signal(int number)
    {
        if (spawned_.pid > 0)
            ::kill(spawned_.pid, number);
    }

    // Reads what comes before `deadline`; false once the output is closed or the deadline passed.
    bool fill(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{spawned_.output, POLLIN, 0};
        if (spawned_.output < 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[512];
        const ssize_t n = ::read(spawned_.output, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    SpawnedProgram spawned_;
    std::string pending_;
};

// What a program printed on its piped streams, and its wait status: none when it ran on past the
// bound (it is killed then).
struct ProgramEnd {
    std::string printed;
    std::optional<int> status;

    // Its exit code; -1 when it did not end by itself within the bound or was ended by a signal.
    int exit_code() const { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }
};

// Its output is read until the program closes it, then its end waited for: each within `bound`.
inline ProgramEnd run_to_end(const std::string& program, const std::vector<std::string>& arguments,
                             const ProgramStreams& streams, std::chrono::milliseconds bound)
{
    ProgramProcess process(program, arguments, streams);
    ProgramEnd end;
    end.printed = process.read_all(bound);
    end.status = process.wait_end(bound);
    return end;
}

} // namespace vz::test
