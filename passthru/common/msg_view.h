// A host's array of messages as the layers below the exports read it, in either binary form of the
// host's records, without copying a record: message i's six fields in 32 bits and a pointer to its
// data bytes where the host keeps them. The form is chosen once, where the view is made.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "velkqx32.h"

// How the host lays out its message array: six 32-bit fields before the data bytes, or six 8-byte
// fields (LP64 hosts).
enum class HostMsgFields : uint8_t { fields32, fields64 };

inline constexpr size_t msg_fields32_size = 6 * sizeof(uint32_t);
inline constexpr size_t msg_fields64_size = 6 * sizeof(uint64_t);
inline constexpr size_t msg_record32_size = msg_fields32_size + PASSTHRU_MSG_DATA_SIZE;
inline constexpr size_t msg_record64_size = msg_fields64_size + PASSTHRU_MSG_DATA_SIZE;
static_assert(sizeof(PASSTHRU_MSG) == msg_record32_size && offsetof(PASSTHRU_MSG, Data) == msg_fields32_size);

// One message: its fields (named as the record names them) and its data bytes, not copied. Any
// PASSTHRU_MSG reads as one, so a check written for a message takes the library's own records too.
struct cMsgRef {
    uint32_t ProtocolID = 0;
    uint32_t RxStatus = 0;
    uint32_t TxFlags = 0;
    uint32_t Timestamp = 0;
    uint32_t DataSize = 0;
    uint32_t ExtraDataIndex = 0;
    const uint8_t* Data = nullptr;

    cMsgRef() = default;
    cMsgRef(const PASSTHRU_MSG& message)
        : ProtocolID(message.ProtocolID), RxStatus(message.RxStatus), TxFlags(message.TxFlags),
          Timestamp(message.Timestamp), DataSize(message.DataSize), ExtraDataIndex(message.ExtraDataIndex),
          Data(message.Data)
    {
    }

    // The six fields as the 32-bit record lays them out.
    void write_fields(uint8_t* to) const
    {
        const uint32_t fields[6] = {ProtocolID, RxStatus, TxFlags, Timestamp, DataSize, ExtraDataIndex};
        std::memcpy(to, fields, sizeof fields);
    }
};

class cMsgView {
public:
    cMsgView() = default;
    // The library's own array, and the 32-bit host's: taken wherever a message array is.
    cMsgView(const PASSTHRU_MSG* messages) : first_(reinterpret_cast<const uint8_t*>(messages)) {}
    // A host's array in the layout `fields`. Its 8-byte fields must have been checked to fit in 32 bits:
    // the view keeps their low halves.
    cMsgView(const void* messages, HostMsgFields fields)
        : first_(static_cast<const uint8_t*>(messages)), wide_(fields == HostMsgFields::fields64),
          stride_(wide_ ? msg_record64_size : msg_record32_size)
    {
    }

    bool is_null() const { return first_ == nullptr; }

    cMsgRef operator[](uint32_t index) const
    {
        const uint8_t* record = first_ + index * stride_;
        return wide_ ? read<uint64_t>(record) : read<uint32_t>(record);
    }

    // The messages from `index` on.
    cMsgView from(uint32_t index) const
    {
        cMsgView rest = *this;
        rest.first_ += index * stride_;
        return rest;
    }

private:
    template <class Field>
    static cMsgRef read(const uint8_t* record)
    {
        Field fields[6];
        std::memcpy(fields, record, sizeof fields);
        cMsgRef message;
        message.ProtocolID = static_cast<uint32_t>(fields[0]);
        message.RxStatus = static_cast<uint32_t>(fields[1]);
        message.TxFlags = static_cast<uint32_t>(fields[2]);
        message.Timestamp = static_cast<uint32_t>(fields[3]);
        message.DataSize = static_cast<uint32_t>(fields[4]);
        message.ExtraDataIndex = static_cast<uint32_t>(fields[5]);
        message.Data = record + sizeof fields;
        return message;
    }

    const uint8_t* first_ = nullptr;
    bool wide_ = false;
    size_t stride_ = msg_record32_size;
};
