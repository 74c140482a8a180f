#include "log_search.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

// The most read or scanned between two looks at whether the search is still wanted. A chunk
// of the log fits, so each of them is scanned whole; only a longer one, which holds one
// line, is scanned by slices.
constexpr std::size_t kSlice = 4 * 1024 * 1024;
static_assert(kSlice >= LogText::kChunkBytes);
// How often found lines go to the window while a long search runs.
constexpr auto kBatchEvery = std::chrono::milliseconds(20);
constexpr std::size_t kBatchLines = 100000;

bool readAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

void closeFile(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
} // namespace

LogSearch::LogSearch(const LogText& log, std::function<void()> wake)
    : log_(log), wake_(std::move(wake)) {
    worker_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "log search");
        run();
    });
}

LogSearch::~LogSearch() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        if (next_)
            closeFile(next_->file);
        next_.reset();
    }
    queued_.notify_one();
    worker_.join();
}

void LogSearch::start(std::string text, bool matchCase) {
    text_ = std::move(text);
    matchCase_ = matchCase;
    restart();
}

void LogSearch::restart() {
    ++current_;
    matcher_ = text_.empty() ? nullptr : std::make_shared<const LineMatcher>(text_, matchCase_);
    searched_ = {};
    inFlight_ = false;
    pending_ = false;
    {
        const std::lock_guard lock(mutex_);
        wanted_ = current_;
        outbox_.clear();
        outboxDone_ = false;
        if (next_)
            closeFile(next_->file);
        next_.reset();
    }
    if (matcher_)
        submit();
}

void LogSearch::linesAdded() {
    if (!matcher_)
        return;
    if (inFlight_)
        pending_ = true;
    else
        submit();
}

void LogSearch::submit() {
    pending_ = false;
    Job job{current_, matcher_, log_.piecesFrom(searched_), -1};
    searched_ = log_.end();
    if (job.pieces.empty())
        return;
    if (std::any_of(job.pieces.begin(), job.pieces.end(),
                    [](const LogText::Piece& p) { return !p.data; }))
        job.file = log_.duplicateFile();
    {
        const std::lock_guard lock(mutex_);
        next_ = std::move(job);
    }
    queued_.notify_one();
    inFlight_ = true;
}

LogSearch::Found LogSearch::take() {
    Found found;
    {
        const std::lock_guard lock(mutex_);
        found.lines.swap(outbox_);
        found.done = outboxDone_;
        outboxDone_ = false;
        woken_ = false;
    }
    if (found.done) {
        inFlight_ = false;
        if (pending_)
            submit();
        found.done = !inFlight_;
    }
    return found;
}

void LogSearch::run() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || next_; });
            if (stopping_)
                return;
            job = std::move(*next_);
            next_.reset();
        }
        search(job);
        closeFile(job.file);
    }
}

bool LogSearch::cancelled(const Job& job) {
    return stopping_ || job.id != wanted_;
}

void LogSearch::publish(const Job& job, std::vector<std::size_t>& lines, bool done) {
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        if (job.id != wanted_)
            return;
        outbox_.insert(outbox_.end(), lines.begin(), lines.end());
        outboxDone_ = outboxDone_ || done;
        wake = !woken_;
        woken_ = true;
    }
    lines.clear();
    if (wake)
        wake_();
}

void LogSearch::search(Job& job) {
    const LineMatcher& matcher = *job.matcher;
    std::vector<std::size_t> found;
    std::unique_ptr<char[]> buffer;
    auto lastBatch = Clock::now();
    for (std::size_t p = 0; p < job.pieces.size(); ++p) {
        if (cancelled(job))
            return;
        const LogText::Piece& piece = job.pieces[p];
        if (!piece.data) {
            // The disk reads the next piece while this one is scanned.
            const auto next =
                std::find_if(job.pieces.begin() + static_cast<std::ptrdiff_t>(p) + 1,
                             job.pieces.end(), [](const LogText::Piece& q) { return !q.data; });
            if (next != job.pieces.end())
                ::posix_fadvise(job.file, static_cast<off_t>(next->fileOffset),
                                static_cast<off_t>(next->size), POSIX_FADV_WILLNEED);
            if (!buffer)
                buffer = std::make_unique_for_overwrite<char[]>(kSlice + matcher.size());
        }
        if (piece.size <= kSlice) {
            const char* bytes = piece.data;
            if (!bytes) {
                if (!readAt(job.file, buffer.get(), piece.size, piece.fileOffset))
                    continue;
                bytes = buffer.get();
            }
            matcher.matchLines(std::string_view(bytes, piece.size), piece.firstLine, found);
        } else {
            // One line: whether it holds the text, slice by slice, each slice overlapping the
            // last by what a match that began there could reach into it.
            const std::size_t overlap = matcher.size() - 1;
            std::size_t carried = 0;
            for (std::size_t from = 0; from < piece.size && !cancelled(job);) {
                const std::size_t count = std::min(kSlice, piece.size - from);
                std::string_view slice;
                if (piece.data) {
                    const std::size_t back = std::min(overlap, from);
                    slice = std::string_view(piece.data + from - back, count + back);
                } else {
                    if (!readAt(job.file, buffer.get() + carried, count, piece.fileOffset + from))
                        break;
                    slice = std::string_view(buffer.get(), carried + count);
                }
                if (matcher.find(slice) != std::string_view::npos) {
                    found.push_back(piece.firstLine);
                    break;
                }
                if (!piece.data) {
                    carried = std::min(overlap, slice.size());
                    std::memmove(buffer.get(), slice.data() + slice.size() - carried, carried);
                }
                from += count;
            }
        }
        if (found.size() >= kBatchLines ||
            (!found.empty() && Clock::now() - lastBatch >= kBatchEvery)) {
            publish(job, found, false);
            lastBatch = Clock::now();
        }
    }
    if (!cancelled(job))
        publish(job, found, true);
}
