#include "log_text.h"

#include "tab_columns.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {
// A chunk this small is read back whole into the cache; a longer one holds one huge line,
// which is read back by itself.
constexpr std::size_t kCacheableBytes = 2 * LogText::kChunkBytes;
// Reads for a stream of the whole text: large enough that the export runs at the disk's
// pace, small enough to be nothing beside the log.
constexpr std::size_t kStreamBytes = 2 * LogText::kChunkBytes;
constexpr std::string_view kLineBreak = "\r\n";
} // namespace

// The chunk stays in memory, and is read from there, until its write is taken back.
bool LogText::spill(std::size_t index) {
    if (!file_)
        file_ = LogFile::create();
    if (!file_)
        return false;
    Chunk& chunk = chunks_[index];
    const std::uint64_t at = LogFile::blockAligned(fileEnd_);
    file_->write(index, chunk.bytes->view(), chunk.bytes->capacity(), at);
    fileEnd_ = at + chunk.bytes->size();
    chunk.writing = true;
    writingBytes_ += chunk.bytes->size();
    return true;
}

void LogText::takeWritten(Take which) {
    if (!file_)
        return;
    const auto outcomes = which == Take::halt ? file_->halt() : file_->finished(which == Take::all);
    for (const LogFile::Written& done : outcomes) {
        Chunk& chunk = chunks_[done.tag];
        chunk.writing = false;
        writingBytes_ -= done.size;
        if (!done.ok) {
            spillFailed_ = true;
            continue;
        }
        chunk.fileOffset = done.offset;
        chunk.fileBytes = done.size;
        spilledBytes_ += done.size;
        residentSealed_ -= done.size;
        // Its memory goes to the next chunk opened (byte_buffer.h): a log that goes on for
        // days takes no fresh memory once it is past its budget.
        chunk.bytes.reset();
    }
    if (which == Take::halt) {
        // The chunks of the writes dropped are still in memory; a later seal offers them again.
        for (std::size_t c = nextSpill_; c < chunks_.size(); ++c)
            chunks_[c].writing = false;
        writingBytes_ = 0;
    }
}

// A full chunk stays in memory, where painting and saving read it fastest, until the
// chunks in memory pass the budget; then the oldest go to the file.
void LogText::seal(Chunk& chunk) {
    chunk.checkpoints.shrink_to_fit();
    residentSealed_ += chunk.bytes->size();
    spillOldest();
}

// A chunk whose write failed is offered again at the next seal: the disk may have room by
// then.
void LogText::spillOldest() {
    takeWritten(Take::ready);
    for (std::size_t c = nextSpill_;
         residentSealed_ - writingBytes_ > residentBudget_ && c + 1 < chunks_.size(); ++c) {
        const Chunk& old = chunks_[c];
        if (!old.spilled() && !old.writing && !spill(c)) {
            spillFailed_ = true;
            return;
        }
    }
    while (nextSpill_ + 1 < chunks_.size() && chunks_[nextSpill_].spilled())
        ++nextSpill_;
}

LogText::Chunk& LogText::newChunk() {
    if (!chunks_.empty() && !chunks_.back().spilled())
        seal(chunks_.back());
    Chunk chunk;
    chunk.firstLine = lineCount_;
    chunks_.push_back(std::move(chunk));
    return chunks_.back();
}

LogText::Chunk& LogText::openChunk(std::size_t incoming) {
    Chunk& chunk = newChunk();
    chunk.bytes->reserve(std::max(kChunkBytes, incoming));
    return chunk;
}

LogText::Chunk& LogText::chunkFor(std::size_t incoming) {
    if (chunks_.empty() || chunks_.back().spilled())
        return openChunk(incoming);
    Chunk& last = chunks_.back();
    if (last.bytes->size() + incoming > kChunkBytes && !last.bytes->empty())
        return openChunk(incoming);
    return last;
}

void LogText::beginLine(std::size_t incoming) {
    Chunk& chunk = chunkFor(incoming);
    noteStart(chunk, chunk.bytes->size());
    ++lineCount_;
}

