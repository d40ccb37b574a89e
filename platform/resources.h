// The library's own data resources (the firmware and boot-code images), embedded at build time and
// found by id. Tests can put other bytes in place of a resource, or make it missing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vz::platform {

struct EmbeddedResource {
    uint32_t id;
    const uint8_t* data;
    size_t size;
};

// The build's table of embedded resources (generated from the files in firmware/).
std::span<const EmbeddedResource> embedded_resources();

// A resource as found. Bytes that a test supplied stay alive while a copy of this holds `keep`.
struct ResourceData {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::shared_ptr<const std::vector<uint8_t>> keep;
};

// Resource `id`: a replacement while one is in place, else the embedded one; nullopt when neither.
std::optional<ResourceData> find_resource(uint32_t id);

// While it lives, resource `id` reads as `bytes`, or as missing when `bytes` is nullopt. The one it
// replaced comes back afterwards.
class ResourceReplacement {
public:
    ResourceReplacement(uint32_t id, std::optional<std::vector<uint8_t>> bytes);
    ResourceReplacement(const ResourceReplacement&) = delete;
    ResourceReplacement& operator=(const ResourceReplacement&) = delete;
    ~ResourceReplacement();

private:
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>; // null: the resource is missing
    uint32_t id_;
    std::optional<Bytes> previous_; // nullopt: nothing was replaced before
};

} // namespace vz::platform
