// The transmit engine of every channel: checks the messages with the protocol's rules, records each
// one it sends in the channel's loopback queue, writes them in batches and reads the device's answers
// and transmit reports until the write is complete, refused or out of time.
#pragma once
#include <cstdint>

#include "passthru/common/msg_view.h"
#include "velkqx32.h"

class cPassThruChannel;

// One record of a channel's loopback queue: what matches a transmitted message with its transmit
// report. In the queue it is DataSize + 28 bytes long: the two ids, the message's 24-byte header and
// its data.
struct cLoopbackRecord {
    uint16_t tid = 0;    // the write's transaction id
    uint16_t index = 0;  // the message's position counted from the end of the write, the last one 1
    PASSTHRU_MSG message;
};

inline constexpr uint32_t loopback_record_head = 4;
inline constexpr uint32_t loopback_record_max = sizeof(cLoopbackRecord);

// Writes `count` messages (1 to 10,000, each DataSize at most 4,128: the caller checks both), read
// where the host keeps them. With
// `timeout` 0 it returns once the device queued them, otherwise once it reported them transmitted.
// `num_msgs` receives the number sent (or queued). Raises ERR_TIMEOUT "Only sent %d of %d messages",
// ERR_BUFFER_FULL "Only queued %d of %d messages", the first failed check's error, the firmware error
// of a refusing answer, or the disconnect error.
void valdra_outbound(uint32_t count, cPassThruChannel& channel, cMsgView messages, uint32_t* num_msgs,
                     uint32_t timeout);
