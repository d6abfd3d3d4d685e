/*
 * Works out touch zooming and turns key strip buttons into messages. A pinch computes a new
 * RemoteZoom from the zoom and finger position at its start and passes it through clampedTo, while
 * unzoom maps a shown point back to the picture. remoteStripMessages takes one strip entry and
 * yields JSON objects for the caller to send.
 */
#include "remote_touch.h"

#include <algorithm>

namespace velmora {

RemoteZoom RemoteZoom::clampedTo(const QSizeF& area) const {
    const double minX = area.width() * (1.0 - scale);
    const double minY = area.height() * (1.0 - scale);
    // At scale 2 over a width of 400 the x offset may run from -400 to 0. The inner std::min keeps
    // the lower bound from rising above 0 for a scale under 1, as std::clamp is undefined with
    // crossed bounds.
    return {scale, QPointF(std::clamp(offset.x(), std::min(minX, 0.0), 0.0),
                           std::clamp(offset.y(), std::min(minY, 0.0), 0.0))};
}

QPointF RemoteZoom::unzoom(const QPointF& p) const {
    return (p - offset) / scale;
}

RemoteZoom RemoteZoom::pinch(const QSizeF& area, const QPointF& focal, const RemoteZoom& start,
                             const QPointF& startFocal, double gestureScale) {
    const double s = std::clamp(start.scale * gestureScale, 1.0, 5.0);
    // From scale 1 and offset 0, fingers at 100 and a gesture of 2 give the picture point 100 and
    // the offset 100 - 100 * 2 = -100, which shows that point at 100 again.
    const QPointF under = start.unzoom(startFocal);
    return RemoteZoom{s, focal - under * s}.clampedTo(area);
}

const QList<RemoteStripKey>& remoteKeyStrip() {
    static const QList<RemoteStripKey> keys = {
        {QStringLiteral("Enter"), {{28, false}}},
        {QStringLiteral("\u232B"), {{14, false}}},
        {QStringLiteral("Del"), {{83, true}}},
        {QStringLiteral("Esc"), {{1, false}}},
        {QStringLiteral("Tab"), {{15, false}}},
        {QStringLiteral("\u2190"), {{75, true}}},
        {QStringLiteral("\u2191"), {{72, true}}},
        {QStringLiteral("\u2193"), {{80, true}}},
        {QStringLiteral("\u2192"), {{77, true}}},
        {QStringLiteral("Home"), {{71, true}}},
        {QStringLiteral("End"), {{79, true}}},
        {QStringLiteral("\uD55C/\uC601"), {}, true},
        {QStringLiteral("Win"), {{91, true}}},
        {QStringLiteral("Ctrl+C"), {{29, false}, {46, false}}},
        {QStringLiteral("Ctrl+V"), {{29, false}, {47, false}}},
        {QStringLiteral("Ctrl+X"), {{29, false}, {45, false}}},
        {QStringLiteral("Ctrl+Z"), {{29, false}, {44, false}}},
        {QStringLiteral("Ctrl+A"), {{29, false}, {30, false}}},
        {QStringLiteral("Ctrl+S"), {{29, false}, {31, false}}},
        {QStringLiteral("Alt+Tab"), {{56, false}, {15, false}}},
        {QStringLiteral("Alt+F4"), {{56, false}, {62, false}}},
        {QStringLiteral("Shift+Tab"), {{42, false}, {15, false}}},
    };
    return keys;
}

QList<QJsonObject> remoteStripMessages(const RemoteStripKey& key) {
    QList<QJsonObject> out;
    // The mode key has no scan pairs: its two messages carry "vk" in place of "scan" and "ext".
    if (key.hangul) {
        for (const bool down : {true, false})
            out.append({{QStringLiteral("t"), QStringLiteral("key")},
                        {QStringLiteral("vk"), 21},
                        {QStringLiteral("down"), down}});
        return out;
    }
    const auto message = [](const std::pair<int, bool>& k, bool down) {
        return QJsonObject{{QStringLiteral("t"), QStringLiteral("key")},
                           {QStringLiteral("scan"), k.first},
                           {QStringLiteral("ext"), k.second},
                           {QStringLiteral("down"), down}};
    };
    // Ctrl+C gives 29 down, 46 down, 46 up, 29 up, so the modifier is held around the other key.
    for (const auto& k : key.scans)
        out.append(message(k, true));
    for (auto it = key.scans.crbegin(); it != key.scans.crend(); ++it)
        out.append(message(*it, false));
    return out;
}

} // namespace velmora
