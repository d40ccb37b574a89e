// velksim answers the device's commands for another process.
#include <gtest/gtest.h>

#include <string>

#include "sim/device_folder.h"
#include "support/built_files.h"
#include "support/firmware_client.h"
#include "support/velksim_process.h"

using namespace vz::test;

#ifdef VZ_BUILT_VELKSIM
TEST(VelksimFirmware, AnswersWithTheSerialItWasGiven)
{
    vz::sim::SimDeviceFolder folder;
    // Starts the velksim binary serving a device in the folder under the given serial.
    VelksimProcess velksim(vz::built::velksim, {"--dir", folder.path(), "--serial", "QZ7SIM00000000CD"});
    ASSERT_TRUE(velksim.serving());
    {
        // The device path is the folder, then "/USB#", the hardware id, "#" and the serial, so it
        // opens only if velksim used that serial.
        FirmwareClient client(folder.path() + "/USB#" VZ_DEVICE_HARDWARE_ID "#QZ7SIM00000000CD");
        ASSERT_TRUE(client.opened());
        const std::optional<Frame> reply =
            client.transact(request_frame(wire::cGetString, wire::main_board, 1, {wire::string_serial_number}));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply_status(*reply), 0);
        // Four zero bytes come before the NUL-terminated serial.
        EXPECT_EQ(reply_payload(*reply), (Frame{0, 0, 0, 0, 'Q', 'Z', '7', 'S', 'I', 'M', '0', '0', '0', '0', '0', '0',
                                                '0', '0', 'C', 'D', 0}));
    }
    // The client is closed by the end of its scope before stop() checks that velksim exited with
    // 0.
    EXPECT_EQ(velksim.stop(), 0);
}
#endif
