// The normal channel's records of its device table entries. The device command always comes first
// and the records change only after it succeeded; the channel lock is held for the map operation
// alone, because the reader thread adds entries and looks periodic messages up meanwhile.
#include <cassert>
#include <cstring>
#include <mutex>

#include "passthru/channels/channel_normal.h"
#include "passthru/channels/message_tables.h"
#include "passthru/channels/table_commands.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/handle_ids.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

// check_periodic_limit refuses a new periodic once this many are recorded.
constexpr uint32_t periodic_limit = 10;

} // namespace

// The device's table entry is added first. The record is made only once that succeeds, so a
// refused add leaves no record and leaves filter_id unchanged.
void cPassThruChannelNormal::start_msg_filter(const PASSTHRU_MSG& mask, uint32_t filter_type,
                                              const PASSTHRU_MSG& pattern, uint32_t& filter_id)
{
    assert(filter_type == PASS_FILTER || filter_type == BLOCK_FILTER);
    // In builds where assert does nothing, any other type returns here without a device command,
    // and filter_id is not written.
    if (filter_type != PASS_FILTER && filter_type != BLOCK_FILTER)
        return;
    const bool pass = filter_type == PASS_FILTER;
    // The mask's TxFlags are narrowed by filter_txflags_mask before they go to the device. The
    // device returns the hdev that later removes this entry.
    const uint32_t hdev = send_filter_add(*device, address, pass ? wire::table_pass_filters : wire::table_block_filters,
                                          mask.TxFlags & filter_txflags_mask(), filter_type, mask, pattern);
    // The lock is taken only after the device replied, so the reader thread is not held up by the
    // transaction.
    std::lock_guard<std::mutex> guard(channel_lock);
    auto& filters = pass ? pass_filters : block_filters;
    // The id comes from the map of this filter's type, so PASS and BLOCK ids are allocated
    // separately.
    const uint32_t id = allocate_id(filters);
    cMsgFilter& entry = filters[id];
    entry.filter_id = id;
    entry.hdev = hdev;
    entry.data_size = pattern.DataSize;
    copy_message(entry.pattern, pattern);
    copy_message(entry.mask, mask);
    filter_id = id;
}

// Looks for the id in the PASS map first and then in the BLOCK map. `table` records which map
// matched, so the remove goes to the right device table and the erase to the right map.
void cPassThruChannelNormal::stop_msg_filter(uint32_t filter_id)
{
    uint32_t hdev = 0;
    uint32_t table = wire::table_pass_filters;
    if (!hdev_of(channel_lock, pass_filters, filter_id, hdev)) {
        table = wire::table_block_filters;
        if (!hdev_of(channel_lock, block_filters, filter_id, hdev))
            throw j2534Error(device, ERR_INVALID_FILTER_ID) << wformat_of(L"Invalid FilterID: %d", filter_id);
    }
    // If the device refuses the remove, this throws before the erase, so the record stays.
    send_filter_remove(*device, address, table, hdev);
    std::lock_guard<std::mutex> guard(channel_lock);
    (table == wire::table_pass_filters ? pass_filters : block_filters).erase(filter_id);
}

// The two tables are cleared one after the other. Each map is emptied only after the device
// cleared its table.
void cPassThruChannelNormal::clear_msg_filters()
{
    send_filter_clear(*device, address, wire::table_pass_filters);
    {
        std::lock_guard<std::mutex> guard(channel_lock);
        pass_filters.clear();
    }
    // A refusal here leaves the PASS filters cleared.
    send_filter_clear(*device, address, wire::table_block_filters);
    std::lock_guard<std::mutex> guard(channel_lock);
    block_filters.clear();
}

// Bundles this channel's address, channel_lock and the four periodic and repeat maps, so that the
// shared table helpers work on this channel's records.
cMessageTables cPassThruChannelNormal::tables()
{
    return {.device = device,
            .address = address,
            .lock = channel_lock,
            .periodic_msgs = periodic_msgs,
            .periodic_by_hdev = periodic_by_hdev,
            .repeat_msgs = repeat_msgs,
            .repeat_by_hdev = repeat_by_hdev};
}

// The count is read under the lock but compared outside it. For example, with 10 recorded
// periodics the next start is refused with ERR_EXCEEDED_LIMIT.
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

// The device command and the id come from start_periodic on this channel's tables.
void cPassThruChannelNormal::start_periodic_msg(const PASSTHRU_MSG& message, uint32_t time_interval,
                                                uint32_t& msg_id)
{
    msg_id = start_periodic(tables(), message, time_interval);
}

// Called from the reader thread with the device's hdev. The helper takes channel_lock for the map
// update.
void cPassThruChannelNormal::valdra_add_to_periodic_list(const PASSTHRU_MSG& message, uint32_t hdev,
                                                         uint32_t msg_id)
{
    store_periodic(tables(), message, hdev, msg_id);
}

void cPassThruChannelNormal::stop_periodic_msg(uint32_t msg_id)
{
    stop_periodic(tables(), msg_id);
}

void cPassThruChannelNormal::clear_periodic_msgs()
{
    clear_periodic(tables());
}

bool cPassThruChannelNormal::find_periodic_by_entry(const uint8_t* indication, uint32_t length,
                                                    PASSTHRU_MSG& message)
{
    // Matches an indication to a recorded periodic message and fills `message` with it. Returns
    // false when none matches.
    return find_periodic(tables(), indication, length, message);
}

void cPassThruChannelNormal::start_repeat_msg(const REPEAT_MSG_SETUP& setup, uint32_t& id)
{
    id = start_repeat(tables(), setup);
}

void cPassThruChannelNormal::valdra_add_to_repeatmsg_list(const REPEAT_MSG_SETUP& setup, uint32_t hdev, uint32_t id)
{
    store_repeat(tables(), setup, hdev, id);
}

void cPassThruChannelNormal::stop_repeat_msg(uint32_t id)
{
    stop_repeat(tables(), id);
}

void cPassThruChannelNormal::query_repeat_msg(uint32_t id, bool& running)
{
    running = query_repeat(tables(), id);
}

void cPassThruChannelNormal::clear_repeat_msgs()
{
    clear_repeat(tables());
}

// Clears the device's transmit queue at this channel's address.
void cPassThruChannelNormal::clear_tx_buffer()
{
    send_clear_tx(*device, address);
}

// Clears the device's receive queue at this channel's address.
void cPassThruChannelNormal::clear_rx_buffer()
{
    send_clear_rx(*device, address);
}
