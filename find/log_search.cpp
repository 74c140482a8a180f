#include "log_search.h"

#include "byte_buffer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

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

// The pieces of a job that lie in the file, read one after another on a thread of its own
// while the one before is scanned: the system's copy of the bytes takes longer than the scan,
// even when the disk's pages are cached, so side by side the search takes about the time of
// the reads alone.
class ReadAhead {
public:
    static constexpr std::size_t kBuffers = 2;
    using Buffers = std::array<ByteBuffer, kBuffers>;
    // buffers: kept by the caller from one search to the next, so that the system provides
    // their pages once; large buffers take huge pages (byte_buffer.h), which the copy from the
    // file and the scan go through faster.
    ReadAhead(const LogText::PieceReader& reader, std::vector<const LogText::Piece*> pieces,
              Buffers& buffers)
        : reader_(reader), pieces_(std::move(pieces)) {
        for (std::size_t i = 0; i < kBuffers; ++i) {
            buffers[i].reserve(kSlice);
            buffers_[i].bytes = buffers[i].data();
        }
        thread_.start("log search read", mutex_, changed_, [this] { run(); });
    }
    ~ReadAhead() { thread_.stop(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The bytes of the next piece, valid until the next call; none when they could not be read.
    std::optional<std::string_view> next() {
        std::unique_lock lock(mutex_);
        if (taken_ > 0) {
            buffers_[(taken_ - 1) % kBuffers].state = State::free;
            changed_.notify_all();
        }
        Buffer& b = buffers_[taken_ % kBuffers];
        changed_.wait(lock, [&] { return b.state != State::free; });
        ++taken_;
        if (b.state != State::read)
            return std::nullopt;
        return b.read;
    }

private:
    enum class State { free, read, failed };
    struct Buffer {
        char* bytes;
        State state = State::free;
        std::string_view read;
    };

    void run() {
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            Buffer& b = buffers_[i % kBuffers];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return thread_.stopping() || b.state == State::free; });
                if (thread_.stopping())
                    return;
            }
            const LogText::Piece& piece = *pieces_[i];
            const std::optional<std::string_view> read =
                reader_.read(piece, 0, piece.size, b.bytes);
            {
                const std::lock_guard lock(mutex_);
                b.state = read ? State::read : State::failed;
                b.read = read.value_or(std::string_view());
            }
            changed_.notify_all();
        }
    }

    const LogText::PieceReader& reader_;
    const std::vector<const LogText::Piece*> pieces_;
    std::array<Buffer, kBuffers> buffers_;
    std::size_t taken_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    WorkerThread thread_;
};

} // namespace

LogSearch::LogSearch(const LogText& log, std::function<void()> wake)
    : log_(log), wake_(std::move(wake)) {
    worker_.start("log search", mutex_, queued_, [this] { run(); });
}

LogSearch::~LogSearch() {
    {
        const std::lock_guard lock(mutex_);
        next_.reset();
    }
    worker_.stop();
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
    Job job{current_, matcher_, log_.piecesFrom(searched_), log_.pieceReader()};
    searched_ = log_.end();
    if (job.pieces.empty())
        return;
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
        std::optional<Job> job;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return worker_.stopping() || next_; });
            if (worker_.stopping())
                return;
            job.swap(next_);
        }
        search(*job);
    }
}

bool LogSearch::cancelled(const Job& job) {
    return worker_.stopping() || job.id != wanted_;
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
    // A piece in the file that fits a slice is read ahead; a longer one, slice by slice here.
    std::vector<const LogText::Piece*> reads;
    for (const LogText::Piece& piece : job.pieces)
        if (piece.inFile() && piece.size <= kSlice)
            reads.push_back(&piece);
    std::optional<ReadAhead> ahead;
    if (!reads.empty())
        ahead.emplace(job.reader, std::move(reads), readBuffers_);
    std::vector<std::size_t> found;
    auto lastBatch = Clock::now();
    for (const LogText::Piece& piece : job.pieces) {
        if (cancelled(job))
            return;
        if (piece.size <= kSlice) {
            const std::optional<std::string_view> bytes =
                piece.inFile() ? ahead->next()
                               : job.reader.read(piece, 0, piece.size, lineBuffer_.data());
            if (bytes)
                matcher.matchLines(*bytes, piece.firstLine, found);
        } else {
            if (piece.inFile() && lineBuffer_.size() < kSlice + matcher.size())
                lineBuffer_.resize(kSlice + matcher.size());
            if (holdsText(job, piece, lineBuffer_.data()))
                found.push_back(piece.firstLine);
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

// A piece of one line: whether it holds the text, slice by slice, each slice overlapping the
// one before by what a match that began there could reach into it. `buffer` has room for a
// slice and the overlap.
bool LogSearch::holdsText(const Job& job, const LogText::Piece& piece, char* buffer) {
    const LineMatcher& matcher = *job.matcher;
    const std::size_t overlap = matcher.size() - 1;
    for (std::size_t from = 0; from < piece.size && !cancelled(job);) {
        const std::size_t count = std::min(kSlice, piece.size - from);
        const std::size_t back = std::min(overlap, from);
        const std::optional<std::string_view> slice =
            job.reader.read(piece, from - back, back + count, buffer);
        if (!slice)
            return false;
        if (matcher.find(*slice) != std::string_view::npos)
            return true;
        from += count;
    }
    return false;
}
