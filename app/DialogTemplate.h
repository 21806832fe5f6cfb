// Dialog template 102 in dialog units, and their conversion to pixels with the dialog font's metrics.
#pragma once

#include <QRect>

#include <span>
#include <string_view>

class QFontMetrics;

namespace DialogTemplate {

inline constexpr int kNoId = -1; // labels have no id of their own

enum class Kind { Tree, Description, Code, Label, Placeholder, Button };

struct Control {
    int nId;
    Kind kind;
    int x, y, cx, cy; // dialog units
    std::u16string_view strText;
};

// The dialog's client area in dialog units.
inline constexpr int kWidth = 512;
inline constexpr int kHeight = 318;

// The controls in template order, which is also the tab order.
std::span<const Control> Controls();

// Pixels per 4 horizontal and per 8 vertical dialog units.
struct BaseUnits {
    int cx;
    int cy;
};

// The base units of a dialog font: the average width of the 52 letters, rounded, and the line height.
BaseUnits BaseUnitsOf(const QFontMetrics& metrics);
// n * numerator / denominator, rounded half away from zero.
int MulDiv(int n, int numerator, int denominator);
// A rectangle in dialog units in pixels.
QRect ToPixels(int x, int y, int cx, int cy, BaseUnits units);

} // namespace DialogTemplate
