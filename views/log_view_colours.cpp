// The lines drawn as a terminal shows them: the colours of their SGR sequences, the
// sequences themselves unseen.

#include "log_view.h"

#include "display_text.h"

#include <QAction>
#include <QPainter>

#include <iterator>

namespace {
QColor colourOf(std::uint32_t colour) {
    return QColor::fromRgb(colour & 0xffffff);
}
} // namespace

void LogView::showColours(bool on) {
    coloursItem_->setChecked(on);
    if (on == colours_)
        return;
    colours_ = on;
    terminalSteps_.clear();
    // Hidden sequences narrow the lines: the widest drawn is measured again.
    widestDrawn_ = 0;
    updateScrollRanges();
    viewport()->update();
}

LineColumns LogView::columnsOf(std::size_t line) const {
    if (!colours_)
        return LineColumns(text_, line);
    if (text_.lineLength(line) < LogText::kColumnStep)
        return LineColumns(text_, line, nullptr);
    auto kept = terminalSteps_.find(line);
    if (kept == terminalSteps_.end())
        kept = terminalSteps_.emplace(line, LineColumns::terminalSteps(text_, line)).first;
    return LineColumns(text_, line, &kept->second);
}

// The cells in sight, joined into runs of one style; a tab that begins left of the sight
// is drawn whole, as in the plain view.
std::vector<LogView::Run> LogView::runsInSight(const Sight& sight, const LineColumns& line) const {
    const std::size_t last = sight.firstColumn + sight.columns;
    std::vector<Run> runs;
    line.walk(sight.firstColumn, [&](const Cell& cell, unsigned char byte, const TerminalStyle& style) {
        if (cell.end <= sight.firstColumn)
            return true;
        if (cell.column >= last)
            return false;
        if (runs.empty() || runs.back().style != style || runs.back().end != cell.column)
            runs.push_back({cell.column, cell.column, style, {}});
        Run& run = runs.back();
        if (byte == '\t')
            run.text.append(QString(static_cast<qsizetype>(cell.end - cell.column), QLatin1Char(' ')));
        else
            run.text.append(shownCharacter(byte));
        run.end = cell.end;
        return true;
    });
    return runs;
}

void LogView::paintBackgrounds(QPainter& painter, const std::vector<Run>& runs, int y) const {
    for (const Run& run : runs)
        if (run.style.background != 0)
            painter.fillRect(xOfColumn(run.column), y, xOfColumn(run.end) - xOfColumn(run.column),
                             lineHeight(), colourOf(run.style.background));
}

// Runs that differ in their background alone are drawn as one text: each drawText costs a
// layout of its own.
void LogView::paintRuns(QPainter& painter, const std::vector<Run>& runs, int y) const {
    QFont bold = font();
    bold.setBold(true);
    for (auto run = runs.begin(); run != runs.end();) {
        auto next = std::next(run);
        QString text = run->text;
        for (; next != runs.end() && next->column == std::prev(next)->end &&
               next->style.foreground == run->style.foreground && next->style.bold == run->style.bold;
             ++next)
            text += next->text;
        painter.setFont(run->style.bold ? bold : font());
        painter.setPen(run->style.foreground != 0 ? colourOf(run->style.foreground)
                                                  : palette().text().color());
        painter.drawText(xOfColumn(run->column), y + fontMetrics().ascent(), text);
        run = next;
    }
}
