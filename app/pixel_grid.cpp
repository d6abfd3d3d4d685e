/*
 * Helps drawing stay on the device's pixel grid: tests whether coordinates and a painter's
 * transform are whole, and paints into an off-screen image.
 */
#include "pixel_grid.h"

#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QSize>

#include <cmath>

namespace velmora {

bool whole(qreal v) {
    return v == std::round(v);
}

bool whole(const QPointF& p) {
    return whole(p.x()) && whole(p.y());
}

bool whole(const QRectF& r) {
    return whole(r.left()) && whole(r.top()) && whole(r.width()) && whole(r.height());
}

bool onWholePixels(const QPainter& painter) {
    const QTransform& t = painter.deviceTransform();
    // Rotation and shear are refused by type. A uniform scale of 2 passes; 1.5 does not.
    return t.type() <= QTransform::TxScale && whole(t.m11()) && t.m11() > 0 && t.m11() == t.m22() &&
           whole(t.dx()) && whole(t.dy());
}

QImage pictureOf(const QSize& size, int scale, const std::function<void(QPainter&)>& paint) {
    // 10 × 8 at scale 2 gives 20 × 16 pixels, while paint still draws in 10 × 8.
    QImage picture(size * scale, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    picture.setDevicePixelRatio(scale);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
    return picture;
}

} // namespace velmora
