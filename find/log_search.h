#pragma once
// Find's engine: the lines of the log that hold a text, searched on a thread of its own so
// that the window never waits for it, however long the log.
//
// The search reads the log through LogText's pieces and a reader of its own
// (LogText::piecesFrom, LogText::PieceReader), the pieces that lie in the temporary file a
// piece ahead of the scan on a second thread, so it never touches what the window's thread
// frees or changes. The lines added later are searched in their turn, from where the last search
// ended. A new text cancels the search under way at the next piece. The lines found come
// back in batches: the thread wakes the owner at most once until it takes them.
//
// All but the wake-up are called on the thread that owns the log.

#include "byte_buffer.h"
#include "line_matcher.h"
#include "log_text.h"
#include "worker_thread.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class LogSearch {
public:
    // wake: called on the search's thread when found lines wait to be taken.
    LogSearch(const LogText& log, std::function<void()> wake);
    ~LogSearch();
    LogSearch(const LogSearch&) = delete;
    LogSearch& operator=(const LogSearch&) = delete;

    // Searches the whole log again for `text` (bytes of the code page); what was found
    // before is dropped. An empty text finds nothing.
    void start(std::string text, bool matchCase);
    // Starts the same search over: for after the log was emptied or cut back.
    void restart();
    // Lines were added: they are searched once what runs now is done.
    void linesAdded();

    struct Found {
        std::vector<std::size_t> lines; // ascending, after every line taken before
        bool done = false;              // the log is searched to its end as of now
    };
    // The lines found since the last take, of the current search alone.
    Found take();
    // A part of the log is still being searched.
    bool busy() const { return inFlight_ || pending_; }

private:
    struct Job {
        std::uint64_t id = 0; // the search it belongs to
        std::shared_ptr<const LineMatcher> matcher;
        std::vector<LogText::Piece> pieces;
        LogText::PieceReader reader;
    };
    void submit();
    void run();
    void search(Job& job);
    bool holdsText(const Job& job, const LogText::Piece& piece, char* buffer);
    bool cancelled(const Job& job);
    void publish(const Job& job, std::vector<std::size_t>& lines, bool done);

    const LogText& log_;
    std::function<void()> wake_;

    // The owner's side.
    std::shared_ptr<const LineMatcher> matcher_;
    std::string text_;
    bool matchCase_ = false;
    std::uint64_t current_ = 0;
    LogText::Place searched_; // where the last job submitted ends
    bool inFlight_ = false;
    bool pending_ = false;

    std::mutex mutex_;
    std::condition_variable queued_;
    std::optional<Job> next_;
    std::atomic<std::uint64_t> wanted_ = 0; // the search whose results count
    std::vector<std::size_t> outbox_;
    bool outboxDone_ = false;
    bool woken_ = false;
    // The worker's own: where pieces of the file are read into.
    std::array<ByteBuffer, 2> readBuffers_;
    std::string lineBuffer_;
    WorkerThread worker_;
};
