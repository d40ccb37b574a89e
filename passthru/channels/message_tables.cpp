/*
 * Keeps one device address's periodic and repeat records, each kind in two maps: the entry keyed
 * by its driver id, and an index from the device handle (hdev) back to that id. The start
 * functions choose an id under the lock and send the add command; the store functions record the
 * entry with its handle; find_periodic goes from an indication's handle through the index to the
 * message. Stop, query and clear send their command first and touch the records only if it
 * returns.
 */
#include "passthru/channels/message_tables.h"

#include <algorithm>
#include <cstring>

#include "passthru/channels/table_commands.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/handle_ids.h"
#include "passthru/protocol/wire_protocol.h"

void copy_message(PASSTHRU_MSG& to, const PASSTHRU_MSG& from)
{
    // The fields before Data are copied whole, and only `size` data bytes after them; a DataSize
    // above the buffer's capacity is cut to PASSTHRU_MSG_DATA_SIZE, so the copy stays inside both
    // messages.
    const uint32_t size = std::min<uint32_t>(from.DataSize, PASSTHRU_MSG_DATA_SIZE);
    std::memcpy(&to, &from, offsetof(PASSTHRU_MSG, Data) + size);
}

void invalid_msg_id(cPassThruDevice* device, uint32_t id)
{
    throw j2534Error(device, ERR_INVALID_MSG_ID) << wformat_of(L"Invalid MsgID: %d", id);
}

uint32_t start_periodic(const cMessageTables& t, const PASSTHRU_MSG& message, uint32_t time_interval)
{
    uint32_t id = 0;
    {
        // Only the choice of id happens under the lock; the add command below is sent without it.
        std::lock_guard<std::mutex> guard(t.lock);
        id = allocate_id(t.periodic_msgs);
    }
    send_periodic_add(*t.device, t.address, message, time_interval, id);
    return id;
}

void store_periodic(const cMessageTables& t, const PASSTHRU_MSG& message, uint32_t hdev, uint32_t msg_id)
{
    std::lock_guard<std::mutex> guard(t.lock);
    // A second store under the same msg_id keeps the first entry's handle and message unchanged.
    const auto [it, inserted] = t.periodic_msgs.try_emplace(msg_id);
    if (inserted) {
        it->second.msg_id = msg_id;
        it->second.hdev = hdev;
        copy_message(it->second.message, message);
    }
    // emplace leaves an existing mapping for this handle as it is.
    t.periodic_by_hdev.emplace(hdev, msg_id);
}

void stop_periodic(const cMessageTables& t, uint32_t msg_id)
{
    uint32_t hdev = 0;
    // An unknown id throws ERR_INVALID_MSG_ID before any command is sent.
    if (!hdev_of(t.lock, t.periodic_msgs, msg_id, hdev))
        invalid_msg_id(t.device, msg_id);
    send_periodic_remove(*t.device, t.address, hdev);
    // Reached only when the remove command returned, so a failing command leaves both records in
    // place.
    std::lock_guard<std::mutex> guard(t.lock);
    t.periodic_by_hdev.erase(hdev);
    t.periodic_msgs.erase(msg_id);
}

void clear_periodic(const cMessageTables& t)
{
    send_periodic_clear(*t.device, t.address);
    std::lock_guard<std::mutex> guard(t.lock);
    t.periodic_msgs.clear();
    t.periodic_by_hdev.clear();
}

bool find_periodic(const cMessageTables& t, const uint8_t* indication, uint32_t length, PASSTHRU_MSG& message)
{
    if (indication == nullptr || length < wire::header_size)
        return false;
    // The handle is the 16-bit value at the minor transaction id; it is looked up in the index,
    // not in the entries.
    const uint32_t hdev = wire::get_u16(indication + wire::off_min_tid);
    std::lock_guard<std::mutex> guard(t.lock);
    const auto by_hdev = t.periodic_by_hdev.find(hdev);
    if (by_hdev == t.periodic_by_hdev.end())
        return false;
    const auto entry = t.periodic_msgs.find(by_hdev->second);
    // The index may name an id whose entry is gone; that counts as no match.
    if (entry == t.periodic_msgs.end())
        return false;
    copy_message(message, entry->second.message);
    return true;
}

size_t periodic_count(const cMessageTables& t)
{
    std::lock_guard<std::mutex> guard(t.lock);
    return t.periodic_msgs.size();
}

uint32_t start_repeat(const cMessageTables& t, const REPEAT_MSG_SETUP& setup)
{
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        id = allocate_id(t.repeat_msgs);
    }
    send_repeat_add(*t.device, t.address, setup, id);
    return id;
}

void store_repeat(const cMessageTables& t, const REPEAT_MSG_SETUP& setup, uint32_t hdev, uint32_t id)
{
    std::lock_guard<std::mutex> guard(t.lock);
    const auto [it, inserted] = t.repeat_msgs.try_emplace(id);
    if (inserted) {
        it->second.id = id;
        it->second.hdev = hdev;
        it->second.setup.TimeInterval = setup.TimeInterval;
        it->second.setup.Condition = setup.Condition;
        // All three RepeatMsgData messages are copied, each bounded by copy_message.
        for (int i = 0; i < 3; ++i)
            copy_message(it->second.setup.RepeatMsgData[i], setup.RepeatMsgData[i]);
    }
    t.repeat_by_hdev.emplace(hdev, id);
}

void stop_repeat(const cMessageTables& t, uint32_t id)
{
    uint32_t hdev = 0;
    if (!hdev_of(t.lock, t.repeat_msgs, id, hdev))
        invalid_msg_id(t.device, id);
    send_repeat_remove(*t.device, t.address, hdev);
    std::lock_guard<std::mutex> guard(t.lock);
    t.repeat_by_hdev.erase(hdev);
    t.repeat_msgs.erase(id);
}

bool query_repeat(const cMessageTables& t, uint32_t id)
{
    uint32_t hdev = 0;
    if (!hdev_of(t.lock, t.repeat_msgs, id, hdev))
        invalid_msg_id(t.device, id);
    // The result is the device's answer to the query; only the handle lookup is local.
    return send_repeat_query(*t.device, t.address, hdev);
}

void clear_repeat(const cMessageTables& t)
{
    send_repeat_clear(*t.device, t.address);
    std::lock_guard<std::mutex> guard(t.lock);
    t.repeat_msgs.clear();
    t.repeat_by_hdev.clear();
}
