// The K-line channels: ISO 9141 and ISO 14230 (keyword protocol) with their shared parameters,
// receive acceptance, indications and the two initialisations that the device runs on the line.
#pragma once
#include <atomic>
#include <cstdint>

#include "passthru/channels/channel_normal.h"
#include "passthru/channels/config_parameters.h"

// The ConnectFlags a K-line channel takes: ISO9141_NO_CHECKSUM, ISO9141_K_LINE_ONLY and VZ_SNIFF_MODE.
inline constexpr uint32_t kline_connect_flags_allowed = ISO9141_NO_CHECKSUM | ISO9141_K_LINE_ONLY | VZ_SNIFF_MODE;

class cISOSerial : public cPassThruChannelNormal {
public:
    // True when the received frame is to be delivered; `status` is then its status as delivered (the
    // receive-error bit may be added in sniff mode). Never throws: it runs on the reader thread.
    virtual bool accept_inbound_frame(const uint8_t* body, uint32_t length, uint32_t& status) = 0;

    // FIVE_BAUD_INIT: `key_bytes` receives at most NumOfBytes key bytes; NumOfBytes is set to those given.
    void five_baud_init(uint8_t target_address, SBYTE_ARRAY& key_bytes) override;
    // FAST_INIT: the start message (when given) is checked as a write; the response, when wanted, is
    // the frame the device received in answer.
    void fast_init(const PASSTHRU_MSG* start, PASSTHRU_MSG* response) override;

    void get_config(SCONFIG& config) override;
    void set_config(const SCONFIG& config) override;
    void handle_inbound_data(const uint8_t* body, uint32_t length) override;
    void handle_indication(const uint8_t* indication, uint32_t length) override;
    uint32_t rx_status_mask() const override;
    uint32_t filter_txflags_mask() const override;

    bool sniff_mode() const { return sniff_mode_; }
    bool without_checksum() const { return (connect_flags & ISO9141_NO_CHECKSUM) != 0; }

    // 0: 8 data bits, 1: 7 data bits; read by the checksum test on the reader thread.
    std::atomic<uint32_t> data_bits{0};

protected:
    cISOSerial(uint32_t protocol, cValdraAddress at, uint32_t flags);
    cISOSerial(uint32_t protocol, uint32_t flags);

    // The construction steps after the bases: the checks, and for the fixed-pin ids the device
    // channel with P2_MAX := 1 (undone again when that fails).
    void connect(const cPinPair* pair);
    // The log lines of refusals name the protocol.
    virtual const wchar_t* protocol_text() const = 0;
    // The timing parameter of the class (W0_MIN or W5_MIN) and its device value id.
    virtual uint32_t own_timing_parameter() const = 0;
    virtual uint32_t own_timing_value_id() const = 0;
    cConfigParameter own_timing_row() const;
    // The checksum and short-frame steps both classes share once their own steps passed.
    bool accept_by_checksum(const uint8_t* body, uint32_t& status, bool short_check_in_sniff) const;
    // Fixed-pin ProtocolIDs (ISO9141, ISO14230) as opposed to their _PS forms.
    bool fixed_pins() const;

private:
    void set_p2_max_after_open();

    const bool sniff_mode_;
};

class cISO9141 final : public cISOSerial {
public:
    cISO9141(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud, cValdraAddress at,
             cPinPair pair);
    cISO9141(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud);

    bool accept_inbound_frame(const uint8_t* body, uint32_t length, uint32_t& status) override;
    void validate_msg_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) override;
    void valdra_validate_pmsg_for_write(const PASSTHRU_MSG& message) override;
    void valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG& message) override;
    void valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP& setup) override;

protected:
    const wchar_t* protocol_text() const override { return L"ISO9141"; }
    uint32_t own_timing_parameter() const override { return W0_MIN; }
    uint32_t own_timing_value_id() const override { return wire::value_kline_w0_min; }
};

class cISO14230 final : public cISOSerial {
public:
    cISO14230(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud,
              cValdraAddress at, cPinPair pair);
    cISO14230(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud);

    bool accept_inbound_frame(const uint8_t* body, uint32_t length, uint32_t& status) override;
    void validate_msg_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) override;
    void valdra_validate_pmsg_for_write(const PASSTHRU_MSG& message) override;
    void valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG& message) override;
    void valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP& setup) override;

protected:
    const wchar_t* protocol_text() const override { return L"ISO14230"; }
    uint32_t own_timing_parameter() const override { return W5_MIN; }
    uint32_t own_timing_value_id() const override { return wire::value_kline_w5_min; }
};
