#pragma once
// The log's text, byte for byte: lines separated by CR LF as an export writes them, held in
// chunks with a sparse line index so that appending stays constant-time at hundreds of
// millions of lines and the view finds any line by reading a few kilobytes at most.
//
// A line goes in whole, every byte of it (NUL included), followed by CR LF.
//
// The log has no cap, so only its newest part stays in memory: once the full chunks in
// memory pass the resident budget, the oldest go to the log's temporary file (log_file.h)
// and are read back on demand through a small cache. Past that, memory grows by the line
// index and the lines' times alone: the index keeps where every kCheckpointLines-th line
// begins (and the line after any kCheckpointBytes of text), a fraction of a byte a line,
// and the lines between two of its places are found by counting line breaks in the bytes
// between them, which lie within kCheckpointBytes. A chunk on its way to the file is written on the file's own
// thread and stays readable in memory until its write is taken back, at a later chunk or
// by settle(). When the file cannot be created or written (a full disk), the chunks simply
// stay in memory: no byte is ever lost, and spillFailed() tells the operator why the memory
// grows.
//
// Every line keeps a time (line_times.h): the one it was appended at, or the one given with
// it; the times stay in memory when their lines go to the file. The lines of one addLines
// share one time.
//
// Long lines also keep where their bytes are drawn (tab_columns.h), so that a view finds any
// column of a line of any length by reading only the bytes around it.
//
// Reading (line, lineSlice, forEachPiece, text) fills the cache and is not safe from several
// threads; lineTime changes nothing, so it may be read from several threads while nothing
// is appended; piecesFrom hands out the text for a reader on another thread.

