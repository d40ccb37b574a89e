// The normal channel's records of its device table entries. The device command always comes first
// and the records change only after it succeeded; the channel lock is held for the map operation
// alone, because the reader thread adds entries and looks periodic messages up meanwhile.
#include <cassert>
#include <cstring>
#include <mutex>

#include "passthru/channels/channel_normal.h"
#include "passthru/channels/table_commands.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/handle_ids.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

constexpr uint32_t periodic_limit = 10;

[[noreturn]] void invalid_msg_id(cPassThruDevice* device, uint32_t id)
{
    throw j2534Error(device, ERR_INVALID_MSG_ID) << wformat_of(L"Invalid MsgID: %d", id);
}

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

// The message's header and its DataSize data bytes, not the unused rest of its buffer.
void copy_message(PASSTHRU_MSG& to, const PASSTHRU_MSG& from)
{
    const uint32_t size = std::min<uint32_t>(from.DataSize, PASSTHRU_MSG_DATA_SIZE);
    std::memcpy(&to, &from, offsetof(PASSTHRU_MSG, Data) + size);
}

} // namespace

void cPassThruChannelNormal::start_msg_filter(const PASSTHRU_MSG& mask, uint32_t filter_type,
                                              const PASSTHRU_MSG& pattern, uint32_t& filter_id)
{
    assert(filter_type == PASS_FILTER || filter_type == BLOCK_FILTER);
    if (filter_type != PASS_FILTER && filter_type != BLOCK_FILTER)
        return;
    const bool pass = filter_type == PASS_FILTER;
    const uint32_t hdev = send_filter_add(*device, address, pass ? table_pass_filters : table_block_filters,
                                          mask.TxFlags & filter_txflags_mask(), filter_type, mask, pattern);
    std::lock_guard<std::mutex> guard(channel_lock);
    auto& filters = pass ? pass_filters : block_filters;
    const uint32_t id = allocate_id(filters);
    cMsgFilter& entry = filters[id];
    entry.filter_id = id;
    entry.hdev = hdev;
    entry.data_size = pattern.DataSize;
    copy_message(entry.pattern, pattern);
    copy_message(entry.mask, mask);
    filter_id = id;
}

void cPassThruChannelNormal::stop_msg_filter(uint32_t filter_id)
{
    uint32_t hdev = 0;
    uint32_t table = table_pass_filters;
    if (!hdev_of(channel_lock, pass_filters, filter_id, hdev)) {
        table = table_block_filters;
        if (!hdev_of(channel_lock, block_filters, filter_id, hdev))
            throw j2534Error(device, ERR_INVALID_FILTER_ID) << wformat_of(L"Invalid FilterID: %d", filter_id);
    }
    send_filter_remove(*device, address, table, hdev);
    std::lock_guard<std::mutex> guard(channel_lock);
    (table == table_pass_filters ? pass_filters : block_filters).erase(filter_id);
}

void cPassThruChannelNormal::clear_msg_filters()
{
    send_filter_clear(*device, address, table_pass_filters);
    {
        std::lock_guard<std::mutex> guard(channel_lock);
        pass_filters.clear();
    }
    // A refusal here leaves the PASS filters cleared.
    send_filter_clear(*device, address, table_block_filters);
    std::lock_guard<std::mutex> guard(channel_lock);
    block_filters.clear();
}

void cPassThruChannelNormal::check_periodic_limit()
{
    size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(channel_lock);
        count = periodic_msgs.size();
    }
    if (count >= periodic_limit)
        throw j2534Error(device, ERR_EXCEEDED_LIMIT) << L"Only 10 periodics are permitted total";
}

void cPassThruChannelNormal::start_periodic_msg(const PASSTHRU_MSG& message, uint32_t time_interval,
                                                uint32_t& msg_id)
{
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> guard(channel_lock);
        id = allocate_id(periodic_msgs);
    }
    send_periodic_add(*device, address, message, time_interval, id);
    msg_id = id;
}

