#include "entry_poll.h"

#include "screens/entry_bubble.h"
#include "screens/entry_row.h"

#include <algorithm>

namespace velmora {

namespace {

// A poll: the list hosts its card (a widget with state of its own) in the entry's frame, as big as the
// card. Until the card is there (a list without a screen to make it) a bubble shows the poll's preview.
class PollKind final : public MessageRowKind {
public:
    EntryKindId id() const override { return EntryKindId::poll; }
    bool hostsWidget() const override { return true; }

    // The card draws its own surface: the frame has a border only while highlighted.
    std::optional<BubbleLook> look(const ListEntry& entry, const ListStyle& style) const override {
        if (!entry.hosted)
            return preview().look(entry, style);
        BubbleLook look;
        if (entry.highlighted) {
            look.border = style.highlight;
            look.borderWidth = kHighlightBorder;
        }
        return look;
    }

protected:
    QRectF measureBody(EntryGeometry& body, const ListEntry& entry, const BodySpace& space,
                       const ListStyle& style) const override {
        // The card keeps its width; a list too narrow for it cuts its frame to the bubble's room.
        if (entry.hosted)
            return QRectF(0, 0, std::min(entry.hosted->width(), space.contentMax + 2 * kBubblePad.x),
                          entry.hosted->height());
        const Message& m = entry.layout->message;
        Blocks blocks(style, space.tone, space.contentMax);
        if (m.replyTo)
            blocks.quote(*m.replyTo, space.tone == PartTone::mine, m.replyTo->seq);
        blocks.text(previewText(m.kind, m.body), nullptr);
        return placeBubble(body, blocks,
                           space.tone == PartTone::mine ? QStringLiteral("mine") : QStringLiteral("theirs"),
                           space.tone, 0, 0);
    }
    QString text(const Message& message) const override { return message.displayBody(); }

private:
    static const EntryKind& preview() {
        static const PreviewBubbleKind kind(EntryKindId::poll);
        return kind;
    }
};

} // namespace

const EntryKind& pollKind() {
    static const PollKind kind;
    return kind;
}

} // namespace velmora
