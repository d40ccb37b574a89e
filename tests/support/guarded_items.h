// A host's array of a few items that ends right where an unreadable page begins, so that a read past
// its last item faults at once instead of reading whatever lies beyond.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace vz::test {

template <class Item>
class GuardedItems {
public:
    explicit GuardedItems(size_t count)
    {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t bytes = count * sizeof(Item);
        const size_t readable = (bytes + page - 1) / page * page;
        size_ = readable + page;
        void* mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        base_ = static_cast<uint8_t*>(mapped);
        if (::mprotect(base_ + readable, page, PROT_NONE) != 0)
            return;
        items_ = reinterpret_cast<Item*>(base_ + readable - bytes);
        for (size_t i = 0; i < count; ++i)
            items_[i] = Item{};
    }
    GuardedItems(const GuardedItems&) = delete;
    GuardedItems& operator=(const GuardedItems&) = delete;
    ~GuardedItems()
    {
        if (base_ != nullptr)
            ::munmap(base_, size_);
    }

    // Null when the pages could not be set up.
    Item* data() const { return items_; }
    Item& operator[](size_t i) const { return items_[i]; }

private:
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    Item* items_ = nullptr;
};

} // namespace vz::test
