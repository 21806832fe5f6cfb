#include "FocusFrameStyle.h"

#include <QFrame>
#include <QPainter>
#include <QStyleOption>

CFocusFrameStyle::CFocusFrameStyle() = default;

void CFocusFrameStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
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
