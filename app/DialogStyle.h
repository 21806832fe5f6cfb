// The dialog's look over whatever style the desktop uses: dotted lines in the sample tree joining each
// item to its parent and its siblings, also at the root (most styles draw only the expand arrows), and
// a visible focus indication on the framed controls (the tree, the read-only boxes): while one has
// the focus, its frame is drawn in the highlight colour.
#pragma once

#include <QProxyStyle>

class CDialogStyle : public QProxyStyle {
public:
    CDialogStyle();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};
