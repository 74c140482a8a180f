// Received bytes framed into log lines, fed in chunks the input chooses: the log and the
// line still pending are the same however the bytes were split, the same as framing each
// line by itself gives, each head is its line's text before the first ":" and is said to hold
// the watched text exactly when it does, and no line that holds the watched text comes in a
// run.

#include "framed_by_line.h"
#include "line_assembler.h"
#include "log_text.h"
#include "pieces.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {
struct Framed {
    explicit Framed(std::string_view watch) : watched(watch), lines(watch) {}
    std::string_view watched;
    LogText log;
    LineAssembler lines;
    std::string live;

    void feed(std::string_view bytes) {
        lines.feed(
            bytes, [&](std::string_view text) { live.append(text); },
            [&](LineHead head, std::string_view line) {
                if (head.text != line.substr(0, line.find(':')) ||
                    head.holdsWatched != (head.text.find(watched) != std::string_view::npos))
                    std::abort();
                log.addLine(line);
                live.clear();
            },
            [&](std::string_view run) {
                if (!run.ends_with("\r\n") || !live.empty() ||
                    (!watched.empty() && run.find(watched) != std::string_view::npos))
                    std::abort();
                log.addLines(run);
            });
    }
};

const std::string_view kWatched[] = {"", "R", "RE", "REQUEST_V"};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // What the device sent, and which text is watched.
    const auto pieces = Pieces::of(data, size);
    if (!pieces)
        return 0;
    const std::string_view sent = pieces->sent;

    const std::string_view watched = kWatched[pieces->choice % 4];
    Framed whole(watched);
    whole.feed(sent);
    Framed split(watched);
    pieces->feed([&](std::string_view piece) { split.feed(piece); });
    if (whole.log.text() != split.log.text() || whole.log.lineCount() != split.log.lineCount() ||
        whole.lines.PendingLine != split.lines.PendingLine || whole.live != split.live ||
        whole.live != whole.lines.PendingLine)
        std::abort();
    const FramedText byLine = framedByLine(sent);
    if (byLine.text != whole.log.text() || byLine.lines != whole.log.lineCount() ||
        byLine.longest != whole.log.longestLine())
        std::abort();
    std::string streamed;
    whole.log.forEachPiece([&](std::string_view piece) {
        streamed.append(piece);
        return true;
    });
    if (streamed != whole.log.text() || whole.log.size() != streamed.size())
        std::abort();
    return 0;
}
