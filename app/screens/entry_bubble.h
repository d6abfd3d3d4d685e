#pragma once

// The bubble and the blocks inside it, shared by the kinds that draw one: the quoted message, the message
// text with its mentions and links, the translation with its switch, the groupware row; the kinds add
// blocks of their own (a file card, the deleted line). Also the bubble's background and border.

#include "screens/list_entry.h"

#include <QPainterPath>

#include <utility>

class QRegion;

namespace velmora {

struct MessageText;

inline constexpr qreal kContentGap = 6; // between the blocks inside a bubble

struct Padding {
    qreal x, y;
};
inline constexpr Padding kBubblePad{12, 8};

// The width of a text, rounded up to whole pixels.
qreal widthOf(const QFont& font, const QString& text);
// The height of a line of the font, rounded up to whole pixels.
qreal lineOf(const QFont& font);

// Builds a bubble's blocks from its top left corner (0, 0), one under the other; placeInto() moves them
// into place.
class Blocks {
public:
    Blocks(const ListStyle& style, PartTone tone, qreal maxWidth)
        : style_(style)
        , tone_(tone)
        , max_(maxWidth) {}

    // The space above a block that follows another.
    void gap();
    void quote(const ReplyPreview& preview, bool coloured, std::optional<qint64> jumpSeq);
    // The message text with its mentions and links, or a plain text.
    void text(const QString& text, const MessageText* rich, EntryPart part = EntryPart::body);
    void translation(const QString& translated, bool showOriginal, const QString& original,
                     const MessageText& rich);
    void groupwareRow();

    // A block of a kind's own: its parts and regions placed from top(), then grow() with its rectangle.
    const ListStyle& style() const { return style_; }
    PartTone tone() const { return tone_; }
    qreal maxWidth() const { return max_; }
    qreal top() const { return y_; }
    void add(const PartRect& part) { g_.parts.append(part); }
    void add(const HitRegion& hit) { g_.hits.append(hit); }
    void grow(const QRectF& r);

    qreal width() const { return w_; }
    qreal height() const { return y_; }
    // Moves the blocks to `origin` into `out`; quotes stretch across the content's width.
    void placeInto(EntryGeometry& out, QPointF origin);

private:
    const ListStyle& style_;
    PartTone tone_;
    qreal max_;
    qreal w_ = 0;
    qreal y_ = 0;
    EntryGeometry g_;
    QList<int> quotes_;
};

// A bubble of the blocks at (x, y): the bubble part first, then its content. Answers the bubble.
QRectF placeBubble(EntryGeometry& g, Blocks& blocks, const QString& kind, PartTone tone, qreal x, qreal y);

QColor withAlpha(QColor c, qreal alpha);
QPainterPath roundedPath(const QRectF& r, const BubbleCorners& c);
// A border drawn inside the bubble's edge.
void strokeBorder(QPainter& painter, const QRectF& rect, const BubbleLook& look);
// The bubble's background and border.
void paintBubble(QPainter& painter, const QRectF& rect, const BubbleLook& look);
// Paints a block of the bubble (the quote, a text, the translation's switch, the divider, the groupware
// row); answers false for other parts. `dirty`, in the entry's coordinates, is the region painted again
// (none: all of it); a text draws only its lines near it.
bool paintBlock(QPainter& painter, const PartRect& part, const ListStyle& style,
                std::pair<int, int> selection, const QRegion* dirty = nullptr);

// A quoted message (`sender` above `text`, cut to two lines), in the bubbles and over the composer: a box
// with rounded corners, a bar at its start; in white on the user's own coloured bubble when `coloured`.
// quoteHeight answers the height of one `width` wide.
qreal quoteHeight(const QString& text, qreal width, const ListStyle& style);
void paintQuote(QPainter& painter, const QRectF& rect, const QString& sender, const QString& text,
                bool coloured, const ListStyle& style);

// The character of a selectable part under a point of the entry (clamped to the part).
int textIndexAt(const PartRect& part, QPointF point);

} // namespace velmora
