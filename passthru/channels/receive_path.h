// What the common code of a channel does with received messages and event reports, on the device's
// reader thread: received data become J2534 messages in the receive queue, transmit reports meet
// their loopback records and become echoes and confirmations, loss reports set the overflow flag.
#pragma once
#include <cstdint>

#include "passthru/protocol/inbound_data.h"
#include "velkqx32.h"

class cPassThruChannel;
struct cLoopbackRecord;

// Layout of an inbound data body (the frame from byte 12 on).
using wire::inbound_off_count;
using wire::inbound_off_data;
using wire::inbound_off_length;
using wire::inbound_off_status;
using wire::inbound_off_time;

// Queues one received message with the channel's RxStatus mask. A body shorter than its declared
// data is dropped and logged; data beyond 4,128 bytes are cut (ExtraDataIndex keeps the length).
void queue_inbound_msg(cPassThruChannel& channel, const uint8_t* body, uint32_t length, uint32_t protocol_id);
// The same with the status the protocol class decided on instead of the body's.
void queue_inbound_msg(cPassThruChannel& channel, const uint8_t* body, uint32_t length, uint32_t protocol_id,
                       uint32_t status);
// The same for an echo the library builds itself: the body's first word holds the message's TxFlags.
void queue_tx_echo(cPassThruChannel& channel, const uint8_t* body, uint32_t length, uint32_t protocol_id);

// The reports every channel class handles alike: transmit done and periodic done meet their loopback
// records or periodic entries, message loss sets the overflow flag; every other code is ignored.
void handle_common_indication(cPassThruChannel& channel, const uint8_t* indication, uint32_t length);

// For classes that handle transmit-done reports themselves. Takes loopback records, oldest first,
// until the one of (tid, index); records passed over are dropped. False when none matched.
bool take_loopback_record(cPassThruChannel& channel, uint16_t tid, uint16_t index, cLoopbackRecord& record);
// The ISO 15765 transmit confirmation of a sent message: its CAN identifier (and address byte).
void push_tx_confirmation(cPassThruChannel& channel, const PASSTHRU_MSG& message, uint32_t time_stamp);
// The loopback echo of a sent message; `message` is changed into the echo on the way.
void push_tx_echo(cPassThruChannel& channel, PASSTHRU_MSG& message, uint32_t time_stamp);
