/*
 * An editable view of the line being received. text_ holds raw bytes with every line break stored
 * as CR LF, and anchor_ and caret_ are byte offsets into it. layOutTail() rebuilds the layout from
 * scratch for each paint, key and mouse action. It covers only the last kTailBytes bytes, with one
 * QTextLayout per paragraph, and places the rows so that the last ones that fit are in sight.
 * Caret movement, hit testing and painting all map rows back to byte offsets through each
 * paragraph's start. setText and appendText report new text through repaint_, whose callback calls
 * update(); edits call update() directly.
 */
#include "live_line_view.h"

#include "display_text.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <string>

namespace {
// More than the view can show at any sensible width; the rest of a long line is off screen.
constexpr std::size_t kTailBytes = 16 * 1024;
constexpr int kMargin = 2;
// Every line break is kept as CR LF, so break tests and caret steps match these two bytes.
constexpr std::string_view kLineBreak = "\r\n";

std::string normalizedBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A NUL ends the text; nothing after it is kept.
        if (c == '\0')
            break;
        if (c == '\r' || c == '\n') {
            out.append(kLineBreak);
            // CR LF counts as one break, and a lone CR or LF becomes CR LF too: "a\rb\nc\r\nd"
            // gives "a\r\nb\r\nc\r\nd".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Alt with a key is a menu key; Ctrl with Alt is AltGr, which types characters.
bool menuKey(Qt::KeyboardModifiers modifiers) {
    return (modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier);
}

} // namespace

LiveLineView::LiveLineView(QWidget* parent) : QFrame(parent), repaint_([this] { update(); }) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setCursor(Qt::IBeamCursor);
}

LiveLineView::~LiveLineView() = default;

void LiveLineView::setText(std::string_view text) {
    // Emptied at every received line: that alone must cost next to nothing.
    if (text.empty() && text_.empty())
        return;
    const std::string normalized = normalizedBreaks(text);
    // Receiving the same normalized text again changes nothing, so the caret and the selection
    // survive a repeat.
    if (text_ == normalized)
        return;
    text_.clear();
    text_.append(normalized);
    // New text puts the caret at its end, with nothing selected.
    caret_ = anchor_ = text_.size();
    repaint_.changed();
}

void LiveLineView::appendText(std::string_view bytes) {
    // The caret follows appended bytes only when it stood at the end with nothing selected;
    // otherwise it stays where the operator put it.
    const bool atEnd = caret_ == text_.size() && anchor_ == caret_;
    text_.appendWithout('\0', bytes);
    if (atEnd)
        caret_ = anchor_ = text_.size();
    repaint_.changed();
}

void LiveLineView::setSelection(std::size_t anchor, std::size_t caret) {
    // Both ends are clamped to the text's size, so callers may pass any offset.
    anchor_ = std::min(anchor, text_.size());
    caret_ = std::min(caret, text_.size());
    update();
}

void LiveLineView::selectAll() {
    setSelection(0, text_.size());
}

QString LiveLineView::selectedText() const {
    const std::size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    std::string selected;
    // Each stored CR LF in the selection is copied out as a single LF, so the bytes a, CR, LF, b
    // give "a\nb".
    for (std::string_view rest = text_.view().substr(from, to - from); !rest.empty();) {
        const std::size_t brk = rest.find(kLineBreak);
        selected.append(rest.substr(0, brk));
        if (brk == std::string_view::npos)
            break;
        selected.push_back('\n');
        rest.remove_prefix(brk + kLineBreak.size());
    }
    return fromBytes(selected);
}

void LiveLineView::copy() const {
    const QString selected = selectedText();
    // An empty selection leaves the clipboard untouched.
    if (!selected.isEmpty())
        QApplication::clipboard()->setText(selected);
}

void LiveLineView::cut() {
    copy();
    replaceSelection({});
}

void LiveLineView::paste() {
    // Pasted text becomes code-page bytes, and its breaks are normalized like received text, so a
    // NUL in it ends the paste.
    const std::string pasted = normalizedBreaks(toBytes(QApplication::clipboard()->text()));
    replaceSelection(pasted);
}

void LiveLineView::replaceSelection(std::string_view bytes) {
    const std::size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    text_.replace(from, to - from, bytes);
    // The caret lands after the inserted bytes, with nothing selected.
    caret_ = anchor_ = from + bytes.size();
    update();
}

// A line break is one step for the caret.
std::size_t LiveLineView::stepBack(std::size_t at) const {
    // A step back from just after a CR LF skips both bytes, so the caret never stands between
    // them.
    if (at >= kLineBreak.size() && text_.view().substr(at - kLineBreak.size(), 2) == kLineBreak)
        return at - kLineBreak.size();
    return at > 0 ? at - 1 : 0;
}

std::size_t LiveLineView::stepOn(std::size_t at) const {
    if (text_.view().substr(at, 2) == kLineBreak)
        return at + kLineBreak.size();
    return std::min(at + 1, text_.size());
}

