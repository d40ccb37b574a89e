// Log texts of whole records: hex dumps of bytes, SBYTE_ARRAY and PASSTHRU_MSG records, system error
// texts and packed versions. Every text is newly built and owned by the caller; no input makes them
// fail (null pointers and oversized counts have texts of their own).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "passthru/common/msg_view.h"
#include "velkqx32.h"

// Display limits of the record texts.
inline constexpr uint32_t msg_display_limit = PASSTHRU_MSG_DATA_SIZE;
inline constexpr uint32_t sbyte_array_display_limit = 10000;

// "   \__ " and 16 bytes a line; the first `valid_count` bytes as " 0a ", the bytes after them as
// "[0a]". Ends with a line break.
std::wstring hex_dump_text(const uint8_t* bytes, size_t count, size_t valid_count);

// `name` may be null ("UNKNOWN"), so may `array`.
std::wstring sbyte_array_text(const wchar_t* name, const SBYTE_ARRAY* array);

// One message as "   <label>[<index>] ..." with its flags and data; the transmit form shows TxFlags,
// the receive form the time stamp, RxStatus and the extra data bytes in brackets.
std::wstring msg_text(const cMsgRef& msg, const wchar_t* label, uint32_t index, bool transmit);
// The first `count` messages one after the other, index 0 up; a null array has a text of its own.
std::wstring msgs_text(cMsgView msgs, const wchar_t* label, uint32_t count, bool transmit);

// The text of an error number that the platform layers report (errno values), in our own words; empty
// for a number the table does not hold.
const wchar_t* system_error_message(int32_t code);

// "   Last error <code> <text>" (no line break), the text from our table of the error numbers that the
// platform layers report (errno values); empty for a number the table does not hold.
std::wstring windows_error_text(int32_t code);

// "1.2.10.0" for 0x01020A00: the four bytes from the most significant down.
std::wstring version_text(uint32_t version);
