// velksim: serves a simulated device in a device-interface directory until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <system_error>

#include "sim/firmware_commands.h"
#include "sim/sim_device.h"

namespace {

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: velksim --dir DIR [--serial SERIAL] [--outdated]\n"
                 "Serves one simulated device as a socket node in DIR until SIGINT or SIGTERM,\n"
                 "which remove the node.\n"
                 "  --dir DIR        the device-interface directory (it must exist)\n"
                 "  --serial SERIAL  the 16-character serial number (default QZ7SIM0000000001)\n"
                 "  --outdated       older boot code and firmware, so that the library updates them\n"
                 "  --help           this text\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir;
    vz::sim::SimDeviceOptions options;
    options.log_frames = false;  // it serves for as long as it runs
    bool outdated = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            usage(stdout);
            return 0;
        }
        if (arg == "--outdated") {
            outdated = true;
            continue;
        }
        if ((arg == "--dir" || arg == "--serial") && i + 1 < argc) {
            (arg == "--dir" ? dir : options.serial) = argv[++i];
            continue;
        }
        std::fprintf(stderr, "velksim: unknown or incomplete argument '%s'\n", arg.c_str());
        usage(stderr);
        return 2;
    }
    if (dir.empty()) {
        usage(stderr);
        return 2;
    }

    // Every thread inherits the blocked signals, so only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    vz::sim::SimDevice device(dir, options);
    vz::sim::FirmwareCommands firmware(device);
    if (outdated)
        firmware.model().update([](vz::sim::FirmwareState& s) { vz::sim::make_outdated(s.main_board()); });
    try {
        device.plug();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "velksim: cannot serve in '%s': %s\n", dir.c_str(), e.what());
        return 1;
    }
    std::printf("velksim: serving %s\n", device.path().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    // No reset may bring the node back once it is removed.
    firmware.reflash().stop();
    device.unplug();
    return 0;
}
