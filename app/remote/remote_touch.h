#pragma once

// The arithmetic of the touch screen's zoom and the strip of special keys. A desktop never shows the touch
// layout; these are the parts that hold whatever the platform.

#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace velmora {

// A point v of the unzoomed picture is shown at offset + v * scale; scale stays within 1 to 5.
struct RemoteZoom {
    double scale = 1.0;
    QPointF offset;

    // Keeps the zoomed picture covering the whole area.
    RemoteZoom clampedTo(const QSizeF& area) const;
    QPointF unzoom(const QPointF& p) const;
    // The zoom that keeps the picture point under the fingers at the start under them now.
    static RemoteZoom pinch(const QSizeF& area, const QPointF& focal, const RemoteZoom& start,
                            const QPointF& startFocal, double gestureScale);
    bool operator==(const RemoteZoom&) const = default;
};

// One button of the key strip: a list of (scan code, extended) pairs, or the Hangul mode key.
struct RemoteStripKey {
    QString label;
    QList<std::pair<int, bool>> scans;
    bool hangul = false;
};

const QList<RemoteStripKey>& remoteKeyStrip();

// The "key" messages of one strip button: every key down in order, then up in reverse order.
QList<QJsonObject> remoteStripMessages(const RemoteStripKey& key);

} // namespace velmora
