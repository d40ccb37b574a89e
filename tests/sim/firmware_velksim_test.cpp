// velksim answers the device's commands for another process.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/device_folder.h"
#include "sim/firmware_client.h"
#include "support/built_files.h"

extern char** environ;

using namespace vz::test;

#ifdef VZ_BUILT_VELKSIM
namespace {

// velksim serving one device in a folder of its own, ended by SIGTERM.
class Velksim {
public:
    Velksim(const std::string& dir, const std::string& serial)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {vz::built::velksim, "--dir", dir.c_str(), "--serial", serial.c_str(), nullptr};
        if (::posix_spawn(&pid_, vz::built::velksim, &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Its first line says that the node is served.
        char c = 0;
        pollfd p{out[0], POLLIN, 0};
        while (::poll(&p, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') {
        }
        serving_ = c == '\n';
        ::close(out[0]);
    }
    ~Velksim() { stop(); }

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

} // namespace

TEST(VelksimFirmware, AnswersWithTheSerialItWasGiven)
{
    vz::sim::SimDeviceFolder folder;
    Velksim velksim(folder.path(), "QZ7SIM00000000CD");
    ASSERT_TRUE(velksim.serving());
    {
        FirmwareClient client(folder.path() + "/USB#" VZ_DEVICE_HARDWARE_ID "#QZ7SIM00000000CD");
        ASSERT_TRUE(client.opened());
        const std::optional<Frame> reply =
            client.transact(request_frame(wire::cGetString, wire::main_board, 1, {wire::string_serial_number}));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply_status(*reply), 0);
        EXPECT_EQ(reply_payload(*reply), (Frame{0, 0, 0, 0, 'Q', 'Z', '7', 'S', 'I', 'M', '0', '0', '0', '0', '0', '0',
                                                '0', '0', 'C', 'D', 0}));
    }
    EXPECT_EQ(velksim.stop(), 0);
}
#endif
