#include "log_file.h"

#include "config_folder.h"
#include "fd.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

using files::Fd;

#ifdef O_DIRECT
constexpr int kDirect = O_DIRECT;
#else
constexpr int kDirect = 0;
#endif

// A second descriptor of the same file for direct writes: the first stays for reads into
// buffers of any alignment.
Fd reopenDirect(const std::string& path) {
    return Fd(kDirect != 0 ? ::open(path.c_str(), O_WRONLY | O_CLOEXEC | kDirect) : -1);
}

// A folder whose files live in memory: a log spilled there would fill the memory and the
// swap after all.
bool inMemory(int folder) {
    struct statfs st {};
    return ::fstatfs(folder, &st) == 0 &&
           (st.f_type == TMPFS_MAGIC || static_cast<unsigned long>(st.f_type) == RAMFS_MAGIC);
}

// The file in the open folder at `path` and, where the system allows, its direct descriptor
// (else none).
std::pair<Fd, Fd> openBackingFileIn(int folder, const std::string& path) {
    Fd fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() >= 0) {
        Fd direct = reopenDirect("/proc/self/fd/" + std::to_string(fd.get()));
        return {std::move(fd), std::move(direct)};
    }
    // Some file systems have no anonymous files; a named one unlinked at once is the same.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return {};
    std::string name = path + "/.kestrov-log-XXXXXX";
    Fd named(::mkostemp(name.data(), O_CLOEXEC));
    if (named.get() < 0)
        return {};
    Fd direct = reopenDirect(name);
    ::unlink(name.c_str());
    return {std::move(named), std::move(direct)};
}

// $TMPDIR or /tmp, unless that lies in memory (as /tmp does on many systems): then the cache
// folder, the user's alone, where one is to be had on a disk.
std::pair<Fd, Fd> openBackingFile() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return {};
    if (inMemory(folder.get()))
        if (const auto cache = privateCacheFolder(); cache && !inMemory(cache->fd()))
            return openBackingFileIn(cache->fd(), cache->path().string());
    return openBackingFileIn(folder.get(), dir);
}

// pread and pwrite may move less than asked; both are looped alike.
template <class Io, class Bytes>
bool transferAt(Io io, int fd, Bytes* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = io(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool onBlockBoundary(const char* p) {
    return reinterpret_cast<std::uintptr_t>(p) % LogFile::kBlock == 0;
}
} // namespace

std::unique_ptr<LogFile> LogFile::create() {
    auto [fd, direct] = openBackingFile();
    if (fd.get() < 0)
        return nullptr;
    try {
        return std::unique_ptr<LogFile>(new LogFile(std::move(fd), std::move(direct)));
    } catch (const std::system_error&) {
        return nullptr;
    }
}

LogFile::LogFile(Fd fd, Fd directFd) : fd_(std::move(fd)), directFd_(std::move(directFd)) {
    writer_.start("log writer", mutex_, queued_, [this] { run(); });
}

LogFile::~LogFile() {
    halt();
    writer_.stop();
}

void LogFile::write(std::size_t tag, std::string_view bytes, std::size_t room,
                    std::uint64_t offset) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back({tag, bytes.data(), bytes.size(), room, offset});
    }
    queued_.notify_one();
}

std::vector<LogFile::Written> LogFile::finished(bool all) {
    std::unique_lock lock(mutex_);
    if (all)
        drained_.wait(lock, [this] { return jobs_.empty(); });
    std::vector<Written> done;
    done.swap(finished_);
    return done;
}

std::vector<LogFile::Written> LogFile::halt() {
    std::unique_lock lock(mutex_);
    if (!jobs_.empty())
        jobs_.erase(jobs_.begin() + 1, jobs_.end());
    drained_.wait(lock, [this] { return jobs_.empty(); });
    std::vector<Written> done;
    done.swap(finished_);
    return done;
}

bool LogFile::read(char* into, std::size_t size, std::uint64_t offset) const {
    return readAt(fd_.get(), into, size, offset);
}

bool LogFile::readAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
    return transferAt(::pread, fd, into, size, offset);
}

int LogFile::duplicate() const {
    return ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
}

void LogFile::release([[maybe_unused]] std::uint64_t offset, [[maybe_unused]] std::size_t size) {
#ifdef FALLOC_FL_PUNCH_HOLE
    [[maybe_unused]] const int freed =
        ::fallocate(fd_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                    static_cast<off_t>(offset), static_cast<off_t>(blockAligned(size)));
#endif
}

void LogFile::truncate() {
    [[maybe_unused]] const int freed = ::ftruncate(fd_.get(), 0);
}

void LogFile::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        queued_.wait(lock, [this] { return writer_.stopping() || !jobs_.empty(); });
        if (jobs_.empty())
            return;
        const Job job = jobs_.front();
        lock.unlock();
        const bool ok = put(job);
        lock.lock();
        jobs_.pop_front();
        finished_.push_back({job.tag, job.offset, job.size, ok});
        if (jobs_.empty())
            drained_.notify_all();
    }
}

// The failed write's bytes are given back on the writer's thread, at once: its outcome may
// wait for the log's next chunk, which a slow device takes hours to fill.
bool LogFile::put(const Job& job) {
    if (transfer(job))
        return true;
    release(job.offset, job.size);
    return false;
}

// A direct write moves whole blocks from a block-aligned buffer; the bytes past the end of
// the job up to the block's end are the buffer's own, and read back by nobody.
bool LogFile::transfer(const Job& job) {
    const std::size_t whole = blockAligned(job.size);
    if (directFd_.get() >= 0 && onBlockBoundary(job.data) && job.offset % kBlock == 0 &&
        whole <= job.room) {
        if (transferAt(::pwrite, directFd_.get(), job.data, whole, job.offset))
            return true;
        if (errno != EINVAL)
            return false;
        // This file system takes no direct writes after all, or not of this block size.
        directFd_.close();
    }
    return transferAt(::pwrite, fd_.get(), job.data, job.size, job.offset);
}
