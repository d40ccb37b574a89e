// velksim: serves simulated devices in a device-interface directory until SIGINT or SIGTERM.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <string>
#include <system_error>
#include <vector>

#include "sim/bus_console.h"
#include "sim/bus_peers.h"
#include "sim/console_line.h"
#include "sim/control_unit_kinds.h"
#include "sim/firmware_commands.h"
#include "sim/sim_device.h"
#include "sim/sim_vehicle.h"

namespace {

// Its display name's digits (characters 10 to 15) name it: "Velkordrive QZ7 #123456".
constexpr const char* default_serial = "QZ7SIM000123456A";

// The suffix after each control-unit kind in the usage text. K-line kinds, and any value outside
// the enum, get " (K)".
const char* network_label(vz::sim::NetworkKind kind)
{
    switch (kind) {
    case vz::sim::NetworkKind::can:
        return " (CAN)";
    case vz::sim::NetworkKind::vpw:
        return " (VPW)";
    case vz::sim::NetworkKind::kline:
        break;
    }
    return " (K)";
}

// Written to stdout for --help and to stderr after a refusal.
void usage(FILE* out)
{
    // %.6s of default_serial + 9 prints the six characters from index 9: for "QZ7SIM000123456A"
    // that is "123456".
    std::fprintf(out,
                 "usage: velksim --dir DIR [--serial SERIAL]... [--boot] [--outdated] [--no-power]\n"
                 "               [--bus PATH] [--answer NETWORK:ID]... [--periodic MS:LINE]...\n"
                 "               [--ecu KIND:NETWORK]... [--paced]\n"
                 "Serves simulated devices as socket nodes in DIR until SIGINT or SIGTERM,\n"
                 "which remove the nodes. Each device is held by whoever keeps its data\n"
                 "connection open; every other open finds it busy.\n"
                 "  --dir DIR        the device-interface directory (it must exist)\n"
                 "  --serial SERIAL  one device with this serial number; repeat it for several\n"
                 "                   (default one device, %s); a serial that is not\n"
                 "                   16 characters long is one the library has to ask the device for\n"
                 "  --boot           the main board waits in its boot code with valid firmware\n"
                 "  --outdated       older boot code and firmware, so that the library updates them\n"
                 "  --no-power       no vehicle power: value 47 reads 0 and opening the device fails\n"
                 "  --paced          each frame a device sends takes the time its bits take at the\n"
                 "                   channel's DATA_RATE, so a fast writer fills the transmit queue\n"
                 "  --bus PATH       the bus console: a Unix-domain stream socket at PATH that\n"
                 "                   speaks one frame per line both ways, e.g. can6-14 7E0#0322F190\n"
                 "                   (3 hex digits: 11-bit, 8: 29-bit), kline7 686AF10100C4 (the\n"
                 "                   bytes with the checksum byte), vpw2 686AF10100, or repeat N <line>\n"
                 "  --answer NETWORK:ID  a node that answers each frame with identifier ID (hex,\n"
                 "                   3 or 8 digits) by the same bytes on ID+8, e.g. can6-14:7E0\n"
                 "  --periodic MS:LINE   a node that puts the frame of LINE on its network every\n"
                 "                   MS milliseconds, e.g. 100:can6-14 123#1122\n"
                 "  --ecu KIND:NETWORK   a control unit on NETWORK, e.g. uds:can6-14, iso9141:kline7;\n"
                 "                   kinds:\n",
                 default_serial);
    // One line per registered kind: its name and network label padded to 13 columns, then the
    // kind's answers text.
    for (const vz::sim::ControlUnitKind& kind : vz::sim::control_unit_kinds())
        std::fprintf(out, "     %-13s %s\n", (std::string(kind.name) + network_label(kind.network)).c_str(),
                     kind.answers);
    std::fprintf(out,
                 "                   K-line messages are given without their checksum byte; on the\n"
                 "                   wire and on the bus console they carry it (kline7 686AF10100C4).\n"
                 "                   Two units on one K-line both answer a five-baud at 0x33: the\n"
                 "                   first one started wins.\n"
                 "  --help           this text\n"
                 "The flags apply to every device served; all of them share one vehicle, whose\n"
                 "networks are named by their pins: can6-14, can3-11, can12-13, can7-2, the\n"
                 "K-lines kline7 and kline15 (and kline3, 6, 8, 9, 11, 12, 13 of other boards),\n"
                 "and the J1850 VPW bus vpw2.\n"
                 "The library lists a device as \"Velkordrive QZ7 #\" and characters 10 to 15\n"
                 "of its serial (%s: \"Velkordrive QZ7 #%.6s\"; \"??????\" unless\n"
                 "the serial has 16 characters) and opens it by those six characters too.\n"
                 "The library finds the devices through the environment variable VZ_DEVICE_DIR:\n"
                 "start the host program with VZ_DEVICE_DIR=DIR.\n",
                 default_serial, default_serial + 9);
}

// Filled by parse_arguments. The repeatable options keep their raw text here, and make_nodes
// parses that text later.
struct Settings {
    std::string dir;
    std::vector<std::string> serials;
    bool boot = false;
    bool outdated = false;
    bool no_power = false;
    bool paced = false;
    std::string bus;
    std::vector<std::string> answers;
    std::vector<std::string> periodics;
    std::vector<std::string> ecus;
};

// A control unit of `--ecu`: its kind and its network.
struct EcuChoice {
    // Null until parse_ecu succeeds; after that it is the entry that find_control_unit_kind
    // returned.
    const vz::sim::ControlUnitKind* kind = nullptr;
    vz::sim::NetworkId network;
};

// "uds:can6-14", "iso9141:kline7": the kind and a network of the kind's sort.
bool parse_ecu(const std::string& text, EcuChoice& ecu)
{
    // Split at the first colon. Network names contain no colon, so everything after it is the
    // network.
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    ecu.kind = vz::sim::find_control_unit_kind(std::string_view(text).substr(0, colon));
    if (ecu.kind == nullptr)
        return false;
    // The network must be one of the vehicle's networks and of the kind's sort, so "uds:kline7" is
    // refused.
    const auto found = vz::sim::network_by_name(std::string_view(text).substr(colon + 1));
    if (!found || found->kind != ecu.kind->network)
        return false;
    ecu.network = *found;
    return true;
}

// "can6-14:7E0": the network and the identifier as a console line would give them.
bool parse_answer(const std::string& text, vz::sim::NetworkId& network, vz::sim::CanFrame& frame)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    // "can6-14:7E0" becomes the console line "can6-14 7E0#", a frame with no data bytes. This lets
    // parse_console_line check the network and the identifier's width.
    const vz::sim::ConsoleLine line =
        vz::sim::parse_console_line(text.substr(0, colon) + " " + text.substr(colon + 1) + "#");
    // The answer's identifier must be one of the same width too.
    if (line.kind != vz::sim::ConsoleLine::Kind::frame ||
        line.frame.id + 8 > (line.frame.extended ? vz::sim::can_extended_id_max : vz::sim::can_standard_id_max))
        return false;
    network = line.network;
    frame = line.frame;
    return true;
}

