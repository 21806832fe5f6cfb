/*
 * Holds the dialog's layout in font-independent units and turns it into pixels. BaseUnitsOf
 * measures the dialog font, and ToPixels scales each part of a rectangle by the result through
 * MulDiv.
 */
#include "DialogTemplate.h"

#include <QFontMetrics>
#include <QString>

#include <array>
#include <cstdlib>

namespace DialogTemplate {

namespace {
constexpr std::array<Control, 7> kControls = {{
    {1000, Kind::Tree, 7, 7, 108, 304, u""},
    {1001, Kind::Description, 123, 7, 315, 26, u""},
    {1002, Kind::Code, 122, 43, 383, 110, u""},
    {kNoId, Kind::Label, 122, 35, 20, 8, u"Code:"},
    {1003, Kind::Placeholder, 123, 167, 382, 128, u"XML"},
    {kNoId, Kind::Label, 124, 158, 16, 8, u"XML:"},
    {1004, Kind::Button, 447, 7, 58, 25, u"Execute(&E)"},
}};
} // namespace

std::span<const Control> Controls() { return kControls; }

BaseUnits BaseUnitsOf(const QFontMetrics& metrics) {
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Halves the width of a letter pair, rounding up: 338 pixels give 13 per pair, then (13 + 1) /
    // 2 = 7.
    return {(width / 26 + 1) / 2, metrics.height()};
}

int MulDiv(int n, int numerator, int denominator) {
    // Widened before multiplying, so the product cannot overflow. Magnitudes are rounded: 7 * 6 /
    // 4 gives (42 + 2) / 4 = 11, and -7 gives -11.
    const long long product = static_cast<long long>(n) * numerator;
    const long long half = std::llabs(denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const long long magnitude = (std::llabs(product) + half) / std::llabs(denominator);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

QRect ToPixels(int x, int y, int cx, int cy, BaseUnits units) {
    return QRect(MulDiv(x, units.cx, 4), MulDiv(y, units.cy, 8), MulDiv(cx, units.cx, 4), MulDiv(cy, units.cy, 8));
}

} // namespace DialogTemplate
