#include "passthru/channels/transmit_engine.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <limits>

#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/record_texts.h"
#include "passthru/common/timing.h"
#include "passthru/device/answer_wait.h"
#include "passthru/device/channel_base.h"
#include "passthru/device/device.h"
#include "passthru/device/dispatcher.h"
#include "passthru/device/transaction.h"

namespace {

using namespace wire;

// now + `ms`, computed wide enough that a Timeout near its maximum cannot wrap into the past.
timespec deadline_after(uint64_t ms)
{
    timespec deadline = queue_deadline_after_ms(0);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_nsec -= 1000000000;
        ++deadline.tv_sec;
    }
    return deadline;
}

bool queue_empty(cVFrameFIFO& queue)
{
    BufferLockGuard guard(queue);
    return queue.bytes_used() == 0;
}

// Whether a frame on the response queue ends the sleep of a write with a Timeout whose messages are all
// packed: every frame does but the device's plain "queued" answer of the write itself, which the write
// takes along when its last report (or a failure) wakes it, one wake-up where there were two.
bool ends_confirmed_wait(const uint8_t* first, uint32_t length, const void* context)
{
    if (length < off_retval + 4)
        return true;
    const cWireHeader header = cWireHeader::read(first);
    return header.command != (cOutboundData | reply_bit) || header.maj_tid != *static_cast<const uint8_t*>(context) ||
           static_cast<int32_t>(get_u32(first + off_retval)) != eMsgQueued;
}

class TransmitWrite {
public:
    TransmitWrite(cPassThruChannel& channel, cMsgView messages, uint32_t count, uint32_t timeout)
        : channel_(channel), device_(*channel.device), messages_(messages), count_(count), timeout_(timeout)
    {
    }

    void run(uint32_t* num_msgs)
    {
        check_messages();
        {
            // Other threads' calls run while this one sends and waits for the device's answers and
            // reports. The device's sender lock is let go before the export lock is taken back.
            cAnswerWait wait(device_, channel_);
            answer_wait_ = &wait;
            LockGuard one_sender(device_.transaction_lock);
            tid_ = device_.take_transaction_id();
            if (debug_log_on()) {
                log_line(L"   Transaction %04x for %d messages", tid_, count_);
                log_text(msgs_text(messages_, L"Msg", count_, /*transmit=*/true));
            }
            write_loopback_records();
            deadline_ = deadline_after(static_cast<uint64_t>(timeout_) + timing().write_grace_ms);
            remaining_ = valid_;
            if (valid_ > 0)
                send_and_wait();
        }
        if (ended_early_) {
            *num_msgs = timeout_ == 0 ? queued_ : sent_;
            throw_answer_wait_ended(channel_);
        }
        timeout_ == 0 ? result_queued(num_msgs) : result_sent(num_msgs);
    }

private:
    // The protocol check in order; the first failure ends it and is raised after the valid ones went.
    void check_messages()
    {
        valid_ = count_;
        for (uint32_t i = 0; i < count_; ++i) {
            try {
                channel_.valdra_validate_pmsg_for_write(messages_[i]);
            } catch (const valdraErrorBase& e) {
                if (e.disconnect != 0)
                    throw;
                saved_ = std::current_exception();
                valid_ = i;
                return;
            } catch (const std::exception&) {
                saved_ = std::current_exception();
                valid_ = i;
                return;
            }
        }
    }

    // Every message sent gets a record, whether or not LOOPBACK is on: the records are how its
    // transmit report is matched. A full queue only costs the record.
    void write_loopback_records()
    {
        cVFrameFIFO_lbdata& queue = channel_.loopbackBuf;
        BufferLockGuard guard(queue);
        if (!queue.is_running())
            return;
        for (uint32_t j = 0; j < valid_; ++j) {
            const cMsgRef message = messages_[j];
            const uint32_t size = std::min<uint32_t>(message.DataSize, PASSTHRU_MSG_DATA_SIZE);
            constexpr uint32_t head_size = loopback_record_head + msg_fields32_size;
            if (queue.capacity() - queue.bytes_used() < head_size + size + record_overhead) {
                channel_.loopback_overflow.store(1);
                ++queue.dropped;
                continue;
            }
            // The ids and the message's fields in the record's 32-bit layout; its data bytes from the host.
            uint8_t head[head_size];
            put_u16(head, tid_);
            put_u16(head + 2, static_cast<uint16_t>(valid_ - j));
            message.write_fields(head + loopback_record_head);
            queue.record_write(head_size, head, size, message.Data);
        }
    }

