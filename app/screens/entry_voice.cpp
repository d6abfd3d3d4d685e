/*
 * Reserves room in a bubble for a voice message's player and leaves the drawing to the widget
 * hosted there. fill() sets the place aside, hostsWidget() tells that this kind has one, and
 * paintPart() keeps the spot empty.
 */
#include "entry_voice.h"

#include "screens/entry_bubble.h"
#include "screens/entry_row.h"
#include "screens/voice_bubble.h"

#include <algorithm>

namespace velmora {

namespace {

class VoiceKind final : public BubbleRowKind {
public:
    EntryKindId id() const override { return EntryKindId::voice; }
    bool hostsWidget() const override { return true; }

protected:
    void fill(Blocks& blocks, const ListEntry& entry) const override {
        blocks.gap();
        const QSize size = VoiceBubble::sizeFor(blocks.style().small);
        // Only the width gives way in a narrow bubble; the height stays as sizeFor answers it. A
        // player 240 wide in a bubble of 200 gets 200.
        const QRectF place(0, blocks.top(), std::min<qreal>(size.width(), blocks.maxWidth()), size.height());
        // Needs a message that carries a file, as the file's name becomes the part's text.
        blocks.add(
            PartRect{EntryPart::hosted, place, entry.layout->message.file->name, QString(), blocks.tone()});
        // Adding a part does not move the blocks on; without this the bubble would not make room
        // for it.
        blocks.grow(place);
    }
    std::optional<HitRegion::Action> bubbleAction() const override { return HitRegion::Action::voice; }
    bool paintPart(QPainter& painter, const ListEntry& entry, const PartRect& part, const EntryPaint& how,
                   std::pair<int, int> selection) const override {
        // The player hosted over its place draws it: what is painted beneath would show through.
        if (part.part == EntryPart::hosted)
            return true;
        return BubbleRowKind::paintPart(painter, entry, part, how, selection);
    }
    QString text(const Message& message) const override { return ReplyPreview::of(message).text(); }
};

} // namespace

const EntryKind& voiceKind() {
    static const VoiceKind kind;
    return kind;
}

} // namespace velmora
