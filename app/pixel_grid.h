#pragma once

// Whether what is painted lands on whole device pixels. Where it does, a shape whose edges lie on whole
// pixels covers no pixel beyond them, and a picture of it made once is drawn again pixel for pixel.

#include <QImage>

#include <functional>

class QPainter;
class QPointF;
class QRectF;
class QSize;

namespace velmora {

bool whole(qreal v);
bool whole(const QPointF& p);
bool whole(const QRectF& r);

// The painter puts whole logical pixels on whole device pixels: no fractional scale or offset, no rotation,
// shear or mirroring, the same scale both ways.
bool onWholePixels(const QPainter& painter);

// A transparent picture of `size` logical pixels at a whole `scale`, with what `paint` draws into it
// antialiased: made once and drawn where the painter lands on whole pixels, it gives the same pixels.
QImage pictureOf(const QSize& size, int scale, const std::function<void(QPainter&)>& paint);

} // namespace velmora