    void send_and_wait()
    {
        for (;;) {
            int32_t packed = 0;
            if (remaining_ > 0) {
                packed = channel_.outbound_as_many_as_possible(messages_.from(valid_ - remaining_), tid_, remaining_,
                                                               timeout_);
                if (packed < 0) {
                    log_line(L"   valdra_outbound disconnect - outbound_as_many_as_possible failed");
                    throw valdraErrorDisconnect(&device_);
                }
                remaining_ -= std::min<uint32_t>(static_cast<uint32_t>(packed), remaining_);
            }
            // Further batches go out as long as no answer is waiting.
            if (remaining_ > 0 && packed > 0 && queue_empty(device_.respFifo))
                continue;
            if (wait_pass())
                return;
        }
    }

    // Reads answers and reports; true when the write is finished.
    bool wait_pass()
    {
        resend_pending_ = false;
        error_end_ = false;
        all_done_ = false;
        const WakeRule confirmed{
            .count = std::numeric_limits<uint32_t>::max(), .test = ends_confirmed_wait, .context = &tid_};
        for (;;) {
            cReply frame;
            const int32_t taken = timeout_ != 0 && remaining_ == 0
                                      ? answer_wait_->obtain(deadline_, frame.bytes, frame.capacity, confirmed)
                                      : answer_wait_->obtain(deadline_, frame.bytes, frame.capacity);
            if (taken == data_obtain_ended) {
                // The channel or its device is being removed.
                ended_early_ = true;
                return true;
            }
            if (taken == data_obtain_timed_out) {
                log_line(L"   valdra_outbound disconnect - timed out in data_obtain");
                throw valdraErrorDisconnect(&device_);
            }
            if (taken <= 0)
                throw valdraErrorDisconnect(&device_);
            frame.length = static_cast<uint32_t>(taken);
            take(frame);
            if (finished())
                return true;
            if (!resend_pending_ && queue_empty(device_.respFifo))
                return false;
        }
    }

    bool finished() const
    {
        if (timeout_ != 0)
            return all_done_ || error_end_;
        // Every message must have its answer: one batch's "queued" says nothing of the next ones.
        return queue_full_seen_ || queued_ >= valid_;
    }

    void take(const cReply& frame)
    {
        if (frame.length < header_size)
            return;
        const cWireHeader header = cWireHeader::read(frame.bytes);
        if (header.command == cIndication) {
            if (frame.length < off_indication_code + 4)
                return;
            if (header.maj_tid != tid_) {
                other_report(header, frame);
                return;
            }
            return report(header, static_cast<int32_t>(get_u32(frame.bytes + off_indication_code)), frame);
        }
        if (header.maj_tid != tid_)
            return;
        if (header.command == (cOutboundData | reply_bit)) {
            if (frame.length < off_retval + 4) {
                dump_unhandled_frame(L"respFifo cOutboundDataResp too short", frame.bytes, frame.length);
                return;
            }
            return answer(header, frame);
        }
        dump_unhandled_frame(L"respFifo unexpected frame", frame.bytes, frame.length);
        throw_firmware_error(device_, frame);
    }

    // Any transmit report of an earlier write, done or failed, frees space in the device's queue as
    // well as one of ours does: a resend waiting for room goes on, but the report counts for nothing
    // here.
    void other_report(const cWireHeader& header, const cReply& frame)
    {
        // The channel is found by the report's source, so either half of a channel with two counts.
        if (resend_pending_ && is_transmit_report(static_cast<int32_t>(get_u32(frame.bytes + off_indication_code))) &&
            device_.channels.lookup(header.source) == &channel_)
            resend_pending_ = false;
    }

    // An index from the device names one of this write's messages, never more than it holds.
    void require_index(uint32_t index, uint32_t highest, const wchar_t* reason, const cReply& frame)
    {
        if (index >= 1 && index <= highest)
            return;
        dump_unhandled_frame(reason, frame.bytes, frame.length);
        throw_firmware_error(device_, frame);
    }

    // The indexes of the messages packed so far run from `valid_` down to `remaining_` + 1.
    bool names_packed(uint32_t index) const { return index > remaining_ && index <= valid_; }

