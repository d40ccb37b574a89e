// Channel operations whose work comes with the table, transmit, receive and configuration code of the
// channels. Until then an API call reports that clearly; the reader thread's operations log and drop
// what reaches them, so a frame never ends the reader's work.
#include "passthru/channels/channel_normal.h"
#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"

namespace {

// Throws ERR_NOT_SUPPORTED with the operation's name in the text. Because it is [[noreturn]],
// stubs that return a value, such as get_value and outbound_as_many_as_possible, can end on this
// call without a return statement.
[[noreturn]] void not_built(cPassThruDevice* device, const wchar_t* operation)
{
    throw j2534Error(device, ERR_NOT_SUPPORTED) << wformat_of(L"%s is not available in this build yet", operation);
}

// For operations that the reader thread calls. It only writes a log line and returns, so a frame
// that reaches an unbuilt operation never throws out of the reader's loop.
void dropped_on_reader(const wchar_t* operation)
{
    log_line(L"   %s is not available in this build yet; dropped", operation);
}

} // namespace

// The base class's indication handler: each indication is logged and then ignored.
void cPassThruChannel::handle_indication(const uint8_t*, uint32_t)
{
    dropped_on_reader(L"handle_indication");
}

void cPassThruChannelNormal::valdra_outbound_one_piece(const PASSTHRU_MSG&, uint8_t, uint16_t, uint32_t)
{
    not_built(device, L"valdra_outbound_one_piece");
}

// No return statement is needed after not_built, because it always throws.
int32_t cPassThruChannelNormal::outbound_as_many_as_possible(const PASSTHRU_MSG*, uint8_t, uint32_t, uint32_t)
{
    not_built(device, L"outbound_as_many_as_possible");
}

void cPassThruChannelNormal::clear_tx_buffer()
{
    not_built(device, L"clear_tx_buffer");
}

void cPassThruChannelNormal::start_periodic_msg(const PASSTHRU_MSG&, uint32_t, uint32_t&)
{
    not_built(device, L"start_periodic_msg");
}

void cPassThruChannelNormal::stop_periodic_msg(uint32_t)
{
    not_built(device, L"stop_periodic_msg");
}

void cPassThruChannelNormal::clear_periodic_msgs()
{
    not_built(device, L"clear_periodic_msgs");
}

// Called from the reader thread, so the entry is logged and dropped rather than thrown.
void cPassThruChannelNormal::valdra_add_to_periodic_list(const PASSTHRU_MSG&, uint32_t, uint32_t)
{
    dropped_on_reader(L"valdra_add_to_periodic_list");
}

void cPassThruChannelNormal::start_repeat_msg(const REPEAT_MSG_SETUP&, uint32_t&)
{
    not_built(device, L"start_repeat_msg");
}

void cPassThruChannelNormal::stop_repeat_msg(uint32_t)
{
    not_built(device, L"stop_repeat_msg");
}

void cPassThruChannelNormal::query_repeat_msg(uint32_t, bool&)
{
    not_built(device, L"query_repeat_msg");
}

void cPassThruChannelNormal::clear_repeat_msgs()
{
    not_built(device, L"clear_repeat_msgs");
}

// Same as the periodic add above: logged and dropped on the reader thread.
void cPassThruChannelNormal::valdra_add_to_repeatmsg_list(const REPEAT_MSG_SETUP&, uint32_t, uint32_t)
{
    dropped_on_reader(L"valdra_add_to_repeatmsg_list");
}

uint32_t cPassThruChannelNormal::get_value(uint32_t)
{
    not_built(device, L"get_value");
}

void cPassThruChannelNormal::get_config(SCONFIG&)
{
    not_built(device, L"get_config");
}

void cPassThruChannelNormal::set_value(uint32_t, uint32_t)
{
    not_built(device, L"set_value");
}

void cPassThruChannelNormal::set_config(const SCONFIG&)
{
    not_built(device, L"set_config");
}

void cPassThruChannelNormal::stop_msg_filter(uint32_t)
{
    not_built(device, L"stop_msg_filter");
}

void cPassThruChannelNormal::clear_msg_filters()
{
    not_built(device, L"clear_msg_filters");
}

void cPassThruChannelNormal::clear_rx_buffer()
{
    not_built(device, L"clear_rx_buffer");
}

// Always reports no match, so a caller finds no periodic message for any indication.
const PASSTHRU_MSG* cPassThruChannelNormal::find_periodic_by_entry(const uint8_t*, uint32_t)
{
    return nullptr;
}

void cPassThruChannelNormal::check_periodic_limit()
{
    not_built(device, L"check_periodic_limit");
}

// Writes nothing to the stream.
void cPassThruChannelNormal::dump(std::wostream&)
{
}

// Every inbound data frame is logged and discarded.
void cPassThruChannelNormal::handle_inbound_data(const uint8_t*, uint32_t)
{
    dropped_on_reader(L"handle_inbound_data");
}
