#pragma once

// The animation of the stickers a message list paints: one clock for the whole list. Each sticker plays
// kPlays cycles from the first time it is painted, then rests; a tap plays it again once it rests. The list
// repaints only the stickers in view that still move, and stops ticking when none does.

#include <QHash>
#include <QString>

namespace velmora {

class ListStickers {
public:
    static constexpr int kPlays = 3;
    static constexpr qreal kSize = 100;

    // The animation value to paint an entry's sticker with now; the first ask starts its plays (unless
    // animations are reduced: then it rests at 0).
    qreal valueFor(const QString& key);
    // The sticker of the entry is playing now.
    bool animating(const QString& key) const;
    // Plays the sticker again when it rests; false when it is playing (or animations are reduced).
    bool replay(const QString& key);

private:
    QHash<QString, qint64> starts_; // by entry key
};

} // namespace velmora
