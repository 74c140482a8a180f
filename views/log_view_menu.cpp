// The log view's menu, built in one place: the items of the text control it stands for,
// then the tool's own, and what the view's own items do.

#include "log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>

#include <algorithm>

void LogView::buildMenu() {
    menu_ = new QMenu(this);
    copyItem_ = menu_->addAction(QStringLiteral("Copy"), this, &LogView::copy);
    selectAllItem_ = menu_->addAction(QStringLiteral("Select All"), this, &LogView::selectAll);
    menu_->addSeparator();
    // The steps' keys make no character: they work wherever the view has the focus.
    const auto key = [this](QAction* a, QKeySequence sequence) {
        a->setShortcut(sequence);
        a->setShortcutContext(Qt::WidgetShortcut);
        addAction(a);
    };
    const auto step = [this, key](const char* text, QKeySequence sequence, void (LogView::*act)()) {
        key(menu_->addAction(QString::fromLatin1(text), this, act), sequence);
    };
    const auto keyOnly = [this, key](QKeySequence sequence, auto act) {
        auto* a = new QAction(this);
        connect(a, &QAction::triggered, this, act);
        key(a, sequence);
    };
    copyWithTimesItem_ =
        menu_->addAction(QStringLiteral("Copy with times"), this, &LogView::copyWithTimes);
    // The item shows F3 and always opens Find; F3 itself steps once there is a text to find.
    QAction* find = menu_->addAction(QStringLiteral("Find..."), this, &LogView::find);
    find->setShortcut(QKeySequence(Qt::Key_F3));
    find->setShortcutContext(Qt::WidgetShortcut);
    keyOnly(QKeySequence(Qt::Key_F3), &LogView::findNext);
    keyOnly(QKeySequence(Qt::SHIFT | Qt::Key_F3), &LogView::findPrevious);
    // Copy and paste on keys that make no character, so that they never reach the device as
    // Ctrl+C does.
    keyOnly(QKeySequence(Qt::CTRL | Qt::Key_Insert), &LogView::copy);
    keyOnly(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Insert), &LogView::copyWithTimes);
    keyOnly(QKeySequence(Qt::SHIFT | Qt::Key_Insert), &LogView::pasteToDevice);
    timesItem_ = menu_->addAction(QStringLiteral("Show times"), this, &LogView::showTimes);
    timesItem_->setCheckable(true);
    followItem_ =
        menu_->addAction(QStringLiteral("Follow &new lines"), this, &LogView::followNewLines);
    followItem_->setCheckable(true);
    followItem_->setChecked(true);
    terminalItem_ =
        menu_->addAction(QStringLiteral("Terminal &keys"), this, &LogView::useTerminalKeys);
    terminalItem_->setCheckable(true);
    coloursItem_ = menu_->addAction(QStringLiteral("&Colours"), this, &LogView::showColours);
    coloursItem_->setCheckable(true);
    menu_->addSeparator();
    logItem_ = menu_->addAction(QString(), this, [this] {
        if (logging_)
            emit stopLogging();
        else
            emit logToFile(false);
    });
    logWithTimesItem_ = menu_->addAction(QStringLiteral("Log to file &with times..."), this,
                                         [this] { emit logToFile(true); });
    showLogging({});
    menu_->addSeparator();
    step("Next count line", QKeySequence(Qt::Key_F4), &LogView::nextCountLine);
    step("Previous count line", QKeySequence(Qt::SHIFT | Qt::Key_F4), &LogView::previousCountLine);
    menu_->addSeparator();
    pasteItem_ = menu_->addAction(QStringLiteral("Paste to device"), this, &LogView::pasteToDevice);
    breakItem_ = menu_->addAction(QStringLiteral("Send BREAK"), this, &LogView::sendBreak);
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    emit contextPopup();
    copyItem_->setEnabled(anchor_ != cursor_);
    copyWithTimesItem_->setEnabled(anchor_ != cursor_);
    selectAllItem_->setEnabled(text_.lineCount() > 0);
    pasteItem_->setEnabled(portItems_ && !QApplication::clipboard()->text().isEmpty());
    breakItem_->setEnabled(portItems_);
    menu_->popup(event->globalPos());
}

void LogView::showLogging(const QString& fileName) {
    logging_ = !fileName.isEmpty();
    // An ampersand of the name is the name's, not a key of the item.
    logItem_->setText(logging_ ? QStringLiteral("Stop &logging (%1)")
                                     .arg(QString(fileName).replace('&', QStringLiteral("&&")))
                               : QStringLiteral("&Log to file..."));
    logWithTimesItem_->setVisible(!logging_);
}

void LogView::showLine(std::size_t line) {
    // The operator's step wins over the end that an earlier append is about to show.
    follow_.cancel();
    updateScrollRanges();
    const auto rows = static_cast<std::size_t>(visibleRows());
    const auto top = static_cast<std::size_t>(verticalScrollBar()->value());
    if (line < top || line >= top + rows)
        verticalScrollBar()->setValue(static_cast<int>(line > rows / 2 ? line - rows / 2 : 0));
    horizontalScrollBar()->setValue(0);
    anchor_ = {line, 0};
    cursor_ = {line, text_.line(line).size()};
    selecting_ = false;
    placed_ = true;
    viewport()->update();
}

void LogView::nextCountLine() {
    stepTo(countLines_, true);
}

void LogView::previousCountLine() {
    stepTo(countLines_, false);
}

std::optional<std::size_t> LogView::stepTo(const std::vector<std::size_t>& lines, bool forward) {
    const std::size_t from = std::min(anchor_, cursor_).line;
    const bool placed = placed_ || anchor_ != cursor_;
    const auto top = static_cast<std::size_t>(verticalScrollBar()->value());
    const auto first = lines.begin();
    const auto last = lines.end();
    std::optional<std::size_t> to;
    if (forward) {
        const auto next = std::lower_bound(first, last, placed ? from + 1 : top);
        if (next != last)
            to = *next;
    } else {
        const std::size_t bottom = top + static_cast<std::size_t>(visibleRows()) - 1;
        const auto after = std::lower_bound(first, last, placed ? from : bottom + 1);
        if (after != first)
            to = *std::prev(after);
    }
    if (to)
        showLine(*to);
    return to;
}
