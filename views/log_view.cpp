#include "log_view.h"

#include "display_text.h"
#include "flat_scroll_bar_style.h"
#include "typed_key.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {
constexpr int kMargin = 2;
}

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent), follow_([this] { caughtUp(); }) {
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* bars = new FlatScrollBarStyle;
    bars->setParent(this);
    verticalScrollBar()->setStyle(bars);
    horizontalScrollBar()->setStyle(bars);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    buildMenu();
    buildMargin();
    // Appends arrive in bursts of thousands per received block; the scroll position and the
    // repaint follow at the pacer's pace, so a flood of lines costs no flood of paints.
}

void LogView::addLine(std::string_view line) {
    text_.addLine(line);
    grown();
    emit linesAdded();
}

void LogView::addLine(std::string_view line, std::int64_t time) {
    text_.addLine(line, time);
    grown();
    emit linesAdded();
}

void LogView::addLine(ByteBuffer& line, std::int64_t time) {
    text_.addLine(line, time);
    grown();
    emit linesAdded();
}

void LogView::addCountLine(std::string_view line) {
    const std::size_t before = text_.lineCount();
    addLine(line);
    if (text_.lineCount() > before)
        countLines_.push_back(before);
}

void LogView::addLines(std::string_view lines, std::int64_t time) {
    text_.addLines(lines, time);
    grown();
    emit linesAdded();
}

void LogView::clear() {
    emit removingLines(text_.mark());
    text_.clear();
    portMarks_.clear();
    terminalSteps_.clear();
    countLines_.clear();
    widestDrawn_ = 0;
    changed();
    emit linesRemoved();
}

void LogView::rollback(const LogText::Mark& to) {
    emit removingLines(to);
    text_.rollback(to);
    std::erase_if(portMarks_, [&](const PortMark& m) { return m.line > text_.lineCount(); });
    terminalSteps_.clear();
    countLines_.erase(std::lower_bound(countLines_.begin(), countLines_.end(), text_.lineCount()),
                      countLines_.end());
    changed();
    emit linesRemoved();
}

void LogView::changed() {
    selecting_ = false;
    placed_ = false;
    anchor_ = cursor_ = Position{};
    // Held, the view keeps its place, but not among lines that are gone.
    if (!followsNewLines())
        updateScrollRanges();
    follow_.changed();
}

// Lines came after what the selection and the scroll position name: held, both stay valid.
void LogView::grown() {
    if (followsNewLines())
        changed();
    else
        follow_.changed();
}

void LogView::caughtUp() {
    if (followsNewLines())
        return followEnd();
    updateScrollRanges();
    viewport()->update();
    margin_->update();
}

void LogView::followNewLines(bool on) {
    followItem_->setChecked(on);
    if (on) {
        follow_.cancel();
        followEnd();
    }
}

bool LogView::followsNewLines() const {
    return followItem_->isChecked();
}

int LogView::lineHeight() const {
    return std::max(1, fontMetrics().lineSpacing());
}
int LogView::charWidth() const {
    return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
}
int LogView::visibleRows() const {
    return std::max(1, viewport()->height() / lineHeight());
}

void LogView::updateScrollRanges() {
    const auto rows = static_cast<std::size_t>(visibleRows());
    const std::size_t count = text_.lineCount();
    verticalScrollBar()->setRange(0, count > rows ? static_cast<int>(count - rows) : 0);
    verticalScrollBar()->setPageStep(static_cast<int>(rows));
    verticalScrollBar()->setSingleStep(1);
    // Drawn with colours a line may take fewer columns than it has bytes: the view reaches as
    // far as the lines drawn so far.
    const std::size_t columns =
        colours_ ? widestDrawn_ : std::max(text_.longestLine(), widestDrawn_);
    const long long width = static_cast<long long>(columns) * charWidth() + 2 * kMargin;
    horizontalScrollBar()->setRange(
        0, static_cast<int>(std::clamp(width - viewport()->width(), 0LL, 1LL << 30)));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(charWidth());
}

void LogView::followEnd() {
    updateScrollRanges();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    margin_->update();
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    placeMargin();
    updateScrollRanges();
}

void LogView::scrollContentsBy(int, int dy) {
    viewport()->update();
    if (dy != 0)
        margin_->update();
}

// Only the columns in sight are read and laid out: a line may be hundreds of megabytes long.
void LogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font());
    const Sight sight = inSight();
    // Steps are kept for the lines in sight alone.
    std::erase_if(terminalSteps_, [&](const auto& kept) {
        return kept.first < sight.firstLine || kept.first >= sight.endLine;
    });
    std::size_t widest = widestDrawn_;
    for (std::size_t i = sight.firstLine; i < sight.endLine; ++i) {
        const LineColumns line = columnsOf(i);
        widest = std::max(widest, line.width());
        const int y = static_cast<int>(i - sight.firstLine) * lineHeight();
        if (colours_) {
            const std::vector<Run> runs = runsInSight(sight, line);
            paintBackgrounds(painter, runs, y);
            paintSelection(painter, sight, i, line, y);
            paintRuns(painter, runs, y);
        } else {
            paintSelection(painter, sight, i, line, y);
            paintText(painter, sight, line, y);
        }
    }
    if (widest != widestDrawn_) {
        widestDrawn_ = widest;
        updateScrollRanges();
    }
}

