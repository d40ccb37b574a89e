#include "bench/load_probe.h"

#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::bench {

std::optional<LoadFigures> probe_load(const std::string& host, const std::string& library)
{
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !(fields >> figures.microseconds >> figures.resident_kib >> figures.shared_objects >> qt))
        return std::nullopt;
    figures.qt_mapped = qt != 0;
    return figures;
}

} // namespace vz::bench
