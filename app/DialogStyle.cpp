#include "DialogStyle.h"

#include <QFrame>
#include <QPainter>
#include <QStyleOption>

CDialogStyle::CDialogStyle() = default;

void CDialogStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element != CE_ShapedFrame || !(option->state & State_HasFocus)) return;
    // The frame is all of the control that the content does not cover: the ring is drawn as wide as it.
    const auto* frame = qobject_cast<const QFrame*>(widget);
    const int width = frame ? qMax(1, frame->frameWidth()) : 1;
    painter->save();
    QPen pen(option->palette.color(QPalette::Active, QPalette::Highlight));
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    for (int i = 0; i < width; ++i) painter->drawRect(option->rect.adjusted(i, i, -1 - i, -1 - i));
    painter->restore();
}

void CDialogStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    if (element != PE_IndicatorBranch) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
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
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}
