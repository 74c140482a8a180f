#pragma once
// How the process's heap takes memory from the system.

// Called first thing in main(), before any window exists. Start-up allocates megabytes in
// thousands of small pieces, and a window's first paint fills a buffer of more than one;
// where the first touch of each fresh 4 KB page is costly (virtual machines), a heap backed
// by 2 MB pages takes one fault where it took five hundred. Where the system grants no huge
// pages, the heap only grows in larger steps.
void prepareHeap();

#include <cstddef>
#include <new>

namespace heap {

// Blocks of megabytes in pages of their own, asked to be huge pages where the system has
// them. The kernel zeroes each fresh page at its first touch, and on a virtual machine every
// 4 KB page touched costs a fault of its own: 8 MB written into fresh small pages took 78 ms
// on the development machine, into huge pages 0.8 ms.
inline constexpr std::size_t kLargeBlock = 2 * 1024 * 1024;
// Throws std::bad_alloc.
void* mapLarge(std::size_t bytes);
void unmapLarge(void* block, std::size_t bytes);

// An allocator for containers that may hold megabytes: blocks of kLargeBlock bytes and more
// are mapLarge's, rounded up to whole huge pages (a block's last part short of one would be
// small pages, a fault each), smaller ones the heap's.
template <class T> struct LargeBlocks {
    using value_type = T;
    LargeBlocks() = default;
    template <class U> LargeBlocks(const LargeBlocks<U>&) {}
    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        return static_cast<T*>(bytes >= kLargeBlock ? mapLarge(rounded(bytes))
                                                    : ::operator new(bytes));
    }
    void deallocate(T* block, std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= kLargeBlock)
            unmapLarge(block, rounded(bytes));
        else
            ::operator delete(block);
    }
    template <class U> bool operator==(const LargeBlocks<U>&) const { return true; }

private:
    static std::size_t rounded(std::size_t bytes) {
        return (bytes + kLargeBlock - 1) / kLargeBlock * kLargeBlock;
    }
};

} // namespace heap