#include "byte_buffer.h"
#include "fd.h"
#include "line_time.h"
#include "line_times.h"
#include "log_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class LogText {
public:
    static constexpr std::size_t kResidentBudget = 64 * 1024 * 1024;
    // A chunk fills one huge page: the unit in which the log takes memory, goes to the
    // file and is read back.
    static constexpr std::size_t kChunkBytes = 2 * 1024 * 1024;
    // The line index keeps a line's start at least every kCheckpointLines lines and after
    // every kCheckpointBytes of text, the most that finding a line reads.
    static constexpr std::size_t kCheckpointLines = 64;
    static constexpr std::size_t kCheckpointBytes = 4096;
    // residentBudget: how many bytes of full chunks may stay in memory.
    explicit LogText(std::size_t residentBudget = kResidentBudget)
        : residentBudget_(residentBudget) {}
    // The budget from the next full chunk on.
    void setResidentBudget(std::size_t bytes) { residentBudget_ = bytes; }
    LogText(LogText&&) = default;
    // A moved-in log would free its chunks before its file's writes from them are done.
    LogText& operator=(LogText&&) = delete;

    // Each add takes the clock's time now, or the `time` given (line_time.h), for a line
    // that came earlier than it is added.
    void addLine(std::string_view line) { addLine(line, clock_()); }
    void addLine(std::string_view line, std::int64_t time);
    // The same as addLine(line), leaving `line` empty. A line too long to share a chunk
    // becomes a chunk of its own as it stands: a line of hundreds of megabytes is neither
    // copied nor given fresh memory, which the system would first have to zero.
    void addLine(ByteBuffer& line) { addLine(line, clock_()); }
    void addLine(ByteBuffer& line, std::int64_t time);
    // The same as addLine for each of `lines`, which are whole lines that each end in CR LF;
    // taken in as they stand.
    void addLines(std::string_view lines) { addLines(lines, clock_()); }
    void addLines(std::string_view lines, std::int64_t time);
    void clear();

    std::size_t lineCount() const { return lineCount_; }
    // Line i without its line break, 0 <= i < lineCount(). Empty should the temporary file
    // fail to read back.
    std::string line(std::size_t i) const;
    // The first `count` bytes of line i (all of a shorter one), read by themselves: for looks
    // at scattered lines, which would each fill the cache with their whole chunk.
    std::string lineHead(std::size_t i, std::size_t count) const;
    // The length of line i without its line break.
    std::size_t lineLength(std::size_t i) const;
    // Bytes [from, from + count) of line i, cut at its end; only those bytes are read. Empty
    // should the temporary file fail to read back.
    std::string lineSlice(std::size_t i, std::size_t from, std::size_t count) const;
    // Line i's time, in milliseconds since the Unix epoch (line_time.h).
    std::int64_t lineTime(std::size_t i) const { return times_.at(i); }
    // The times of lines [first, first + count), for a reader on another thread: a copy of
    // their groups (LineTimes::slice).
    LineTimes lineTimes(std::size_t first, std::size_t count) const {
        return times_.slice(first, count);
    }
    // Where the times of the lines appended from now on come from: milliseconds since the
    // Unix epoch. The system's clock unless set.
    void setClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }
    // The memory the lines' times take.
    std::size_t timesBytes() const { return times_.memoryBytes(); }
    // The memory the line index takes, the chunks' bookkeeping included.
    std::size_t indexBytes() const;

    // A line of at least kColumnStep bytes that holds a tab carries the columns at which its
    // every kColumnStep-th byte is drawn.
    static constexpr std::size_t kColumnStep = 16 * 1024;
    struct Columns {
        std::vector<std::size_t> at; // at[k]: the column of byte k * kColumnStep, for every
                                     // k up to the line's length / kColumnStep
        std::size_t width = 0;       // the columns of the whole line
    };
    // Line i's columns when it carries them, else null. Valid until the log changes.
    const Columns* columns(std::size_t i) const;
    // Length of the longest line so far, for the view's sideways extent.
    std::size_t longestLine() const { return longest_; }
    // Bytes of the whole text.
    std::uint64_t size() const { return size_; }
    // The whole text in order, in pieces; stops early when the sink returns false. False
    // when the sink stopped it or the temporary file failed to read back.
    bool forEachPiece(const std::function<bool(std::string_view)>& sink) const;
    // The whole text in one piece; for small logs and tests.
    std::string text() const;

    // For a reader on another thread: the text from a place on, as it stands now, in pieces
    // that stay valid and unchanged whatever the log does meanwhile, read through a
    // PieceReader. A piece's memory is shared with the log; a piece in the temporary file is
    // read from there and is valid until the next clear() or rollback(). Each piece is whole
    // lines with their line breaks.
    struct Place {
        std::size_t chunk = 0, byte = 0;
        std::size_t line = 0; // the line that begins there
    };
    // Where the text ends now: the place to read on from once more lines are added. Valid
    // until the next clear() or rollback().
    Place end() const;
    // Where line i begins, 0 <= i <= lineCount() (the end for lineCount()).
    Place placeOf(std::size_t i) const;
    // The bytes of the text before line i, 0 <= i <= lineCount().
    std::uint64_t offsetOf(std::size_t i) const;
    struct Piece {
        std::size_t firstLine = 0; // the line that begins at the piece's first byte
        std::size_t size = 0;
        // Whether reading the piece reads the temporary file, at the pace of the disk.
        bool inFile() const { return data == nullptr; }
        // Where the bytes lie, which a PieceReader knows; for a measure of the bare reads.
        const char* data = nullptr;       // the bytes, or null when they lie in the file
        std::shared_ptr<const void> keep; // holds `data`
        std::uint64_t fileOffset = 0;     // where they lie in the file
    };
    std::vector<Piece> piecesFrom(Place from) const;
    // Reads pieces wherever they lie, on any thread, on several at once: the temporary file
    // through a descriptor of its own, so that the log may close its own meanwhile.
    class PieceReader {
    public:
        // Bytes [from, from + count) of `piece`, cut at its end: where they lie when the piece
        // is in memory, which leaves `buffer` untouched; else read into `buffer`, which has
        // room for them. None when the temporary file fails to read back.
        std::optional<std::string_view> read(const Piece& piece, std::size_t from,
                                             std::size_t count, char* buffer) const;

    private:
        friend class LogText;
        explicit PieceReader(files::Fd file) : file_(std::move(file)) {}
        files::Fd file_;
    };
    // A reader of the pieces handed out so far and until the next clear() or rollback().
    PieceReader pieceReader() const;
    // A new descriptor of the temporary file, which the caller closes; -1 when there is none.
    // For a measure of the bare reads, which handles the file's pages itself.
    int duplicateFile() const;

    // True when, since the last clear(), the temporary file could not be created or
    // written: the text is whole, but the chunks concerned are held in memory.
    bool spillFailed() const { return spillFailed_; }
    // Bytes of the text held in the temporary file rather than in memory.
    std::uint64_t spilledBytes() const { return spilledBytes_; }
    // Waits for the chunks on their way to the file and takes their outcome, so that the two
    // above tell of every chunk sealed so far.
    void settle() { takeWritten(Take::all); }

    // A point in the text's history to go back to, for lines that must be taken back when
    // what they announce did not happen. Valid until the next clear(); going back works
    // however far, also into chunks already in the temporary file.
    struct Mark {
        std::size_t chunks, chunkBytes, chunkLines, lineCount, longest;
        std::uint64_t size;
    };
    Mark mark() const;
    void rollback(const Mark& to);

