// Icon 128, the application's icon.
#pragma once

#include <QIcon>

namespace AppIcon {

// Angle brackets around a small tree, drawn at the usual icon sizes.
QIcon Icon128();

} // namespace AppIcon
