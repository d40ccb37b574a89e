/*
 * Pins the exact wide-text renderings used for logging: hex dumps, SBYTE_ARRAY descriptions,
 * PASSTHRU_MSG headers with flag names, message arrays, error texts and version numbers. The
 * message helper builds a zeroed PASSTHRU_MSG whose ExtraDataIndex equals its data size, so a
 * received message shows every byte as actual data unless a test lowers that index. count_of
 * counts non-overlapping occurrences, and with patterns such as " 11 " it counts bytes in dumps
 * too long to spell out. Each expected string fixes spacing, brackets and line breaks exactly.
 */
#include "passthru/common/record_texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "passthru/common/format.h"

namespace {

PASSTHRU_MSG message(uint32_t protocol, std::vector<uint8_t> data)
{
    PASSTHRU_MSG msg;
    // Zeroing the whole struct leaves flags, status and timestamp at 0, and several expected
    // headers rely on that.
    std::memset(&msg, 0, sizeof msg);
    msg.ProtocolID = protocol;
    msg.DataSize = static_cast<uint32_t>(data.size());
    // ExtraDataIndex equal to DataSize makes every byte count as actual data in received-message
    // output.
    msg.ExtraDataIndex = msg.DataSize;
    // The copy is skipped for empty data, where data.data() may be null.
    if (!data.empty())
        std::memcpy(msg.Data, data.data(), data.size());
    return msg;
}

size_t count_of(const std::wstring& text, const std::wstring& part)
{
    size_t n = 0;
    // The search resumes past each match, so overlapping matches are not counted; adjacent dump
    // cells do not overlap because each cell carries its own spaces.
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST(HexDump, MarksBytesPastTheValidCount)
{
    const uint8_t bytes[] = {0x01, 0x02, 0xFF};
    // The third argument is the valid count: bytes at or past it are wrapped in brackets instead
    // of spaces, so with count 2 only ff is marked.
    EXPECT_EQ(hex_dump_text(bytes, 3, 2), L"   \\__  01  02 [ff]\n");
    EXPECT_EQ(hex_dump_text(bytes, 3, 3), L"   \\__  01  02  ff \n");
    // A zero length and a null pointer both give just the prefix and a newline, whatever length is
    // claimed.
    EXPECT_EQ(hex_dump_text(bytes, 0, 0), L"   \\__ \n");
    EXPECT_EQ(hex_dump_text(nullptr, 5, 5), L"   \\__ \n");
}

TEST(HexDump, SixteenBytesALine)
{
    std::vector<uint8_t> bytes(33);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 8);
    // The seventeenth byte starts a second line, indented to sit under the first line's bytes.
    EXPECT_EQ(hex_dump_text(bytes.data(), 17, 17),
              L"   \\__  00  08  10  18  20  28  30  38  40  48  50  58  60  68  70  78 \n"
              L"        80 \n");
    // Valid count 20 brackets bytes 20 through 32 across the line breaks; byte 32 is 32*8 = 256,
    // which wraps to 00 in uint8_t.
    EXPECT_EQ(hex_dump_text(bytes.data(), 33, 20),
              L"   \\__  00  08  10  18  20  28  30  38  40  48  50  58  60  68  70  78 \n"
              L"        80  88  90  98 [a0][a8][b0][b8][c0][c8][d0][d8][e0][e8][f0][f8]\n"
              L"       [00]\n");
}

TEST(SbyteArrayText, NullsAndEmptyArrays)
{
    // A null name is printed as UNKNOWN.
    EXPECT_EQ(sbyte_array_text(nullptr, nullptr), L"   UNKNOWN is NULL\n");
    EXPECT_EQ(sbyte_array_text(L"pInput", nullptr), L"   pInput is NULL\n");

    // A non-zero count with a null BytePtr prints the count and address, then a NULL line in place
    // of a dump.
    SBYTE_ARRAY no_bytes{4, nullptr};
    EXPECT_EQ(sbyte_array_text(L"pInput", &no_bytes),
              wfmt(L"   pInput: 4 bytes at %p\n   pInput->BytePtr is NULL\n", static_cast<void*>(nullptr)));

    uint8_t byte = 0x5A;
    SBYTE_ARRAY empty{0, &byte};
    // A zero count prints the header but no dump line, even though BytePtr is set.
    EXPECT_EQ(sbyte_array_text(L"pOutput out", &empty), wfmt(L"   pOutput out: 0 bytes at %p\n", &byte));
}

TEST(SbyteArrayText, DumpsAllBytesUpToItsLimit)
{
    uint8_t bytes[] = {0x0A, 0xB0};
    SBYTE_ARRAY array{2, bytes};
    EXPECT_EQ(sbyte_array_text(L"pInput", &array),
              wfmt(L"   pInput: 2 bytes at %p\n   \\__  0a  b0 \n", static_cast<void*>(bytes)));

    std::vector<uint8_t> big(20000, 0x11);
    SBYTE_ARRAY large{20000, big.data()};
    const std::wstring text = sbyte_array_text(L"pInput", &large);
    // 20000 bytes exceed the 10000 limit, so a warning line comes before the dump and only the
    // first 10000 bytes are printed.
    EXPECT_NE(text.find(L"\n   !! NumOfBytes was bigger than 10000 display is truncated\n   \\__  11 "),
              std::wstring::npos);
    EXPECT_EQ(count_of(text, L" 11 "), 10000u);

    // At the limit itself nothing is cut, so nothing says so.
    SBYTE_ARRAY limit{10000, big.data()};
    const std::wstring whole = sbyte_array_text(L"pInput", &limit);
    EXPECT_EQ(whole.find(L"truncated"), std::wstring::npos);
    EXPECT_EQ(count_of(whole, L" 11 "), 10000u);
}

TEST(MsgText, ReceivedMessageWhole)
{
    // Timestamp 1500000 prints as 1.5s, so it is read as microseconds; ExtraDataIndex 3 brackets
    // the last two of the five bytes and gives "Actual data 3 of 5".
    PASSTHRU_MSG msg = message(5, {0x01, 0x02, 0x03, 0x04, 0x05});
    msg.ExtraDataIndex = 3;
    msg.Timestamp = 1500000;
    EXPECT_EQ(msg_text(msg, L"Msg", 0, false),
              L"   Msg[0] 1.5s. 5:CAN. Actual data 3 of 5 bytes. RxS=00000000\n"
              L"   \\__  01  02  03 [04][05]\n");
}

TEST(MsgText, TransmittedMessageWhole)
{
    PASSTHRU_MSG msg = message(0x8004, {0x00, 0x00, 0x07, 0xE0, 0x3E});
    // Bits 6, 8 and 22 of 0x00400140 are each named in a TxFlags line; a transmitted header has no
    // timestamp and shows TxF instead of RxS.
    msg.TxFlags = 0x00400140;
    EXPECT_EQ(msg_text(msg, L"Msg", 12, true),
              L"   Msg[12] 32772:CAN_PS. 5 bytes. TxF=00400140\n"
              L"   TxFlags: {6:ISO15765_FRAME_PAD, 8:CAN_29BIT_ID, 22:SCI_MODE}\n"
              L"   \\__  00  00  07  e0  3e \n");
}

TEST(MsgText, FlagLinesAndTimes)
{
    PASSTHRU_MSG msg = message(3, {});
    msg.TxFlags = 0x00400000;
    // With zero data bytes no dump line is printed.
    EXPECT_EQ(msg_text(msg, L"pInput", 0, true), L"   pInput[0] 3:ISO9141. 0 bytes. TxF=00400000\n"
                                                 L"   TxFlags: {22:SCI_MODE}\n");

    // 0x00010009 sets bits 0, 3 and 16; bit 16 has two names, joined with "or".
    msg.RxStatus = 0x00010009;
    // The largest 32-bit value, 4294967295, prints as 4294.967295s with six fractional digits.
    msg.Timestamp = 0xFFFFFFFF;
    EXPECT_EQ(msg_text(msg, L"pOutput", 1, false),
              L"   pOutput[1] 4294.967295s. 3:ISO9141. Actual data 0 of 0 bytes. RxS=00010009\n"
              L"   RxStatus: {0:TX_MSG_TYPE, 3:TX_INDICATION, 16:SW_CAN_HV_RX or ADDRESS_CLAIMED}\n");

    msg.RxStatus = 0;
    msg.Timestamp = 123;
    // A zero RxStatus gives no flag line, and 123 keeps its leading zeros as 0.000123s.
    EXPECT_EQ(msg_text(msg, L"M", 2, false), L"   M[2] 0.000123s. 3:ISO9141. Actual data 0 of 0 bytes. RxS=00000000\n");
}

TEST(MsgText, OversizedCountsAreCut)
{
    // A message of the whole array is not cut, and nothing says so.
    PASSTHRU_MSG full = message(6, std::vector<uint8_t>(PASSTHRU_MSG_DATA_SIZE, 0x22));
    // Sizes equal to the array length, 4128, are printed whole in both directions.
    full.ExtraDataIndex = PASSTHRU_MSG_DATA_SIZE;
    for (const bool transmit : {true, false}) {
        const std::wstring text = msg_text(full, L"Msg", 0, transmit);
        EXPECT_EQ(text.find(L"truncated"), std::wstring::npos) << transmit;
        EXPECT_EQ(count_of(text, L" 22 "), 4128u) << transmit;
    }

    PASSTHRU_MSG msg = message(6, std::vector<uint8_t>(PASSTHRU_MSG_DATA_SIZE, 0x22));
    // DataSize 5000 exceeds the array: a sent message warns about DataSize only, a received one
    // warns about both counts, and each prints 4128 bytes.
    msg.DataSize = 5000;
    msg.ExtraDataIndex = 5000;

    const std::wstring sent = msg_text(msg, L"Msg", 0, true);
    EXPECT_NE(sent.find(L"bytes. TxF=00000000\n   !! DataSize was bigger than 4128 display is truncated\n   \\__ "),
              std::wstring::npos);
    EXPECT_EQ(count_of(sent, L" 22 "), 4128u);

    const std::wstring received = msg_text(msg, L"Msg", 0, false);
    EXPECT_NE(received.find(L"RxS=00000000\n   !! DataSize was bigger than 4128 display is truncated\n"
                            L"   !! ExtraDataIndex was bigger than 4128 display is truncated\n   \\__ "),
              std::wstring::npos);
    EXPECT_EQ(count_of(received, L" 22 "), 4128u);

    // Extra bytes past the data size are still shown as data bytes only.
    msg.DataSize = 2;
    // ExtraDataIndex 7 exceeds DataSize 2, yet only the two data bytes are dumped, and neither is
    // bracketed.
    msg.ExtraDataIndex = 7;
    EXPECT_NE(msg_text(msg, L"Msg", 0, false).find(L"\\__  22  22 \n"), std::wstring::npos);
}

TEST(MsgsText, ArrayNullEmptyAndIndexed)
{
    // A null array prints the name with NULL, whatever the count.
    EXPECT_EQ(msgs_text(nullptr, L"Mask", 1, true), L"   Mask is NULL\n");

    PASSTHRU_MSG msgs[2] = {message(5, {0xAA}), message(6, {})};
    // A zero count gives an empty string, not a NULL line.
    EXPECT_EQ(msgs_text(msgs, L"Msg", 0, true), L"");
    // Each message gets its own index and dump; the empty second message has no dump line.
    EXPECT_EQ(msgs_text(msgs, L"Msg", 2, true), L"   Msg[0] 5:CAN. 1 bytes. TxF=00000000\n"
                                                L"   \\__  aa \n"
                                                L"   Msg[1] 6:ISO15765. 0 bytes. TxF=00000000\n");
}

TEST(WindowsErrorText, OwnTableAndEmptyTextWhereThereIsNone)
{
    // Listed error numbers get a description after the number.
    EXPECT_EQ(windows_error_text(ENOENT), wfmt(L"   Last error %d No such file or directory", ENOENT));
    EXPECT_EQ(windows_error_text(ECONNREFUSED), wfmt(L"   Last error %d Connection refused", ECONNREFUSED));
    EXPECT_EQ(windows_error_text(ENODEV), wfmt(L"   Last error %d No such device", ENODEV));
    // Zero, unlisted and negative numbers keep the trailing space but have no text.
    EXPECT_EQ(windows_error_text(0), L"   Last error 0 ");
    EXPECT_EQ(windows_error_text(99999), L"   Last error 99999 ");
    EXPECT_EQ(windows_error_text(-5), L"   Last error -5 ");
}

TEST(VersionText, FourBytesFromTheTop)
{
    // Each byte, from the most significant down, becomes one decimal field: 0x01020A00 is
    // 1.2.10.0.
    EXPECT_EQ(version_text(0x01020A00), L"1.2.10.0");
    EXPECT_EQ(version_text(0xFFFFFFFF), L"255.255.255.255");
    EXPECT_EQ(version_text(0), L"0.0.0.0");
    // The top byte 0x80 prints as 128, so the value is not read as signed.
    EXPECT_EQ(version_text(0x80000001), L"128.0.0.1");
}

} // namespace
