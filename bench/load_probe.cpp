/*
 * Runs the load host in a child process with its standard output on a pipe, reads everything it
 * prints until the pipe closes, reaps it, and parses four whitespace-separated figures.
 * cpp_runtime_path finds the shared object that holds std::terminate and falls back to a fixed
 * soname.
 */
#include "bench/load_probe.h"

#include <dlfcn.h>
#include <exception>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::bench {

std::optional<LoadFigures> probe_load(const std::string& host, const std::string& library, bool load_only)
{
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // With load_only the host gets the extra --load-only argument; exit code 127 means that
        // execl itself failed.
        if (load_only)
            ::execl(host.c_str(), host.c_str(), library.c_str(), "--load-only", static_cast<char*>(nullptr));
        else
            ::execl(host.c_str(), host.c_str(), library.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    LoadFigures figures;
    int qt = 0;
    std::istringstream fields(printed);
    // Any nonzero exit, a death by signal, or fewer than four parsable fields gives nullopt; the
    // host prints qt as 0 or 1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !(fields >> figures.microseconds >> figures.resident_kib >> figures.shared_objects >> qt))
        return std::nullopt;
    figures.qt_mapped = qt != 0;
    return figures;
}

std::string cpp_runtime_path()
{
    Dl_info info{};
    // std::terminate lies in the C++ runtime, so dladdr names the file that maps it.
    const auto* in_runtime = reinterpret_cast<const void*>(&std::terminate);
    return ::dladdr(in_runtime, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "libstdc++.so.6";
}

} // namespace vz::bench