void LiveLineView::keyPressEvent(QKeyEvent* event) {
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // Standard shortcuts are tested before caret keys and typing, so that Ctrl+A selects rather
    // than falling through as a key.
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (const std::optional<std::size_t> to = movedCaret(*event)) {
        // Shift keeps the anchor and so extends the selection; without it the selection collapses
        // onto the new caret.
        setSelection(shift ? anchor_ : *to, *to);
    } else if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        // With nothing selected, Backspace or Delete first selects the one step before or after
        // the caret, a CR LF counting as one, and then that selection is removed.
        if (anchor_ == caret_)
            anchor_ = event->key() == Qt::Key_Backspace ? stepBack(caret_) : stepOn(caret_);
        replaceSelection({});
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter inserts a stored break, CR LF.
        replaceSelection(kLineBreak);
    } else if (const std::string typed = printableBytesOf(utf16(event->text()));
               !typed.empty() && !menuKey(event->modifiers())) {
        // Printable bytes are typed unless Alt without Ctrl is held; those keys go to the frame
        // for menus.
        replaceSelection(typed);
    } else {
        QFrame::keyPressEvent(event);
    }
}

// Where a cursor key takes the caret; none for any other key.
std::optional<std::size_t> LiveLineView::movedCaret(const QKeyEvent& event) const {
    const bool ctrl = event.modifiers() & Qt::ControlModifier;
    // With a selection and no Shift, Left and Right collapse it to its near end rather than
    // stepping.
    const bool selection = anchor_ != caret_ && !(event.modifiers() & Qt::ShiftModifier);
    const std::size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    switch (event.key()) {
    case Qt::Key_Left:
        return selection ? from : stepBack(caret_);
    case Qt::Key_Right:
        return selection ? to : stepOn(caret_);
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Up:
    case Qt::Key_Down:
        break;
    default:
        return std::nullopt;
    }
    const bool toEnd = event.key() == Qt::Key_End || event.key() == Qt::Key_Down;
    // Ctrl with any of these four keys jumps to the very start or end of the text.
    if (ctrl)
        return toEnd ? text_.size() : 0;
    // The rows are those in sight: the caret elsewhere goes to the nearest end of them.
    const Tail tail = layOutTail();
    const std::optional<std::size_t> row = rowOf(tail, caret_);
    if (!row)
        return toEnd ? text_.size() : tail.paragraphs.front().start;
    const Paragraph& here = tail.paragraphs[tail.rows[*row].paragraph];
    const QTextLine line = here.layout->lineAt(tail.rows[*row].line);
    const auto inRow = static_cast<int>(caret_ - here.start);
    switch (event.key()) {
    case Qt::Key_Home:
        return here.start + static_cast<std::size_t>(line.textStart());
    case Qt::Key_End: {
        // A wrapped row ends before the blank it broke at, so the caret stays on it.
        const int end = line.textStart() + line.textLength();
        const bool wrapped = line.lineNumber() + 1 < here.layout->lineCount();
        return here.start + static_cast<std::size_t>(wrapped ? end - 1 : end);
    }
    default: {
        // Up from the first row goes to the start of the laid-out text.
        if (*row == 0 && event.key() == Qt::Key_Up)
            return tail.paragraphs.front().start;
        const std::size_t target = event.key() == Qt::Key_Up ? *row - 1 : *row + 1;
        // Down from the last row goes to the end of the text.
        if (target >= tail.rows.size())
            return text_.size();
        const Paragraph& there = tail.paragraphs[tail.rows[target].paragraph];
        // The caret keeps its x: its x in this row picks the nearest position in the target row.
        const qreal x = line.cursorToX(inRow);
        const int at = there.layout->lineAt(tail.rows[target].line).xToCursor(x);
        return there.start + static_cast<std::size_t>(at);
    }
    }
}

QRect LiveLineView::textArea() const {
    return contentsRect().adjusted(kMargin, 0, -kMargin, 0);
}

