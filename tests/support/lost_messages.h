// A host that lagged behind its device reads what came until a read tells it that messages were lost.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velkqx32.h"

namespace vz::test {

struct LossReads {
    size_t messages = 0; // read before the loss was told
    bool told = false;   // a read ended in ERR_BUFFER_OVERFLOW
    int32_t failure = 0; // a status no such read may end in, if one came
};

// Reads the channel until a read ends in ERR_BUFFER_OVERFLOW, at most `bound`.
inline LossReads read_until_loss_told(decltype(PassThruReadMsgs)* read, uint32_t channel_id,
                                      std::chrono::milliseconds bound)
{
    LossReads result;
    std::vector<PASSTHRU_MSG> got(100);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!result.told && result.failure == 0 && std::chrono::steady_clock::now() < deadline) {
        uint32_t count = static_cast<uint32_t>(got.size());
        const int32_t status = read(channel_id, got.data(), &count, 50);
        result.messages += count;
        result.told = status == ERR_BUFFER_OVERFLOW;
        if (status != STATUS_NOERROR && status != ERR_TIMEOUT && status != ERR_BUFFER_EMPTY && !result.told)
            result.failure = status;
    }
    return result;
}

} // namespace vz::test