private:
    static constexpr std::uint64_t kInMemory = UINT64_MAX;
    // Where a line of the chunk begins: the line's number in the chunk, and its offset.
    struct Checkpoint {
        std::uint32_t line, offset;
    };
    struct Chunk {
        // The text while in memory; shared with readers on other threads (piecesFrom).
        std::shared_ptr<ByteBuffer> bytes = std::make_shared<ByteBuffer>();
        // By line: the first line's, then as the index keeps them (kCheckpointLines). After
        // a line that holds a LF of its own, the next line's, so that counting line breaks
        // never passes such a line.
        std::vector<Checkpoint> checkpoints;
        std::size_t lines = 0; // the lines that begin in this chunk
        std::size_t firstLine = 0;
        std::uint64_t fileOffset = kInMemory; // where the text is once in the file
        std::size_t fileBytes = 0;
        bool writing = false; // queued to the file, still in memory
        bool spilled() const { return fileOffset != kInMemory; }
        std::size_t size() const { return spilled() ? fileBytes : bytes->size(); }
    };
    struct LongLine {
        std::size_t line;
        Columns columns;
    };
    struct Span {
        std::size_t chunk, begin, end; // the line's bytes in the chunk, its line break included
    };
    struct CacheSlot {
        std::size_t chunk = SIZE_MAX;
        std::string bytes;
        std::uint64_t used = 0;
    };

    Chunk& newChunk();
    Chunk& openChunk(std::size_t incoming);
    Chunk& chunkFor(std::size_t incoming);
    void beginLine(std::size_t incoming);
    static void noteStart(Chunk& chunk, std::size_t offset);
    ByteBuffer& room(Chunk& chunk, std::size_t more);
    void goOnInCopy(Chunk& chunk, std::size_t keep, std::size_t capacity);
    void append(std::string_view bytes);
    void noteColumns(std::size_t line, std::string_view bytes);
    Span span(std::size_t i) const;
    bool findSpan(std::size_t i, Span& span) const;
    // Bytes [from, from + count) of a chunk where they lie, in memory or in the cache, or else
    // read by themselves; null when the temporary file fails to read back.
    const char* peek(std::size_t chunk, std::size_t from, std::size_t count) const;
    // Bytes [from, from + count) of a chunk: where they lie, or read into `own`; null when the
    // temporary file fails to read back.
    const char* bytesOf(std::size_t chunk, std::size_t from, std::size_t count,
                        std::string& own) const;
    void seal(Chunk& chunk);
    bool spill(std::size_t index);
    // Which outcomes of the file's writes to take: those ready, all once every write queued
    // is done, or those of a halt, which drops the writes not yet begun.
    enum class Take { ready, all, halt };
    void takeWritten(Take which);
    const std::string* cachedChunk(std::size_t index) const;
    CacheSlot& leastRecentSlot() const;
    void forgetCachedFrom(std::size_t index) const;

    std::vector<Chunk> chunks_;
    std::vector<LongLine> longLines_; // by line, the lines that carry their columns
    LineTimes times_;
    std::function<std::int64_t()> clock_ = currentLineTime;
    std::size_t lineCount_ = 0;
    std::size_t longest_ = 0;
    std::uint64_t size_ = 0;

    void spillOldest();

    std::size_t residentBudget_;
    std::size_t residentSealed_ = 0; // bytes of full chunks still in memory
    std::size_t writingBytes_ = 0;   // of those, the bytes on their way to the file
    std::size_t nextSpill_ = 0;      // the oldest chunk that may still be in memory
    std::uint64_t fileEnd_ = 0;
    std::uint64_t spilledBytes_ = 0;
    bool spillFailed_ = false;
    mutable std::array<CacheSlot, 4> cache_;
    mutable std::uint64_t useClock_ = 0;
    // The line found last, from which the next one on is found without counting: views and
    // copies read lines in order.
    mutable std::size_t lastLine_ = SIZE_MAX;
    mutable Span lastSpan_{};
    mutable std::string window_; // bytes read from the file to count line breaks in
    // Last, so that it goes first: its writes read from the chunks' memory.
    std::unique_ptr<LogFile> file_;
};
