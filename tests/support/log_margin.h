#pragma once
// The log view's times margin, where the operator sees it.

#include "log_view.h"

// What shows left of the text, when anything does.
inline QWidget* marginOf(LogView* log) {
    const int textLeft = log->viewport()->geometry().left();
    for (QWidget* child : log->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && child->geometry().right() < textLeft)
            return child;
    return nullptr;
}
