/*
 * Paints scroll bars from solid rectangles only: one fill for the groove, then bevels for the
 * arrow buttons and the handle. Every part's rectangle comes from the underlying style through
 * subControlRect. Any other control, or an option that is not a slider, goes straight to the
 * proxied style.
 */
#include "flat_scroll_bar_style.h"

#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {
// A raised panel, or a pressed one, in the manner of classic desktop controls.
void bevel(QPainter* painter, QRect r, const QPalette& pal, bool pressed) {
    painter->fillRect(r, pal.button());
    // Under two pixels in either direction there is no room for an edge of each colour, so the
    // plain fill stands alone.
    if (r.width() < 2 || r.height() < 2)
        return;
    // Pressed swaps the light and dark edges, so the panel looks sunk instead of raised.
    const QColor lit = pressed ? pal.color(QPalette::Dark) : pal.color(QPalette::Light);
    const QColor shade = pressed ? pal.color(QPalette::Light) : pal.color(QPalette::Dark);
    painter->fillRect(r.left(), r.top(), r.width(), 1, lit);
    painter->fillRect(r.left(), r.top(), 1, r.height(), lit);
    painter->fillRect(r.left(), r.bottom(), r.width(), 1, shade);
    painter->fillRect(r.right(), r.top(), 1, r.height(), shade);
}

// A small solid triangle pointing `towards`, centred in `r`, drawn one row (or column) at a
// time from its tip.
void arrow(QPainter* painter, QRect r, Qt::ArrowType towards, const QColor& colour) {
    // The triangle has one row for every four pixels of the shorter side, at least one. A 16-pixel
    // button gives 4 rows widening from 1 to 7 pixels, and tip 1 shifts them so they sit about the
    // centre.
    const int rows = std::max(1, std::min(r.width(), r.height()) / 4);
    const QPoint c = r.center();
    const int tip = (rows - 1) / 2;
    for (int i = 0; i < rows; ++i) {
        switch (towards) {
        case Qt::UpArrow:
            painter->fillRect(c.x() - i, c.y() - tip + i, 2 * i + 1, 1, colour);
            break;
        case Qt::DownArrow:
            painter->fillRect(c.x() - i, c.y() + tip - i, 2 * i + 1, 1, colour);
            break;
        case Qt::LeftArrow:
            painter->fillRect(c.x() - tip + i, c.y() - i, 1, 2 * i + 1, colour);
            break;
        // Any other arrow type is drawn pointing right.
        default:
            painter->fillRect(c.x() + tip - i, c.y() - i, 1, 2 * i + 1, colour);
            break;
        }
    }
}
} // namespace

void FlatScrollBarStyle::drawComplexControl(ComplexControl control,
                                            const QStyleOptionComplex* option, QPainter* painter,
                                            const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::drawComplexControl(control, option, painter, widget);

    const QPalette& pal = bar->palette;
    const bool vertical = bar->orientation == Qt::Vertical;
    const bool enabled = bar->state & State_Enabled;
    const auto part = [&](SubControl sc) { return subControlRect(control, bar, sc, widget); };
    const auto pressed = [&](SubControl sc) {
        // A part counts as pressed only while the bar is sunk and that part is the active one.
        return (bar->activeSubControls & sc) && (bar->state & State_Sunken);
    };

    // The whole bar is filled first; the buttons and the handle are painted over it.
    painter->fillRect(bar->rect, pal.color(QPalette::Midlight));

    const QColor arrowColour =
        pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    const QRect sub = part(SC_ScrollBarSubLine);
    bevel(painter, sub, pal, pressed(SC_ScrollBarSubLine));
    arrow(painter, sub, vertical ? Qt::UpArrow : Qt::LeftArrow, arrowColour);
    const QRect add = part(SC_ScrollBarAddLine);
    bevel(painter, add, pal, pressed(SC_ScrollBarAddLine));
    arrow(painter, add, vertical ? Qt::DownArrow : Qt::RightArrow, arrowColour);

    // The handle is left out when the bar is disabled or its range is empty, which leaves a bare
    // groove.
    if (enabled && bar->maximum > bar->minimum)
        bevel(painter, part(SC_ScrollBarSlider), pal, false);
}
