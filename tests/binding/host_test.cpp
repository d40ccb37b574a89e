// A host binds the built libvelkqx32.so through libapigate.so and opens and closes a device served by
// the simulated device, in this process and from velksim's own; and what the shared library shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "apigate.h"
#include "binding_support.h"
#include "support/built_files.h"
#include "support/exported_symbols.h"
#include "support/sim_devices.h"
#include "support/headless_machine.h"
#include "support/velksim_process.h"
#include "support/wide_text.h"

namespace {

using binding_test::resident;
using binding_test::thrown_text;

constexpr const char* serial = "QZ7SIM0001111111";

using vz::test::wide;

class HostBinds : public ::testing::Test {
protected:
    std::string last_error(const j2534device& device)
    {
        char text[80] = {};
        EXPECT_EQ(device.PassThruGetLastError(text), STATUS_NOERROR);
        return text;
    }

    // Opens the only device and closes it again through the bound entry points.
    void open_and_close(const j2534device& device, const std::function<bool()>& device_open)
    {
        uint32_t id = 0;
        ASSERT_EQ(device.PassThruOpen(nullptr, &id), STATUS_NOERROR) << last_error(device);
        EXPECT_EQ(last_error(device), "No error in PassThruOpen()");
        if (device_open) {
            EXPECT_TRUE(device_open());
        }
        EXPECT_EQ(device.PassThruClose(id), STATUS_NOERROR);
        EXPECT_EQ(last_error(device), "No error in PassThruClose()");
        if (device_open) {
            EXPECT_FALSE(device_open());
        }
    }

    // No person to answer a dialog.
    vz::test::HeadlessMachine env{vz::built::library};
};

TEST_F(HostBinds, TheInterfaceLibraryAndOpensADevice)
{
    vz::test::SimDevices devices(env.device_dir());
    auto& unit = devices.plug(serial);
    auto original = std::make_unique<j2534device>(wide(vz::built::library).c_str());
    const auto fields = binding_test::fields(*original);
    for (size_t field = 0; field < 17; ++field)
        EXPECT_NE(fields[field], nullptr) << field + 1;
    open_and_close(*original, [&] { return unit.model().device_open(); });

    // A copy keeps working once the object it was made from is gone.
    const j2534device copy(*original);
    original.reset();
    open_and_close(copy, [&] { return unit.model().device_open(); });
}

#ifdef VZ_BUILT_VELKSIM
TEST_F(HostBinds, TheInterfaceLibraryAndOpensADeviceServedByVelksim)
{
    vz::test::VelksimProcess velksim(vz::built::velksim, {"--dir", env.device_dir(), "--serial", serial});
    ASSERT_TRUE(velksim.serving());
    {
        const j2534device device(wide(vz::built::library).c_str());
        open_and_close(device, nullptr);
    }
    EXPECT_EQ(velksim.stop(), 0);
}
#endif

// Without a display and with nobody to answer, the selection dialog cannot be shown: that is no choice.
// In a process of its own: this one's tests also run the dialogs of the test's own copy of the layer.
TEST_F(HostBinds, NoChoiceWhenTheDialogCannotBeShown)
{
    binding_test::write_devices(env,
                                {binding_test::device_key("fixture", "V", "fixture", vz::built::fixture_all_exports)});
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool canceled = thrown_text([] { j2534device device; }) == "User Canceled device selection.";
            std::exit(canceled && !resident(vz::built::fixture_all_exports) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SharedLibrary, ShowsOnlyTheMembersOfTheClass)
{
    const std::set<std::string> names = vz::test::exported_symbols(vz::built::apigate, /*demangled=*/true);
    const std::set<std::string> members = {
        "j2534device::j2534device(wchar_t const*)", "j2534device::j2534device()",
        "j2534device::j2534device(j2534device const&)", "j2534device::operator=(j2534device const&)",
        "j2534device::~j2534device()"};
    EXPECT_EQ(names, members);
}

} // namespace
