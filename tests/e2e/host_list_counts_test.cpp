// Lists whose count says more items than the host's buffer holds, as a J2534 host hands them over:
// the built library loaded with dlopen, the device served by velksim in a process of its own, the
// items ending right before an unreadable page, each call made in a child of the host so that a read
// past the items shows as the child's crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fresh_process.h"
#include "support/guarded_items.h"
#include "support/velksim_host.h"
#include "velkqx32.h"

namespace {

using vz::test::GuardedItems;

// Every parameter that GET_DEVICE_INFO knows, once.
std::vector<uint32_t> device_info_parameters()
{
    std::vector<uint32_t> all;
    for (uint32_t p = SERIAL_NUMBER; p <= PART_NUMBER; ++p)
        all.push_back(p);
    for (uint32_t p = TP1_6_SUPPORTED; p <= TP1_6_PS_J1962; ++p)
        all.push_back(p);
    for (uint32_t p = CONNECT_MEDIA; p <= LIN_PS_J1962; ++p)
        all.push_back(p);
    return all;
}

std::vector<uint32_t> protocol_info_parameters()
{
    std::vector<uint32_t> all;
    for (uint32_t p = MAX_RX_BUFFER_SIZE; p <= TIMESTAMP_RESOLUTION; ++p)
        all.push_back(p);
    return all;
}

std::string refused_count(uint32_t count)
{
    return "Value NumOfParams (" + std::to_string(count) + ") is unresonable. Is pOutput (0x";
}

class HostListCounts : public vz::test::VelksimHost {
protected:
    HostListCounts() : VelksimHost("\"DebugEnable\"=dword:00000001\r\n") {}

    // Opens the device in a child of this host (no thread of the library runs here, so the fork is
    // clean) and makes the call there; the child ends well when the call returned `code` with a text
    // that begins with `text`.
    void expect_in_a_child(const std::function<int32_t(uint32_t device_id)>& call, int32_t code,
                           const std::string& text)
    {
        EXPECT_EXIT(
            {
                uint32_t device_id = 0;
                if (open(nullptr, &device_id) != STATUS_NOERROR) {
                    std::fprintf(stderr, "open: %s\n", error_text().c_str());
                    std::_Exit(2);
                }
                const int32_t got = call(device_id);
                const std::string said = error_text();
                if (got != code || said.rfind(text, 0) != 0) {
                    std::fprintf(stderr, "returned %d '%s'\n", got, said.c_str());
                    std::_Exit(1);
                }
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }

    std::string log_text() const
    {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(env->log_dir())) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            all += content.str();
        }
        return all;
    }
};

// A query reads no more items than there are parameters to ask: a larger count is refused before any
// item is read, and a list of every parameter, each once, is answered to its last item.
TEST_F(HostListCounts, CapabilityQueriesReadOnlyTheItemsThatCanBeAsked)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Query {
        uint32_t ioctl_id;
        uint32_t one_parameter;
        std::vector<uint32_t> every_parameter;
    };
    struct Case {
        std::vector<uint32_t> parameters; // the items the host really has
        uint32_t count;                   // what its NumOfParams says
        int32_t code;
        std::string text;
    };
    for (const Query& q : {Query{GET_DEVICE_INFO, CONNECT_MEDIA, device_info_parameters()},
                           Query{GET_PROTOCOL_INFO, TIMESTAMP_RESOLUTION, protocol_info_parameters()}}) {
        const auto known = static_cast<uint32_t>(q.every_parameter.size());
        for (const Case& c : {Case{{q.one_parameter}, 0xFFFFFFFF, ERR_FAILED, refused_count(0xFFFFFFFF)},
                              Case{{q.one_parameter}, known + 1, ERR_FAILED, refused_count(known + 1)},
                              Case{q.every_parameter, known, STATUS_NOERROR, "No error in PassThruIoctl()"}}) {
            SCOPED_TRACE(std::to_string(q.ioctl_id) + ", count " + std::to_string(c.count));
            GuardedItems<SPARAM> items(c.parameters.size());
            ASSERT_NE(items.data(), nullptr);
            for (size_t i = 0; i < c.parameters.size(); ++i)
                items[i].Parameter = c.parameters[i];
            SPARAM_LIST list{.NumOfParams = c.count, .ParamPtr = items.data()};
            uint32_t protocol = CAN;
            void* input = q.ioctl_id == GET_PROTOCOL_INFO ? &protocol : nullptr;
            expect_in_a_child([&](uint32_t device_id) { return ioctl(device_id, q.ioctl_id, input, &list); }, c.code,
                              c.text);
        }
    }
}

// With the log on, SET_CONFIG lists the items it read, not the ones its count promises: an item that
// fails ends the list, and nothing past it is read.
TEST_F(HostListCounts, TheConfigurationLogReadsOnlyTheItemsTheCallReads)
{
    if (vz::test::ran_in_a_fresh_process())
        return;
    GTEST_FLAG_SET(death_test_style, "fast");
    GuardedItems<SCONFIG> items(1);
    ASSERT_NE(items.data(), nullptr);
    items[0] = SCONFIG{.Parameter = LOOPBACK, .Value = 7};
    SCONFIG_LIST list{.NumOfParams = 50, .ConfigPtr = items.data()};
    expect_in_a_child(
        [&](uint32_t device_id) {
            uint32_t channel_id = 0;
            if (connect(device_id, CAN, 0, 500000, &channel_id) != STATUS_NOERROR)
                return -1;
            return ioctl(channel_id, SET_CONFIG, &list, nullptr);
        },
        ERR_INVALID_IOCTL_VALUE, "3:LOOPBACK=7 invalid");
    const std::string log = log_text();
    const size_t listed = log.find("   List all parameters\r\n   [1/50] 3:LOOPBACK = 00000007 '");
    ASSERT_NE(listed, std::string::npos) << log;
    EXPECT_EQ(log.find("[2/50]"), std::string::npos) << log;
}

} // namespace
