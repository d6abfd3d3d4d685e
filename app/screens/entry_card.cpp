#include "entry_card.h"

#include "screens/entry_bubble.h"

#include <algorithm>

namespace velmora {

std::optional<BubbleLook> HostedCardKind::look(const ListEntry& entry, const ListStyle& style) const {
    if (!entry.hosted)
        return preview_.look(entry, style);
    BubbleLook look;
    if (entry.highlighted) {
        look.border = style.highlight;
        look.borderWidth = kHighlightBorder;
    }
    return look;
}

bool HostedCardKind::paintPart(QPainter& painter, const ListEntry& entry, const PartRect& part,
                               const EntryPaint& how, std::pair<int, int> selection) const {
    // The card hosted over its place draws it.
    if (part.part == EntryPart::hosted)
        return true;
    return MessageRowKind::paintPart(painter, entry, part, how, selection);
}

QRectF HostedCardKind::measureBody(EntryGeometry& body, const ListEntry& entry, const BodySpace& space,
                                   const ListStyle& style) const {
    const Message& m = entry.layout->message;
    if (entry.hosted) {
        // The card keeps its width; a list too narrow for it cuts its frame to the bubble's room.
        const QRectF frame(0, 0, std::min(entry.hosted->width(), space.contentMax + 2 * kBubblePad.x),
                           entry.hosted->height());
        body.parts.append(PartRect{EntryPart::hosted, frame, text(m), QString(), space.tone});
        return frame;
    }
    Blocks blocks(style, space.tone, space.contentMax);
    if (m.replyTo)
        blocks.quote(*m.replyTo, space.tone == PartTone::mine, m.replyTo->seq);
    blocks.text(previewText(m.kind, m.body), nullptr);
    return placeBubble(body, blocks,
                       space.tone == PartTone::mine ? QStringLiteral("mine") : QStringLiteral("theirs"),
                       space.tone, 0, 0);
}

QString HostedCardKind::text(const Message& message) const {
    // A poll reads as its question; a game as its name.
    return id_ == EntryKindId::poll ? message.displayBody() : previewText(message.kind, message.body);
}

} // namespace velmora