void LogText::noteStart(Chunk& chunk, std::size_t offset) {
    const auto line = static_cast<std::uint32_t>(chunk.lines++);
    const auto at = static_cast<std::uint32_t>(offset);
    const auto& kept = chunk.checkpoints;
    if (kept.empty() || (kept.back().line < line && (line - kept.back().line >= kCheckpointLines ||
                                                     at - kept.back().offset >= kCheckpointBytes)))
        chunk.checkpoints.push_back({line, at});
}

// A reader on another thread may hold the chunk's bytes (piecesFrom). Bytes past those it was
// given are the log's own to write; but a buffer that grows may move, so a held one grows as
// a copy.
ByteBuffer& LogText::room(Chunk& chunk, std::size_t more) {
    const ByteBuffer& bytes = *chunk.bytes;
    if (bytes.size() + more > bytes.capacity())
        goOnInCopy(chunk, bytes.size(), bytes.size() + more);
    return *chunk.bytes;
}

// A chunk whose bytes a reader holds goes on in a copy of its first `keep` bytes, with room
// for `capacity`; the reader's stay as they were.
void LogText::goOnInCopy(Chunk& chunk, std::size_t keep, std::size_t capacity) {
    if (chunk.bytes.use_count() == 1)
        return;
    auto own = std::make_shared<ByteBuffer>();
    own->reserve(capacity);
    own->append(chunk.bytes->view().substr(0, keep));
    chunk.bytes = std::move(own);
}

void LogText::append(std::string_view bytes) {
    room(chunks_.back(), bytes.size()).append(bytes);
    size_ += bytes.size();
}

void LogText::addLine(std::string_view line, std::int64_t time) {
    times_.add(time);
    beginLine(line.size() + kLineBreak.size());
    append(line);
    append(kLineBreak);
    // The next line, were it counted to, would be found inside this one. A full chunk's next
    // line opens a chunk of its own.
    Chunk& chunk = chunks_.back();
    if (line.find('\n') != std::string_view::npos && chunk.bytes->size() < kChunkBytes)
        chunk.checkpoints.push_back({static_cast<std::uint32_t>(chunk.lines),
                                     static_cast<std::uint32_t>(chunk.bytes->size())});
    noteColumns(lineCount_ - 1, line);
    longest_ = std::max(longest_, line.size());
}

void LogText::addLine(ByteBuffer& line, std::int64_t time) {
    if (line.size() < kChunkBytes) {
        addLine(line.view(), time);
        line.clear();
        return;
    }
    times_.add(time);
    const std::size_t length = line.size();
    Chunk& chunk = newChunk();
    noteStart(chunk, 0);
    chunk.bytes = std::make_shared<ByteBuffer>(std::move(line));
    ++lineCount_;
    size_ += length;
    append(kLineBreak);
    noteColumns(lineCount_ - 1, chunk.bytes->view().substr(0, length));
    longest_ = std::max(longest_, length);
}

void LogText::addLines(std::string_view lines, std::int64_t time) {
    while (!lines.empty()) {
        // As many whole lines as the chunk has room for, exactly as addLine would place them.
        const std::size_t first = lines.find('\n') + 1;
        Chunk& chunk = chunkFor(first);
        std::size_t take = first;
        if (chunk.bytes->size() + first < kChunkBytes)
            take = lines.substr(0, kChunkBytes - chunk.bytes->size()).rfind('\n') + 1;
        const std::string_view piece = lines.substr(0, take);
        const std::size_t base = chunk.bytes->size();
        for (std::size_t start = 0; start < take;) {
            const std::size_t end = piece.find('\n', start) + 1;
            const std::size_t length = end - start - kLineBreak.size();
            noteStart(chunk, base + start);
            longest_ = std::max(longest_, length);
            noteColumns(lineCount_, piece.substr(start, length));
            times_.add(time);
            ++lineCount_;
            start = end;
        }
        room(chunk, take).append(piece);
        size_ += take;
        lines.remove_prefix(take);
    }
}

void LogText::clear() {
    // The file's writes read from the chunks' memory.
    if (file_) {
        file_->halt();
        file_->truncate();
    }
    chunks_.clear();
    longLines_.clear();
    times_.clear();
    forgetCachedFrom(0);
    lastLine_ = SIZE_MAX;
    lineCount_ = 0;
    longest_ = 0;
    size_ = 0;
    fileEnd_ = 0;
    spilledBytes_ = 0;
    spillFailed_ = false;
    residentSealed_ = 0;
    writingBytes_ = 0;
    nextSpill_ = 0;
}

