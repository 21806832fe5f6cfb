// The sample tree's look: dotted lines joining each item to its parent and its siblings, also at the
// root, drawn over whatever style the desktop uses (most styles draw only the expand arrows).
#pragma once

#include <QProxyStyle>

class CTreeLinesStyle : public QProxyStyle {
public:
    CTreeLinesStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};
