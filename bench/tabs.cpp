// Lines of a hundred megabytes holding tabs: the window's thread while they arrive, and the
// repaint of a view whose every row is such a line.

#include "figure.h"
#include "log_text.h"
#include "log_view.h"
#include "stream.h"

#include <QTest>

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

// Lines of `bytes` holding a tab every 81 bytes, each ended by CR LF: the timer while three
// of them arrive, then repaints at the start, the middle and the far end of the lines.
void tabbedLineFigures(const Options& options) {
    const std::size_t bytes = options.quick ? 10 << 20 : 100 << 20;
    section(format("Tabbed lines: lines of %zu MiB with tabs", bytes >> 20));
    std::string line = lineBlock(bytes / 81 + 1, "\t");
    line.resize(bytes);
    line += "\r\n";
    Rig rig;
    constexpr std::size_t kArriving = 3;
    const std::size_t target = rig.log().lineCount() + kArriving;
    const Observed seen = drive(
        rig, line, kArriving * line.size(), [&] { return rig.log().lineCount() >= target; }, {},
        false);
    responsiveness("while the lines arrive", seen, false);

    LogView& view = *rig.form().Memo1;
    const std::size_t rows =
        static_cast<std::size_t>(view.viewport()->height() / view.fontMetrics().lineSpacing() + 2);
    while (view.Lines().lineCount() < rows)
        view.addLine(std::string_view(line).substr(0, bytes));
    QTest::qWait(200); // the view follows the end
    const SidewaysRepaints repaints = repaintSideways(view);
    const std::vector<double>& medians = repaints.medians;
    const std::vector<double>& first = repaints.first;
    const double worst = repaints.worst;
    report(format("repaint of %zu rows of such lines", rows),
           format("%.2f ms at worst (start %.2f, middle %.2f, end %.2f)", worst, medians[0],
                  medians[1], medians[2]),
           "<= 20 ms", seen.finished && view.Lines().lineCount() >= rows && worst <= 20);
    std::printf("  (first repaint at each place, the bytes read from the log's file: %.1f, %.1f, "
                "%.1f ms)\n",
                first[0], first[1], first[2]);
}

const bool registered = addGroup({"tabs", 60, tabbedLineFigures});

} // namespace
} // namespace bench
