#pragma once
// The log's temporary file: unlinked from the start, in $TMPDIR (or /tmp), written on a
// thread of its own so that the window never waits for the disk, and read back on the
// caller's thread. Where that folder keeps its files in memory (tmpfs, ramfs), the file goes
// to the user's cache folder instead (config_folder.h), on a disk: a log that runs for a
// week would otherwise fill the memory and the swap.
//
// Writes bypass the page cache where the file system allows it (direct I/O). A log that runs
// for days would otherwise fill the system's memory with its pages awaiting writeback, and
// on a virtual machine each fresh page of that cache costs more than the bytes copied into
// it. Where direct I/O is refused, the same writes go through the cache.
//
// One thread queues writes and takes their outcomes (the log's owner); reads may run on that
// thread while writes are in flight, as long as they keep to bytes already written.

#include "fd.h"
#include "worker_thread.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

class LogFile {
public:
    // The unit of direct I/O: offsets given to write() are rounded up to it.
    static constexpr std::size_t kBlock = 4096;
    static std::uint64_t blockAligned(std::uint64_t offset) {
        return (offset + kBlock - 1) / kBlock * kBlock;
    }

    // A new file, or null when none can be created (no such folder, a full disk, no thread).
    static std::unique_ptr<LogFile> create();
    // Writes not yet begun are dropped; the one under way is waited for.
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    struct Written {
        std::size_t tag;
        std::uint64_t offset;
        std::size_t size;
        bool ok;
    };
    // Queues `bytes` to be written at `offset` (a multiple of kBlock). The bytes must stay in
    // place, unchanged, until their outcome is taken; `room` bytes from their start may be
    // read, which lets a write round its length up to a whole block.
    void write(std::size_t tag, std::string_view bytes, std::size_t room, std::uint64_t offset);
    // The outcomes of the writes finished since the last call, in the order queued; with
    // `all`, it first waits for every write queued. A failed write has given back the disk it
    // took part way by then, where the file system allows: on a full disk, space freed by
    // others must not stay taken by bytes nobody reads.
    std::vector<Written> finished(bool all);
    // Drops the writes not yet begun and waits for the one under way: the outcomes of the
    // writes finished since the last call, which are all that happened.
    std::vector<Written> halt();
    bool read(char* into, std::size_t size, std::uint64_t offset) const;
    // The same read through a descriptor of duplicate()'s, on any thread.
    static bool readAt(int fd, char* into, std::size_t size, std::uint64_t offset);
    // A descriptor of the file of the caller's own, for reads on another thread; -1 when the
    // system has none to give.
    int duplicate() const;
    // Gives the disk back; only with no write queued.
    void truncate();

private:
    struct Job {
        std::size_t tag;
        const char* data;
        std::size_t size, room;
        std::uint64_t offset;
    };
    LogFile(files::Fd fd, files::Fd directFd);
    void run();
    bool put(const Job& job);
    bool transfer(const Job& job);
    void release(std::uint64_t offset, std::size_t size);

    const files::Fd fd_;
    files::Fd directFd_; // the writer's own; none once direct I/O is refused
    std::mutex mutex_;
    std::condition_variable queued_, drained_;
    std::deque<Job> jobs_; // the front one is under way
    std::vector<Written> finished_;
    WorkerThread writer_;
};
