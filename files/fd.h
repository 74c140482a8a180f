#pragma once
// An open file descriptor with one owner, and the loops that write all of a text to one and
// read all of one.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace files {

// Closes its descriptor when it goes, unless the descriptor was handed on.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    // The descriptor, no longer owned.
    int release();
    // Closes now: 0, or the error the close reported (some file systems report a failed
    // write only then). The descriptor is gone either way.
    int close();

private:
    int fd_ = -1;
};

// Writes every byte, going on after interruptions and short writes: true, or false with errno
// set. A write that moves nothing counts as a full disk (ENOSPC).
bool writeAll(int fd, std::string_view bytes);

// Appends everything up to the end of the file to `out`, going on after interruptions: true,
// or false with errno set. More than `limit` bytes is a failure (EFBIG), read no further.
bool readAll(int fd, std::string& out,
             std::size_t limit = std::numeric_limits<std::size_t>::max());

} // namespace files
