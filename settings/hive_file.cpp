#include "hive_file.h"

#include "fd.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hive {
namespace {

std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Straight into the text, in reads of what is left of the size the file had (which it may
// have changed since).
bool readAll(int fd, std::size_t size, Text& out) {
    std::size_t have = 0;
    out.resize(size + 1);
    for (;;) {
        if (have == out.size())
            out.resize(2 * have);
        const ssize_t n =
            ::pread(fd, out.data() + have, out.size() - have, static_cast<off_t>(have));
        if (n > 0) {
            have += static_cast<std::size_t>(n);
        } else if (n == 0) {
            out.resize(have);
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

// Whether the file holds the text, read in pieces rather than into fresh memory: every
// operation reads the hive, which may be megabytes shared with other programs.
bool holds(int fd, std::string_view text) {
    char piece[64 * 1024];
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, piece, sizeof piece, static_cast<off_t>(have));
        if (n == 0)
            return have == text.size();
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        const auto size = static_cast<std::size_t>(n);
        if (size > text.size() - have || std::memcmp(piece, text.data() + have, size) != 0)
            return false;
        have += size;
    }
}

} // namespace

Loaded load(const std::filesystem::path& file, bool forWriting, Loaded&& previous) {
    Loaded result;
    // O_NONBLOCK so that a FIFO put in the hive's place cannot hang the open.
    const int flags = (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    const files::Fd fd(::open(file.c_str(), flags));
    if (fd.get() < 0) {
        result.state = errno == ENOENT ? Loaded::State::Missing : Loaded::State::Unusable;
        return result;
    }
    result.state = Loaded::State::Unusable;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return result;
    // The new hive is renamed into the folder, so writing needs the folder writable too.
    if (forWriting && ::faccessat(AT_FDCWD, folderOf(file).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return result;
    if (previous.state == Loaded::State::Ready && holds(fd.get(), *previous.text))
        return std::move(previous);
    Text text;
    if (!readAll(fd.get(), static_cast<std::size_t>(info.st_size), text))
        return result;
    auto parsed = parse(std::move(text));
    if (!parsed)
        return result;
    result.state = Loaded::State::Ready;
    result.hive = std::move(*parsed);
    result.text = result.hive.source;
    return result;
}

} // namespace hive
