/*
 * Resolves a resource id by checking a process-wide table of replacements first and the embedded
 * table second. Each ResourceReplacement puts its entry into that table under the one mutex and
 * restores the entry it displaced when destroyed, so nested replacements of one id unwind in
 * reverse order.
 */
#include "platform/resources.h"

#include <map>
#include <mutex>

namespace vz::platform {

namespace {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

struct Replacements {
    std::mutex mutex;
    std::map<uint32_t, Bytes> by_id; // a null entry: the resource is missing
};

Replacements& replacements()
{
    static Replacements instance;
    return instance;
}

} // namespace

std::optional<ResourceData> find_resource(uint32_t id)
{
    {
        Replacements& r = replacements();
        std::lock_guard<std::mutex> guard(r.mutex);
        // A null entry found here means missing and hides the embedded resource; an id without any
        // entry falls through to the embedded table.
        if (const auto found = r.by_id.find(id); found != r.by_id.end()) {
            if (!found->second)
                return std::nullopt;
            // Handing over the shared pointer as keep lets the caller keep reading these bytes
            // after the replacement is gone.
            return ResourceData{found->second->data(), found->second->size(), found->second};
        }
    }
    for (const EmbeddedResource& resource : embedded_resources())
        if (resource.id == id)
            return ResourceData{resource.data, resource.size, nullptr};
    return std::nullopt;
}

ResourceReplacement::ResourceReplacement(uint32_t id, std::optional<std::vector<uint8_t>> bytes) : id_(id)
{
    Bytes replacement = bytes ? std::make_shared<const std::vector<uint8_t>>(std::move(*bytes)) : nullptr;
    Replacements& r = replacements();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (const auto found = r.by_id.find(id); found != r.by_id.end())
        previous_ = found->second;
    r.by_id[id] = std::move(replacement);
}

ResourceReplacement::~ResourceReplacement()
{
    Replacements& r = replacements();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (previous_)
        r.by_id[id_] = std::move(*previous_);
    else
        r.by_id.erase(id_);
}

} // namespace vz::platform
