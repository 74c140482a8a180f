#include "hive_file.h"

#include "fd.h"
#include "temporary_file.h"

#include <atomic>
#include <cerrno>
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

bool readAll(int fd, std::string& out) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            return true;
        else if (errno != EINTR)
            return false;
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
    std::string text;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !readAll(fd.get(), text))
        return result;
    // The new hive is renamed into the folder, so writing needs the folder writable too.
    if (forWriting && ::faccessat(AT_FDCWD, folderOf(file).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return result;
    if (previous.state == Loaded::State::Ready && previous.text == text)
        return std::move(previous);
    auto parsed = parse(text);
    if (!parsed)
        return result;
    result.state = Loaded::State::Ready;
    result.hive = std::move(*parsed);
    result.text = std::move(text);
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
