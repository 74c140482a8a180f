#pragma once
// Tool tips as the operator brings them up, resting the mouse.

#include "fixture.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

// The tool tip that resting the mouse at `at` brings up over `widget`; empty when none does.
inline QString toolTipAt(QWidget* widget, QPoint at) {
    // A tip hidden lingers for a moment.
    QToolTip::hideText();
    if (!waitUntil([] { return !QToolTip::isVisible(); }))
        return QStringLiteral("(a tool tip that stays)");
    QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}
