/*
 * Checks the error classes used for failed calls: how much text they hold, the code and disconnect
 * flag each class sets, how text is carried through a throw and a copy, and how a firmware error
 * is read from a raw device reply. The device_reply helper builds such a reply with the status as
 * a little-endian word at bytes 12 to 15 and the text from byte 20. The last tests cover the
 * one-byte-per-character text conversions and the narrow form of the last error text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/text.h"
#include "velkqx32.h"

namespace {

// The reply has 20 header bytes, then the text and, by default, a NUL. For example, status 7 with
// "busy" gives 25 bytes with byte 12 equal to 7, bytes 13 to 15 zero and "busy" at bytes 20 to 23.
std::vector<uint8_t> device_reply(int32_t status, const std::string& text, bool with_nul = true)
{
    std::vector<uint8_t> reply(20 + text.size() + (with_nul ? 1 : 0), 0);
    for (int i = 0; i < 4; ++i)
        reply[12 + i] = static_cast<uint8_t>(static_cast<uint32_t>(status) >> (8 * i));
    for (size_t i = 0; i < text.size(); ++i)
        reply[20 + i] = static_cast<uint8_t>(text[i]);
    return reply;
}

// The frozen text holds at most 127 characters, and text[127] is NUL in every case, so 128 or 300
// appended characters are cut to 127.
TEST(ErrorFamily, FreezesAtMost127Characters)
{
    const struct { size_t length; size_t frozen; } cases[] = {{0, 0}, {126, 126}, {127, 127}, {128, 127}, {300, 127}};
    for (const auto& c : cases) {
        valdraError error(nullptr);
        error << std::wstring(c.length, L'x');
        EXPECT_EQ(std::wstring(error.text).size(), c.frozen) << c.length;
        EXPECT_EQ(error.text[127], L'\0');
    }
}

TEST(ErrorFamily, AppendsConcatenateAndSurviveTheThrow)
{
    try {
        // Appends made to the temporary before the throw reach the handler, even when it catches
        // by base reference. "abc" followed by the formatted "def42" becomes one text.
        throw valdraError(nullptr) << L"abc" << wformat_of(L"%s%d", L"def", 42);
    } catch (valdraErrorBase& error) {
        EXPECT_EQ(error.frozen_text(), L"abcdef42");
        EXPECT_EQ(error.code, 7u);
        EXPECT_EQ(error.disconnect, 0);
    }
}

TEST(ErrorFamily, CodesAndFlagsOfEachClass)
{
    EXPECT_EQ(valdraError(nullptr).code, 7u);
    EXPECT_EQ(valdraErrorDisconnect(nullptr).code, 8u);
    EXPECT_EQ(valdraErrorDisconnect(nullptr).disconnect, 1);
    EXPECT_EQ(j2534Error(nullptr, 26).code, 26u);
    EXPECT_EQ(j2534Error(nullptr, 26).frozen_text(), L"");
    // what() gives this same fixed sentence for every class, so the details reach a caller only
    // through the error text.
    const char* fixed = "PassThru API error. Call GetErrString for details.";
    EXPECT_STREQ(valdraError(nullptr).what(), fixed);
    EXPECT_STREQ(valdraErrorDisconnect(nullptr).what(), fixed);
    EXPECT_STREQ(j2534Error(nullptr, 3).what(), fixed);
    EXPECT_STREQ(valdraErrorThread(nullptr, 1, "f", 22).what(), fixed);
}

TEST(ErrorFamily, ACopyKeepsTheTextButNotTheStream)
{
    j2534Error original(nullptr, 4);
    original << L"first";
    // Appending to the copy starts from an empty stream: its frozen text is only "second", while
    // the code 4 carries over from the original.
    valdraErrorBase copy(original);
    copy << L"second";
    EXPECT_EQ(copy.frozen_text(), L"second");
    EXPECT_EQ(copy.code, 4u);
}

TEST(ErrorFamily, FirmwareErrorFromADeviceReply)
{
    // The status word of the reply becomes the error's code. The text starts with "Firmware
    // error", then the status in value:name form, then the device text in quotes.
    const auto not_supported = device_reply(1, "no such value");
    valdraError e1(not_supported.data(), not_supported.size(), nullptr);
    EXPECT_EQ(e1.code, 1u);
    const std::wstring text1 = e1.frozen_text();
    EXPECT_EQ(text1.rfind(L"Firmware error 1:", 0), 0u) << text1;
    EXPECT_NE(text1.find(L" 'no such value'"), std::wstring::npos) << text1;

    const auto failed = device_reply(7, "busy");
    EXPECT_EQ(valdraError(failed.data(), failed.size(), nullptr).code, 7u);
}

TEST(ErrorFamily, DeviceTextIsBoundedByTheReply)
{
    // No NUL before the end of the reply: the text stops at the reply's last byte.
    const auto reply = device_reply(7, "abc", false);
    valdraError error(reply.data(), reply.size(), nullptr);
    const std::wstring text = error.frozen_text();
    EXPECT_NE(text.find(L" 'abc'"), std::wstring::npos) << text;

    // A reply too short for its status and text names status 0 and an empty text.
    const uint8_t short_reply[8] = {};
    valdraError short_error(short_reply, sizeof short_reply, nullptr);
    EXPECT_NE(short_error.frozen_text().find(L" ''"), std::wstring::npos);

    // One byte short of its status word: status 0, whatever its first three bytes say.
    std::vector<uint8_t> cut = device_reply(7, "");
    // Cutting the reply to 15 bytes drops the last byte of the status word, so the nonzero low
    // byte at 12 must not be read as a status.
    cut.resize(15);
    cut.shrink_to_fit();
    const valdraError cut_error(cut.data(), cut.size(), nullptr);
    // The cut reply is treated like the too-short one, so both carry the same code.
    EXPECT_EQ(cut_error.code, short_error.code);
    EXPECT_EQ(cut_error.frozen_text().rfind(L"Firmware error 0:", 0), 0u) << cut_error.frozen_text();
}

// What a caller is told: the error's own text, however short, or for an error raised without one the
// words of its code or of the lost device.
TEST(ErrorFamily, TheReportedTextIsItsOwnOrSaysWhatHappened)
{
    j2534Error one_character(nullptr, ERR_FAILED);
    one_character << L"x";
    EXPECT_EQ(one_character.reported_text(), L"x");

    // An error raised without text reports "Error " followed by words for its status, never the
    // bare prefix.
    const j2534Error without_text(nullptr, ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(without_text.reported_text().rfind(L"Error ", 0), 0u) << "the status's words";
    EXPECT_NE(without_text.reported_text(), L"Error ");

    const valdraErrorDisconnect lost(nullptr);
    EXPECT_EQ(lost.reported_text(), device_not_connected_text);
}

TEST(ErrorFamily, ThreadErrorText)
{
    // The text names a fixed source file with the given line and function, then the error number
    // with its quoted description. The code is 7, as for a plain valdraError.
    valdraErrorThread error(nullptr, 123, "cVFrameFIFO::data_obtain", 22);
    EXPECT_EQ(error.code, 7u);
    EXPECT_EQ(error.frozen_text(), L"pt_vlenfifo.cpp(123) cVFrameFIFO::data_obtain() error 22 'Invalid argument'");
}

TEST(TextConversions, OneByteOneCharacter)
{
    // to_wide maps each byte to the character with the same value, so the round trip through
    // to_narrow gives back the bytes.
    const std::string bytes = "A\xE9\xFF";
    EXPECT_EQ(to_wide(bytes), std::wstring(L"A\u00E9\u00FF"));
    EXPECT_EQ(to_narrow(to_wide(bytes)), bytes);
    EXPECT_EQ(to_narrow(L"\u0141x"), std::string("\x41x"));  // the low byte of each character
}

TEST(TextConversions, LastErrorNarrow)
{
    // The narrow form is capped at 79 characters, turns each character above one byte into '?',
    // and stops at the first embedded NUL.
    EXPECT_EQ(last_error_narrow(std::wstring(100, L'a')), std::string(79, 'a'));
    EXPECT_EQ(last_error_narrow(L"x\u0141y"), "x?y");
    EXPECT_EQ(last_error_narrow(std::wstring(L"ab\0cd", 5)), "ab");
    EXPECT_EQ(last_error_narrow(L""), "");
}

} // namespace