LogText::CacheSlot& LogText::leastRecentSlot() const {
    return *std::min_element(
        cache_.begin(), cache_.end(),
        [](const CacheSlot& a, const CacheSlot& b) { return a.used < b.used; });
}

void LogText::forgetCachedFrom(std::size_t index) const {
    for (CacheSlot& slot : cache_)
        if (slot.chunk != SIZE_MAX && slot.chunk >= index) {
            slot.chunk = SIZE_MAX;
            slot.used = 0;
        }
}

const std::string* LogText::cachedChunk(std::size_t index) const {
    for (CacheSlot& slot : cache_)
        if (slot.chunk == index) {
            slot.used = ++useClock_;
            return &slot.bytes;
        }
    const Chunk& chunk = chunks_[index];
    CacheSlot& slot = leastRecentSlot();
    slot.chunk = SIZE_MAX;
    slot.used = 0;
    slot.bytes.resize(chunk.fileBytes);
    if (!file_->read(slot.bytes.data(), chunk.fileBytes, chunk.fileOffset))
        return nullptr;
    slot.chunk = index;
    slot.used = ++useClock_;
    return &slot.bytes;
}

LogText::Span LogText::span(std::size_t i) const {
    if (i == lastLine_)
        return lastSpan_;
    Span found;
    if (!findSpan(i, found))
        return found;
    lastLine_ = i;
    lastSpan_ = found;
    return found;
}

// From the line's checkpoint, or from the line found last when that is nearer, counting the
// line breaks up to it; the bytes counted in lie within kCheckpointBytes of the checkpoint.
// False when the temporary file failed to read back: the span is then an empty line's.
bool LogText::findSpan(std::size_t i, Span& span) const {
    const auto it = std::upper_bound(chunks_.begin(), chunks_.end(), i,
                                     [](std::size_t n, const Chunk& c) { return n < c.firstLine; });
    const auto index = static_cast<std::size_t>(std::prev(it) - chunks_.begin());
    const Chunk& chunk = chunks_[index];
    const std::size_t k = i - chunk.firstLine;
    const auto kept = std::prev(
        std::upper_bound(chunk.checkpoints.begin(), chunk.checkpoints.end(), k,
                         [](std::size_t n, const Checkpoint& c) { return n < c.line; }));
    const auto next = std::next(kept);
    const bool nextKept = next != chunk.checkpoints.end();
    const std::size_t limit = nextKept ? next->offset : chunk.size();
    // Whether the line's end is the next checkpoint's line or the chunk's end.
    const bool endKnown = k + 1 == (nextKept ? next->line : chunk.lines);
    std::size_t line = kept->line, from = kept->offset;
    if (lastLine_ < i && lastSpan_.chunk == index && lastLine_ - chunk.firstLine >= line) {
        line = lastLine_ - chunk.firstLine + 1;
        from = lastSpan_.end;
    }
    const std::size_t breaks = k - line + (endKnown ? 0 : 1);
    if (breaks == 0) {
        span = {index, from, limit};
        return true;
    }
    const std::size_t count = std::min<std::size_t>(limit, kept->offset + kCheckpointBytes) - from;
    const char* bytes = peek(index, from, count);
    std::size_t at = 0, begin = from;
    for (std::size_t n = 0; n < breaks; ++n) {
        const void* lf = bytes ? std::memchr(bytes + at, '\n', count - at) : nullptr;
        if (!lf) {
            span = {index, from, from + kLineBreak.size()};
            return false;
        }
        at = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes) + 1;
        if (n + 1 == k - line)
            begin = from + at;
    }
    if (k == line)
        begin = from;
    span = {index, begin, endKnown ? limit : from + at};
    return true;
}

const char* LogText::peek(std::size_t index, std::size_t from, std::size_t count) const {
    const Chunk& chunk = chunks_[index];
    if (!chunk.spilled())
        return chunk.bytes->view().data() + from;
    for (const CacheSlot& slot : cache_)
        if (slot.chunk == index)
            return slot.bytes.data() + from;
    window_.resize(count);
    return file_->read(window_.data(), count, chunk.fileOffset + from) ? window_.data() : nullptr;
}

