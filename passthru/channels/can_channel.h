// Raw CAN channels: the rules every CAN channel shares (identifier modes from the connect flags,
// listen-only, the message and filter checks, the CAN parameters and statistics) and the high-speed
// class for CAN and CAN_PS with its baud list and bus-off note.
#pragma once
#include <cstdint>

#include "passthru/channels/channel_normal.h"
#include "passthru/protocol/ioctl_bodies.h"

// The only ConnectFlags a CAN channel takes: CAN_29BIT_ID, CAN_ID_BOTH and VZ_SNIFF_MODE.
inline constexpr uint32_t can_connect_flags_refused = 0xEFFFF6FF;

// The maker's IoctlID of the CAN statistics, and the size of what they hand back.
inline constexpr uint32_t can_stats_ioctl_id = 0x20000004;
inline constexpr uint32_t can_stats_size = wire::cCanStatisticsReply::size;

// True when the rate is one of the high-speed CAN rates (a plain list look-up).
bool can_baud_is_valid(uint32_t rate);

class cCAN : public cPassThruChannelNormal {
public:
    // True when `rate` may be set as DATA_RATE.
    virtual bool is_valid_baud(uint32_t rate) const = 0;

    enum class IdMode { both, only_11bit, only_29bit };
    IdMode id_mode() const;
    bool listen_only() const;

    void get_config(SCONFIG& config) override;
    void set_config(const SCONFIG& config) override;

    // The 32 statistics bytes of the device channel, unchanged.
    void read_can_stats(uint8_t* output) override;

protected:
    cCAN(uint32_t protocol, cValdraAddress at) : cPassThruChannelNormal(protocol, at) {}
    explicit cCAN(uint32_t protocol) : cPassThruChannelNormal(protocol) {}
    // The construction checks shared by the CAN classes: the rate, then the connect flags.
    void check_connect_arguments() const;
};

// The write and periodic check, and the PASS/BLOCK filter check, on the CAN channel they are given.
void check_can_message(cCAN& channel, const cMsgRef& message);
// The identifier mode, listen-only and identifier range of a message, without its ProtocolID and size.
void check_can_identifier(cCAN& channel, const cMsgRef& message);
void check_can_filter(cCAN& channel, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern);

// The statistics request to a device channel at `at`; the reply must hold all 32 bytes.
void send_read_can_stats(cPassThruDevice& device, cValdraAddress at, uint8_t* output);

class cHSCAN final : public cCAN {
public:
    // CAN: the device channel is opened at `at` on `pair` while the object is built.
    cHSCAN(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud, cValdraAddress at,
           cPinPair pair);
    // CAN_PS: no device channel until the pins are configured.
    cHSCAN(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud);

    bool is_valid_baud(uint32_t rate) const override;
    void validate_msg_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) override;
    void valdra_validate_pmsg_for_write(const cMsgRef& message) override;
    void valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG& message) override;
    // Never reached: repeat messages are refused on CAN channels before the setup is looked at.
    void valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP& setup) override;
    void handle_indication(const uint8_t* indication, uint32_t length) override;
    uint32_t rx_status_mask() const override;
    uint32_t filter_txflags_mask() const override;
};
