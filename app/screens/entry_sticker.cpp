/*
 * Chooses between two row kinds for a sticker message by its body, then measures and paints it
 * without a bubble. Measuring puts the quote on top and below it either the sticker's parts or the
 * "cannot show" text; painting later takes those parts one by one by their tag and leaves the rest
 * to MessageRowKind. A new part therefore needs both its measuring and its painting side. The
 * kinds share the helpers for quote, notice and look, and differ in their source: the image held
 * by the entry, or a drawing looked up by the message's body.
 */
#include "entry_sticker.h"

#include "l10n.h"
#include "screens/entry_bubble.h"
#include "screens/entry_row.h"
#include "screens/gw_stickers.h"
#include "screens/list_stickers.h"
#include "screens/stickers.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr qreal kStickerCaptionGap = 2;
constexpr qreal kStickerCorner = 12;
// Used for measuring in placeUnknown and for drawing in paintStickerText; if the two wrapped
// differently, the text would not fit its rectangle.
constexpr int kUnknownFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// Both the eliding and the painting of a caption take this font; a wider one when painting would
// overrun the width the text was cut to.
QFont captionFont(const ListStyle& style) {
    QFont font = style.body;
    font.setWeight(QFont::DemiBold);
    return font;
}

// The reply's quote, when the sticker replies, above the body; answers where the body starts.
qreal placeQuote(EntryGeometry& body, const Message& m, qreal maxWidth, const ListStyle& style) {
    if (!m.replyTo)
        return 0;
    Blocks quote(style, PartTone::theirs, maxWidth);
    quote.quote(*m.replyTo, false, m.replyTo->seq);
    quote.placeInto(body, QPointF(0, 0));
    // The gap is part of the answer, so the caller starts the body right at it; without a quote
    // the answer is 0.
    return quote.height() + kContentGap;
}

// The text that a sticker cannot be shown, as the body.
QRectF placeUnknown(EntryGeometry& body, qreal y, qreal maxWidth, const ListStyle& style) {
    const QString unknown = L10n::current().stickerUnknown();
    // Wrapped within the width a sticker may take, so none of it is cut.
    const QRectF bounds =
        QFontMetricsF(style.quoteText).boundingRect(QRectF(0, 0, maxWidth, 1e6), kUnknownFlags, unknown);
    // Rounded up, as a rectangle a fraction too narrow could wrap the last word onto a line that
    // was not measured: 120.3 by 30.2 becomes 121 by 31. The minimum keeps the rounding from
    // passing maxWidth.
    const QRectF rect(0, y, std::min(maxWidth, std::ceil(bounds.width())), std::ceil(bounds.height()));
    // The last value is the mark by which paintStickerText tells this text from a caption, which
    // is added without it.
    body.parts.append({EntryPart::stickerCaption, rect, unknown, QStringLiteral("unknown")});
    // Still a sticker message: its menu opens on a secondary press.
    body.hits.append({rect, HitRegion::Action::sticker, QString(), Qt::ArrowCursor, QString()});
    // Starts at 0 and not at y, so the frame's height takes in the quote; the width is at least 1
    // even when the text measures to nothing.
    return QRectF(0, 0, std::max(rect.width(), 1.0), rect.bottom());
}

// The caption on one line; the text that a sticker cannot be shown wrapped.
void paintStickerText(QPainter& painter, const PartRect& part, const EntryPaint& how) {
    const bool unknown = !part.detail.isEmpty();
    painter.setFont(unknown ? how.style.quoteText : captionFont(how.style));
    painter.setPen(unknown ? how.style.secondary : how.style.text);
    painter.drawText(part.rect,
                     unknown ? kUnknownFlags : Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     part.text);
}

// No background; the jump target's highlight around it.
BubbleLook stickerLook(const ListEntry& entry, const ListStyle& style) {
    BubbleLook look;
    look.corners = {kStickerCorner, kStickerCorner, kStickerCorner, kStickerCorner};
    if (entry.highlighted) {
        look.border = style.highlight;
        look.borderWidth = kHighlightBorder;
    }
    return look;
}

// A groupware sticker: its picture alone, fitted into the sticker's square, once the screen has loaded it
// (the entry's picture); nothing while it loads; the "cannot show" text when it could not be loaded.
class GwStickerKind final : public MessageRowKind {
public:
    // Both sticker kinds answer this id, so it cannot tell them apart; only the message's body
    // does, in stickerKind.
    EntryKindId id() const override { return EntryKindId::sticker; }

    bool paintPart(QPainter& painter, const ListEntry& entry, const PartRect& part, const EntryPaint& how,
                   std::pair<int, int> selection) const override {
        switch (part.part) {
        case EntryPart::stickerCaption:
            paintStickerText(painter, part, how);
            return true;
        case EntryPart::picture: {
            // The part exists before its picture does, as measureBody adds it in any state but
            // failed. True still, since the part is dealt with and must not reach the base.
            if (entry.pictureState != PictureState::loaded || entry.picture.isNull())
                return true;
            QSizeF fitted = entry.picture.deviceIndependentSize();
            // Scales up as well as down, keeping the proportions: a 240 by 120 picture in a 160
            // square becomes 160 by 80, and the centring leaves 40 free above and below.
            fitted.scale(part.rect.size(), Qt::KeepAspectRatio);
            const QRectF target(part.rect.center() - QPointF(fitted.width() / 2, fitted.height() / 2),
                                fitted);
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, entry.picture);
            painter.restore();
            return true;
        }
        default:
            return MessageRowKind::paintPart(painter, entry, part, how, selection);
        }
    }

    std::optional<BubbleLook> look(const ListEntry& entry, const ListStyle& style) const override {
        return stickerLook(entry, style);
    }

