#include "live_line_view.h"

#include "display_text.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <vector>

namespace {
// More than the view can show at any sensible width; the rest of a long line is off screen.
constexpr std::size_t kTailBytes = 16 * 1024;
constexpr int kMargin = 2;

std::string normalizedBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0')
            break;
        if (c == '\r' || c == '\n') {
            out.append("\r\n");
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}
} // namespace

LiveLineView::LiveLineView(QWidget* parent) : QFrame(parent), repaint_([this] { update(); }) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setCursor(Qt::IBeamCursor);
}

void LiveLineView::setText(std::string_view text) {
    // Emptied at every received line: that alone must cost next to nothing.
    if (text.empty() && text_.empty())
        return;
    const std::string normalized = normalizedBreaks(text);
    if (text_ == normalized)
        return;
    text_.clear();
    text_.append(normalized);
    repaint_.changed();
}

void LiveLineView::appendText(std::string_view bytes) {
    text_.appendWithout('\0', bytes);
    repaint_.changed();
}

void LiveLineView::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    if (typed.isEmpty())
        return QFrame::keyPressEvent(event);
    for (const QChar c : typed) {
        if (c == QLatin1Char('\b')) {
            const std::size_t size = text_.size();
            text_.truncate(text_.view().ends_with("\r\n") ? size - 2 : size - (size > 0));
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            text_.append("\r\n");
        } else if (const int byte = byteOf(c.unicode());
                   byte >= 0 && !isControl(static_cast<unsigned char>(byte))) {
            text_.push_back(static_cast<char>(byte));
        }
    }
    update();
}

void LiveLineView::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    const QRect area = contentsRect().adjusted(kMargin, 0, -kMargin, 0);
    const std::size_t from = text_.size() > kTailBytes ? text_.size() - kTailBytes : 0;
    const std::string_view tail = text_.view().substr(from);

    std::vector<QString> rows;
    const QFontMetrics metrics = fontMetrics();
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = tail.find("\r\n", start);
        const QString paragraph = displayText(tail.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        const std::size_t before = rows.size();
        QTextLayout layout(paragraph, font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(area.width());
            rows.push_back(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
        if (rows.size() == before)
            rows.push_back({});
        if (end == std::string_view::npos)
            break;
        start = end + 2;
    }

    QPainter painter(this);
    painter.setPen(palette().text().color());
    const int lh = std::max(1, metrics.lineSpacing());
    const std::size_t fits = static_cast<std::size_t>(std::max(1, area.height() / lh));
    const std::size_t first = rows.size() > fits ? rows.size() - fits : 0;
    int y = area.top() + metrics.ascent();
    for (std::size_t i = first; i < rows.size(); ++i, y += lh)
        painter.drawText(area.left(), y, rows[i]);
}
