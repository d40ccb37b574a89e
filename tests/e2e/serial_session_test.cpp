// One exchange on each serial protocol as a J2534 host drives it, with the initialisations the
// protocols start with: the built library loaded with dlopen, the device and its control units
// (velksim --ecu) served by velksim in a process of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/velksim_host.h"
#include "velkqx32.h"

namespace {

// All other fields keep the zero of the value-initialisation, so TxFlags is 0 and RxStatus is
// clear.
PASSTHRU_MSG msg_of(uint32_t protocol, std::vector<uint8_t> data)
{
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.DataSize = static_cast<uint32_t>(data.size());
    std::copy(data.begin(), data.end(), m.Data);
    return m;
}

// The reply that both the VPW and the ISO 9141 unit give to 68 6A F1 01 00. The ISO 14230 reply in
// the table differs from it only in its first two bytes.
const std::vector<uint8_t> obd_answer{0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11};

// Each test calls serve first; velksim stays null until then, so TearDown stops a process only
// when one was started.
class SerialRoad : public vz::test::HeadlessHost {
protected:
    // velksim with these control units (`--ecu` values); the device opened.
    void serve(const std::vector<std::string>& ecus)
    {
        // Each unit becomes a pair of arguments. For example, {"vpw:vpw2", "iso9141:kline7"} gives
        // --ecu vpw:vpw2 --ecu iso9141:kline7.
        std::vector<std::string> flags;
        for (const std::string& ecu : ecus) {
            flags.push_back("--ecu");
            flags.push_back(ecu);
        }
        velksim = vz::test::serve_velksim(env->device_dir(), {}, flags);
        ASSERT_TRUE(velksim->serving());
        // These ASSERTs return only from serve, not from the test body, so a test goes on after a
        // failure here with device_id still 0.
        ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
    }

    // A PASS filter for everything, then one request and the answer that comes back.
    void exchange(uint32_t channel_id, uint32_t protocol, const std::vector<uint8_t>& request,
                  const std::vector<uint8_t>& expected)
    {
        uint32_t filter_id = 0;
        // Mask and pattern are the same single 0x00 byte. Any first byte ANDed with the mask gives
        // 0x00 and equals the pattern, so every message passes.
        PASSTHRU_MSG everything = msg_of(protocol, {0x00});
        ASSERT_EQ(start_filter(channel_id, PASS_FILTER, &everything, &everything, nullptr, &filter_id), STATUS_NOERROR)
            << error_text();
        PASSTHRU_MSG message = msg_of(protocol, request);
        // count goes in as the number of messages offered and comes back as the number handled, so
        // it is set to 1 again before the read.
        uint32_t count = 1;
        ASSERT_EQ(write(channel_id, &message, &count, 1000), STATUS_NOERROR) << error_text();
        PASSTHRU_MSG answer{};
        count = 1;
        ASSERT_EQ(read(channel_id, &answer, &count, 3000), STATUS_NOERROR) << error_text();
        ASSERT_EQ(count, 1u);
        // The reply must come back tagged with the channel's protocol, not just carry the right
        // bytes.
        EXPECT_EQ(answer.ProtocolID, protocol);
        EXPECT_EQ(std::vector<uint8_t>(answer.Data, answer.Data + answer.DataSize), expected);
    }

    // FIVE_BAUD_INIT at 0x33: the key bytes, or the status.
    int32_t five_baud(uint32_t channel_id, std::vector<uint8_t>& keys)
    {
        // The address that five_baud sends on the 5 baud wake-up, one byte in `in`.
        uint8_t address = 0x33;
        uint8_t bytes[2] = {};
        SBYTE_ARRAY in{.NumOfBytes = 1, .BytePtr = &address};
        // out offers room for two key bytes. keys takes as many as out.NumOfBytes holds after the
        // call, so a failed init that leaves it at 0 gives empty keys.
        SBYTE_ARRAY out{.NumOfBytes = 2, .BytePtr = bytes};
        const int32_t status = ioctl(channel_id, FIVE_BAUD_INIT, &in, &out);
        keys.assign(bytes, bytes + out.NumOfBytes);
        return status;
    }

    // EXPECT rather than ASSERT, so close runs even when disconnect fails.
    void finish(uint32_t channel_id)
    {
        EXPECT_EQ(disconnect(channel_id), STATUS_NOERROR) << error_text();
        EXPECT_EQ(close(device_id), STATUS_NOERROR);
    }

    uint32_t device_id = 0;
    // The simulator's exit status must be 0. It is checked before the base class tears the host
    // down.
    void TearDown() override
    {
        if (velksim) {
            EXPECT_EQ(velksim->stop(), 0);
        }
        HeadlessHost::TearDown();
    }

