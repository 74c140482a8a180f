/*
 * Grows and frees a block by its size: below kMappedFrom it is a C heap block resized with
 * realloc, and from there on an anonymous private mapping resized with mremap. Off Linux, realloc
 * and free do it all. release must get the capacity the block was last grown to, since only that
 * tells which kind of block it is.
 */
#include "byte_buffer.h"

#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {
// From here on a block is mapped pages of its own, which the kernel grows without copying.
constexpr std::size_t kMappedFrom = 1024 * 1024;
} // namespace

#ifdef __linux__
char* ByteBuffer::grow(char* data, std::size_t from, std::size_t to) {
    if (to < kMappedFrom) {
        void* grown = std::realloc(data, to);
        if (!grown)
            throw std::bad_alloc();
        return static_cast<char*>(grown);
    }
    if (from >= kMappedFrom) {
        // MREMAP_MAYMOVE lets the kernel move the pages, so the returned pointer replaces data.
        void* grown = ::mremap(data, from, to, MREMAP_MAYMOVE);
        if (grown == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<char*>(grown);
    }
    // Crossing the threshold: a fresh mapping takes the first from bytes, and the heap block is
    // freed.
    void* mapped = ::mmap(nullptr, to, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    if (data)
        std::memcpy(mapped, data, from);
    std::free(data);
    return static_cast<char*>(mapped);
}

void ByteBuffer::release(char* data, std::size_t capacity) {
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
