#include "heap.h"

// Elsewhere the allocator's own way of growing the heap stands.
void prepareHeap() {}

void* heap::mapLarge(std::size_t bytes) {
    return ::operator new(bytes);
}

void heap::unmapLarge(void* block, std::size_t) {
    ::operator delete(block);
}
