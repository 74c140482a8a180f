#include "log_copy.h"

#include "code_page.h"
#include "line_time.h"

#include <QClipboard>
#include <QGuiApplication>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

// How much of a piece in the temporary file is read at a time.
constexpr std::size_t kReadBytes = 1 << 20;
// "hh:mm:ss.mmm " before each line.
constexpr std::size_t kTimeCharacters = 13;

// Turns the log's bytes, lines ending in CR LF, into the copied text, a step at a time, in
// whatever pieces they come: a line may be cut anywhere, even between its CR and LF.
class Builder {
public:
    Builder(const LogCopy::Source& source, char16_t* out)
        : source_(source), out_(out), end_(out + source.length),
          times_(source.withTimes ? source.times.range(source.timesFrom, source.lines)
                                  : std::vector<std::int64_t>()) {
        lineStart();
    }

    // Takes the next bytes of the log.
    void take(std::string_view bytes) {
        while (!bytes.empty() && !done_) {
            const auto* lf =
                static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
            std::string_view text =
                bytes.substr(0, lf ? static_cast<std::size_t>(lf - bytes.data()) : bytes.size());
            // A CR at the end of the last bytes was the line's text unless its LF comes now.
            if (heldCr_) {
                heldCr_ = false;
                if (!(lf && text.empty()))
                    content("\r");
            }
            const bool cr = !text.empty() && text.back() == '\r';
            if (cr)
                text.remove_suffix(1);
            content(text);
            if (!lf) {
                heldCr_ = cr;
                return;
            }
            if (cr && done_)
                return;
            lineEnd();
            bytes.remove_prefix(static_cast<std::size_t>(lf - bytes.data()) + 1);
        }
    }
    // The whole text is written, to its last character.
    bool complete() const { return done_ && out_ == end_ && !failed_; }
    bool done() const { return done_ || failed_; }

private:
    void put(std::string_view bytes) {
        if (bytes.size() > static_cast<std::size_t>(end_ - out_)) {
            failed_ = true;
            return;
        }
        charactersOf(bytes, out_);
        out_ += bytes.size();
    }
    bool lastLine() const { return line_ + 1 == source_.lines; }
    void lineStart() {
        if (source_.withTimes) {
            put(formatLineTime(times_[line_], false));
            put(" ");
        }
        if (lastLine() && source_.lastBytes == 0)
            done_ = true;
    }
    // Bytes of the current line's text: of those, the ones the selection holds.
    void content(std::string_view bytes) {
        const std::size_t at = column_;
        column_ += bytes.size();
        const std::size_t from = std::max(line_ == 0 ? source_.skip : 0, at);
        const std::size_t to = std::min(lastLine() ? source_.lastBytes : SIZE_MAX, column_);
        if (from < to)
            put(bytes.substr(from - at, to - from));
        if (lastLine() && column_ >= source_.lastBytes)
            done_ = true;
    }
    void lineEnd() {
        if (lastLine()) {
            done_ = true;
            return;
        }
        put("\n");
        ++line_;
        column_ = 0;
        lineStart();
    }

    const LogCopy::Source& source_;
    char16_t* out_;
    char16_t* const end_;
    const std::vector<std::int64_t> times_;
    std::size_t line_ = 0, column_ = 0;
    bool heldCr_ = false, done_ = false, failed_ = false;
};

} // namespace

LogCopy::Source LogCopy::source(const LogText& log, const Selection& s, bool withTimes) {
    Source source{
        log.piecesFrom(log.placeOf(s.fromLine)), log.pieceReader(), 0, 0, 0, withTimes, {}, 0, 0};
    if (withTimes) {
        // A selection that ends at the start of a line holds nothing of that line but the
        // break before it.
        const std::size_t last = s.toByte == 0 && s.toLine > s.fromLine ? s.toLine - 1 : s.toLine;
        source.lines = last - s.fromLine + 1;
        source.lastBytes = SIZE_MAX;
        source.times = log.lineTimes(s.fromLine, source.lines);
        source.timesFrom = s.fromLine % LineTimes::kGroupLines;
        const std::uint64_t bytes = log.offsetOf(last + 1) - log.offsetOf(s.fromLine);
        // Each line loses its CR LF, gains its time, and all but the last an LF.
        source.length = static_cast<std::size_t>(bytes) - 2 * source.lines +
                        kTimeCharacters * source.lines + source.lines - 1;
    } else {
        source.skip = s.fromByte;
        source.lines = s.toLine - s.fromLine + 1;
        source.lastBytes = s.toByte;
        const std::uint64_t bytes =
            log.offsetOf(s.toLine) + s.toByte - log.offsetOf(s.fromLine) - s.fromByte;
        // Each CR LF between them becomes an LF.
        source.length = static_cast<std::size_t>(bytes) - (source.lines - 1);
    }
    return source;
}

std::optional<QString> LogCopy::build(const Source& source, const std::atomic<bool>& stop) {
    QString text(static_cast<qsizetype>(source.length), Qt::Uninitialized);
    Builder builder(source, reinterpret_cast<char16_t*>(text.data()));
    std::string buffer;
    for (const LogText::Piece& piece : source.pieces) {
        if (piece.inFile() && buffer.empty())
            buffer.resize(kReadBytes);
        for (std::size_t from = 0; from < piece.size && !builder.done(); from += kReadBytes) {
            if (stop)
                return std::nullopt;
            const auto bytes = source.reader.read(piece, from, kReadBytes, buffer.data());
            if (!bytes)
                return std::nullopt;
            builder.take(*bytes);
        }
        if (builder.done())
            break;
    }
    if (!builder.complete())
        return std::nullopt;
    return text;
}

LogCopy::~LogCopy() {
    stop();
}

void LogCopy::stop() {
    if (!worker_.joinable())
        return;
    stop_ = true;
    worker_.join();
    stop_ = false;
}

void LogCopy::start(Source source) {
    stop();
    const std::uint64_t id = ++started_;
    worker_ = std::thread([this, id, source = std::move(source)] {
        // Named for the operator's process tools, next to the window's own thread.
        ::pthread_setname_np(::pthread_self(), "log copy");
        auto text = build(source, stop_);
        if (!text)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, id, text = std::move(*text)] {
                if (id == started_)
                    QGuiApplication::clipboard()->setText(text);
            },
            Qt::QueuedConnection);
    });
}
