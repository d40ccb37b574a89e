/*
 * Initialising logs a repeat call and opens nothing, leaving the stream stopped; the stats report
 * the bytes counted each way.
 */
#include "passthru/link/bt_com_stream.h"

#include "passthru/common/debug_log.h"

void cHardwareStreamBtCOM::initialize(const std::wstring&)
{
    if (running.load())
        log_line(L"    cHardwareStreamBt::initialize called when already running");
    running.store(0);
}

void cHardwareStreamBtCOM::dump_stats(std::wostream& out)
{
    write_stream_totals(out, L"  BT Serial port has seen:", bytes_tx.load(), bytes_rx.load());
}
