/*
 * Owns a descriptor and closes it once, and loops over write and read calls until every byte is
 * moved, retrying after EINTR.
 */
#include "fd.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace files {

Fd::~Fd() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Without this self-move check the descriptor would be closed and then kept.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int Fd::release() {
    return std::exchange(fd_, -1);
}

int Fd::close() {
    // release comes first, so fd_ is -1 whatever close returns; its errno is read straight after.
    return ::close(release()) == 0 ? 0 : errno;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool readAll(int fd, std::string& out, std::size_t limit) {
    char buffer[8192];
    std::size_t taken = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            // Checked before appending: with limit 10000, a second 8192-byte read makes 16384 and
            // fails without being appended.
            if (taken > limit) {
                errno = EFBIG;
                return false;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

} // namespace files
