/*
 * Translates keys through the one key table and pointer positions by plain arithmetic. A hash
 * built on first use answers usage to scan code, and a linear search answers Linux code to usage,
 * so the result of physicalKeyOfEvdev can go straight into windowsScanCode.
 */
#include "remote_keys.h"

#include "remote/remote_key_table.h"

#include <QHash>

#include <algorithm>

namespace velmora {

namespace {

constexpr PhysicalKey kKeyboardPage = 7u << 16;

const QHash<PhysicalKey, ScanCode>& byUsage() {
    static const QHash<PhysicalKey, ScanCode> table = [] {
        QHash<PhysicalKey, ScanCode> t;
        for (const auto& e : remote_keys::kKeyTable)
            t.insert(kKeyboardPage | e.usage, ScanCode{e.scan, e.extended});
        return t;
    }();
    return table;
}

} // namespace

std::optional<ScanCode> windowsScanCode(PhysicalKey key) {
    const auto it = byUsage().constFind(key);
    if (it == byUsage().cend())
        return std::nullopt;
    return *it;
}

std::optional<int> windowsModeKey(int qtKey) {
    if (qtKey == Qt::Key_Hangul)
        return 21;
    if (qtKey == Qt::Key_Hangul_Hanja || qtKey == Qt::Key_Kanji)
        return 25;
    return std::nullopt;
}

std::optional<PhysicalKey> physicalKeyOfEvdev(int evdevCode) {
    // The first usage of a code wins: the backslash over the international hash key.
    for (const auto& e : remote_keys::kKeyTable) {
        if (e.evdev == evdevCode)
            return kKeyboardPage | e.usage;
    }
    return std::nullopt;
}

std::optional<QPointF> videoFraction(QPointF p, QSizeF area, QSizeF video) {
    // Written as negated "greater than" tests so that a NaN size is turned away together with zero
    // and negative ones, before the divisions below.
    if (!(video.width() > 0) || !(video.height() > 0) || !(area.width() > 0) || !(area.height() > 0))
        return std::nullopt;
    // A 1920x1080 video in a 960x800 area gets scale 0.5, so 960x540 with bars of 130: the point
    // (480, 265) gives (0.5, 0.25).
    const double scale = std::min(area.width() / video.width(), area.height() / video.height());
    const double w = video.width() * scale;
    const double h = video.height() * scale;
    const QPointF q = p - QPointF((area.width() - w) / 2, (area.height() - h) / 2);
    if (q.x() < 0 || q.y() < 0 || q.x() > w || q.y() > h)
        return std::nullopt;
    return QPointF(std::clamp(q.x() / w, 0.0, 1.0), std::clamp(q.y() / h, 0.0, 1.0));
}

} // namespace velmora
