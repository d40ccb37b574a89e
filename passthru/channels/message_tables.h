// The records of one device address's periodic and repeat table entries. A normal channel keeps one
// set for its address and the ISO 15765 half another for its own; both run these operations. The
// device command always comes first and the records change only after it succeeded; the channel
// lock is held for the map operation alone, because the reader thread adds entries and looks
// periodic messages up meanwhile.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>

#include "passthru/common/valdra_address.h"
#include "velkqx32.h"

class cPassThruDevice;

struct cPeriodicMsg {
    uint32_t msg_id = 0;
    uint32_t hdev = 0;
    PASSTHRU_MSG message{};
};

struct cRepeatMsg {
    uint32_t id = 0;
    uint32_t hdev = 0;
    REPEAT_MSG_SETUP setup{};
};

// One address's records and the channel lock that guards them.
struct cMessageTables {
    cPassThruDevice* device;
    cValdraAddress address;
    std::mutex& lock;
    std::map<uint32_t, cPeriodicMsg>& periodic_msgs;
    std::map<uint32_t, uint32_t>& periodic_by_hdev;
    std::map<uint32_t, cRepeatMsg>& repeat_msgs;
    std::map<uint32_t, uint32_t>& repeat_by_hdev;
};

uint32_t start_periodic(const cMessageTables& tables, const PASSTHRU_MSG& message, uint32_t time_interval);
void store_periodic(const cMessageTables& tables, const PASSTHRU_MSG& message, uint32_t hdev, uint32_t msg_id);
void stop_periodic(const cMessageTables& tables, uint32_t msg_id);
void clear_periodic(const cMessageTables& tables);
// The periodic message a 266 indication names (its handle in the minor transaction id), copied out.
bool find_periodic(const cMessageTables& tables, const uint8_t* indication, uint32_t length, PASSTHRU_MSG& message);
size_t periodic_count(const cMessageTables& tables);

uint32_t start_repeat(const cMessageTables& tables, const REPEAT_MSG_SETUP& setup);
void store_repeat(const cMessageTables& tables, const REPEAT_MSG_SETUP& setup, uint32_t hdev, uint32_t id);
void stop_repeat(const cMessageTables& tables, uint32_t id);
bool query_repeat(const cMessageTables& tables, uint32_t id);
void clear_repeat(const cMessageTables& tables);

// The message's header and its DataSize data bytes, not the unused rest of its buffer.
void copy_message(PASSTHRU_MSG& to, const PASSTHRU_MSG& from);

[[noreturn]] void invalid_msg_id(cPassThruDevice* device, uint32_t id);

// The entry's device handle, looked up under the lock; false when the id is not a key.
template <class Map>
bool hdev_of(std::mutex& lock, const Map& map, uint32_t id, uint32_t& hdev)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto it = map.find(id);
    if (it == map.end())
        return false;
    hdev = it->second.hdev;
    return true;
}