const char* LogText::bytesOf(std::size_t index, std::size_t from, std::size_t count,
                             std::string& own) const {
    const Chunk& chunk = chunks_[index];
    if (!chunk.spilled())
        return chunk.bytes->view().data() + from;
    if (chunk.fileBytes <= kCacheableBytes) {
        const std::string* bytes = cachedChunk(index);
        return bytes ? bytes->data() + from : nullptr;
    }
    own.resize(count);
    return file_->read(own.data(), count, chunk.fileOffset + from) ? own.data() : nullptr;
}

std::size_t LogText::lineLength(std::size_t i) const {
    const Span s = span(i);
    return s.end - s.begin - kLineBreak.size();
}

std::string LogText::lineSlice(std::size_t i, std::size_t from, std::size_t count) const {
    const std::size_t length = lineLength(i);
    from = std::min(from, length);
    count = std::min(count, length - from);
    if (count == 0)
        return {};
    const Span s = span(i);
    std::string own;
    const char* bytes = bytesOf(s.chunk, s.begin + from, count, own);
    if (!bytes)
        return {};
    if (bytes == own.data())
        return own;
    return std::string(bytes, count);
}

std::string LogText::lineHead(std::size_t i, std::size_t count) const {
    const Span s = span(i);
    const Chunk& chunk = chunks_[s.chunk];
    count = std::min(count, s.end - s.begin - kLineBreak.size());
    if (!chunk.spilled())
        return std::string(chunk.bytes->view().substr(s.begin, count));
    std::string head(count, '\0');
    if (!file_->read(head.data(), count, chunk.fileOffset + s.begin))
        return {};
    return head;
}

std::string LogText::line(std::size_t i) const {
    return lineSlice(i, 0, SIZE_MAX);
}

void LogText::noteColumns(std::size_t line, std::string_view bytes) {
    if (bytes.size() < kColumnStep)
        return;
    const std::size_t firstTab = bytes.find('\t');
    if (firstTab == std::string_view::npos)
        return;
    LongLine noted{line, {}};
    Columns& columns = noted.columns;
    columns.at.reserve(bytes.size() / kColumnStep + 1);
    std::size_t column = 0;
    for (std::size_t from = 0;; from += kColumnStep) {
        columns.at.push_back(column);
        const std::string_view stretch = bytes.substr(from, kColumnStep);
        // Before the first tab each byte is a column.
        column = from + stretch.size() <= firstTab ? column + stretch.size()
                                                   : columnAfter(stretch, column);
        if (from + kColumnStep > bytes.size())
            break;
    }
    columns.width = column;
    longLines_.push_back(std::move(noted));
}

const LogText::Columns* LogText::columns(std::size_t i) const {
    const auto it = std::lower_bound(longLines_.begin(), longLines_.end(), i,
                                     [](const LongLine& l, std::size_t n) { return l.line < n; });
    return it != longLines_.end() && it->line == i ? &it->columns : nullptr;
}

bool LogText::forEachPiece(const std::function<bool(std::string_view)>& sink) const {
    std::unique_ptr<char[]> buffer;
    for (const Chunk& chunk : chunks_) {
        if (!chunk.spilled()) {
            if (!chunk.bytes->empty() && !sink(chunk.bytes->view()))
                return false;
            continue;
        }
        if (!buffer)
            buffer = std::make_unique_for_overwrite<char[]>(kStreamBytes);
        const std::uint64_t end = chunk.fileOffset + chunk.fileBytes;
        for (std::uint64_t at = chunk.fileOffset; at < end;) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kStreamBytes, end - at));
            if (!file_->read(buffer.get(), n, at) || !sink(std::string_view(buffer.get(), n)))
                return false;
            at += n;
        }
    }
    return true;
}

LogText::Place LogText::end() const {
    return chunks_.empty() ? Place{} : Place{chunks_.size() - 1, chunks_.back().size(), lineCount_};
}

LogText::Place LogText::placeOf(std::size_t i) const {
    if (i >= lineCount_)
        return end();
    const Span s = span(i);
    return {s.chunk, s.begin};
}

std::uint64_t LogText::offsetOf(std::size_t i) const {
    const Place at = placeOf(i);
    std::uint64_t offset = at.byte;
    for (std::size_t c = 0; c < at.chunk; ++c)
        offset += chunks_[c].size();
    return offset;
}

