/*
 * Appends the log's new lines to a file from a thread of its own. On the owner's thread, take cuts
 * the pieces between place_ and a given line and byte count into a Batch, with each line's time
 * when times are wanted, and queues it under the writer's mutex; the single-shot timer, removing
 * and the destructor call it. The writer thread swaps the queue out, writes with the lock
 * released, calls fdatasync kDurableMs after the first write since the last sync and again when
 * stopping, then closes the file. A failure sets error, after which no later batch is written and
 * no sync is made, and queues failed to the owner's thread.
 */
#include "log_recording.h"

#include "fd.h"
#include "file_texts.h"
#include "line_time.h"
#include "log_export.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void refuse(const std::string& fileName, const std::string& reason) {
    throw std::runtime_error("Cannot log to file \"" + fullPathOf(fileName) + "\". " + reason);
}

// What stands at the name is looked at itself, never followed nor opened first: opening a
// FIFO would wait for its reader, opening a device may act on it.
std::string notAFile(mode_t mode) {
    // Anything the tests above do not catch, a character or block device once regular files are
    // refused, is reported as a device.
    if (S_ISLNK(mode))
        return "It is a symbolic link";
    if (S_ISDIR(mode))
        return "It is a folder";
    if (S_ISFIFO(mode))
        return "It is a FIFO";
    if (S_ISSOCK(mode))
        return "It is a socket";
    return "It is a device";
}