LogView::Sight LogView::inSight() const {
    const auto first = static_cast<std::size_t>(verticalScrollBar()->value());
    const int cw = charWidth();
    return {first, std::min(text_.lineCount(), first + visibleRows() + 1),
            static_cast<std::size_t>(horizontalScrollBar()->value() / cw),
            static_cast<std::size_t>(viewport()->width() / cw + 2)};
}

int LogView::xOfColumn(std::size_t column) const {
    const long long x = static_cast<long long>(column) * charWidth();
    return static_cast<int>(kMargin + x - horizontalScrollBar()->value());
}

void LogView::paintSelection(QPainter& painter, const Sight& sight, std::size_t i,
                             const LineColumns& line, int y) const {
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    if (from == to || i < from.line || i > to.line)
        return;
    // The line break of a selected line shows as one more column.
    std::size_t a = i == from.line ? line.columnOf(from.byte) : 0;
    std::size_t b = i == to.line ? line.columnOf(to.byte) : line.width() + 1;
    a = std::clamp(a, sight.firstColumn, sight.firstColumn + sight.columns);
    b = std::clamp(b, sight.firstColumn, sight.firstColumn + sight.columns);
    if (a < b)
        painter.fillRect(xOfColumn(a), y, xOfColumn(b) - xOfColumn(a), lineHeight(),
                         palette().highlight());
}

void LogView::paintText(QPainter& painter, const Sight& sight, const LineColumns& line,
                        int y) const {
    // The cell at the left edge may be a tab that began further left. Each byte takes at
    // least one column, so the bytes for the columns in sight are no more than those.
    const Cell left = line.cellAt(sight.firstColumn);
    if (left.byte >= line.length())
        return;
    painter.setPen(palette().text().color());
    painter.drawText(xOfColumn(left.column), y + fontMetrics().ascent(),
                     displayText(line.bytes(left.byte, sight.columns + 1), left.column));
}

LogView::Position LogView::positionAt(QPoint point) const {
    if (text_.lineCount() == 0)
        return {};
    const long long row = std::max(0, point.y()) / lineHeight();
    const std::size_t index = std::min(
        text_.lineCount() - 1, static_cast<std::size_t>(verticalScrollBar()->value() + row));
    const int x = std::max(0, point.x() + horizontalScrollBar()->value() - kMargin);
    const int cw = charWidth();
    // The edge between two cells nearest the point: a wide tab is entered past its middle.
    const auto column = static_cast<std::size_t>((x + cw / 2) / cw);
    const LineColumns line = columnsOf(index);
    const Cell cell = line.cellAt(column);
    if (cell.byte >= line.length())
        return {index, line.length()};
    const bool beforeMiddle = column - cell.column <= (cell.end - cell.column) / 2;
    return {index, beforeMiddle ? line.edgeAt(cell.column) : cell.byte + 1};
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    cursor_ = positionAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier))
        anchor_ = cursor_;
    selecting_ = true;
    placed_ = true;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    cursor_ = positionAt(event->position().toPoint());
    viewport()->update();
}

void LogView::selectAll() {
    if (text_.lineCount() == 0)
        return;
    anchor_ = {};
    cursor_ = {text_.lineCount() - 1, text_.lineLength(text_.lineCount() - 1)};
    viewport()->update();
}

LogCopy::Selection LogView::selection() const {
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    return {from.line, from.byte, to.line, to.byte};
}

QString LogView::selectedText() const {
    if (anchor_ == cursor_)
        return {};
    return LogCopy::build(LogCopy::source(text_, selection(), false)).value_or(QString());
}

void LogView::copy() {
    if (anchor_ != cursor_)
        copier_.start(LogCopy::source(text_, selection(), false));
}

void LogView::useTerminalKeys(bool on) {
    terminalItem_->setChecked(on);
}

bool LogView::terminalKeys() const {
    return terminalItem_->isChecked();
}

// A key the terminal sends wins over what the view and the window make of it: the steps on
// F3 and F4 (shortcuts) and Tab's move of the focus.
bool LogView::event(QEvent* event) {
    const bool key = event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress;
    if (key && terminalKeys()) {
        auto* press = static_cast<QKeyEvent*>(event);
        // With Tab the device's, Ctrl+Tab is the way out, as Shift+Tab is back.
        if (event->type() == QEvent::KeyPress && press->key() == Qt::Key_Tab &&
            press->modifiers() == Qt::ControlModifier)
            return focusNextPrevChild(true);
        if (!terminalBytes(press->key(), press->modifiers()).empty()) {
            if (event->type() == QEvent::KeyPress)
                keyPressEvent(press);
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogView::keyPressEvent(QKeyEvent* event) {
    // Scroll Lock holds the view, as it does in a terminal.
    if (event->key() == Qt::Key_ScrollLock)
        return followNewLines(!followsNewLines());
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    }
    std::string typed = typedBytes(event->key(), event->modifiers(), event->text());
    if (typed.empty() && terminalKeys())
        typed = terminalBytes(event->key(), event->modifiers());
    if (typed.empty())
        return QAbstractScrollArea::keyPressEvent(event);
    for (char key : typed)
        emit keyPress(key);
}
