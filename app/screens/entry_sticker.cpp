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

constexpr qreal kCaptionGap = 2;
constexpr qreal kStickerCorner = 12;

QFont captionFont(const ListStyle& style) {
    QFont font = style.body;
    font.setWeight(QFont::DemiBold);
    return font;
}

class GwStickerKind final : public BubbleRowKind {
public:
    EntryKindId id() const override { return EntryKindId::sticker; }

protected:
    void fill(Blocks& blocks, const ListEntry&) const override {
        blocks.text(L10n::current().modelSentSticker(), nullptr);
    }
    std::optional<HitRegion::Action> bubbleAction() const override { return HitRegion::Action::sticker; }
    QString text(const Message& message) const override { return ReplyPreview::of(message).text(); }
};

class DrawnStickerKind final : public MessageRowKind {
public:
    EntryKindId id() const override { return EntryKindId::sticker; }

    bool paintPart(QPainter& painter, const ListEntry& entry, const PartRect& part, const EntryPaint& how,
                   std::pair<int, int> selection) const override {
        switch (part.part) {
        case EntryPart::stickerCaption:
            painter.setFont(part.detail.isEmpty() ? captionFont(how.style) : how.style.quoteText);
            painter.setPen(part.detail.isEmpty() ? how.style.text : how.style.secondary);
            painter.drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            return true;
        case EntryPart::stickerArt: {
            const auto sticker = stickerNamed(entry.layout->message.body);
            if (!sticker)
                return true;
            const qreal value = how.stickers ? how.stickers->valueFor(entry.key()) : 0;
            painter.save();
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

    // No background; the jump target's highlight around it.
    std::optional<BubbleLook> look(const ListEntry& entry, const ListStyle& style) const override {
        BubbleLook look;
        look.corners = {kStickerCorner, kStickerCorner, kStickerCorner, kStickerCorner};
        if (entry.highlighted) {
            look.border = style.highlight;
            look.borderWidth = kHighlightBorder;
        }
        return look;
    }

protected:
    QRectF measureBody(EntryGeometry& body, const ListEntry& entry, const BodySpace& space,
                       const ListStyle& style) const override {
        const Message& m = entry.layout->message;
        const qreal maxWidth = std::min(kMaxPictureSide, space.contentMax + 2 * kBubblePad.x);
        qreal y = 0;
        if (m.replyTo) {
            Blocks quote(style, PartTone::theirs, maxWidth);
            quote.quote(*m.replyTo, false, m.replyTo->seq);
            quote.placeInto(body, QPointF(0, 0));
            y = quote.height() + kContentGap;
        }
        const auto sticker = stickerNamed(m.body);
        if (!sticker) {
            const QString unknown = L10n::current().stickerUnknown();
            const QFontMetricsF metrics(style.quoteText);
            const QRectF rect(0, y, std::min(maxWidth, std::ceil(metrics.horizontalAdvance(unknown))),
                              std::ceil(metrics.height()));
            body.parts.append({EntryPart::stickerCaption, rect, unknown, QStringLiteral("unknown")});
            // Still a sticker message: its menu opens on a secondary press.
            body.hits.append({rect, HitRegion::Action::sticker, QString(), Qt::ArrowCursor, QString()});
            return QRectF(0, 0, std::max(rect.width(), 1.0), rect.bottom());
        }
        const qreal side = std::min(ListStickers::kSize, maxWidth);
        const QFont font = captionFont(style);
        const QFontMetricsF metrics(font);
        const QString caption = metrics.elidedText(stickerCaption(sticker->name()), Qt::ElideRight, side);
        const QRectF captionRect(0, y, side, std::ceil(metrics.height()));
        body.parts.append({EntryPart::stickerCaption, captionRect, caption});
        const QRectF art(0, captionRect.bottom() + kCaptionGap, side, side);
        body.parts.append({EntryPart::stickerArt, art, sticker->name()});
        body.hits.append({art, HitRegion::Action::sticker, QString(), Qt::PointingHandCursor, QString()});
        return QRectF(0, 0, side, art.bottom());
    }

    QString text(const Message& message) const override {
        const auto sticker = stickerNamed(message.body);
        if (!sticker)
            return L10n::current().stickerUnknown();
        return L10n::current().stickerSemantics(stickerPackName(sticker->pack->id),
                                                stickerCaption(sticker->name()));
    }
};

} // namespace

const EntryKind& stickerKind(const Message& message) {
    static const GwStickerKind gw;
    static const DrawnStickerKind drawn;
    if (isGwSticker(message.body))
        return gw;
    return drawn;
}

} // namespace velmora