// "100:can6-14 123#1122".
bool parse_periodic(const std::string& text, std::chrono::milliseconds& interval, vz::sim::ConsoleLine& line)
{
    const size_t colon = text.find(':');
    // A leading colon is refused, so the interval is never an empty string.
    if (colon == std::string::npos || colon == 0)
        return false;
    unsigned long ms = 0;
    try {
        size_t used = 0;
        // used must reach the colon: "100x:..." stops early and is refused. Non-numeric or
        // out-of-range text throws and is caught below.
        ms = std::stoul(text.substr(0, colon), &used);
        if (used != colon)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    line = vz::sim::parse_console_line(text.substr(colon + 1));
    interval = std::chrono::milliseconds(ms);
    // An interval of 0 and any line that is not a single frame (count other than 1) are refused.
    // line and interval are written even when the result is false.
    return ms > 0 && line.kind == vz::sim::ConsoleLine::Kind::frame && line.count == 1;
}

// One device served, with its firmware.
struct Served {
    std::unique_ptr<vz::sim::SimDevice> device;
    std::unique_ptr<vz::sim::FirmwareCommands> firmware;
};

// Applies the state flags to a device's firmware model in a single update, before the device is
// plugged in.
void set_up(vz::sim::FirmwareModel& model, const Settings& settings)
{
    model.update([&](vz::sim::FirmwareState& s) {
        if (settings.outdated)
            vz::sim::make_outdated(s.main_board());
        if (settings.boot)
            s.main_board().status = wire::BOARDSTATUS_BOOTLOADER;
        if (settings.no_power)
            s.vehicle_voltage_mv = 0;
    });
}

// What the arguments ask for; an exit code when they end the program (help, or a refusal).
std::optional<int> parse_arguments(int argc, char** argv, Settings& settings)
{
    // Arguments are read in order. --help wins as soon as it is reached, even after other
    // arguments.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            usage(stdout);
            return 0;
        }
        // Flags without a value: each one sets its bool, and repeating a flag changes nothing.
        bool* flag = arg == "--boot"       ? &settings.boot
                     : arg == "--outdated" ? &settings.outdated
                     : arg == "--no-power" ? &settings.no_power
                     : arg == "--paced"    ? &settings.paced
                                           : nullptr;
        if (flag != nullptr) {
            *flag = true;
            continue;
        }
        // --dir and --bus keep their last value. The options in values append one entry each time
        // they appear.
        std::string* value = arg == "--dir" ? &settings.dir : arg == "--bus" ? &settings.bus : nullptr;
        std::vector<std::string>* values = arg == "--serial"     ? &settings.serials
                                           : arg == "--answer"   ? &settings.answers
                                           : arg == "--ecu"      ? &settings.ecus
                                           : arg == "--periodic" ? &settings.periodics
                                                                 : nullptr;
        // An option given as the last argument, with no value after it, falls through to the
        // refusal below.
        if ((value != nullptr || values != nullptr) && i + 1 < argc) {
            if (value != nullptr)
                *value = argv[++i];
            else
                values->emplace_back(argv[++i]);
            continue;
        }
        std::fprintf(stderr, "velksim: unknown or incomplete argument '%s'\n", arg.c_str());
        usage(stderr);
        return 2;
    }
    // --dir is the only required option.
    if (settings.dir.empty()) {
        usage(stderr);
        return 2;
    }
    struct stat folder {};
    // errno is read only when stat failed; an existing path that is not a directory gets its own
    // message.
    const bool found = ::stat(settings.dir.c_str(), &folder) == 0;
    if (!found || !S_ISDIR(folder.st_mode)) {
        std::fprintf(stderr, "velksim: --dir '%s': %s\n", settings.dir.c_str(),
                     found ? "not a folder" : std::strerror(errno));
        return 1;
    }
    // The default serial is used only when no --serial was given.
    if (settings.serials.empty())
        settings.serials.emplace_back(default_serial);
    return std::nullopt;
}

