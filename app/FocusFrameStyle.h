// A visible focus indication on framed controls (the tree, the read-only boxes): while one has the
// focus, its frame is drawn in the highlight colour, whatever the desktop's style draws itself.
#pragma once

#include <QProxyStyle>

class CFocusFrameStyle : public QProxyStyle {
public:
    CFocusFrameStyle();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};
