// The lines' times: the margin that shows them beside the text, and copying lines with them.

#include "log_view.h"

#include "line_time.h"

#include <QAction>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {
// The widest time shown, "yyyy-mm-dd hh:mm:ss.mmm", and a blank column after it.
constexpr int kTimeColumns = 24;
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
}

void LogView::copyWithTimes() {
    if (anchor_ != cursor_)
        copier_.start(LogCopy::source(text_, selection(), true));
}