LiveLineView::Tail LiveLineView::layOutTail() const {
    const std::string_view text = text_.view();
    std::size_t from = text.size() > kTailBytes ? text.size() - kTailBytes : 0;
    // An LF whose CR lies just before the cut is skipped, so the tail never starts in the middle
    // of a break.
    if (from > 0 && text[from - 1] == '\r' && text[from] == '\n')
        ++from;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Tab stops come every kTabColumns space widths, the same tab rule as displayText.
    option.setTabStopDistance(kTabColumns * fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    const int width = textArea().width();
    Tail tail;
    for (std::size_t start = from;;) {
        // The last paragraph runs to the text's end, where find returns npos and it is clamped to
        // the size.
        const std::size_t brk = std::min(text.find(kLineBreak, start), text.size());
        // displayCharacters gives one character per byte, so a layout position is the byte offset
        // within its paragraph.
        auto layout = std::make_unique<QTextLayout>(
            displayCharacters(text.substr(start, brk - start)), font());
        layout->setTextOption(option);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine())
            line.setLineWidth(width);
        layout->endLayout();
        for (int i = 0; i < layout->lineCount(); ++i)
            tail.rows.push_back({tail.paragraphs.size(), i});
        tail.paragraphs.push_back({start, brk, std::move(layout)});
        if (brk == text.size())
            break;
        start = brk + kLineBreak.size();
    }
    const int lh = std::max(1, fontMetrics().lineSpacing());
    const auto fits = static_cast<std::size_t>(std::max(1, textArea().height() / lh));
    // Only the last `fits` rows are in sight. With 10 rows and room for 4, rows 6 to 9 are placed
    // at 0 to 3 line heights, and earlier rows fall above the area, where painting clips them.
    tail.firstShown = tail.rows.size() > fits ? tail.rows.size() - fits : 0;
    for (std::size_t r = 0; r < tail.rows.size(); ++r) {
        const int y = (static_cast<int>(r) - static_cast<int>(tail.firstShown)) * lh;
        const Row& row = tail.rows[r];
        tail.paragraphs[row.paragraph].layout->lineAt(row.line).setPosition(QPointF(0, y));
    }
    return tail;
}

std::optional<std::size_t> LiveLineView::rowOf(const Tail& tail, std::size_t at) const {
    for (std::size_t p = 0; p < tail.paragraphs.size(); ++p) {
        const Paragraph& paragraph = tail.paragraphs[p];
        // A position equal to a paragraph's end, where its break begins, still belongs to that
        // paragraph, so a caret just before a break is found on its row.
        if (at < paragraph.start || at > paragraph.end)
            continue;
        const QTextLine line =
            paragraph.layout->lineForTextPosition(static_cast<int>(at - paragraph.start));
        const auto row = std::find_if(tail.rows.begin(), tail.rows.end(), [&](const Row& r) {
            return r.paragraph == p && r.line == line.lineNumber();
        });
        if (row == tail.rows.end())
            return std::nullopt;
        return static_cast<std::size_t>(row - tail.rows.begin());
    }
    return std::nullopt;
}

std::size_t LiveLineView::offsetAt(const Tail& tail, QPoint point) const {
    const QRect area = textArea();
    if (tail.rows.empty())
        return text_.size();
    const int lh = std::max(1, fontMetrics().lineSpacing());
    // A click above the area counts as its first row. The row is counted from firstShown and
    // clamped to the last row, so a click below the text lands on the last row.
    const auto shown = static_cast<std::size_t>(std::max(0, point.y() - area.top()) / lh);
    const std::size_t r = std::min(tail.rows.size() - 1, tail.firstShown + shown);
    const Paragraph& paragraph = tail.paragraphs[tail.rows[r].paragraph];
    const QTextLine line = paragraph.layout->lineAt(tail.rows[r].line);
    // xToCursor gives a position within the paragraph, which is also its byte offset.
    return paragraph.start + static_cast<std::size_t>(line.xToCursor(point.x() - area.left()));
}

void LiveLineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QFrame::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    const std::size_t at = offsetAt(layOutTail(), event->position().toPoint());
    // Shift-click keeps the anchor and extends the selection to the click.
    setSelection(event->modifiers() & Qt::ShiftModifier ? anchor_ : at, at);
    // Later mouse moves with the left button held drag the caret while this is set.
    selecting_ = true;
}

void LiveLineView::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    setSelection(anchor_, offsetAt(layOutTail(), event->position().toPoint()));
}

void LiveLineView::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    update();
}

void LiveLineView::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    // Losing focus ends any drag, and the repaint hides the caret, which is drawn only with focus.
    selecting_ = false;
    update();
}

void LiveLineView::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    const Tail tail = layOutTail();
    const QRect area = textArea();
    QPainter painter(this);
    painter.setPen(palette().text().color());
    // Clipping keeps rows placed above the area from showing.
    painter.setClipRect(area);
    const std::size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    for (const Paragraph& paragraph : tail.paragraphs) {
        QList<QTextLayout::FormatRange> selection;
        const std::size_t a = std::max(from, paragraph.start);
        // The selection is cut to each paragraph, so the break bytes between paragraphs are never
        // highlighted.
        const std::size_t b = std::min(to, paragraph.end);
        if (a < b) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(a - paragraph.start);
            range.length = static_cast<int>(b - a);
            range.format.setBackground(palette().highlight());
            range.format.setForeground(palette().highlightedText());
            selection.push_back(range);
        }
        // Each line already carries its y from layOutTail, so every layout is drawn from the
        // area's top-left.
        paragraph.layout->draw(&painter, area.topLeft(), selection, area);
        // A caret on a paragraph's end is drawn after that paragraph's last character.
        if (hasFocus() && caret_ >= paragraph.start && caret_ <= paragraph.end)
            paragraph.layout->drawCursor(&painter, area.topLeft(),
                                         static_cast<int>(caret_ - paragraph.start));
    }
}
