// Every fact of a ProtocolID this library connects, one row each: the channel class that runs it, the
// hardware it needs, and what the capability queries, the resource checks and the ioctls ask of it.
// A ProtocolID without a row has no hardware and no class.
#pragma once
#include <cstdint>
#include <span>

// The protocol classes; each is built, and checks its data rate, as the api's class table says.
enum class ChannelClass { j1850vpw, iso9141, iso14230, can, iso15765, uart_echo_byte };

// The kind of resource a ProtocolID needs and, for a fixed-pin ProtocolID, its pins.
struct cResourceNeed {
    uint32_t pin_a = 0;
    uint32_t pin_b = 0;
    uint32_t bus_class = 0;
    uint32_t transceiver_kind = 0;
    uint32_t protocol_variant = 0;
};

// What GET_PROTOCOL_INFO tells of the ProtocolID besides its data rates.
struct cProtocolInfoFacts {
    bool periodic_messages = true; // MAX_PERIODIC_MSGS and MAX_REPEAT_MESSAGING
    bool l_line = false;           // L_LINE_SUPPORTED
    bool can_ids = false;          // CAN_11_29_IDS_SUPPORTED
    // The ISO 15765 transport: flow control filters in place of pass and block filters, mixed format,
    // the WFT limit, and one byte less in a periodic message.
    bool iso15765_transport = false;
};

struct cProtocolRow {
    uint32_t protocol_id = 0;
    ChannelClass channel_class{};
    bool pin_selectable = false;
    // The K-line: ISO9141_K_LINE_ONLY leaves pin B out, pin 15 may be shorted to ground beside it,
    // repeat messages and fast init run, and its parity, data bit and five-baud options are named.
    bool k_line = false;
    cProtocolInfoFacts info{};
    cResourceNeed resource{};
};

std::span<const cProtocolRow> protocol_table();

// The ProtocolID's row, null when it has none.
const cProtocolRow* protocol_row(uint32_t protocol_id);

// True when the ProtocolID has a row that marks it as a K-line protocol.
bool is_k_line_protocol(uint32_t protocol_id);
// True when the ProtocolID has a row that runs the ISO 15765 transport.
bool is_iso15765_protocol(uint32_t protocol_id);
