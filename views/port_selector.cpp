#include "port_selector.h"

#include <QLineEdit>

PortSelector::PortSelector(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    connect(this, &QComboBox::activated, this, &PortSelector::picked);
    connect(lineEdit(), &QLineEdit::textEdited, this, &PortSelector::edited);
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
}

// The combo box also reports an activation when editing ends on a text that matches an
// entry (focus leaving, Enter): that is no new choice of the operator's.
void PortSelector::picked() {
    if (!listShown_ && currentText() == announced_)
        return;
    typed_ = currentText().size();
    announce();
}

void PortSelector::announce() {
    listShown_ = false;
    announced_ = currentText();
    emit Change();
}

void PortSelector::edited(const QString& text) {
    const bool grew = text.size() > typed_;
    typed_ = text.size();
    if (grew) {
        for (int i = 0; i < count(); ++i) {
            const QString entry = itemText(i);
            if (entry.startsWith(text, Qt::CaseInsensitive)) {
                lineEdit()->setText(entry);
                lineEdit()->setSelection(static_cast<int>(text.size()),
                                         static_cast<int>(entry.size() - text.size()));
                break;
            }
        }
    }
    announce();
}
