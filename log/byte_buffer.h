#pragma once
// A growable run of bytes. An endless line (a device that ends lines with CR only) grows it
// to many megabytes; a large block grows by remapping its pages rather than by copying them,
// so appending never stalls on a copy of everything received so far, as a doubling string
// does. Large blocks are also the log's chunks: they ask the system for huge pages, since
// on a virtual machine the first touch of each small page can cost more than the bytes
// written into it, and blocks of one huge page that are let go are kept for the next.

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { release(data_, capacity_); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    ByteBuffer& operator=(ByteBuffer&& other) noexcept {
        if (this != &other) {
            release(data_, capacity_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }

    void append(std::string_view bytes) {
        if (bytes.empty())
            return;
        reserve(size_ + bytes.size());
        std::memcpy(data_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    void push_back(char c) { append(std::string_view(&c, 1)); }
    // Appends every byte but `dropped`.
    void appendWithout(char dropped, std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t at = bytes.find(dropped);
            append(bytes.substr(0, at));
            if (at == std::string_view::npos)
                return;
            bytes.remove_prefix(at + 1);
        }
    }
    // Replaces the `count` bytes at `at` by `bytes` (which must not lie in this buffer); the
    // bytes after them move.
    void replace(std::size_t at, std::size_t count, std::string_view bytes) {
        if (count == 0 && bytes.empty())
            return;
        const std::size_t after = size_ - at - count;
        reserve(size_ - count + bytes.size());
        std::memmove(data_ + at + bytes.size(), data_ + at + count, after);
        if (!bytes.empty())
            std::memcpy(data_ + at, bytes.data(), bytes.size());
        size_ = size_ - count + bytes.size();
    }
    // Shortens to n bytes; never lengthens.
    void truncate(std::size_t n) {
        if (n < size_)
            size_ = n;
    }
    // Empties; a large block is let go instead of staying reserved (a block of one huge page
    // is kept for the next buffer that needs one).
    void clear() {
        size_ = 0;
        if (capacity_ > kKeptCapacity) {
            release(std::exchange(data_, nullptr), std::exchange(capacity_, 0));
        }
    }

    // Makes room for `needed` bytes in all, so that appending up to there never moves them.
    void reserve(std::size_t needed) {
        if (needed <= capacity_)
            return;
        std::size_t capacity = capacity_ ? capacity_ : 256;
        while (capacity < needed)
            capacity *= 2;
        data_ = grow(data_, capacity_, capacity);
        capacity_ = capacity;
    }

    // The block itself, for a reader that fills up to capacity() bytes of it directly (as a
    // buffer for reads from a file); the size stays as it is.
    char* data() { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data_ ? data_ : "", size_}; }
    operator std::string_view() const { return view(); }
    friend bool operator==(const ByteBuffer& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) {
        return a.view() == b.view();
    }

private:
    static constexpr std::size_t kKeptCapacity = 64 * 1024;

    // Defined in byte_buffer.cpp, where the platform's memory calls live.
    static char* grow(char* data, std::size_t from, std::size_t to);
    static void release(char* data, std::size_t capacity);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
