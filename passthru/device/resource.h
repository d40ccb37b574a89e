// The hardware functions of a device's boards. A device's resource set comes from the capability
// table by board type each time its board table is loaded.
#pragma once
#include <cstdint>
#include <set>
#include <span>
#include <tuple>

#include "passthru/common/valdra_address.h"

struct cResource {
    uint8_t board_bit = 0;
    uint8_t resource_id = 0;
    uint8_t group = 0;   // resources of one board and group share one piece of hardware
    uint32_t bus_class = 0;
    uint32_t transceiver_kind = 0;
    uint32_t protocol_variant = 0;
    uint32_t pin_a = 0;
    uint32_t pin_b = 0;

    cValdraAddress address() const { return {board_bit, resource_id}; }

    // The wire address as one number first (so the resource id decides before the board), then the rest.
    friend bool operator<(const cResource& l, const cResource& r)
    {
        return std::make_tuple(l.address().wire(), l.group, l.bus_class, l.transceiver_kind, l.protocol_variant,
                               l.pin_a, l.pin_b) <
               std::make_tuple(r.address().wire(), r.group, r.bus_class, r.transceiver_kind, r.protocol_variant,
                               r.pin_a, r.pin_b);
    }
    friend bool operator==(const cResource&, const cResource&) = default;
};

using cResourceSet = std::set<cResource>;

// One row of the capability table: what a board of `board_type` offers.
struct cResourceRow {
    uint8_t board_type;
    uint8_t resource_id;
    uint8_t group;
    uint32_t bus_class;
    uint32_t transceiver_kind;
    uint32_t protocol_variant;
    uint32_t pin_a;
    uint32_t pin_b;
};

// The capability table, every row of every board type.
std::span<const cResourceRow> resource_table();

// Adds one resource of the board at `board_bit` for every table row of `board_type` (none for type 0).
void add_board_resources(cResourceSet& set, uint8_t board_bit, uint8_t board_type);
