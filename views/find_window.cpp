#include "find_window.h"

#include "code_page.h"
#include "display_text.h"
#include "line_time.h"
#include "log_view.h"

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMetaObject>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace {
enum Column { kLine, kTime, kText, kColumns };
// The list shows the start of a line: enough to tell it, and a line may be megabytes long.
constexpr std::size_t kShownBytes = 256;
constexpr int kGap = 8;

// The text as bytes of the code page, or none when it holds a character that the code page
// has no byte for: no line of the log can hold that.
std::optional<std::string> codePageBytes(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        const int byte = byteOf(c.unicode());
        if (byte < 0)
            return std::nullopt;
        bytes.push_back(static_cast<char>(byte));
    }
    return bytes;
}
// A cell holding the text whole: the style puts its own margins around a cell's text.
int widthOfCell(QTreeView* list, const QString& text) {
    QStyleOptionViewItem cell;
    cell.initFrom(list);
    cell.features = QStyleOptionViewItem::HasDisplay;
    cell.text = text;
    return list->style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), list).width();
}
} // namespace

FoundLines::FoundLines(const LogText& log, QObject* parent)
    : QAbstractTableModel(parent), log_(log) {}

void FoundLines::reset() {
    beginResetModel();
    lines_.clear();
    endResetModel();
}

void FoundLines::append(const std::vector<std::size_t>& lines) {
    if (lines.empty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(lines.size()) - 1);
    lines_.insert(lines_.end(), lines.begin(), lines.end());
    endInsertRows();
}

int FoundLines::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

int FoundLines::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant FoundLines::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const std::size_t line = lines_[static_cast<std::size_t>(index.row())];
    if (role == Qt::TextAlignmentRole && index.column() == kLine)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    if (index.column() == kLine)
        return QString::number(line + 1);
    if (index.column() == kTime) {
        // The date where it changes, as in the log view's margin.
        const std::int64_t at = log_.lineTime(line);
        const auto row = static_cast<std::size_t>(index.row());
        const bool withDate = row == 0 || !sameLocalDay(log_.lineTime(lines_[row - 1]), at);
        return QString::fromStdString(formatLineTime(at, withDate));
    }
    return displayText(log_.lineHead(line, kShownBytes));
}

QVariant FoundLines::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case kLine:
        return QStringLiteral("Line");
    case kTime:
        return QStringLiteral("Time");
    default:
        return QStringLiteral("Text");
    }
}

FindWindow::FindWindow(LogView* view, QWidget* parent)
    : QWidget(parent, Qt::Tool), view_(view), text_(new QLineEdit(this)),
      matchCase_(new QCheckBox(QStringLiteral("Match case"), this)), list_(new QTreeView(this)),
      found_(view->Lines(), this), search_(view->Lines(), [this] {
          QMetaObject::invokeMethod(this, &FindWindow::takeFound, Qt::QueuedConnection);
      }) {
    setWindowTitle(QStringLiteral("Find"));
    auto* row = new QHBoxLayout;
    row->addWidget(text_, 1);
    row->addWidget(matchCase_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(list_, 1);
    list_->setModel(&found_);
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->header()->setStretchLastSection(true);
    list_->setColumnWidth(kLine, widthOfCell(list_, QStringLiteral("00000000")));
    list_->setColumnWidth(kTime, widthOfCell(list_, QStringLiteral("0000-00-00 00:00:00.000")));
    resize(560, 320);

    // The steps' keys make no character, here as in the log view; Esc puts the window away
    // as it does a dialog.
    const auto key = [this](QKeySequence sequence, void (FindWindow::*act)()) {
        auto* a = new QAction(this);
        a->setShortcut(sequence);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, act);
        addAction(a);
    };
    key(QKeySequence(Qt::Key_F3), &FindWindow::next);
    key(QKeySequence(Qt::SHIFT | Qt::Key_F3), &FindWindow::previous);
    key(QKeySequence(Qt::Key_Escape), &FindWindow::hide);
    connect(text_, &QLineEdit::textChanged, this, &FindWindow::searchAgain);
    connect(text_, &QLineEdit::returnPressed, this, &FindWindow::next);
    connect(matchCase_, &QCheckBox::toggled, this, &FindWindow::searchAgain);
    connect(list_, &QTreeView::clicked, this, &FindWindow::choose);
    connect(list_, &QTreeView::activated, this, &FindWindow::choose);
}

void FindWindow::open() {
    if (!placed_)
        placeBesideOwner();
    show();
    raise();
    activateWindow();
    text_->setFocus(Qt::OtherFocusReason);
    text_->selectAll();
}

// To the right of the main window where the screen has room, else to its left; with room
// on neither side, against the screen's right edge and below the main window's buttons,
// over the ends of the log's lines rather than their beginnings.
void FindWindow::placeBesideOwner() {
    placed_ = true;
    QWidget* owner = parentWidget();
    if (!owner)
        return;
    const QRect main = owner->frameGeometry();
    const QScreen* screen = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    // Before it is first shown its frame is not known: it gets the one the main window has.
    const QSize outer = size() + main.size() - owner->size();
    int x = main.right() + kGap;
    int y = main.top();
    if (room.isValid() && x + outer.width() > room.right()) {
        x = main.left() - kGap - outer.width();
        if (x < room.left()) {
            x = std::max(room.left(), room.right() + 1 - outer.width());
            y = std::max(room.top(), std::min(view_->mapToGlobal(QPoint()).y(),
                                              room.bottom() + 1 - outer.height()));
        }
    }
    move(x, y);
}

void FindWindow::next() {
    if (text_->text().isEmpty())
        return open();
    step(true);
}

void FindWindow::previous() {
    if (text_->text().isEmpty())
        return open();
    step(false);
}

void FindWindow::step(bool forward) {
    const std::vector<std::size_t>& lines = found_.lines();
    const std::optional<std::size_t> shown = view_->stepTo(lines, forward);
    if (!shown)
        return;
    const auto row = std::lower_bound(lines.begin(), lines.end(), *shown) - lines.begin();
    const QModelIndex index = found_.index(static_cast<int>(row), kLine);
    list_->setCurrentIndex(index);
    list_->scrollTo(index);
}

void FindWindow::choose(const QModelIndex& index) {
    if (index.isValid())
        view_->showLine(found_.lines()[static_cast<std::size_t>(index.row())]);
}

void FindWindow::searchAgain() {
    found_.reset();
    const std::optional<std::string> bytes = codePageBytes(text_->text());
    search_.start(bytes.value_or(std::string()), matchCase_->isChecked());
}

void FindWindow::linesAdded() {
    search_.linesAdded();
}

void FindWindow::linesRemoved() {
    found_.reset();
    search_.restart();
}

void FindWindow::takeFound() {
    found_.append(search_.take().lines);
}
