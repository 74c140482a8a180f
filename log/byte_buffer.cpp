#include "byte_buffer.h"

#include "heap.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {
// From here on a block is mapped pages of its own, which the kernel grows without copying.
constexpr std::size_t kMappedFrom = 1024 * 1024;
} // namespace

#ifdef __linux__
namespace {
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// Blocks of one huge page that were let go, kept with their pages for the next one asked
// for. A log's chunks are such blocks, and the kernel zeroes every fresh page before the
// first byte goes in, which costs more than the copy of the bytes themselves: a cleared log
// refills into the memory it had. At most kKept blocks (16 MB) stay kept while unused.
class KeptBlocks {
public:
    void* take() {
        const std::lock_guard lock(mutex_);
        if (blocks_.empty())
            return nullptr;
        void* block = blocks_.back();
        blocks_.pop_back();
        return block;
    }
    bool keep(void* block) {
        const std::lock_guard lock(mutex_);
        if (blocks_.size() >= kKept)
            return false;
        blocks_.push_back(block);
        return true;
    }

private:
    static constexpr std::size_t kKept = 8;
    std::mutex mutex_;
    std::vector<void*> blocks_;
};

// Never destroyed: buffers in other objects of static lifetime may be let go after it.
KeptBlocks& kept() {
    static auto* blocks = new KeptBlocks;
    return *blocks;
}
} // namespace

char* ByteBuffer::grow(char* data, std::size_t from, std::size_t to) {
    if (to < kMappedFrom) {
        void* grown = std::realloc(data, to);
        if (!grown)
            throw std::bad_alloc();
        return static_cast<char*>(grown);
    }
    if (from >= kMappedFrom) {
        void* grown = ::mremap(data, from, to, MREMAP_MAYMOVE);
        if (grown == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<char*>(grown);
    }
    void* mapped = to == kHugePage ? kept().take() : nullptr;
    if (!mapped)
        mapped = heap::mapLarge(to);
    if (data)
        std::memcpy(mapped, data, from);
    std::free(data);
    return static_cast<char*>(mapped);
}

void ByteBuffer::release(char* data, std::size_t capacity) {
    if (capacity == kHugePage && kept().keep(data))
        return;
    if (capacity >= kMappedFrom)
        ::munmap(data, capacity);
    else
        std::free(data);
}
#else
char* ByteBuffer::grow(char* data, std::size_t, std::size_t to) {
    void* grown = std::realloc(data, to);
    if (!grown)
        throw std::bad_alloc();
    return static_cast<char*>(grown);
}

void ByteBuffer::release(char* data, std::size_t) {
    std::free(data);
}
#endif
