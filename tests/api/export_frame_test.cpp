/*
 * Tests the frame every PassThru export runs in: handle allocation, argument checks, per-thread
 * last-error text, the conversion of thrown errors and other exceptions into status codes with an
 * undo step, and the debug log. Each test starts from a temporary environment whose machine hive
 * points at the built library, and the debug log setup is reset so that a user hive written by the
 * test is the one read. Calls go straight to the export functions, and their text is read back
 * through last_error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "passthru/api/api_functions.h"
#include "passthru/api/export_frame.h"
#include "passthru/api/globals.h"
#include "support/built_files.h"
#include "support/temp_environment.h"
#include "last_error_text.h"

namespace {

using api_test::last_error;

class ExportFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_.write_machine_hive(vz::built::library);
        reset_debug_log_once_for_tests();
    }
    vz::test::TempEnvironment env_;
};

TEST_F(ExportFrame, HandleAllocationSkipsZeroAndKeysInUse)
{
    // Keys 5 and 6 are in use: from counter 4 the first call returns 4, and the next skips 5 and 6
    // and returns 7.
    std::map<uint32_t, int> target{{5, 0}, {6, 0}};
    globals().id_counter = 4;
    EXPECT_EQ(allocate_id(target), 4u);
    EXPECT_EQ(allocate_id(target), 7u);
    // At 0xFFFFFFFF the counter's own value is returned and the counter wraps; 0 is never handed
    // out and 1 is now in use, so the next id is 2.
    globals().id_counter = 0xFFFFFFFF;
    EXPECT_EQ(allocate_id(target), 0xFFFFFFFFu);
    target[1] = 0;
    EXPECT_EQ(allocate_id(target), 2u);
    globals().id_counter = 0;
    // From 0 with nothing in use, the first id is 1.
    EXPECT_EQ(allocate_id(std::map<uint32_t, int>{}), 1u);
}

TEST_F(ExportFrame, InvalidHandlesAndNullPointers)
{
    struct Case {
        const char* call;
        int32_t (*run)();
        int32_t code;
        const char* text;
    };
    // Unknown handles are named in the text with their number, and a null pointer is named by its
    // parameter. read_version is given a firmware buffer, so it fails on the null DLL one.
    const Case cases[] = {
        {"close", [] { return pass_thru_close(77); }, ERR_INVALID_DEVICE_ID, "DeviceID 77 is invalid"},
        {"disconnect", [] { return pass_thru_disconnect(9); }, ERR_INVALID_CHANNEL_ID, "ChannelID 9 is invalid"},
        {"open", [] { return pass_thru_open(nullptr, nullptr); }, ERR_NULL_PARAMETER,
         "Parameter pDeviceID cannot be NULL"},
        {"details", [] { return pass_thru_read_details("x", nullptr); }, ERR_NULL_PARAMETER,
         "Parameter szDetails cannot be NULL"},
        {"update", [] { return pass_thru_firmware_update(nullptr, nullptr, nullptr); }, ERR_NULL_PARAMETER,
         "Parameter pName cannot be NULL"},
        {"version", [] { char a[80], b[80]; return pass_thru_read_version(3, a, nullptr, b); }, ERR_NULL_PARAMETER,
         "Parameter pDllVersion cannot be NULL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.run(), c.code) << c.call;
        EXPECT_EQ(last_error(), c.text) << c.call;
    }
}

TEST_F(ExportFrame, ReadVersionFillsLibraryTextsBeforeTheDeviceCheck)
{
    char firmware[80] = {}, dll[80] = {}, api[80] = {};
    // Device 12 does not exist, yet the DLL and API texts are already written.
    EXPECT_EQ(pass_thru_read_version(12, firmware, dll, api), ERR_INVALID_DEVICE_ID);
    EXPECT_STREQ(dll, "Velkordrive QZ7 J2534 Library v1.2.10.0");
    EXPECT_STREQ(api, "04.04");
}

TEST_F(ExportFrame, GetLastErrorBufferRules)
{
    EXPECT_EQ(pass_thru_close(77), ERR_INVALID_DEVICE_ID);
    // A null buffer fails without replacing the stored text, and reading that text twice gives the
    // same result.
    EXPECT_EQ(pass_thru_get_last_error(nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "DeviceID 77 is invalid");
    EXPECT_EQ(last_error(), "DeviceID 77 is invalid");

    // The whole buffer is zeroed first; long texts come back as their first 79 characters. A thread
    // that has made no call reads the process's text, which the test sets.
    globals().last_error = L"short text";
    std::string short_text;
    std::thread([&] {
        char buffer[80];
        // Filled with 'x' so any byte left unwritten would show: the expected 80 bytes are ten
        // characters followed by 70 zeros.
        std::memset(buffer, 'x', sizeof buffer);
        ASSERT_EQ(pass_thru_get_last_error(buffer), STATUS_NOERROR);
        short_text.assign(buffer, 80);
    }).join();
    EXPECT_EQ(short_text, std::string("short text") + std::string(70, '\0'));
    globals().last_error = std::wstring(100, L'e');
    std::string long_text;
    std::thread([&] { long_text = last_error(); }).join();
    // 100 characters come back as 79, leaving the last byte for the terminator.
    EXPECT_EQ(long_text, std::string(79, 'e'));
}

TEST_F(ExportFrame, EachThreadReadsTheTextOfItsOwnLastCall)
{
    // The promises order the calls: the first thread fails with 77, then this thread fails with
    // 88, then a new thread reads, and only after that does the first thread read its own text.
    std::promise<void> failed;
    std::promise<void> others_called;
    auto others_done = others_called.get_future().share();
    std::string own_text;
    std::thread first([&] {
        EXPECT_EQ(pass_thru_close(77), ERR_INVALID_DEVICE_ID);
        failed.set_value();
        others_done.wait();
        own_text = last_error();
    });
    failed.get_future().wait();
    EXPECT_EQ(pass_thru_close(88), ERR_INVALID_DEVICE_ID);
    // A thread that has made no call yet gets the latest text of the process.
    std::string fresh_text;
    std::thread([&] { fresh_text = last_error(); }).join();
    others_called.set_value();
    first.join();

    EXPECT_EQ(own_text, "DeviceID 77 is invalid");
    EXPECT_EQ(fresh_text, "DeviceID 88 is invalid");
    EXPECT_EQ(last_error(), "DeviceID 88 is invalid");
}

TEST_F(ExportFrame, ErrorsAndOtherExceptionsBecomeCodes)
{
    const cExportSpec spec{.name = L"PassThruIoctl"};
    // A successful export's text is "No error in" followed by its name. A standard exception
    // becomes ERR_FAILED with its message quoted after "System error". A library error keeps its
    // code and text, and the undo step runs.
    EXPECT_EQ(run_export(spec, [] {}, []() -> uint32_t { return 0; }), STATUS_NOERROR);
    EXPECT_EQ(last_error(), "No error in PassThruIoctl()");
    EXPECT_EQ(run_export(spec, [] {}, []() -> uint32_t { throw std::runtime_error("boom"); }), ERR_FAILED);
    EXPECT_EQ(last_error(), "System error 'boom'");
    bool undone = false;
    EXPECT_EQ(run_export(
                  spec, [] {}, []() -> uint32_t { throw j2534Error(nullptr, ERR_TIMEOUT) << L"late"; },
                  [&] { undone = true; }),
              ERR_TIMEOUT);
    EXPECT_TRUE(undone);
    EXPECT_EQ(last_error(), "late");
}

TEST_F(ExportFrame, AnErrorWithoutATextOfItsOwnIsReportedWithOne)
{
    // A caller never gets an empty text: a lost device in the library's own words, any other error
    // by its status.
    struct Case {
        std::function<void()> raise;
        uint32_t code;
        const char* text;
    };
    // Without a text of its own, both a disconnect and ERR_DEVICE_NOT_CONNECTED get the same
    // lost-device text; other errors get "Error" with the code and its status name, as in
    // 7:ERR_FAILED.
    const Case cases[] = {
        {[] { throw valdraErrorDisconnect(nullptr); }, ERR_DEVICE_NOT_CONNECTED,
         "Device not connected or connection broken"},
        {[] { throw j2534Error(nullptr, ERR_DEVICE_NOT_CONNECTED); }, ERR_DEVICE_NOT_CONNECTED,
         "Device not connected or connection broken"},
        {[] { throw valdraError(nullptr); }, ERR_FAILED, "Error 7:ERR_FAILED"},
        {[] { throw j2534Error(nullptr, ERR_TIMEOUT); }, ERR_TIMEOUT, "Error 9:ERR_TIMEOUT"},
        {[] { throw j2534Error(nullptr, ERR_BUFFER_EMPTY) << L"its own"; }, ERR_BUFFER_EMPTY, "its own"},
    };
    const cExportSpec spec{.name = L"PassThruIoctl"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run_export(spec, [] {}, [&]() -> uint32_t {
                      c.raise();
                      return STATUS_NOERROR;
                  }),
                  static_cast<int32_t>(c.code));
        EXPECT_EQ(last_error(), c.text);
    }
}

TEST_F(ExportFrame, SomethingThrownThatIsNoExceptionStillGetsATextAndTheUndo)
{
    const cExportSpec spec{.name = L"PassThruOpen", .closing = ClosingLine::open};
    bool undone = false;
    // A thrown int is not a std::exception, yet it still gives ERR_FAILED, the undo still runs,
    // and the text says unknown exception.
    EXPECT_EQ(run_export(spec, [] {}, []() -> uint32_t { throw 42; }, [&] { undone = true; }), ERR_FAILED);
    EXPECT_TRUE(undone);
    EXPECT_EQ(last_error(), "System error 'unknown exception'");

    // An undo that fails itself leaves the export's code as it was.
    EXPECT_EQ(run_export(
                  spec, [] {}, []() -> uint32_t { throw j2534Error(nullptr, ERR_TIMEOUT) << L"late"; },
                  [] { throw std::runtime_error("undo failed"); }),
              ERR_TIMEOUT);
    EXPECT_EQ(last_error(), "late");
}

// Returns the contents of the first file in the folder, or empty when there is none, so the test
// expects a single log file.
std::string read_log(const std::string& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    return {};
}

TEST_F(ExportFrame, DebugLogLinesWhenEnabled)
{
    env_.write_user_hive("\"DebugEnable\"=dword:00000001\r\n");
    EXPECT_EQ(pass_thru_close(77), ERR_INVALID_DEVICE_ID);
    const std::string log = read_log(env_.log_dir());
    // A call is logged as a line with the short export name and its argument, followed by an
    // indented Returning line with the code, status name and text.
    EXPECT_NE(log.find("s PTClose(77)\r\n   Returning 26:ERR_INVALID_DEVICE_ID 'DeviceID 77 is invalid'\r\n"),
              std::string::npos)
        << log;
    // The log begins with a "-- " line.
    EXPECT_EQ(log.rfind("-- ", 0), 0u) << log;
    // Reset again so the enabled log does not carry into later tests.
    reset_debug_log_once_for_tests();
}

TEST_F(ExportFrame, NoLogFileWhenDisabled)
{
    env_.write_user_hive("\"DebugEnable\"=dword:00000000\r\n");
    EXPECT_EQ(pass_thru_close(77), ERR_INVALID_DEVICE_ID);
    // With DebugEnable set to 0, no log file is created at all.
    EXPECT_TRUE(std::filesystem::is_empty(env_.log_dir()));
}

} // namespace
