#include "hive_file.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hive {
namespace {

[[noreturn]] void throwErrno() {
    throw std::system_error(errno, std::generic_category());
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closing reports the write errors some file systems only notice then.
    void close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throwErrno();
    }

private:
    int fd_;
};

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

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno();
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Creates a file of a name no other writer uses, so that two writers never share one.
std::filesystem::path createTemporary(const std::filesystem::path& file, int& fd) {
    static std::atomic<unsigned> counter{0};
    for (;;) {
        std::filesystem::path candidate = file;
        candidate += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return candidate;
        if (errno != EEXIST)
            throwErrno();
    }
}

} // namespace

std::filesystem::path resolved(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(file, ec))
        return file;
    std::filesystem::path target = std::filesystem::weakly_canonical(file, ec);
    return ec ? file : target;
}

Loaded load(const std::filesystem::path& file, bool forWriting) {
    Loaded result;
    // O_NONBLOCK so that a FIFO put in the hive's place cannot hang the open.
    const int flags = (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    Fd fd(::open(file.c_str(), flags));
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
    auto parsed = parse(text);
    if (!parsed)
        return result;
    result.state = Loaded::State::Ready;
    result.hive = std::move(*parsed);
    return result;
}

void replace(const std::filesystem::path& file, std::string_view text) {
    const std::filesystem::path folder = folderOf(file);
    std::filesystem::create_directories(folder);

    struct stat old {};
    const bool hadFile = ::stat(file.c_str(), &old) == 0;
    int rawFd = -1;
    const std::filesystem::path temporary = createTemporary(file, rawFd);
    Fd fd(rawFd);
    try {
        if (hadFile && ::fchmod(fd.get(), old.st_mode & 07777) != 0)
            throwErrno();
        writeAll(fd.get(), text);
        if (::fsync(fd.get()) != 0)
            throwErrno();
        fd.close();
        if (::rename(temporary.c_str(), file.c_str()) != 0)
            throwErrno();
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename itself reaches the disk with the folder; the new hive is in place already,
    // so a failure here is not a failure of the write.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

} // namespace hive
