#pragma once

// The work area of the screen at a point of the desktop.

#include <QPointF>
#include <QRect>

#include <optional>

namespace velmora {

// The available geometry (the screen without panels and docks) of the screen that holds the point, or of
// the nearest screen when none does, in the desktop's coordinates. None for a point that is not finite or
// when there is no screen.
std::optional<QRect> workAreaAt(QPointF point);

} // namespace velmora
