#include "hive_file.h"

#include "fd.h"
#include "temporary_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hive {
namespace {

void check(int error) {
    if (error != 0)
        throw std::system_error(error, std::generic_category());
}

std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Straight into the text, in reads of what is left of the size the file had (which it may
// have changed since).
bool readAll(int fd, std::size_t size, std::string& out) {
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

// A name no other writer uses, so that two writers never share one temporary file:
// "<file>.tmp-<pid>-<n>".
std::string temporaryName(const std::filesystem::path& file) {
    static std::atomic<unsigned> counter{0};
    return file.filename().string() + files::writerTag() + std::to_string(++counter);
}

} // namespace

// The links are followed one by one, so that a link whose target is missing still names the
// file: the first write creates it there.
std::filesystem::path resolved(const std::filesystem::path& file) {
    std::filesystem::path path = file;
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec)
            return path;
        path = target.is_absolute() ? target : folderOf(path) / target;
    }
    // A loop of links: the file itself, which then fails to open as such.
    return file;
}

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
    std::string text;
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

void removeAbandonedTemporaries(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    files::removeAbandoned(folderOf(file), [&name](const files::Tagged& tagged) {
        return tagged.before == name && !tagged.after.empty() &&
               tagged.after.find_first_not_of("0123456789") == std::string_view::npos;
    });
}

void replace(const std::filesystem::path& file, std::string_view text) {
    const std::filesystem::path folder = folderOf(file);
    std::filesystem::create_directories(folder);

    struct stat old {};
    const bool hadFile = ::stat(file.c_str(), &old) == 0;
    files::TemporaryFile temporary;
    check(temporary.create(
        folder, [&file](unsigned) { return temporaryName(file); }, 0666));
    if (hadFile)
        check(temporary.setMode(old.st_mode & 07777));
    check(files::writeAll(temporary.fd(), text) ? 0 : errno);
    check(temporary.finish());
    check(temporary.renameOver(file));
}

} // namespace hive
