#include "port_selector.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

namespace {
// A key that puts a character into the field. Keys held with Ctrl or Meta are commands
// there (select all, undo, paste), even where they bring a character along.
bool insertsCharacter(const QKeyEvent& event) {
    if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    const QString text = event.text();
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

bool endsEditing(const QKeyEvent& event) {
    return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}
} // namespace

PortSelector::PortSelector(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    pause_.setSingleShot(true);
    pause_.setInterval(kTypingPause);
    connect(&pause_, &QTimer::timeout, this, &PortSelector::announce);
    connect(this, &QComboBox::activated, this, &PortSelector::picked);
    connect(lineEdit(), &QLineEdit::textEdited, this, &PortSelector::edited);
    // Keys sent to the field itself pass the selector's own handlers by.
    lineEdit()->installEventFilter(this);
}

void PortSelector::showPopup() {
    listShown_ = true;
    refreshToolTips();
    QComboBox::showPopup();
}

void PortSelector::refreshToolTips() {
    if (!describe)
        return;
    for (int i = 0; i < count(); ++i)
        setItemData(i, describe(itemText(i)), Qt::ToolTipRole);
    tellOpenPort();
}

void PortSelector::keyPressEvent(QKeyEvent* event) {
    typed(insertsCharacter(*event), endsEditing(*event), [&] { QComboBox::keyPressEvent(event); });
}

void PortSelector::wheelEvent(QWheelEvent* event) {
    typed(false, false, [&] { QComboBox::wheelEvent(event); });
}

void PortSelector::inputMethodEvent(QInputMethodEvent* event) {
    typed(!event->commitString().isEmpty(), false, [&] { QComboBox::inputMethodEvent(event); });
}

bool PortSelector::eventFilter(QObject* watched, QEvent* event) {
    if (watched != lineEdit() || key_)
        return QComboBox::eventFilter(watched, event);
    const auto handle = [&] {
        if (!QComboBox::eventFilter(watched, event))
            watched->event(event);
    };
    if (event->type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        typed(insertsCharacter(key), endsEditing(key), handle);
        return true;
    }
    if (event->type() == QEvent::InputMethod) {
        const auto& input = static_cast<const QInputMethodEvent&>(*event);
        typed(!input.commitString().isEmpty(), false, handle);
        return true;
    }
    return QComboBox::eventFilter(watched, event);
}

void PortSelector::changeEvent(QEvent* event) {
    // A disabled selector has nothing more to say about its port: the port is open by then.
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled())
            pause_.stop();
        tellOpenPort();
    }
    QComboBox::changeEvent(event);
}

void PortSelector::tellOpenPort() {
    setToolTip(isEnabled() || !describeOpen ? QString() : describeOpen());
}

void PortSelector::typed(bool inserts, bool ends, const std::function<void()>& handle) {
    if (key_) {
        handle(); // the selector hands its key on to its field
        return;
    }
    key_ = Key{lineEdit()->text(), inserts};
    const int announcedBefore = announcements_;
    handle();
    const QString before = std::exchange(key_, std::nullopt)->textBefore;
    // A key that picked an entry (the arrow keys, the wheel) has announced it already. One that
    // leaves the text as it was is no change, but typing goes on: completion keeps the text while
    // the operator types the rest of an entry's name.
    if (announcements_ == announcedBefore && lineEdit()->text() != before) {
        emit editing();
        pause_.start();
    } else if (pause_.isActive()) {
        pause_.start();
    }
    if (ends && pause_.isActive())
        announce();
}

// Edits that come by no key (the mouse pasting or dropping text) change the text as well;
// keys are told apart once they have been handled.
void PortSelector::edited(const QString& text) {
    if (!key_) {
        emit editing();
        pause_.start();
        return;
    }
    if (key_->inserts)
        complete(text);
}

void PortSelector::complete(const QString& text) {
    for (int i = 0; i < count(); ++i) {
        const QString entry = itemText(i);
        if (entry.startsWith(text, Qt::CaseInsensitive)) {
            lineEdit()->setText(entry);
            lineEdit()->setSelection(static_cast<int>(text.size()),
                                     static_cast<int>(entry.size() - text.size()));
            return;
        }
    }
}

// Beside the list, the keys and the wheel, the combo box also reports an activation when
// editing ends on a text that matches an entry: at Enter that is a choice only when the text
// is new, and focus leaving (also as the window goes) is none.
void PortSelector::picked() {
    if (listShown_ || (key_ && currentText() != announced_))
        announce();
}

void PortSelector::announce() {
    pause_.stop();
    listShown_ = false;
    ++announcements_;
    announced_ = currentText();
    emit changed();
}