files::Fd openToAppend(const std::string& fileName) {
    const std::filesystem::path target = targetOf(fileName);
    // A name ending in a separator, such as "logs/", has no file name and is reported as a folder
    // without touching the disk.
    if (!target.has_filename())
        refuse(fileName, notAFile(S_IFDIR));
    while (true) {
        // O_CREAT with O_EXCL creates only a new file and fails with EEXIST on anything already at
        // the name, a dangling link included, so nothing is ever created through a link.
        files::Fd fd(::open(target.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.get() >= 0)
            return fd;
        if (errno != EEXIST)
            refuse(fileName, systemText(errno));
        // O_PATH with O_NOFOLLOW gives a handle on the entry itself, a link as a link, without
        // opening the file, so a FIFO does not block and a device is not acted on.
        const files::Fd handle(::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (handle.get() < 0) {
            if (errno == ENOENT)
                continue; // gone meanwhile: created afresh
            refuse(fileName, systemText(errno));
        }
        struct stat st {};
        if (::fstat(handle.get(), &st) != 0)
            refuse(fileName, systemText(errno));
        // Only a regular file passes; a link is stat'ed as itself here and gets its own text.
        if (!S_ISREG(st.st_mode))
            refuse(fileName, notAFile(st.st_mode));
        // Opened through the handle: what opens is the file looked at.
        const std::string same = "/proc/self/fd/" + std::to_string(handle.get());
        // No O_CREAT here, and O_APPEND puts every write at the file's end, so the bytes already
        // in it stay as they were.
        fd = files::Fd(::open(same.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (fd.get() < 0)
            refuse(fileName, systemText(errno));
        return fd;
    }
}

} // namespace

// The writer thread's state, shared through a shared_ptr with the recording: the fields up to
// owner are set before the thread starts, batches and stopping pass from owner to writer under
// mutex, and the rest is used by the writer thread alone.
struct LogRecording::Writer {
    files::Fd fd;
    std::string fileName;
    bool withTimes = false;
    QObject* owner = nullptr; // told of a failure, on its own thread

    std::mutex mutex;
    std::condition_variable queued;
    std::deque<Batch> batches;
    bool stopping = false;

    // The writer's own.
    std::string out;
    bool lineStarts = true; // the next byte written begins a line
    // Index into the current batch's times of the next line to be stamped; write resets it for
    // each batch.
    std::size_t nextTime = 0;
    // The first failure's errno; once it is non-zero, run writes no more batches and makes no
    // sync, and close's error is not reported.
    int error = 0;

    void run();
    void write(const Batch& batch);
    void put(const Batch& batch, std::string_view bytes);
    void flush();
    void fail(int err);
};

void LogRecording::Writer::run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex);
    std::optional<Clock::time_point> durableBy; // written, not yet durable
    while (true) {
        const auto ready = [this] { return stopping || !batches.empty(); };
        // With a sync pending, the wait ends at its deadline even when nothing more is queued, so
        // the last lines become durable without further lines arriving.
        if (durableBy)
            queued.wait_until(lock, *durableBy, ready);
        else
            queued.wait(lock, ready);
        // Swapping the whole queue out lets the owner's thread go on queuing while this thread
        // writes without the lock.
        std::deque<Batch> taken;
        taken.swap(batches);
        // Read under the lock: the destructor queues its final batch before it sets stopping, so
        // when this is true that batch is already in taken or in batches.
        const bool last = stopping;
        lock.unlock();
        for (const Batch& batch : taken)
            if (!error)
                write(batch);
        // The deadline is set by the first write after a sync, and later writes do not move it;
        // e.g. writes at 0 ms and 1500 ms are both synced at 2000 ms.
        if (!taken.empty() && !error && !durableBy)
            durableBy = Clock::now() + std::chrono::milliseconds(kDurableMs);
        // When stopping, the sync is made at once instead of at the deadline, as the destructor is
        // waiting.
        if (durableBy && !error && (last || Clock::now() >= *durableBy)) {
            if (::fdatasync(fd.get()) != 0)
                fail(errno);
            // Cleared also after a failed sync, so the next wait has no deadline.
            durableBy.reset();
        }
        taken.clear(); // lets go of the log's memory off the lock
        lock.lock();
        // Leaves only when stopping was seen and nothing was queued during this round, so no
        // queued batch is left behind.
        if (last && batches.empty())
            break;
    }
    lock.unlock();
    // A close error is reported only when nothing failed before; a file system may report a failed
    // write only at close.
    if (const int err = fd.close(); err && !error)
        fail(err);
}

void LogRecording::Writer::write(const Batch& batch) {
    nextTime = 0;
    // Pieces that lie in a file are read in 1 MiB chunks into one buffer, allocated only when the
    // batch holds such a piece.
    constexpr std::size_t kReadBytes = 1024 * 1024;
    std::unique_ptr<char[]> buffer;
    for (const LogText::Piece& piece : batch.pieces) {
        if (!piece.inFile()) {
            put(batch, {piece.data, piece.size});
            continue;
        }
        if (!buffer)
            buffer = std::make_unique_for_overwrite<char[]>(kReadBytes);
        for (std::size_t from = 0; from < piece.size && !error; from += kReadBytes) {
            const auto bytes = batch.reader->read(piece, from, kReadBytes, buffer.get());
            // An empty result from the reader counts as an I/O error and ends this batch.
            if (!bytes)
                return fail(EIO);
            put(batch, *bytes);
        }
    }
    // What put still holds is written at the batch's end, so the following sync covers every line
    // of the batch.
    flush();
}

// Each line led by its time, as Copy with times has it.
void LogRecording::Writer::put(const Batch& batch, std::string_view bytes) {
    constexpr std::size_t kFlushBytes = 256 * 1024;
    // Without times, each piece goes straight to the file, unbuffered.
    if (!withTimes) {
        flush();
        if (!files::writeAll(fd.get(), bytes))
            fail(errno);
        return;
    }
    while (!bytes.empty() && !error) {
        if (lineStarts) {
            // A line start takes the next time: "ab\r\ncd" gives "<time> ab\r\n<time> cd", and
            // lineStarts stays false, so a following "e\r\n" ends that line without a time.
            out += formatLineTime(batch.times[nextTime++], false);
            out.push_back(' ');
        }
        const std::size_t lf = bytes.find('\n');
        const std::size_t n = lf == std::string_view::npos ? bytes.size() : lf + 1;
        out.append(bytes.substr(0, n));
        lineStarts = lf != std::string_view::npos;
        bytes.remove_prefix(n);
        // The stamped text is gathered and written once it reaches 256 KiB, which bounds what is
        // held.
        if (out.size() >= kFlushBytes)
            flush();
    }
}

void LogRecording::Writer::flush() {
    if (!out.empty() && !error && !files::writeAll(fd.get(), out))
        fail(errno);
    out.clear();
}

void LogRecording::Writer::fail(int err) {
    // Set first, so that put, flush and run stop writing as soon as it is known.
    error = err;
    const std::string text = "Cannot write to the log file \"" + fullPathOf(fileName) + "\". " +
                             systemText(err) + "; logging has stopped";
    // The lambda, holding its own copy of the text, runs from the owner's event queue, so failed
    // is emitted on the owner's thread and not on the writer's.
    QMetaObject::invokeMethod(
        owner, [owner = owner, text] { emit static_cast<LogRecording*>(owner)->failed(text); },
        Qt::QueuedConnection);
}

std::string recordingFileName(const std::string& baseName, const std::tm& localTime) {
    return baseName + "_" + fileStamp(localTime) + ".log";
}

// place_ and the taken counts start at the log's end, so the lines already in it are never
// written.
LogRecording::LogRecording(const LogText& log, const std::string& fileName, bool withTimes,
                           QObject* parent)
    : QObject(parent), log_(log), withTimes_(withTimes),
      place_(log.end()), takenLines_(log.lineCount()), takenBytes_(log.size()),
      writer_(std::make_shared<Writer>()) {
    // Opening throws before the thread exists, so a refused file leaves no thread behind.
    writer_->fd = openToAppend(fileName);
    writer_->fileName = fileName;
    writer_->withTimes = withTimes;
    writer_->owner = this;
    thread_ = std::thread([writer = writer_] {
        // Named for the operator's process tools, next to the window's own thread.
        ::pthread_setname_np(::pthread_self(), "log recorder");
        writer->run();
    });
    // Single-shot and started only when idle: a take follows the first new line by kTakeMs,
    // however many lines keep arriving, instead of being put off by each.
    pace_.setSingleShot(true);
    pace_.setInterval(kTakeMs);
    connect(&pace_, &QTimer::timeout, this, &LogRecording::takeAll);
}

LogRecording::~LogRecording() {
    // The lines added since the last take are queued before stopping is set, so the writer writes
    // them before it leaves.
    takeAll();
    {
        const std::lock_guard lock(writer_->mutex);
        writer_->stopping = true;
    }
    writer_->queued.notify_one();
    // The owner's thread blocks here until the writer has written, synced and closed.
    thread_.join();
}

void LogRecording::linesAdded() {
    if (!pace_.isActive())
        pace_.start();
}

void LogRecording::removing(const LogText::Mark& kept) {
    // Taken while the lines before kept are still in the log; the lines past kept go with the
    // removal.
    take(kept.lineCount, kept.size);
}

void LogRecording::removed() {
    // A pending take is dropped: its lines were either taken by removing or are gone.
    pace_.stop();
    place_ = log_.end();
    takenLines_ = log_.lineCount();
    takenBytes_ = log_.size();
}

void LogRecording::takeAll() {
    take(log_.lineCount(), log_.size());
    // take does not move place_; it is moved here to the log's end, which this take reached.
    place_ = log_.end();
}

// Up to the first `lines` lines of the log, `bytes` bytes.
void LogRecording::take(std::size_t lines, std::uint64_t bytes) {
    // Any pending timed take is covered by this one.
    pace_.stop();
    // Nothing new is taken unless both the lines and the bytes grew past what was taken.
    if (lines <= takenLines_ || bytes <= takenBytes_)
        return;
    Batch batch;
    batch.pieces = log_.piecesFrom(place_);
    std::uint64_t left = bytes - takenBytes_;
    // The pieces from place_ run to the log's end and are cut at bytes: pieces of 100, 50 and 80
    // bytes with 120 left keep 100, shorten the second to 20 and drop the third.
    for (auto p = batch.pieces.begin(); p != batch.pieces.end(); ++p) {
        if (p->size >= left) {
            p->size = static_cast<std::size_t>(left);
            batch.pieces.erase(p + 1, batch.pieces.end());
            break;
        }
        left -= p->size;
    }
    // A reader is made only when a piece must be read back from the file; the writer uses it on
    // its own thread.
    if (std::any_of(batch.pieces.begin(), batch.pieces.end(),
                    [](const LogText::Piece& p) { return p.inFile(); }))
        batch.reader = std::make_shared<const LogText::PieceReader>(log_.pieceReader());
    // One time for each line from takenLines_ up to lines, in order, for put to use one per line
    // start.
    if (withTimes_)
        for (std::size_t i = takenLines_; i < lines; ++i)
            batch.times.push_back(log_.lineTime(i));
    takenLines_ = lines;
    takenBytes_ = bytes;
    {
        const std::lock_guard lock(writer_->mutex);
        writer_->batches.push_back(std::move(batch));
    }
    writer_->queued.notify_one();
}
