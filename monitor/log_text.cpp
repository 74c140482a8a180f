/*
 * Keeps the log as a list of chunks of about kChunkBytes, each holding its bytes, the offsets
 * where its lines begin, and the number of its first line. A line is found by a binary search on
 * firstLine and then by its offset. addLine follows the terminated_ state, so CR LF goes after a
 * line's text or before the next one. mark and rollback restore a point, because bytes only ever
 * go onto the last chunk.
 */
#include "log_text.h"

#include <algorithm>

namespace {
constexpr std::size_t kChunkBytes = 1 << 20;
constexpr std::string_view kLineBreak = "\r\n";

std::string_view cutAtNul(std::string_view s, bool& cut) {
    const auto nul = s.find('\0');
    cut = nul != std::string_view::npos;
    return cut ? s.substr(0, nul) : s;
}
} // namespace

LogText::Chunk& LogText::chunkFor(std::size_t incoming) {
    // A full last chunk is left as it is, and a line longer than a chunk gets a chunk of its own,
    // reserved to its size.
    if (chunks_.empty() || (chunks_.back().bytes.size() + incoming > kChunkBytes &&
                            !chunks_.back().bytes.empty())) {
        Chunk chunk;
        chunk.firstLine = lineCount_;
        chunk.bytes.reserve(std::max(kChunkBytes, incoming));
        chunks_.push_back(std::move(chunk));
    }
    return chunks_.back();
}

void LogText::beginLine(std::size_t incoming) {
    Chunk& chunk = chunkFor(incoming);
    chunk.starts.push_back(static_cast<std::uint32_t>(chunk.bytes.size()));
    ++lineCount_;
}

void LogText::append(std::string_view bytes) {
    chunks_.back().bytes.append(bytes);
    size_ += bytes.size();
}

void LogText::addLine(std::string_view line) {
    bool cut = false;
    const std::string_view kept = cutAtNul(line, cut);
    if (terminated_) {
        // A line whose first byte is NUL adds nothing and counts as no line.
        if (kept.empty() && cut)
            return;
        beginLine(kept.size() + kLineBreak.size());
        append(kept);
        if (!cut)
            append(kLineBreak);
        terminated_ = !cut;
    } else {
        // The pending CR LF closes the previous line, and it stays in that line's byte range. An
        // empty line here adds only that CR LF, no new line, and leaves the text terminated again.
        append(kLineBreak);
        if (!kept.empty()) {
            beginLine(kept.size());
            append(kept);
        }
        terminated_ = kept.empty();
    }
    longest_ = std::max(longest_, kept.size());
}

void LogText::clear() {
    chunks_.clear();
    lineCount_ = 0;
    longest_ = 0;
    size_ = 0;
    terminated_ = true;
}

std::string LogText::line(std::size_t i) const {
    // Finds the first chunk starting after line i; the one before it holds i, which needs i <
    // lineCount().
    const auto it = std::upper_bound(chunks_.begin(), chunks_.end(), i,
                                     [](std::size_t n, const Chunk& c) { return n < c.firstLine; });
    const Chunk& chunk = *std::prev(it);
    const std::size_t k = i - chunk.firstLine;
    const std::size_t begin = chunk.starts[k];
    const std::size_t end = k + 1 < chunk.starts.size() ? chunk.starts[k + 1] : chunk.bytes.size();
    std::string_view text(chunk.bytes.data() + begin, end - begin);
    if (text.ends_with(kLineBreak))
        text.remove_suffix(kLineBreak.size());
    return std::string(text);
}

bool LogText::forEachPiece(const std::function<bool(std::string_view)>& sink) const {
    for (const Chunk& chunk : chunks_)
        if (!chunk.bytes.empty() && !sink(chunk.bytes))
            return false;
    return true;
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
    Mark m{chunks_.size(), 0, 0, lineCount_, longest_, size_, terminated_};
    if (!chunks_.empty()) {
        m.chunkBytes = chunks_.back().bytes.size();
        m.chunkLines = chunks_.back().starts.size();
    }
    return m;
}

void LogText::rollback(const Mark& to) {
    chunks_.resize(to.chunks);
    if (!chunks_.empty()) {
        // Trims the mark's last chunk back; chunks added after the mark are already gone.
        chunks_.back().bytes.resize(to.chunkBytes);
        chunks_.back().starts.resize(to.chunkLines);
    }
    lineCount_ = to.lineCount;
    longest_ = to.longest;
    size_ = to.size;
    terminated_ = to.terminated;
}
