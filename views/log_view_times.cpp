// The lines' times: the margin that shows them beside the text, and copying lines with them.

#include "log_view.h"

#include "display_text.h"
#include "line_time.h"

#include <QAction>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>

namespace {
// The widest time shown, "yyyy-mm-dd hh:mm:ss.mmm", and a blank column after it.
constexpr int kTimeColumns = 24;
// A port's mark: a bar across the margin, the loss's above the edge between two lines and the
// return's below it, so that both show where they share the edge; the mouse finds them
// within a few pixels of it.
constexpr int kMarkHeight = 2;
constexpr int kMarkReach = 4;
const QColor kLostColour(0xc0, 0x00, 0x00);
const QColor kOpenedColour(0x00, 0x90, 0x00);
} // namespace

// Beside the viewport, not in it, so that the text's own coordinates do not change; what the
// operator does over it reaches the view as over the text.
class LogView::Margin : public QWidget {
public:
    explicit Margin(LogView* view) : QWidget(view), view_(view) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        view_->paintMargin(painter);
    }
    bool event(QEvent* event) override {
        if (event->type() != QEvent::ToolTip)
            return QWidget::event(event);
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = view_->portMarksAt(help->pos().y());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    void contextMenuEvent(QContextMenuEvent* event) override { view_->contextMenuEvent(event); }
    void wheelEvent(QWheelEvent* event) override { view_->wheelEvent(event); }

private:
    LogView* view_;
};

void LogView::buildMargin() {
    margin_ = new Margin(this);
    margin_->setAutoFillBackground(true);
    margin_->setBackgroundRole(QPalette::AlternateBase);
    margin_->hide();
}

void LogView::showTimes(bool on) {
    timesItem_->setChecked(on);
    const int width = on ? kTimeColumns * charWidth() : 0;
    setViewportMargins(width, 0, 0, 0);
    margin_->setVisible(on);
    placeMargin();
    updateScrollRanges();
}

bool LogView::timesShown() const {
    return timesItem_->isChecked();
}

void LogView::placeMargin() {
    const QRect text = viewport()->geometry();
    const int width = viewportMargins().left();
    margin_->setGeometry(text.left() - width, text.top(), width, text.height());
}

// The date stands on a day's first line, so that any stretch of the log in sight can be
// dated by looking up from it.
void LogView::paintMargin(QPainter& painter) const {
    painter.setFont(font());
    painter.setPen(palette().placeholderText().color());
    const Sight sight = inSight();
    const int cw = charWidth();
    for (std::size_t i = sight.firstLine; i < sight.endLine; ++i) {
        const std::int64_t at = text_.lineTime(i);
        const bool newDay = i == 0 || !sameLocalDay(text_.lineTime(i - 1), at);
        const std::string shown = formatLineTime(at, newDay);
        // Right-aligned, so that the times line up whether a date leads them or not.
        const int x = (kTimeColumns - 1 - static_cast<int>(shown.size())) * cw;
        const int y = static_cast<int>(i - sight.firstLine) * lineHeight();
        painter.drawText(x, y + fontMetrics().ascent(), QString::fromLatin1(shown));
    }
    paintPortMarks(painter, sight);
}

void LogView::markPort(PortEvent event, std::string_view what) {
    portMarks_.push_back({text_.lineCount(), event, clock_ ? clock_() : currentLineTime(),
                          std::string(what)});
    margin_->update();
}

void LogView::paintPortMarks(QPainter& painter, const Sight& sight) const {
    for (const PortMark& mark : portMarks_) {
        if (mark.line < sight.firstLine || mark.line > sight.endLine)
            continue;
        const int y = static_cast<int>(mark.line - sight.firstLine) * lineHeight();
        const bool lost = mark.event == PortEvent::Lost;
        painter.fillRect(0, lost ? y - kMarkHeight : y, margin_->width(), kMarkHeight,
                         lost ? kLostColour : kOpenedColour);
    }
}

QString LogView::portMarksAt(int y) const {
    const Sight sight = inSight();
    QStringList told;
    for (const PortMark& mark : portMarks_) {
        if (mark.line < sight.firstLine)
            continue;
        const long long at = static_cast<long long>(mark.line - sight.firstLine) * lineHeight();
        if (std::abs(at - y) <= kMarkReach)
            told << fromBytes(mark.what + " at " + formatLineTime(mark.at, true));
    }
    return told.join(QLatin1Char('\n'));
}

void LogView::copyWithTimes() {
    if (anchor_ != cursor_)
        copier_.start(LogCopy::source(text_, selection(), true));
}
