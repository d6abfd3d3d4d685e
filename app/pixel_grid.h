#pragma once

// Whether what is painted lands on whole device pixels. Where it does, a shape whose edges lie on whole
// pixels covers no pixel beyond them, and a picture of it made once is drawn again pixel for pixel.

#include <QtGlobal>

class QPainter;
class QPointF;
class QRectF;

namespace velmora {

bool whole(qreal v);
bool whole(const QPointF& p);
bool whole(const QRectF& r);

// The painter puts whole logical pixels on whole device pixels: no fractional scale or offset, no rotation,
// shear or mirroring, the same scale both ways.
bool onWholePixels(const QPainter& painter);

} // namespace velmora