protected:
    QRectF measureBody(EntryGeometry& body, const ListEntry& entry, const BodySpace& space,
                       const ListStyle& style) const override {
        const Message& m = entry.layout->message;
        // contentMax is the room inside a bubble's padding. With no bubble here, the padding of
        // both sides is given back: 200 with a padding of 10 makes 220, unless kMaxPictureSide is
        // less.
        const qreal maxWidth = std::min(kMaxPictureSide, space.contentMax + 2 * kBubblePad.x);
        const qreal y = placeQuote(body, m, maxWidth, style);
        if (entry.pictureState == PictureState::failed)
            return placeUnknown(body, y, maxWidth, style);
        const qreal side = std::min(ListStickers::kSize, maxWidth);
        // Takes the full square whether the picture has loaded or not, so its arrival does not
        // change the row's height.
        const QRectF square(0, y, side, side);
        body.parts.append({EntryPart::picture, square, m.body});
        body.hits.append({square, HitRegion::Action::sticker, QString(), Qt::ArrowCursor, QString()});
        return QRectF(0, 0, side, square.bottom());
    }

    QString text(const Message& message) const override { return ReplyPreview::of(message).text(); }
};

// A sticker the app draws itself: a caption on one line over a square of art. Measuring, painting
// and the read text each look the name up anew, and each has its own answer when it is not found.
class DrawnStickerKind final : public MessageRowKind {
public:
    EntryKindId id() const override { return EntryKindId::sticker; }

    bool paintPart(QPainter& painter, const ListEntry& entry, const PartRect& part, const EntryPaint& how,
                   std::pair<int, int> selection) const override {
        switch (part.part) {
        case EntryPart::stickerCaption:
            paintStickerText(painter, part, how);
            return true;
        case EntryPart::stickerArt: {
            const auto sticker = stickerNamed(entry.layout->message.body);
            // measureBody adds this part only for a name it found; the check keeps an empty result
            // from being dereferenced below.
            if (!sticker)
                return true;
            // Asked for by the entry's key and not by the sticker's name, so the time belongs to
            // the row; without a ListStickers the drawing is painted at 0.
            const qreal value = how.stickers ? how.stickers->valueFor(entry.key()) : 0;
            painter.save();
            // The drawing gets only a width, so its place has to come from the painter's origin;
            // the restore below undoes the shift for the parts that follow.
            painter.translate(part.rect.topLeft());
            stickers::StickerPainter(sticker->pack->who, *sticker->pose)
                .paint(painter, part.rect.width(), value);
            painter.restore();
            return true;
        }
        default:
            return MessageRowKind::paintPart(painter, entry, part, how, selection);
        }
    }

    std::optional<BubbleLook> look(const ListEntry& entry, const ListStyle& style) const override {
        return stickerLook(entry, style);
    }

protected:
    QRectF measureBody(EntryGeometry& body, const ListEntry& entry, const BodySpace& space,
                       const ListStyle& style) const override {
        const Message& m = entry.layout->message;
        const qreal maxWidth = std::min(kMaxPictureSide, space.contentMax + 2 * kBubblePad.x);
        const qreal y = placeQuote(body, m, maxWidth, style);
        const auto sticker = stickerNamed(m.body);
        if (!sticker)
            return placeUnknown(body, y, maxWidth, style);
        const qreal side = std::min(ListStickers::kSize, maxWidth);
        const QFont font = captionFont(style);
        const QFontMetricsF metrics(font);
        const QString caption = metrics.elidedText(stickerCaption(sticker->name()), Qt::ElideRight, side);
        const QRectF captionRect(0, y, side, std::ceil(metrics.height()));
        body.parts.append({EntryPart::stickerCaption, captionRect, caption});
        // With no quote and a caption 18 high, the art starts at 18 + 2 = 20; a side of 160 then
        // ends the frame at 180.
        const QRectF art(0, captionRect.bottom() + kStickerCaptionGap, side, side);
        body.parts.append({EntryPart::stickerArt, art, sticker->name()});
        // Only the art answers the pointer, not the caption above it.
        body.hits.append({art, HitRegion::Action::sticker, QString(), Qt::PointingHandCursor, QString()});
        return QRectF(0, 0, side, art.bottom());
    }

    QString text(const Message& message) const override {
        const auto sticker = stickerNamed(message.body);
        if (!sticker)
            return L10n::current().stickerUnknown();
        // Built from the whole caption, not from the one elided to the sticker's width.
        return L10n::current().stickerSemantics(stickerPackName(sticker->pack->id),
                                                stickerCaption(sticker->name()));
    }
};

} // namespace

// The references are to statics shared by every sticker message, so callers never own them and the
// kinds must keep nothing about a single message. A body that is no groupware sticker goes to the
// drawn kind even when it names nothing, and that kind shows the notice.
const EntryKind& stickerKind(const Message& message) {
    static const GwStickerKind gw;
    static const DrawnStickerKind drawn;
    if (isGwSticker(message.body))
        return gw;
    return drawn;
}

} // namespace velmora
