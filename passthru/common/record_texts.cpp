/*
 * Builds the log texts of byte buffers, SBYTE_ARRAY records and PASSTHRU_MSG records as wide
 * strings, plus the texts of error numbers and packed versions. Every record's bytes go through
 * append_hex_dump. A message's header is first built in a wide string stream, so the protocol,
 * flag and hex writers can format into it. That header is then appended ahead of the dump. A null
 * label becomes "UNKNOWN" once per public call, before any line is written.
 */
#include "passthru/common/record_texts.h"

#include <algorithm>
#include <cerrno>
#include <iomanip>
#include <sstream>

#include "passthru/common/format.h"
#include "passthru/common/j2534_names.h"
#include "passthru/common/stream_format.h"

namespace {

constexpr wchar_t hex_digits[] = L"0123456789abcdef";

// Sixteen bytes to a line, four characters each. Bytes at valid_count or later are bracketed
// instead of padded with spaces, so every line keeps the same width. Example: count 18,
// valid_count 17 gives a full line of 16, then a line whose second byte reads "[0a]".
void append_hex_dump(std::wstring& text, const uint8_t* bytes, size_t count, size_t valid_count)
{
    // A null buffer prints only the prefix and the line break, reading nothing.
    if (bytes == nullptr)
        count = 0;
    // Estimate: 8 for the prefix and final break, 4 per byte, 8 per continuation break; 32 bytes
    // reserve 8 + 128 + 16 = 152.
    text.reserve(text.size() + 8 + count * 4 + (count / 16) * 8);
    text += L"   \\__ ";
    for (size_t i = 0; i < count; ++i) {
        // The break plus seven spaces lines the next byte up under the first one, which follows
        // the seven-character prefix.
        if (i != 0 && i % 16 == 0)
            text += L"\n       ";
        const bool valid = i < valid_count;
        text += valid ? L' ' : L'[';
        text += hex_digits[bytes[i] >> 4];
        text += hex_digits[bytes[i] & 0x0F];
        text += valid ? L' ' : L']';
    }
    text += L'\n';
}

void append_truncation_note(std::wostream& out, const wchar_t* field, uint32_t limit)
{
    out << L"   !! " << field << L" was bigger than " << limit << L" display is truncated\n";
}

// Transmit headers show TxFlags and decode them only when nonzero; receive headers do likewise for
// RxStatus.
void append_msg_text(std::wstring& text, const cMsgRef& msg, const wchar_t* label, uint32_t index, bool transmit)
{
    std::wostringstream head;
    head << L"   " << label << L'[' << index << L"] ";
    if (transmit) {
        write_protocol_id(head, msg.ProtocolID) << L". " << msg.DataSize << L" bytes. TxF=";
        write_hex(head, msg.TxFlags, 8) << L'\n';
        if (msg.TxFlags != 0)
            write_tx_flags(head << L"   TxFlags: ", msg.TxFlags) << L'\n';
    } else {
        // Timestamp divided by a million, printed with ten significant digits: 1234567 prints as
        // 1.234567s.
        head << std::setprecision(10) << msg.Timestamp / 1000000.0 << L"s. ";
        write_protocol_id(head, msg.ProtocolID)
            << L". Actual data " << msg.ExtraDataIndex << L" of " << msg.DataSize << L" bytes. RxS=";
        write_hex(head, msg.RxStatus, 8) << L'\n';
        if (msg.RxStatus != 0)
            write_rx_status(head << L"   RxStatus: ", msg.RxStatus) << L'\n';
    }
    // With no data bytes there is no dump line at all and no limit note.
    if (msg.DataSize == 0) {
        text += head.str();
        return;
    }
    // The dump never reads more than PASSTHRU_MSG_DATA_SIZE bytes; the truncation note lands in
    // the header, ahead of the dump.
    const uint32_t shown = std::min(msg.DataSize, msg_display_limit);
    if (msg.DataSize > msg_display_limit)
        append_truncation_note(head, L"DataSize", msg_display_limit);
    // Transmit bytes all print as valid. Received bytes from ExtraDataIndex on print bracketed:
    // DataSize 8, ExtraDataIndex 6 brackets bytes 6 and 7. An ExtraDataIndex above DataSize
    // brackets nothing.
    uint32_t valid = shown;
    if (!transmit) {
        valid = std::min(msg.ExtraDataIndex, msg_display_limit);
        if (msg.ExtraDataIndex > msg_display_limit)
            append_truncation_note(head, L"ExtraDataIndex", msg_display_limit);
    }
    text += head.str();
    append_hex_dump(text, msg.Data, shown, valid);
}

const wchar_t* label_or_unknown(const wchar_t* label) { return label ? label : L"UNKNOWN"; }

} // namespace

