#include "log_view.h"

#include "display_text.h"
#include "flat_scroll_bar_style.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {
constexpr int kMargin = 2;
}

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent), follow_([this] { followEnd(); }) {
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
    // Appends arrive in bursts of thousands per received block; the scroll position and the
    // repaint follow at the pacer's pace, so a flood of lines costs no flood of paints.
}

void LogView::addLine(std::string_view line) {
    text_.addLine(line);
    changed();
}

void LogView::addCountLine(std::string_view line) {
    const std::size_t before = text_.lineCount();
    addLine(line);
    if (text_.lineCount() > before)
        countLines_.push_back(before);
}

void LogView::addLines(std::string_view lines) {
    text_.addLines(lines);
    changed();
}

void LogView::clear() {
    text_.clear();
    countLines_.clear();
    widestDrawn_ = 0;
    changed();
}

void LogView::rollback(const LogText::Mark& to) {
    text_.rollback(to);
    countLines_.erase(std::lower_bound(countLines_.begin(), countLines_.end(), text_.lineCount()),
                      countLines_.end());
    changed();
}

void LogView::changed() {
    selecting_ = false;
    placed_ = false;
    anchor_ = cursor_ = Position{};
    follow_.changed();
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
    const std::size_t columns = std::max(text_.longestLine(), widestDrawn_);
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
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRanges();
}

void LogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font());
    const int lh = lineHeight();
    const int cw = charWidth();
    const int ascent = fontMetrics().ascent();
    const int x0 = kMargin - horizontalScrollBar()->value();
    const auto first = static_cast<std::size_t>(verticalScrollBar()->value());
    const std::size_t last = std::min(text_.lineCount(), first + visibleRows() + 1);
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    const QPalette& pal = palette();
    std::size_t widest = widestDrawn_;
    const auto firstColumn = static_cast<std::size_t>(horizontalScrollBar()->value() / cw);
    const auto columns = static_cast<std::size_t>(viewport()->width() / cw + 2);
    for (std::size_t i = first; i < last; ++i) {
        const std::string bytes = text_.line(i);
        const std::size_t width = displayColumn(bytes, bytes.size());
        widest = std::max(widest, width);
        const int y = static_cast<int>(i - first) * lh;
        if (from != to && i >= from.line && i <= to.line) {
            const std::size_t a = i == from.line ? displayColumn(bytes, from.byte) : 0;
            const std::size_t b = i == to.line ? displayColumn(bytes, to.byte) : width + 1;
            painter.fillRect(x0 + static_cast<int>(a) * cw, y, static_cast<int>(b - a) * cw, lh,
                             pal.highlight());
        }
        painter.setPen(pal.text().color());
        // Only the columns in sight are laid out: a line may be megabytes long. Without tabs
        // a column is a byte.
        if (bytes.find('\t') == std::string::npos) {
            const std::string_view visible =
                std::string_view(bytes).substr(std::min(firstColumn, bytes.size()), columns);
            painter.drawText(x0 + static_cast<int>(firstColumn) * cw, y + ascent,
                             displayText(visible));
        } else {
            painter.drawText(x0, y + ascent, displayText(bytes));
        }
    }
    if (widest != widestDrawn_) {
        widestDrawn_ = widest;
        updateScrollRanges();
    }
}

LogView::Position LogView::positionAt(QPoint point) const {
    if (text_.lineCount() == 0)
        return {};
    const long long row = std::max(0, point.y()) / lineHeight();
    const std::size_t line = std::min(text_.lineCount() - 1,
                                      static_cast<std::size_t>(verticalScrollBar()->value() + row));
    const int x = std::max(0, point.x() + horizontalScrollBar()->value() - kMargin);
    const std::string bytes = text_.line(line);
    const int cw = charWidth();
    return {line, byteAtColumn(bytes, static_cast<std::size_t>((x + cw / 2) / cw))};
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
    cursor_ = {text_.lineCount() - 1, text_.line(text_.lineCount() - 1).size()};
    viewport()->update();
}

QString LogView::selectedText() const {
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    if (from == to)
        return {};
    std::string out;
    for (std::size_t i = from.line; i <= to.line; ++i) {
        const std::string bytes = text_.line(i);
        const std::size_t a = i == from.line ? std::min(from.byte, bytes.size()) : 0;
        const std::size_t b = i == to.line ? std::min(to.byte, bytes.size()) : bytes.size();
        out.append(bytes, a, b - a);
        if (i != to.line)
            out.push_back('\n');
    }
    return fromBytes(out);
}

void LogView::copy() const {
    const QString selected = selectedText();
    if (!selected.isEmpty())
        QApplication::clipboard()->setText(selected);
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    }
    // Ctrl with a letter types its control character, whatever text the platform attaches.
    const int key = event->key();
    const bool control =
        (event->modifiers() & Qt::ControlModifier) && !(event->modifiers() & Qt::AltModifier);
    if (control && key >= Qt::Key_A && key <= Qt::Key_Z) {
        char c = static_cast<char>(key - Qt::Key_A + 1);
        emit KeyPress(c);
        return;
    }
    const QString typed = event->text();
    if (typed.isEmpty())
        return QAbstractScrollArea::keyPressEvent(event);
    // A character outside the 8-bit code page has no byte to send; sending a stand-in
    // would put something on the line that the operator never typed.
    for (const QChar c : typed) {
        if (c.unicode() > 0xff)
            continue;
        char typedKey = static_cast<char>(c.unicode());
        emit KeyPress(typedKey);
    }
}