void cPassThruChannelNormal::valdra_add_to_periodic_list(const PASSTHRU_MSG& message, uint32_t hdev,
                                                         uint32_t msg_id)
{
    std::lock_guard<std::mutex> guard(channel_lock);
    const auto [it, inserted] = periodic_msgs.try_emplace(msg_id);
    if (inserted) {
        it->second.msg_id = msg_id;
        it->second.hdev = hdev;
        copy_message(it->second.message, message);
    }
    periodic_by_hdev.emplace(hdev, msg_id);
}

void cPassThruChannelNormal::stop_periodic_msg(uint32_t msg_id)
{
    uint32_t hdev = 0;
    if (!hdev_of(channel_lock, periodic_msgs, msg_id, hdev))
        invalid_msg_id(device, msg_id);
    send_periodic_remove(*device, address, hdev);
    std::lock_guard<std::mutex> guard(channel_lock);
    periodic_by_hdev.erase(hdev);
    periodic_msgs.erase(msg_id);
}

void cPassThruChannelNormal::clear_periodic_msgs()
{
    send_periodic_clear(*device, address);
    std::lock_guard<std::mutex> guard(channel_lock);
    periodic_msgs.clear();
    periodic_by_hdev.clear();
}

bool cPassThruChannelNormal::find_periodic_by_entry(const uint8_t* indication, uint32_t length,
                                                    PASSTHRU_MSG& message)
{
    if (indication == nullptr || length < wire::header_size)
        return false;
    const uint32_t hdev = wire::get_u16(indication + wire::off_min_tid);
    std::lock_guard<std::mutex> guard(channel_lock);
    const auto by_hdev = periodic_by_hdev.find(hdev);
    if (by_hdev == periodic_by_hdev.end())
        return false;
    const auto entry = periodic_msgs.find(by_hdev->second);
    if (entry == periodic_msgs.end())
        return false;
    copy_message(message, entry->second.message);
    return true;
}

void cPassThruChannelNormal::start_repeat_msg(const REPEAT_MSG_SETUP& setup, uint32_t& id)
{
    uint32_t new_id = 0;
    {
        std::lock_guard<std::mutex> guard(channel_lock);
        new_id = allocate_id(repeat_msgs);
    }
    send_repeat_add(*device, address, setup, new_id);
    id = new_id;
}

void cPassThruChannelNormal::valdra_add_to_repeatmsg_list(const REPEAT_MSG_SETUP& setup, uint32_t hdev, uint32_t id)
{
    std::lock_guard<std::mutex> guard(channel_lock);
    const auto [it, inserted] = repeat_msgs.try_emplace(id);
    if (inserted) {
        it->second.id = id;
        it->second.hdev = hdev;
        it->second.setup.TimeInterval = setup.TimeInterval;
        it->second.setup.Condition = setup.Condition;
        for (int i = 0; i < 3; ++i)
            copy_message(it->second.setup.RepeatMsgData[i], setup.RepeatMsgData[i]);
    }
    repeat_by_hdev.emplace(hdev, id);
}

void cPassThruChannelNormal::stop_repeat_msg(uint32_t id)
{
    uint32_t hdev = 0;
    if (!hdev_of(channel_lock, repeat_msgs, id, hdev))
        invalid_msg_id(device, id);
    send_repeat_remove(*device, address, hdev);
    std::lock_guard<std::mutex> guard(channel_lock);
    repeat_by_hdev.erase(hdev);
    repeat_msgs.erase(id);
}

void cPassThruChannelNormal::query_repeat_msg(uint32_t id, bool& running)
{
    uint32_t hdev = 0;
    if (!hdev_of(channel_lock, repeat_msgs, id, hdev))
        invalid_msg_id(device, id);
    running = send_repeat_query(*device, address, hdev);
}

void cPassThruChannelNormal::clear_repeat_msgs()
{
    send_repeat_clear(*device, address);
    std::lock_guard<std::mutex> guard(channel_lock);
    repeat_msgs.clear();
    repeat_by_hdev.clear();
}

void cPassThruChannelNormal::clear_tx_buffer()
{
    send_clear_tx(*device, address);
}

void cPassThruChannelNormal::clear_rx_buffer()
{
    send_clear_rx(*device, address);
}
