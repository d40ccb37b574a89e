#include "bench/load_probe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "velkqx32.h"

namespace vz::bench {

namespace {

double resident_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr);
    return 0;
}

// Distinct files mapped whose name is a shared object's.
std::set<std::string> shared_objects()
{
    std::set<std::string> names;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string path = line.substr(slash);
        if (path.find(".so") != std::string::npos)
            names.insert(path);
    }
    return names;
}

} // namespace

int run_load_probe(const char* library)
{
    double microseconds = 0;
    if (std::strcmp(library, "-") != 0) {
        const auto start = std::chrono::steady_clock::now();
        void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "velkbench: %s\n", ::dlerror());
            return 1;
        }
        auto* open = reinterpret_cast<decltype(PassThruOpen)*>(::dlsym(handle, "PassThruOpen"));
        uint32_t device_id = 0;
        const int32_t status = open ? open(nullptr, &device_id) : -1;
        microseconds = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (status != ERR_DEVICE_NOT_CONNECTED) {
            std::fprintf(stderr, "velkbench: the first PassThruOpen returned %d, not ERR_DEVICE_NOT_CONNECTED\n",
                         status);
            return 1;
        }
    }
    const std::set<std::string> objects = shared_objects();
    bool qt = false;
    for (const std::string& name : objects)
        qt = qt || name.find("libQt") != std::string::npos;
    std::printf("%.1f %.0f %zu %d\n", microseconds, resident_kib(), objects.size(), qt ? 1 : 0);
    return 0;
}

std::optional<LoadFigures> probe_load(const std::string& self, const std::string& library,
                                      const std::string& device_dir)
{
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("VZ_DEVICE_DIR", device_dir.c_str(), 1);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(self.c_str(), self.c_str(), "--load-probe", library.c_str(), static_cast<char*>(nullptr));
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
