#include "TreeLinesStyle.h"

#include <QPainter>
#include <QStyleOption>

CTreeLinesStyle::CTreeLinesStyle() = default;

void CTreeLinesStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
    if (element != PE_IndicatorBranch) {
        CFocusFrameStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // One branch cell: State_Item when this row's item hangs here, State_Sibling when a later sibling
    // (of this item, or of an ancestor in an outer column) keeps the vertical line going down.
    const QRect r = option->rect;
    const QPoint c = r.center();
    painter->save();
    painter->setPen(QPen(option->palette.color(QPalette::Mid), 1, Qt::DotLine));
    if (option->state & State_Item) {
        painter->drawLine(c.x(), r.top(), c.x(), (option->state & State_Sibling) ? r.bottom() : c.y());
        painter->drawLine(c.x(), c.y(), r.right(), c.y());
    } else if (option->state & State_Sibling) {
        painter->drawLine(c.x(), r.top(), c.x(), r.bottom());
    }
    painter->restore();
    if (!(option->state & State_Children)) return;
    // The expand indicator on a clean square, so that the lines end at its edge.
    const int half = qMin(r.width(), r.height()) / 3;
    const QRect box(c.x() - half, c.y() - half, 2 * half + 1, 2 * half + 1);
    if (!(option->state & State_Selected)) painter->fillRect(box, option->palette.brush(QPalette::Base));
    CFocusFrameStyle::drawPrimitive(element, option, painter, widget);
}
