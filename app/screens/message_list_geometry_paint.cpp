// The looks of the message list's bubbles, and the painting of an entry by its kind.

#include "screens/entry_kinds.h"
#include "screens/message_list_geometry.h"

#include <QPainter>

#include <algorithm>

namespace velmora {

namespace {

QColor mixColors(const QColor& from, const QColor& to, qreal t) {
    // Premultiplied, so the colour of a transparent end does not show.
    const qreal a = from.alphaF() * (1 - t) + to.alphaF() * t;
    // A sum of zero means no end shows at this point, and the division below would have nothing to
    // divide by.
    if (a <= 0)
        return Qt::transparent;
    // Each channel is weighted by its own end's opacity and divided by the mixed opacity again.
    // From transparent black to opaque red at t 0.25, a is 0.25 and red is (0 + 1 * 1 * 0.25) /
    // 0.25 = 1: full red at a quarter opacity, not a dark red.
    const auto channel = [&](qreal f, qreal g) {
        return std::clamp<qreal>((f * from.alphaF() * (1 - t) + g * to.alphaF() * t) / a, 0, 1);
    };
    return QColor::fromRgbF(float(channel(from.redF(), to.redF())),
                            float(channel(from.greenF(), to.greenF())),
                            float(channel(from.blueF(), to.blueF())), float(a));
}

} // namespace

std::optional<BubbleLook> bubbleLook(const ListEntry& entry, const ListStyle& style) {
    return kindOf(entry).look(entry, style);
}

BubbleLook mixLooks(const BubbleLook& from, const BubbleLook& to, qreal t) {
    // A t at or beyond an end gives that look itself, so a finished fade carries no rounding from
    // the colour mixing and an overshooting t cannot extrapolate widths or corners.
    if (t <= 0)
        return from;
    if (t >= 1)
        return to;
    // A border growing from 0 to 2 is 1 wide at t 0.5.
    const auto mix = [t](qreal a, qreal b) { return a + (b - a) * t; };
    BubbleLook look;
    look.fill = mixColors(from.fill, to.fill, t);
    look.border = mixColors(from.border, to.border, t);
    look.borderWidth = mix(from.borderWidth, to.borderWidth);
    look.corners = {mix(from.corners.topLeft, to.corners.topLeft),
                    mix(from.corners.topRight, to.corners.topRight),
                    mix(from.corners.bottomRight, to.corners.bottomRight),
                    mix(from.corners.bottomLeft, to.corners.bottomLeft)};
    return look;
}

void paintEntry(QPainter& painter, const ListEntry& entry, const EntryGeometry& g, const ListStyle& style,
                const AvatarPainter& avatar, const EntrySelection& selection,
                const std::optional<BubbleLook>& look, ListStickers* stickers, const QRegion* dirty) {
    kindOf(entry).paint(painter, entry, g, EntryPaint{style, avatar, look, selection, stickers, dirty});
}

} // namespace velmora
