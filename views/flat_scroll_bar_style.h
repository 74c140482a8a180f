#pragma once
// Scroll bars drawn with plain fills only: a flat groove, a raised handle and raised arrow
// buttons, laid out and hit-tested by the application style underneath. The raster engine
// hands any gradient or pattern fill of more than 96 rows to its thread pool and waits for
// it; the stock styles fill the whole groove and handle that way, which cost the first paint
// of the window two thread starts and every repaint of the log a round of wake-ups. Solid
// rectangles are written straight into the buffer on the painting thread.

#include <QProxyStyle>

class FlatScrollBarStyle : public QProxyStyle {
public:
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;
};
