/*
 * Shows a recalled message as a single line of localized text behind an icon, in a translucent
 * bubble. MessageRowKind::measure() calls measureBody() for the bubble and adds the sender, time
 * and chips around it. When painting, paintPart() draws the recalled line itself and leaves the
 * other parts to the base class. The measuring and the painting share the same fixed offsets, so
 * they have to change together.
 */
#include "entry_deleted.h"

#include "app_icons.h"
#include "l10n.h"
#include "screens/entry_bubble.h"
#include "screens/entry_row.h"
#include "screens/message_list_text.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace velmora {

namespace {

constexpr qreal kRecalledSlots = 60; // the two empty 30-pixel slots beside a recalled message's meta

class DeletedKind final : public MessageRowKind {
public:
    EntryKindId id() const override { return EntryKindId::deleted; }

    bool paintPart(QPainter& painter, const ListEntry& entry, const PartRect& part, const EntryPaint& how,
                   std::pair<int, int> selection) const override {
        if (part.part != EntryPart::recalled)
            return MessageRowKind::paintPart(painter, entry, part, how, selection);
        const ListStyle& style = how.style;
        // The icon and the text share one translucent colour, so they fade alike in either tone.
        const QColor c = withAlpha(textColor(style, part.tone), 0.72);
        paintIcon(painter, icons::alert, QRectF(part.rect.left(), part.rect.top(), 16, part.rect.height()),
                  16, c);
        painter.setFont(style.body);
        painter.setPen(c);
        // The 22 is the 16 of the icon plus a gap of 6, as measureBody() reserved. The part holds
        // the whole text, and it is cut here to the width that was measured.
        painter.drawText(
            part.rect.adjusted(22, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            QFontMetricsF(style.body).elidedText(part.text, Qt::ElideRight, part.rect.width() - 22));
        return true;
    }

    std::optional<BubbleLook> look(const ListEntry& entry, const ListStyle& style) const override {
        BubbleLook look;
        look.fill = withAlpha(entry.mine ? style.mine : style.theirs, 0.6);
        if (!entry.mine) {
            look.border = style.theirsBorder;
            look.borderWidth = kTheirBorder;
        }
        return look;
    }

protected:
    QRectF measureBody(EntryGeometry& body, const ListEntry&, const BodySpace& space,
                       const ListStyle& style) const override {
        Blocks blocks(style, space.tone, space.contentMax);
        const QString text = L10n::current().modelDeletedMessage();
        const qreal max = blocks.maxWidth();
        // The row hugs its text up to the limit: with a maximum of 200, a text 100 wide gives 22 +
        // 100 = 122, and one 250 wide gives 22 + 178 = 200.
        const QRectF row(0, blocks.top(), 16 + 6 + std::min(max - 22, widthOf(style.body, text)),
                         std::max<qreal>(16, lineHeightOf(style.body)));
        blocks.add(PartRect{EntryPart::recalled, row, text, QString(), space.tone});
        blocks.grow(row);
        // Placed at the origin, because MessageRowKind::measure() moves the finished body to its
        // side of the list.
        return placeBubble(body, blocks, QStringLiteral("recalled"), space.tone, 0, 0);
    }
    // Taken off the room for the bubble in MessageRowKind::measure(), so the bubble gets narrower
    // and the meta column stays where it is.
    qreal reservedBeside() const override { return kRecalledSlots; }
    QString text(const Message& message) const override { return ReplyPreview::of(message).text(); }
};

} // namespace

const EntryKind& deletedKind() {
    // Built at the first call and kept until the program ends, so the reference stays valid for
    // callers.
    static const DeletedKind kind;
    return kind;
}

} // namespace velmora