// Every thread (the vehicle's first) inherits the blocked signals, so only the wait for them receives them.
sigset_t block_stop_signals()
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Must run before any thread is created. main calls it before the vehicle exists, so sigwait
    // is the only place that sees these signals.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    return stop_signals;
}

// The vehicle's own nodes of `--answer`, `--periodic` and `--ecu`: made first, put on the vehicle
// once the devices are served.
struct VehicleNodes {
    // Held as shared pointers because vehicle.attach takes them that way in start_nodes.
    std::vector<std::shared_ptr<vz::sim::AnsweringPeer>> answering;
    std::vector<std::unique_ptr<vz::sim::PeriodicNode>> periodic;
    std::vector<EcuChoice> ecu_choices;
    // The detach calls returned by each kind's attach, called in shut_down before the vehicle is
    // destroyed.
    std::vector<vz::sim::DetachUnit> units;
};

// The nodes the settings name; false (with the refusal written) when one of them is malformed.
bool make_nodes(const Settings& settings, vz::sim::SimVehicle& vehicle, VehicleNodes& nodes)
{
    // Every option is parsed before any node touches the vehicle, so a malformed one ends the
    // program before a device is served.
    for (const std::string& text : settings.answers) {
        vz::sim::NetworkId network;
        vz::sim::CanFrame frame;
        if (!parse_answer(text, network, frame)) {
            std::fprintf(stderr, "velksim: bad --answer '%s' (NETWORK:ID, e.g. can6-14:7E0)\n", text.c_str());
            return false;
        }
        // Only made here; start_nodes attaches it to the vehicle.
        nodes.answering.push_back(std::make_shared<vz::sim::AnsweringPeer>(vehicle, network, frame.id, frame.extended));
    }
    for (const std::string& text : settings.periodics) {
        std::chrono::milliseconds interval{};
        vz::sim::ConsoleLine line;
        if (!parse_periodic(text, interval, line)) {
            std::fprintf(stderr, "velksim: bad --periodic '%s' (MS:LINE, e.g. 100:can6-14 123#1122)\n", text.c_str());
            return false;
        }
        // Made but not started until start_nodes.
        nodes.periodic.push_back(std::make_unique<vz::sim::PeriodicNode>(vehicle, line.network, line.frame, interval));
    }
    for (const std::string& text : settings.ecus) {
        EcuChoice ecu;
        if (!parse_ecu(text, ecu)) {
            std::fprintf(stderr, "velksim: bad --ecu '%s' (KIND:NETWORK, e.g. uds:can6-14; see --help)\n",
                         text.c_str());
            return false;
        }
        // Only the choice is kept; start_nodes creates the unit through kind->attach.
        nodes.ecu_choices.push_back(ecu);
    }
    return true;
}

// Runs after the devices are plugged in and the console is open, just before announce.
void start_nodes(vz::sim::SimVehicle& vehicle, VehicleNodes& nodes)
{
    for (const auto& peer : nodes.answering)
        vehicle.attach(peer);
    for (const auto& node : nodes.periodic)
        node->start();
    // Each unit's detach call is kept for shut_down.
    for (const EcuChoice& ecu : nodes.ecu_choices)
        nodes.units.push_back(ecu.kind->attach(vehicle, ecu.network));
}

