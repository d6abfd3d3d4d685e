/*
 * Finds the screen nearest to a desktop point and returns the part of it that is free for windows.
 * workAreaAt turns away unusable points first, then compares squared distances over the screens.
 */
#include "work_area_io.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <limits>

namespace velmora {

namespace {

// Squared distance from a point to a rectangle (0 inside it).
double distanceSquared(const QRect& rect, QPoint p) {
    // QRect::right() is the last column inside: for a screen 1920 wide starting at 0, x = 2000
    // gives dx = 81.
    const double dx =
        p.x() < rect.left() ? rect.left() - p.x() : (p.x() > rect.right() ? p.x() - rect.right() : 0);
    const double dy =
        p.y() < rect.top() ? rect.top() - p.y() : (p.y() > rect.bottom() ? p.y() - rect.bottom() : 0);
    return dx * dx + dy * dy;
}

} // namespace

std::optional<QRect> workAreaAt(QPointF point) {
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
        return std::nullopt;
    // Keeps the rounded coordinates well within int for the conversion below.
    if (std::abs(point.x()) > std::numeric_limits<int>::max() / 2 ||
        std::abs(point.y()) > std::numeric_limits<int>::max() / 2)
        return std::nullopt;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    const QPoint p(int(std::lround(point.x())), int(std::lround(point.y())));
    QScreen* nearest = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (QScreen* screen : QGuiApplication::screens()) {
        const double d = distanceSquared(screen->geometry(), p);
        // Strictly less, so of equally near screens the first listed wins.
        if (d < best) {
            best = d;
            nearest = screen;
        }
    }
    if (!nearest)
        return std::nullopt;
    return nearest->availableGeometry();
}

} // namespace velmora