// The error numbers of the platform layers (file, socket, inotify and process calls), in our own words.
const wchar_t* system_error_message(int32_t code)
{
    switch (code) {
    case EPERM: return L"Operation not permitted";
    case ENOENT: return L"No such file or directory";
    case EINTR: return L"Interrupted system call";
    case EIO: return L"Input/output error";
    case ENXIO: return L"No such device or address";
    case E2BIG: return L"Argument list too long";
    case ENOEXEC: return L"Exec format error";
    case EBADF: return L"Bad file descriptor";
    case ECHILD: return L"No child processes";
    case EAGAIN: return L"Resource temporarily unavailable";
    case ENOMEM: return L"Cannot allocate memory";
    case EACCES: return L"Permission denied";
    case EFAULT: return L"Bad address";
    case EBUSY: return L"Device or resource busy";
    case EEXIST: return L"File exists";
    case ENODEV: return L"No such device";
    case ENOTDIR: return L"Not a directory";
    case EISDIR: return L"Is a directory";
    case EINVAL: return L"Invalid argument";
    case ENFILE: return L"Too many open files in system";
    case EMFILE: return L"Too many open files";
    case EFBIG: return L"File too large";
    case ENOSPC: return L"No space left on device";
    case EROFS: return L"Read-only file system";
    case EPIPE: return L"Broken pipe";
    case ENAMETOOLONG: return L"File name too long";
    case ENOSYS: return L"Function not implemented";
    case ELOOP: return L"Too many levels of symbolic links";
    case ENOTSOCK: return L"Socket operation on non-socket";
    case EMSGSIZE: return L"Message too long";
    case EPROTOTYPE: return L"Protocol wrong type for socket";
    case EOPNOTSUPP: return L"Operation not supported";
    case EAFNOSUPPORT: return L"Address family not supported by protocol";
    case EADDRINUSE: return L"Address already in use";
    case ENETDOWN: return L"Network is down";
    case ENETUNREACH: return L"Network is unreachable";
    case ECONNABORTED: return L"Software caused connection abort";
    case ECONNRESET: return L"Connection reset by peer";
    case ENOBUFS: return L"No buffer space available";
    case EISCONN: return L"Transport endpoint is already connected";
    case ENOTCONN: return L"Transport endpoint is not connected";
    case ETIMEDOUT: return L"Connection timed out";
    case ECONNREFUSED: return L"Connection refused";
    case EHOSTUNREACH: return L"No route to host";
    case EALREADY: return L"Operation already in progress";
    case EINPROGRESS: return L"Operation now in progress";
    case ECANCELED: return L"Operation canceled";
    default: return L"";
    }
}

std::wstring hex_dump_text(const uint8_t* bytes, size_t count, size_t valid_count)
{
    std::wstring text;
    append_hex_dump(text, bytes, count, valid_count);
    return text;
}

std::wstring sbyte_array_text(const wchar_t* name, const SBYTE_ARRAY* array)
{
    name = label_or_unknown(name);
    std::wostringstream head;
    // A null record, or a null BytePtr, ends the text after its line with no dump.
    if (array == nullptr) {
        head << L"   " << name << L" is NULL\n";
        return head.str();
    }
    head << L"   " << name << L": " << array->NumOfBytes << L" bytes at " << cPointerText{array->BytePtr} << L'\n';
    if (array->BytePtr == nullptr) {
        head << L"   " << name << L"->BytePtr is NULL\n";
        return head.str();
    }
    // A zero count keeps only the header line, without the dump prefix.
    if (array->NumOfBytes == 0)
        return head.str();
    // At most 10000 bytes are dumped, all as valid; 10001 bytes dump 10000, with the note after
    // the header.
    const uint32_t shown = std::min(array->NumOfBytes, sbyte_array_display_limit);
    if (array->NumOfBytes > sbyte_array_display_limit)
        append_truncation_note(head, L"NumOfBytes", sbyte_array_display_limit);
    std::wstring text = head.str();
    append_hex_dump(text, array->BytePtr, shown, shown);
    return text;
}

std::wstring msg_text(const cMsgRef& msg, const wchar_t* label, uint32_t index, bool transmit)
{
    std::wstring text;
    append_msg_text(text, msg, label_or_unknown(label), index, transmit);
    return text;
}

std::wstring msgs_text(cMsgView msgs, const wchar_t* label, uint32_t count, bool transmit)
{
    label = label_or_unknown(label);
    // A null array gives this one line whatever `count` is; a zero count on a non-null array gives
    // an empty text.
    if (msgs.is_null())
        return std::wstring(L"   ") + label + L" is NULL\n";
    std::wstring text;
    // Reading through the view makes 32-bit and 64-bit host layouts print alike.
    for (uint32_t i = 0; i < count; ++i)
        append_msg_text(text, msgs[i], label, i, transmit);
    return text;
}

std::wstring windows_error_text(int32_t code)
{
    // The number prints in decimal before the table's text.
    return wfmt(L"   Last error %d %s", code, system_error_message(code));
}

std::wstring version_text(uint32_t version)
{
    // The top byte needs no mask, since a shift by 24 leaves eight bits: 0xFF000001 gives
    // 255.0.0.1.
    return wfmt(L"%d.%d.%d.%d", version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF);
}
