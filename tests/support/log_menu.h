#pragma once
// The log view's menu as the operator opens it and picks from it.

#include "log_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

// The right button in the log view; the menu that opened, or null.
inline QMenu* openMenu(LogView* log) {
    const QPoint at(40, 40);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, log->viewport()->mapToGlobal(at));
    QApplication::sendEvent(log->viewport(), &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu && QTest::qWaitForWindowExposed(menu) ? menu : nullptr;
}

inline QAction* menuItem(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Picks the item with a click; false when it is not there or greyed.
inline bool choose(LogView* log, const QString& text) {
    QMenu* menu = openMenu(log);
    if (!menu)
        return false;
    QAction* a = menuItem(menu, text);
    if (!a || !a->isEnabled()) {
        menu->close();
        return false;
    }
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
    return true;
}
