// The host's numbers and records as the channels and the device take them: 32-bit values. In the
// 32-bit form they are the host's own; in the LP64 form each number is checked where it is read, and
// one that does not fit in 32 bits is refused with the error of an invalid value of its kind (its
// whole value in the text), never cut.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "passthru/api/host_forms.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/msg_view.h"
#include "velkqx32.h"

static_assert(sizeof(cNarrowForm::Msg) == sizeof(PASSTHRU_MSG) && offsetof(cNarrowForm::Msg, Data) == 24);
static_assert(sizeof(cNarrowForm::RepeatSetup) == sizeof(REPEAT_MSG_SETUP));
static_assert(sizeof(cWideForm::Msg) == 4176 && offsetof(cWideForm::Msg, Data) == 48);

template <class N>
inline constexpr bool is_narrow_form = sizeof(N) == 4;

// The layout of the form's message records, as the message paths read and write them in place.
template <class N>
inline constexpr HostMsgFields host_msg_fields = is_narrow_form<N> ? HostMsgFields::fields32 : HostMsgFields::fields64;
static_assert(sizeof(cWideForm::Msg) == msg_record64_size && offsetof(cWideForm::Msg, Data) == msg_fields64_size);

template <class N>
cMsgView host_msg_view(const typename tHostForm<N>::Msg* messages)
{
    return {messages, host_msg_fields<N>};
}

template <class N>
constexpr bool fits_32(N value)
{
    if constexpr (is_narrow_form<N>)
        return true;
    else
        return value <= 0xFFFFFFFFu;
}

// `format` is the refusal's text with one conversion, filled with the whole value.
template <class N>
uint32_t host_number(N value, uint32_t code, const wchar_t* format, cPassThruDevice* device = nullptr)
{
    if (!fits_32(value))
        throw j2534Error(device, code) << wformat_of(format, value);
    return static_cast<uint32_t>(value);
}

// A Timeout that does not fit in 32 bits (about 49 days) is unreasonable.
template <class N>
uint32_t host_timeout(N timeout)
{
    return host_number(timeout, ERR_FAILED, L"Value Timeout (%lu) is unreasonable");
}

// A value of a named kind (ProtocolId, IoctlId ...) in a log line or a text, as the kind prints it; a
// value above 32 bits lies beyond every range of the numbering: its number and "?vendor?".
template <class Kind, class N>
struct HostNamed {
    using prints_own_form = void;
    N value;
};
template <class Kind, class N>
std::wostream& operator<<(std::wostream& out, const HostNamed<Kind, N>& named)
{
    if (fits_32(named.value))
        return out << Kind{named.value};
    return out << named.value << L":?vendor?";
}
template <class Kind, class N>
HostNamed<Kind, N> host_named(N value)
{
    return {value};
}

// A number the export writes through the host's pointer. The 32-bit form writes the host's own; the
// LP64 form writes a 32-bit copy that goes to the host when the export ends, unless the export left
// the host's value alone.
template <class N>
class cHostNumberOut {
public:
    explicit cHostNumberOut(N* host) : host_(host), before_(host != nullptr ? static_cast<uint32_t>(*host) : 0)
    {
        value_ = before_;
        fitted_ = host != nullptr && fits_32(*host);
    }
    ~cHostNumberOut()
    {
        if (host_ != nullptr && (fitted_ || value_ != before_))
            *host_ = value_;
    }
    cHostNumberOut(const cHostNumberOut&) = delete;
    cHostNumberOut& operator=(const cHostNumberOut&) = delete;

    uint32_t* get() { return host_ != nullptr ? &value_ : nullptr; }

private:
    N* host_;
    uint32_t before_;
    uint32_t value_ = 0;
    bool fitted_ = false;
};

template <>
class cHostNumberOut<uint32_t> {
public:
    explicit cHostNumberOut(uint32_t* host) : host_(host) {}
    uint32_t* get() const { return host_; }

private:
    uint32_t* host_;
};

// The fields of a host's message, each in 32 bits, or the refusal of the first that does not fit:
// ERR_INVALID_MSG "Value <name>-><field> (<value>) is unreasonable".
template <class N>
void narrow_msg_fields(PASSTHRU_MSG& to, const typename tHostForm<N>::Msg& from, const wchar_t* name)
{
    const struct {
        const wchar_t* field;
        N value;
        uint32_t* into;
    } fields[] = {
        {L"ProtocolID", from.ProtocolID, &to.ProtocolID}, {L"RxStatus", from.RxStatus, &to.RxStatus},
        {L"TxFlags", from.TxFlags, &to.TxFlags},          {L"Timestamp", from.Timestamp, &to.Timestamp},
        {L"DataSize", from.DataSize, &to.DataSize},       {L"ExtraDataIndex", from.ExtraDataIndex, &to.ExtraDataIndex}};
    for (const auto& f : fields) {
        if (!fits_32(f.value))
            throw j2534Error(nullptr, ERR_INVALID_MSG)
                << wformat_of(L"Value %s->%s (%lu) is unreasonable", name, f.field, f.value);
        *f.into = static_cast<uint32_t>(f.value);
    }
}

// A host's message as the channels take it: the host's own record in the 32-bit form, a checked copy
// in the LP64 form (the calls that take one message; the message paths read the host's array in place).
template <class N>
class cChannelMsg {
public:
    cChannelMsg(const typename tHostForm<N>::Msg* host, const wchar_t* name)
    {
        if constexpr (is_narrow_form<N>)
            message_ = reinterpret_cast<const PASSTHRU_MSG*>(host);
        else if (host != nullptr) {
            narrow_msg_fields<N>(copy_, *host, name);
            std::memcpy(copy_.Data, host->Data, std::min<uint32_t>(copy_.DataSize, PASSTHRU_MSG_DATA_SIZE));
            message_ = &copy_;
        }
    }
    cChannelMsg(const cChannelMsg&) = delete;
    cChannelMsg& operator=(const cChannelMsg&) = delete;

    const PASSTHRU_MSG* get() const { return message_; }
    const PASSTHRU_MSG& operator*() const { return *message_; }

private:
    const PASSTHRU_MSG* message_ = nullptr;
    PASSTHRU_MSG copy_;
};

// A 32-bit message written out into the host's record.
template <class N>
void widen_msg(typename tHostForm<N>::Msg& to, const PASSTHRU_MSG& from)
{
    to.ProtocolID = from.ProtocolID;
    to.RxStatus = from.RxStatus;
    to.TxFlags = from.TxFlags;
    to.Timestamp = from.Timestamp;
    to.DataSize = from.DataSize;
    to.ExtraDataIndex = from.ExtraDataIndex;
    std::memcpy(to.Data, from.Data, std::min<uint32_t>(from.DataSize, PASSTHRU_MSG_DATA_SIZE));
}
