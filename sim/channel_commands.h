// The simulated firmware's commands at a device channel's address: the tables and the ioctls.
//   cTableAddEntry     24 bytes, the entry's hdev (1 to 0xFFFF) at 20; refusals in channel_tables.h.
//   cTableRemoveEntry  0; 513 for an hdev the table does not hold; 514 for another table.
//   cTableClear        0; 514 for another table.
//   cIoctl             by the sub-id at 12: 0 and 1 the K-line initialisations (kline_init.h); 2
//                      empties the channel's transmit queue, 3 its receive side (nothing is kept
//                      there: 0 at once); 5 (hdev at 20) answers 24 bytes, byte 20 = 1 while that
//                      repeat entry runs (its condition: channel_engine.h; 513 for another hdev); 9 answers the
//                      CAN statistics, 52 bytes (eight u32 from byte 20: frames sent, received,
//                      passed the filters, transmit failures, bus-off count, transmit and receive
//                      error counters, the queue's high water), 1 at a channel that is not CAN's;
//                      other sub-ids 1.
// All of them: 2 when no channel is open at the address.
#pragma once
#include "sim/command_context.h"

namespace vz::sim {

Outcome table_add_command(FirmwareState& s, const Request& r, Reply& reply);
Outcome table_remove_command(FirmwareState& s, const Request& r, Reply& reply);
Outcome table_clear_command(FirmwareState& s, const Request& r, Reply& reply);
Outcome ioctl_command(FirmwareState& s, const Request& r, Reply& reply);

} // namespace vz::sim
