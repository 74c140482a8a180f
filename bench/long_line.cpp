// A line without LF, as from a device that ends its lines with CR alone: how long the window
// takes it, and that its cost grows with its length.

#include "figure.h"
#include "live_line_view.h"
#include "stream.h"

namespace bench {
namespace {

// One line of `bytes` into a fresh window.
Observed longLine(std::uint64_t bytes) {
    const std::string block = lineBlock(1000, "\r");
    Rig rig;
    std::uint64_t expected = rig.form().Memo2->text().size();
    for (std::uint64_t i = 0; i < bytes; ++i)
        expected += block[i % block.size()] != '\r';
    return drive(
        rig, block, bytes, [&] { return rig.form().Memo2->text().size() >= expected; }, {}, false);
}

void longLineFigures(const Options&) {
    section("Long line: 20 MB without LF");
    const Observed small = longLine(2 * kMB);
    const Observed large = longLine(20 * kMB);
    report("20 MB line handled in", format("%.2f s", large.seconds), "<= 2 s",
           large.finished && large.seconds <= 2);
    responsiveness("during the long line", large, false);
    report("20 MB vs 2 MB",
           format("%.2f s vs %.2f s: %.1f", large.seconds, small.seconds,
                  large.seconds / small.seconds),
           "<= 12", small.finished && large.finished && large.seconds <= 12 * small.seconds);
}

const bool registered = addGroup({"long", 50, longLineFigures});

} // namespace
} // namespace bench
