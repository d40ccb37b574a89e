// The two binary forms a host calls the exports in: the interface's numbers as 32-bit fields and
// arguments (libvelkqx32.so), or as `unsigned long` of 8 bytes, the form of LP64 hosts
// (libvelkqx32_lp64.so). The records lie here as in the host's memory. The exports' bodies are
// templates over the number type; the channels and the device take 32-bit values only.
#pragma once
#include <cstdint>
#include <type_traits>

inline constexpr uint32_t host_msg_data_size = 4128;

template <class Number>
struct tHostForm {
    static_assert(std::is_unsigned_v<Number> && (sizeof(Number) == 4 || sizeof(Number) == 8));
    using number = Number;
    // The exports' result: a 32-bit status, returned as `long` to LP64 hosts.
    using status = std::conditional_t<sizeof(Number) == 4, int32_t, long>;

    struct Msg {
        Number ProtocolID;
        Number RxStatus;
        Number TxFlags;
        Number Timestamp;
        Number DataSize;
        Number ExtraDataIndex;
        unsigned char Data[host_msg_data_size];
    };
    struct Config {
        Number Parameter;
        Number Value;
    };
    struct ConfigList {
        Number NumOfParams;
        Config* ConfigPtr;
    };
    struct ByteArray {
        Number NumOfBytes;
        unsigned char* BytePtr;
    };
    struct Param {
        Number Parameter;
        Number Value;
        Number Supported;
    };
    struct ParamList {
        Number NumOfParams;
        Param* ParamPtr;
    };
    struct RepeatSetup {
        Number TimeInterval;
        Number Condition;
        Msg RepeatMsgData[3];
    };
    using UpdateCallback = status (*)(void* user_data, const char* status_text, Number bytes_done, Number bytes_total);
};

using cNarrowForm = tHostForm<uint32_t>;
using cWideForm = tHostForm<unsigned long>;
