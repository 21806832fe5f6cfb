/*
 * Paints the application's icon in code, so that no image file is needed. Icon128 calls Draw once
 * for each listed size and collects the pixmaps in one QIcon, from which Qt picks the nearest fit.
 * Both need a running QGuiApplication, since they create pixmaps.
 */
#include "AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace AppIcon {

namespace {
QPixmap Draw(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything below is laid out on a 32 by 32 grid. At size 16 the factor is 0.5, so the 2.6
    // wide bracket pen comes out 1.3 pixels wide.
    painter.scale(size / 32.0, size / 32.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x5f, 0x9f));
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);

    QPen bracket(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(bracket);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({QPointF(9, 9), QPointF(4, 16), QPointF(9, 23)}));
    painter.drawPolyline(QPolygonF({QPointF(23, 9), QPointF(28, 16), QPointF(23, 23)}));

    // A root with two children.
    painter.setPen(QPen(QColor(0xff, 0xd2, 0x4a), 1.6));
    painter.drawLine(QPointF(16, 11), QPointF(16, 21));
    painter.drawLine(QPointF(16, 16), QPointF(20, 16));
    painter.drawLine(QPointF(16, 21), QPointF(20, 21));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xd2, 0x4a));
    // Drawn after the lines to cover their ends: this dot reaches down to 12.2, and the trunk
    // starts at 11.
    painter.drawEllipse(QPointF(16, 10), 2.2, 2.2);
    painter.drawEllipse(QPointF(21, 16), 1.8, 1.8);
    painter.drawEllipse(QPointF(21, 21), 1.8, 1.8);
    return pixmap;
}
} // namespace

QIcon Icon128() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(Draw(size));
    return icon;
}

} // namespace AppIcon
