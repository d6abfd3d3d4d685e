/*
 * Derives each sticker's animation from a stored start time and the clock, so a sticker needs no
 * timer of its own. valueFor() notes the start at the first paint, and animating() compares the
 * time since then with the length of kPlays plays.
 */
#include "screens/list_stickers.h"

#include "clock.h"
#include "screens/sticker_view.h"

namespace velmora {

qreal ListStickers::valueFor(const QString& key) {
    if (animationsReduced())
        return 0;
    const qint64 now = Clock::current().nowMs();
    const auto start = starts_.constFind(key);
    if (start == starts_.constEnd()) {
        starts_.insert(key, now);
        return 0;
    }
    return stickerValueAt(now - *start, kPlays);
}

bool ListStickers::animating(const QString& key) const {
    if (animationsReduced())
        return false;
    const auto start = starts_.constFind(key);
    // Not painted yet: its first paint starts it.
    if (start == starts_.constEnd())
        return true;
    return Clock::current().nowMs() - *start < *stickerPlayMs(kPlays);
}

bool ListStickers::replay(const QString& key) {
    if (animationsReduced() || animating(key))
        return false;
    // Overwrites the old start, so valueFor() counts from zero again.
    starts_.insert(key, Clock::current().nowMs());
    return true;
}

} // namespace velmora
