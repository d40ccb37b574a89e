// The device commands behind a channel's filter, periodic and repeat tables and its queue clears.
// Each is one transaction to the device address given, so the ISO 15765 classes can send them for
// either of their halves; a refusal raises the firmware error.
#pragma once
#include <cstdint>

#include "passthru/common/valdra_address.h"
#include "velkqx32.h"

class cPassThruDevice;

// A filter entry of table 0, 1 or 2; `tx_flags` already masked with the channel's filter flags.
// Returns the device's handle of the entry.
uint32_t send_filter_add(cPassThruDevice& device, cValdraAddress at, uint32_t table, uint32_t tx_flags,
                         uint32_t filter_type, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern);
void send_filter_remove(cPassThruDevice& device, cValdraAddress at, uint32_t table, uint32_t hdev);
void send_filter_clear(cPassThruDevice& device, cValdraAddress at, uint32_t table);

// The additions leave the entry pending under their transaction id; the reader thread records it
// with the channel before the accepted reply reaches the waiting caller. An accepted reply without
// the entry's handle is an error, as for a filter.
void send_periodic_add(cPassThruDevice& device, cValdraAddress at, const PASSTHRU_MSG& message,
                       uint32_t time_interval, uint32_t msg_id);
void send_periodic_remove(cPassThruDevice& device, cValdraAddress at, uint32_t hdev);
void send_periodic_clear(cPassThruDevice& device, cValdraAddress at);

void send_repeat_add(cPassThruDevice& device, cValdraAddress at, const REPEAT_MSG_SETUP& setup, uint32_t id);
void send_repeat_remove(cPassThruDevice& device, cValdraAddress at, uint32_t hdev);
// True while the device still repeats the entry.
bool send_repeat_query(cPassThruDevice& device, cValdraAddress at, uint32_t hdev);
void send_repeat_clear(cPassThruDevice& device, cValdraAddress at);

void send_clear_tx(cPassThruDevice& device, cValdraAddress at);
// The reader thread empties the channel's receive queue before the accepted reply is handed over.
void send_clear_rx(cPassThruDevice& device, cValdraAddress at);
