// The sample tree's look: dotted lines joining each item to its parent and its siblings, also at the
// root, drawn over whatever style the desktop uses (most styles draw only the expand arrows), and
// the focus frame of the other framed controls.
#pragma once

#include "FocusFrameStyle.h"

class CTreeLinesStyle : public CFocusFrameStyle {
public:
    CTreeLinesStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};