// The devices of the settings, plugged into the folder; false (with the refusal written) when one
// cannot be.
bool serve_devices(const Settings& settings, const std::shared_ptr<vz::sim::SimVehicle>& vehicle,
                   std::vector<Served>& served)
{
    // All devices and their firmware are built and configured first, and only then plugged in.
    for (const std::string& serial : settings.serials) {
        vz::sim::SimDeviceOptions options;
        options.serial = serial;
        options.log_frames = false; // it serves for as long as it runs
        Served one;
        one.device = std::make_unique<vz::sim::SimDevice>(settings.dir, options);
        one.firmware = std::make_unique<vz::sim::FirmwareCommands>(*one.device, vehicle);
        // The flags are applied before plug, so a host never opens a device in its default state.
        set_up(one.firmware->model(), settings);
        // --paced applies to every device's transmit path.
        one.firmware->transmit().set_paced(settings.paced);
        served.push_back(std::move(one));
    }
    // Stops at the first failure to plug and returns false.
    for (Served& one : served) {
        try {
            one.device->plug();
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "velksim: cannot serve in '%s': %s\n", settings.dir.c_str(), e.what());
            return false;
        }
    }
    return true;
}

// The bus console of `--bus`, if any; false (with the refusal written) when it cannot be opened.
bool open_console(const Settings& settings, vz::sim::SimVehicle& vehicle, std::unique_ptr<vz::sim::BusConsole>& console)
{
    // Without --bus there is no console, which counts as success.
    if (settings.bus.empty())
        return true;
    try {
        // Opening the console can throw std::system_error; it is caught here and reported.
        console = std::make_unique<vz::sim::BusConsole>(vehicle, settings.bus);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "velksim: cannot open the bus console '%s': %s\n", settings.bus.c_str(), e.what());
        return false;
    }
    return true;
}

// Once every node is there: whoever waits for the first line may use them all.
void announce(const std::vector<Served>& served, const vz::sim::BusConsole* console)
{
    // Printed only after every node has started, so a reader waiting for the first line can use
    // them all.
    for (const Served& one : served)
        std::printf("velksim: serving %s\n", one.device->path().c_str());
    if (console != nullptr)
        std::printf("velksim: bus console %s\n", console->path().c_str());
    // stdout to a pipe is block-buffered; flushing makes the lines visible to the waiting reader
    // at once.
    std::fflush(stdout);
}

// The vehicle's timed answers first: one under way may hold the nodes (and through the firmware the
// vehicle itself) until it ends, so everything goes here on this thread.
void shut_down(vz::sim::SimVehicle& vehicle, VehicleNodes& nodes, std::unique_ptr<vz::sim::BusConsole>& console,
               std::vector<Served>& served)
{
    vehicle.stop_timed_actions();
    // Destroying the periodic nodes, after the timed actions have stopped.
    nodes.periodic.clear();
    // Each control unit detaches while the vehicle still exists, as the units require.
    for (const vz::sim::DetachUnit& detach : nodes.units)
        detach();
    // The console is closed before the devices are unplugged.
    console.reset();
    for (Served& one : served) {
        // No reset may bring the node back once it is removed.
        one.firmware->reflash().stop();
        one.device->unplug();
    }
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (const std::optional<int> exit_code = parse_arguments(argc, argv, settings))
        return *exit_code;
    // Blocked before the vehicle is made, so the vehicle's thread inherits the mask.
    sigset_t stop_signals = block_stop_signals();

    // Shared because each device's FirmwareCommands takes the vehicle as a shared pointer.
    const auto vehicle = std::make_shared<vz::sim::SimVehicle>(vz::sim::SimVehicleOptions{.log_frames = false});
    VehicleNodes nodes;
    // Exit code 2 for a malformed node option, like other argument errors; failures to serve or
    // open the console below return 1.
    if (!make_nodes(settings, *vehicle, nodes))
        return 2;
    std::vector<Served> served;
    if (!serve_devices(settings, vehicle, served))
        return 1;
    std::unique_ptr<vz::sim::BusConsole> console;
    if (!open_console(settings, *vehicle, console))
        return 1;
    // Attaching and starting the nodes only now means nothing runs on the vehicle while the
    // devices are being set up.
    start_nodes(*vehicle, nodes);
    announce(served, console.get());

    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives. Which of the two it was does not change the
    // shutdown.
    sigwait(&stop_signals, &received);
    shut_down(*vehicle, nodes, console, served);
    return 0;
}
