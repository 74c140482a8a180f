#pragma once
// A growable run of bytes kept with realloc. An endless line (a device that ends lines with
// CR only) grows it to many megabytes; past a few hundred kilobytes the C library grows such
// a block by remapping pages instead of copying them, so appending never stalls on a copy of
// everything received so far, as a doubling string does.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { std::free(data_); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}

    void append(std::string_view bytes) {
        if (bytes.empty())
            return;
        reserve(size_ + bytes.size());
        std::memcpy(data_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    void push_back(char c) { append(std::string_view(&c, 1)); }
    // Shortens to n bytes; never lengthens.
    void truncate(std::size_t n) {
        if (n < size_)
            size_ = n;
    }
    // Empties; a large block goes back to the system instead of staying reserved.
    void clear() {
        size_ = 0;
        if (capacity_ > kKeptCapacity) {
            std::free(std::exchange(data_, nullptr));
            capacity_ = 0;
        }
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data_ ? data_ : "", size_}; }
    operator std::string_view() const { return view(); }
    friend bool operator==(const ByteBuffer& a, std::string_view b) { return a.view() == b; }

private:
    static constexpr std::size_t kKeptCapacity = 64 * 1024;

    void reserve(std::size_t needed) {
        if (needed <= capacity_)
            return;
        std::size_t capacity = capacity_ ? capacity_ : 256;
        while (capacity < needed)
            capacity *= 2;
        void* grown = std::realloc(data_, capacity);
        if (!grown)
            throw std::bad_alloc();
        data_ = static_cast<char*>(grown);
        capacity_ = capacity;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
