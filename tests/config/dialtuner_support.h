// What the configuration program's dialog tests share: a machine of the test's own (registry, device
// and log folders, no display), the main dialog run modally while a driver acts on it, the per-user
// values as the program wrote them, and bounded waits on what the dialog shows.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/device_key_values.h"
#include "config/dialtuner_dlg.h"
#include "dialogs/modal_run.h"
#include "platform/dialogs/test_driver.h"
#include "support/eventually.h"
#include "support/headless_machine.h"
#include "support/wide_text.h"

namespace dialtuner_test {

inline const std::wstring device_key = L"Software\\PassThruSupport.04.04\\Torvane Technologies Inc. - Velkordrive QZ7";

// What a dialog shows comes through its own thread and Qt's event queue: twice the usual bound.
inline constexpr std::chrono::milliseconds dialog_bound = 2 * vz::test::wait_bound;

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = dialog_bound)
{
    return vz::test::eventually(condition, bound);
}

using vz::test::narrow;
using vz::test::wide;

// Pictures go beside the test program's other output.
inline std::string screenshot_path(const std::string& name)
{
    return std::filesystem::absolute(name + ".png").string();
}

// The process ending after the "Error!" box, with its exit code.
struct ProcessEnded {
    int exit_code;
};

class DialtunerTest : public ::testing::Test {
protected:
    void SetUp() override { env = std::make_unique<vz::test::HeadlessMachine>(); }
    void TearDown() override
    {
        run.reset();
        driver.reset();
        dialog.reset();
        env.reset();
    }

    // The machine hive with the one family of the tests, its library at `library`.
    void install(const std::string& library) const { env->write_machine_hive(library); }

    // Builds the dialog (the family choice it makes ends by itself) and runs it under the driver.
    void open_dialog()
    {
        dialog = std::make_unique<CDialtunerDlg>(
            cDialtunerStart{.end_process = [](int code) { throw ProcessEnded{code}; }});
        driver = std::make_unique<vz::platform::DialogDriver>();
        run = std::make_unique<vz::test::ModalRun>(*dialog, driver.get());
        ASSERT_TRUE(driver->wait_shown());
    }

    // Exit, and the dialog's result.
    int close_dialog()
    {
        driver->click(vz::platform::kIdOk);
        return run->result();
    }

    bool shows(int id, const std::wstring& text)
    {
        return eventually([&] { return driver->text(id) == text; });
    }

    std::optional<uint32_t> user_number(const wchar_t* name) const { return read_user_number(device_key, name); }
    std::wstring user_text(const wchar_t* name) const { return read_user_text(device_key, name); }

    std::unique_ptr<vz::test::HeadlessMachine> env;
    std::unique_ptr<CDialtunerDlg> dialog;
    std::unique_ptr<vz::platform::DialogDriver> driver;
    std::unique_ptr<vz::test::ModalRun> run;
};

} // namespace dialtuner_test