    std::unique_ptr<vz::test::VelksimProcess> velksim;
};

TEST_F(SerialRoad, AHostExchangesRequestsOnVpwIso9141AndIso14230)
{
    // One unit per protocol; the ISO 9141 and ISO 14230 units both sit on kline7.
    serve({"vpw:vpw2", "iso9141:kline7", "iso14230:kline7"});
    struct Exchange {
        uint32_t protocol;
        std::vector<uint8_t> request;
        std::vector<uint8_t> answer;
    };
    // Each entry gets a channel of its own, connected and disconnected around its single exchange.
    const Exchange exchanges[] = {
        {J1850VPW, {0x68, 0x6A, 0xF1, 0x01, 0x00}, obd_answer},
        {ISO9141, {0x68, 0x6A, 0xF1, 0x01, 0x00}, obd_answer},
        {ISO14230, {0xC2, 0x33, 0xF1, 0x01, 0x00}, {0x86, 0xF1, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11}},
        // TesterPresent, and a service the units do not offer.
        {ISO9141, {0x68, 0x6A, 0xF1, 0x3E}, {0x48, 0x6B, 0x10, 0x7E}},
        {ISO9141, {0x68, 0x6A, 0xF1, 0x1A, 0x9B}, {0x48, 0x6B, 0x10, 0x7F, 0x1A, 0x11}},
        {ISO14230, {0xC1, 0x33, 0xF1, 0x3E}, {0x81, 0xF1, 0x10, 0x7E}},
        {ISO14230, {0xC2, 0x33, 0xF1, 0x1A, 0x9B}, {0x83, 0xF1, 0x10, 0x7F, 0x1A, 0x11}},
    };
    for (const Exchange& e : exchanges) {
        // Tags any failure inside the loop with the protocol's number.
        SCOPED_TRACE(e.protocol);
        uint32_t channel_id = 0;
        // All three protocols are connected at 10400 baud with no connect flags.
        ASSERT_EQ(connect(device_id, e.protocol, 0, 10400, &channel_id), STATUS_NOERROR) << error_text();
        exchange(channel_id, e.protocol, e.request, e.answer);
        EXPECT_EQ(disconnect(channel_id), STATUS_NOERROR) << error_text();
    }
    EXPECT_EQ(close(device_id), STATUS_NOERROR);
}

TEST_F(SerialRoad, Iso9141FiveBaudInitThenAnExchange)
{
    serve({"iso9141:kline7"});
    uint32_t channel_id = 0;
    ASSERT_EQ(connect(device_id, ISO9141, 0, 10400, &channel_id), STATUS_NOERROR) << error_text();
    std::vector<uint8_t> keys;
    ASSERT_EQ(five_baud(channel_id, keys), STATUS_NOERROR) << error_text();
    // The two key bytes that the ISO 9141 unit answers the 0x33 wake-up with.
    EXPECT_EQ(keys, (std::vector<uint8_t>{0x08, 0x08}));
    exchange(channel_id, ISO9141, {0x68, 0x6A, 0xF1, 0x01, 0x00}, obd_answer);
    finish(channel_id);
}

TEST_F(SerialRoad, WithoutAUnitTheFiveBaudInitGetsNoAnswer)
{
    // Only a VPW unit is served, so nothing on the K-line answers the 0x33 wake-up.
    serve({"vpw:vpw2"});
    uint32_t channel_id = 0;
    ASSERT_EQ(connect(device_id, ISO9141, 0, 10400, &channel_id), STATUS_NOERROR) << error_text();
    std::vector<uint8_t> keys;
    EXPECT_EQ(five_baud(channel_id, keys), ERR_FAILED);
    EXPECT_EQ(error_text(), "Sent 5 baud init, got no response");
    EXPECT_TRUE(keys.empty());
    finish(channel_id);
}

TEST_F(SerialRoad, Iso14230FastInitThenAnExchange)
{
    serve({"iso14230:kline7"});
    uint32_t channel_id = 0;
    ASSERT_EQ(connect(device_id, ISO14230, 0, 10400, &channel_id), STATUS_NOERROR) << error_text();
    // FAST_INIT takes the start request as a message and fills response with the unit's reply,
    // header bytes included.
    PASSTHRU_MSG start = msg_of(ISO14230, {0xC1, 0x33, 0xF1, 0x81});
    PASSTHRU_MSG response{};
    ASSERT_EQ(ioctl(channel_id, FAST_INIT, &start, &response), STATUS_NOERROR) << error_text();
    EXPECT_EQ(std::vector<uint8_t>(response.Data, response.Data + response.DataSize),
              (std::vector<uint8_t>{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));
    exchange(channel_id, ISO14230, {0xC2, 0x33, 0xF1, 0x01, 0x00},
             {0x86, 0xF1, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11});
    finish(channel_id);
}

TEST_F(SerialRoad, EchoByteStartUpThenOneBlockExchange)
{
    serve({"echo-byte:kline7"});
    uint32_t channel_id = 0;
    ASSERT_EQ(connect(device_id, UART_ECHO_BYTE_PS, 0, 10400, &channel_id), STATUS_NOERROR) << error_text();
    // In the J2534 pin format, 0x0700 selects pin 7 with no second pin, the K-line that the unit
    // sits on (kline7). It is set before the init that uses it.
    SCONFIG pins{.Parameter = J1962_PINS, .Value = 0x0700};
    SCONFIG_LIST list{.NumOfParams = 1, .ConfigPtr = &pins};
    ASSERT_EQ(ioctl(channel_id, SET_CONFIG, &list, nullptr), STATUS_NOERROR) << error_text();
    std::vector<uint8_t> keys;
    ASSERT_EQ(five_baud(channel_id, keys), STATUS_NOERROR) << error_text();
    EXPECT_EQ(keys, (std::vector<uint8_t>{0x0F, 0x69})) << "the key bytes without their parity bits";
    // The start-up blocks and acknowledges were the library's to take: the unit's next counter is 6.
    exchange(channel_id, UART_ECHO_BYTE_PS, {0x04, 0x06, 0x29, 0x01, 0x03}, {0x03, 0x07, 0x09, 0x03});
    finish(channel_id);
}

} // namespace
