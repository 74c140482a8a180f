// Received bytes framed into log lines, fed in chunks the input chooses: the log and the
// line still pending are the same however the bytes were split, and each head is its
// line's text before the first ":".

#include "line_assembler.h"
#include "log_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {
struct Framed {
    LogText log;
    LineAssembler lines;
    std::string live;

    void feed(std::string_view bytes) {
        lines.feed(
            bytes, [&](std::string_view text) { live.append(text); },
            [&](std::string_view head, std::string_view line) {
                if (head != line.substr(0, line.find(':')))
                    std::abort();
                log.addLine(line);
                live.clear();
            });
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first bytes give the chunk lengths, the rest is what the device sent.
    const std::size_t cuts = data[0] % 16;
    if (size < 1 + cuts)
        return 0;
    const std::string_view sent(reinterpret_cast<const char*>(data) + 1 + cuts, size - 1 - cuts);

    Framed whole;
    whole.feed(sent);
    Framed split;
    std::string_view rest = sent;
    for (std::size_t i = 0; !rest.empty(); ++i) {
        const std::size_t n =
            i < cuts ? std::min<std::size_t>(data[1 + i], rest.size()) : rest.size();
        split.feed(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    if (whole.log.text() != split.log.text() || whole.log.lineCount() != split.log.lineCount() ||
        whole.lines.PendingLine != split.lines.PendingLine || whole.live != split.live ||
        whole.live != whole.lines.PendingLine)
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
