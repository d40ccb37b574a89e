/*
 * Fills the dialog's device set by walking the binding's enumeration export, keying each entry by
 * its address, and supplies the name order that the list view sorts by. A null address is taken as
 * an empty one.
 */
#include "config/device_list.h"

#include "apigate.h"
#include "passthru/common/text.h"

cDeviceListEntrySet enumerate_devices(const j2534device& binding)
{
    cDeviceListEntrySet entries;
    if (binding.PassThruGetNextNorvex == nullptr)
        return entries;
    binding.PassThruGetNextNorvex(nullptr, nullptr, nullptr);
    for (size_t read = 0; read < max_listed_devices; ++read) {
        char* name = nullptr;
        char* address = nullptr;
        uint32_t version = 0;
        // The walk stops at the first status other than STATUS_NOERROR or the first null name, so
        // a device without a name ends the list.
        if (binding.PassThruGetNextNorvex(&name, &version, &address) != STATUS_NOERROR || name == nullptr)
            break;
        cDeviceListEntry entry{.name = to_wide(name), .address = to_wide(address != nullptr ? address : ""), .version = version};
        // emplace leaves an entry already stored at that address in place, so the first device
        // reported there is kept.
        entries.emplace(entry.address, std::move(entry));
    }
    return entries;
}

int compare_device_names(const cDeviceListEntry& a, const cDeviceListEntry& b)
{
    const int order = a.name.compare(b.name);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}