std::vector<LogText::Piece> LogText::piecesFrom(Place from) const {
    std::vector<Piece> pieces;
    for (std::size_t c = from.chunk; c < chunks_.size(); ++c) {
        const Chunk& chunk = chunks_[c];
        const std::size_t begin = c == from.chunk ? from.byte : 0;
        if (begin >= chunk.size())
            continue;
        Piece piece;
        piece.firstLine = c == from.chunk ? from.line : chunk.firstLine;
        piece.size = chunk.size() - begin;
        if (chunk.spilled()) {
            piece.fileOffset = chunk.fileOffset + begin;
        } else {
            // What the reader is given is never written again (room, rollback), and is freed
            // when the last holder lets go.
            piece.data = chunk.bytes->view().data() + begin;
            piece.keep = chunk.bytes;
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::optional<std::string_view> LogText::PieceReader::read(const Piece& piece, std::size_t from,
                                                           std::size_t count,
                                                           char* buffer) const {
    from = std::min(from, piece.size);
    count = std::min(count, piece.size - from);
    if (!piece.inFile())
        return std::string_view(piece.data + from, count);
    if (!LogFile::readAt(file_.get(), buffer, count, piece.fileOffset + from))
        return std::nullopt;
    return std::string_view(buffer, count);
}

LogText::PieceReader LogText::pieceReader() const {
    return PieceReader(files::Fd(duplicateFile()));
}

int LogText::duplicateFile() const {
    return file_ ? file_->duplicate() : -1;
}

std::size_t LogText::indexBytes() const {
    std::size_t bytes = chunks_.capacity() * sizeof(Chunk);
    for (const Chunk& chunk : chunks_)
        bytes += chunk.checkpoints.capacity() * sizeof(Checkpoint);
    return bytes;
}

std::string LogText::text() const {
    std::string all;
    all.reserve(size_);
    forEachPiece([&all](std::string_view piece) {
        all.append(piece);
        return true;
    });
    return all;
}

LogText::Mark LogText::mark() const {
    Mark m{chunks_.size(), 0, 0, lineCount_, longest_, size_};
    if (!chunks_.empty()) {
        m.chunkBytes = chunks_.back().size();
        m.chunkLines = chunks_.back().lines;
    }
    return m;
}

void LogText::rollback(const Mark& to) {
    // The chunks given up may be on their way to the file.
    takeWritten(Take::halt);
    for (std::size_t c = to.chunks; c < chunks_.size(); ++c)
        if (chunks_[c].spilled())
            spilledBytes_ -= chunks_[c].fileBytes;
    chunks_.resize(to.chunks);
    forgetCachedFrom(to.chunks > 0 ? to.chunks - 1 : 0);
    lastLine_ = SIZE_MAX;
    if (!chunks_.empty()) {
        Chunk& last = chunks_.back();
        if (last.spilled()) {
            spilledBytes_ -= last.fileBytes - to.chunkBytes;
            last.fileBytes = to.chunkBytes;
        } else {
            // A reader may be searching the bytes taken back.
            goOnInCopy(last, to.chunkBytes, last.bytes->capacity());
            last.bytes->truncate(to.chunkBytes);
        }
        last.lines = to.chunkLines;
        // One beyond the lines kept is where the next line goes.
        std::erase_if(last.checkpoints, [&](const Checkpoint& c) { return c.line > to.chunkLines; });
    }
    // What the file held past the chunks kept is free to be written over. A chunk whose first
    // write failed went to the file after later ones, so the highest end may be any chunk's.
    fileEnd_ = 0;
    for (const Chunk& c : chunks_)
        if (c.spilled())
            fileEnd_ = std::max(fileEnd_, c.fileOffset + c.fileBytes);
    nextSpill_ = std::min(nextSpill_, chunks_.size());
    residentSealed_ = 0;
    for (std::size_t c = 0; c + 1 < chunks_.size(); ++c)
        if (!chunks_[c].spilled())
            residentSealed_ += chunks_[c].bytes->size();
    lineCount_ = to.lineCount;
    std::erase_if(longLines_, [&](const LongLine& l) { return l.line >= lineCount_; });
    times_.truncate(lineCount_);
    longest_ = to.longest;
    size_ = to.size;
}
