// The repaint of a view drawn with its colours whose every row is a colour-dense line of a
// megabyte: an SGR sequence before every letter.

#include "figure.h"
#include "log_text.h"
#include "log_view.h"
#include "stream.h"

#include <QTest>

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

// A 256-colour sequence, or a 24-bit one, before each letter: about 12 bytes a column.
std::string colourDenseLine(std::size_t bytes) {
    std::string line;
    line.reserve(bytes + 32);
    for (unsigned n = 0; line.size() < bytes; ++n) {
        line += n % 2 ? format("\x1b[38;5;%um", n % 256) : format("\x1b[48;2;%u;%u;%um", n % 256, 99, 7);
        line += static_cast<char>('a' + n % 26);
    }
    line.resize(bytes);
    return line;
}

void colourFigures(const Options& options) {
    const std::size_t bytes = options.quick ? 256 << 10 : 1 << 20;
    section(format("Colours: lines of %zu KiB, an SGR sequence before every letter", bytes >> 10));
    Rig rig;
    LogView& view = *rig.form().Memo1;
    const std::string line = colourDenseLine(bytes);
    const std::size_t rows =
        static_cast<std::size_t>(view.viewport()->height() / view.fontMetrics().lineSpacing() + 2);
    while (view.Lines().lineCount() < rows)
        view.addLine(line);
    QTest::qWait(200); // the view follows the end
    // The first paint with colours walks each line in sight once, for its steps.
    const auto on = Clock::now();
    view.showColours(true);
    view.viewport()->repaint();
    const double firstPaint = millis(Clock::now() - on);
    const SidewaysRepaints seen = repaintSideways(view);
    const std::vector<double>& medians = seen.medians;
    const std::vector<double>& first = seen.first;
    const double worst = seen.worst;
    report(format("colour repaint of %zu rows of such lines", rows),
           format("%.2f ms at worst (start %.2f, middle %.2f, end %.2f)", worst, medians[0],
                  medians[1], medians[2]),
           "<= 5 ms", view.Lines().lineCount() >= rows && worst <= 5);
    std::printf("  (the first paint after Colours is turned on, which walks each line in sight "
                "once: %.1f ms; the first repaint at each place: %.1f, %.1f, %.1f ms)\n",
                firstPaint, first[0], first[1], first[2]);
}

const bool registered = addGroup({"colours", 61, colourFigures});

} // namespace
} // namespace bench
