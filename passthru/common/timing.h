// Every wait of the library comes from this one record, so tests can shorten them.
#pragma once
#include <cstdint>

struct cTimingRecord {
    uint32_t transaction_ms = 10000;   // one deadline for a whole device transaction
    uint32_t echo_probe_ms = 250;      // the link probe at inspection
    uint32_t bt_settle_ms = 800;       // after a Bluetooth link is closed
    uint32_t write_grace_ms = 2000;    // added to a caller's transmit timeout
    uint32_t rearrival_ms = 60000;     // a device coming back after a reset
    uint32_t device_answer_ms = 5000;  // a device node taking a connection, and answering an open or a control code
    uint32_t reply_spin_us = 50;       // a reply waiter looks before it sleeps: a reply is due within microseconds
    uint32_t retire_poll_ms = 100;     // a queue going away looks again for its waiters; the last to leave also wakes it
};

// The library's timing record; tests that link the core may change it before use.
cTimingRecord& timing();
