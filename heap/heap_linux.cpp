#include "heap.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::uintptr_t kMargin = 64 * 1024;
constexpr int kHeapStep = 32 << 20;
constexpr int kMapThreshold = 128 * 1024; // the allocator's own default

// The block below the first huge page, taken for the life of the process.
void* belowBoundary = nullptr;
} // namespace

void prepareHeap() {
    // The heap grows, and gives back, a whole step at a time; while it has room, large blocks
    // (a window's paint buffer) come from it too rather than from mappings of their own.
    mallopt(M_TOP_PAD, kHeapStep);
    mallopt(M_TRIM_THRESHOLD, 2 * kHeapStep);

    // The heap is made to grow now by a block that ends just below a huge-page boundary, and
    // everything above that boundary is then marked for huge pages. The block stays taken
    // (untouched but for its first page): the heap's free top then starts at the boundary.
    // Nothing may touch the memory above the boundary before it is marked, or its first
    // 2 MB would stay in small pages.
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    std::uintptr_t boundary = (end + kHugePage - 1) & ~(kHugePage - 1);
    if (boundary - end < 2 * kMargin)
        boundary += kHugePage;
    // Where the free top of the heap begins: it runs up to the end of the heap.
    const std::uintptr_t top = end - mallinfo2().keepcost;
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(2 * kHugePage));
    belowBoundary = std::malloc(boundary - kMargin - top);
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    const auto grown = reinterpret_cast<std::uintptr_t>(sbrk(0));
    if (belowBoundary != nullptr && grown > boundary + kHugePage)
        madvise(reinterpret_cast<void*>(boundary), grown - boundary, MADV_HUGEPAGE);
}

// On a huge-page boundary, so that the whole block can be huge pages; where the system has
// none, they are ordinary pages.
void* heap::mapLarge(std::size_t bytes) {
    const std::size_t padded = bytes + kHugePage;
    void* mapped = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::size_t after = padded - (aligned - start) - bytes; after > 0)
        ::munmap(reinterpret_cast<void*>(aligned + bytes), after);
    void* block = reinterpret_cast<void*>(aligned);
    ::madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void heap::unmapLarge(void* block, std::size_t bytes) {
    ::munmap(block, bytes);
}