    void report(const cWireHeader& header, int32_t code, const cReply& frame)
    {
        const uint32_t index = header.min_tid;
        if (code == iMsgTxDone) {
            sent_ = std::min(sent_ + 1, valid_);
            resend_pending_ = false;
            if (index == 1) {
                sent_ = valid_;
                discard_ = 0;
                all_done_ = true;
            }
            return;
        }
        if (code == iMsgDiscardedBusFault)
            log_line(L"Tx MsgDiscardedBusFault tid=%d:%d", header.maj_tid, header.min_tid);
        if (is_transmit_failure_report(code) || code == iMsgTimeout) {
            require_index(index, valid_, L"respFifo cIndication index out of range", frame);
            error_end_ = true;
            sent_ = valid_ - index;
            // A message that timed out keeps its record.
            discard_ = code == iMsgTimeout ? index - 1 : index;
            return;
        }
        dump_unhandled_frame(L"respFifo unexpected type of cIndication", frame.bytes, frame.length);
    }

    void answer(const cWireHeader& header, const cReply& frame)
    {
        const int32_t status = frame.retval();
        switch (status) {
        case eMsgQueued:
            // The answer vouches for the messages down to the packed one it names, else for all packed.
            if (names_packed(header.min_tid))
                queued_ = std::max(queued_, valid_ - header.min_tid + 1);
            else
                queued_ = std::max(queued_, valid_ - remaining_);
            log_line(L"   Queued everything");
            return;
        case eMsgDiscardedQueueFull:
            // Only a message already packed can be the first one refused.
            if (!names_packed(header.min_tid)) {
                dump_unhandled_frame(L"respFifo cOutboundDataResp index out of range", frame.bytes, frame.length);
                throw_firmware_error(device_, frame);
            }
            queue_full_seen_ = true;
            queued_ = valid_ - header.min_tid;
            log_line(L"   First unqueued message TxID %d", header.min_tid);
            remaining_ = header.min_tid;
            resend_pending_ = true;
            return;
        case iMsgDiscardedBusFault:
            log_line(L"!! Firmware reported a bus fault (bus off?) during transmit");
            return;
        case eMsgDiscardedNoFlowFilter:
            log_line(L"!! Firmware refused to transmit message because of no flow control filter");
            throw_firmware_error(device_, frame);
        case iMsgTxLostClaimAddr:
            log_line(L"!! Firmware refused to transmit message because of no Source Address");
            throw_firmware_error(device_, frame);
        default:
            dump_unhandled_frame(L"respFifo unexpected retval for cOutboundDataResp", frame.bytes, frame.length);
            throw_firmware_error(device_, frame);
        }
    }

    // Only this write's newest records go: a record of another write is never taken for one of ours.
    void discard_records(uint32_t n)
    {
        if (n > 0)
            channel_.loopbackBuf.discard_newest_of(tid_, n);
    }

    void result_sent(uint32_t* num_msgs)
    {
        *num_msgs = sent_;
        log_line(L"   Sent %d/%d", sent_, count_);
        discard_records(discard_);
        if (sent_ >= count_)
            return;
        if (sent_ < valid_)
            throw j2534Error(&device_, ERR_TIMEOUT) << wformat_of(L"Only sent %d of %d messages", sent_, count_);
        std::rethrow_exception(saved_);
    }

    void result_queued(uint32_t* num_msgs)
    {
        *num_msgs = queued_;
        log_line(L"   Queued %d/%d", queued_, count_);
        discard_records(valid_ - queued_);
        if (queued_ >= count_)
            return;
        if (queued_ < valid_)
            throw j2534Error(&device_, ERR_BUFFER_FULL)
                << wformat_of(L"Only queued %d of %d messages", queued_, count_);
        std::rethrow_exception(saved_);
    }

    cPassThruChannel& channel_;
    cPassThruDevice& device_;
    const cMsgView messages_;
    const uint32_t count_;
    const uint32_t timeout_;
    uint8_t tid_ = 0;
    uint32_t valid_ = 0;
    uint32_t remaining_ = 0;
    uint32_t sent_ = 0;
    uint32_t queued_ = 0;
    uint32_t discard_ = 0;
    bool queue_full_seen_ = false;
    bool resend_pending_ = false;
    bool error_end_ = false;
    bool all_done_ = false;
    bool ended_early_ = false;
    cAnswerWait* answer_wait_ = nullptr;
    timespec deadline_{};
    std::exception_ptr saved_;
};

} // namespace

void valdra_outbound(uint32_t count, cPassThruChannel& channel, cMsgView messages, uint32_t* num_msgs, uint32_t timeout)
{
    *num_msgs = 0;
    TransmitWrite(channel, messages, count, timeout).run(num_msgs);
}
