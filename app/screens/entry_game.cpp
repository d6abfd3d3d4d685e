#include "entry_game.h"

#include "screens/entry_bubble.h"
#include "screens/entry_row.h"

namespace velmora {

namespace {

class GameKind final : public BubbleRowKind {
public:
    EntryKindId id() const override { return EntryKindId::game; }

protected:
    void fill(Blocks& blocks, const ListEntry& entry) const override {
        const Message& m = entry.layout->message;
        blocks.text(previewText(m.kind, m.body), nullptr);
    }
    // A file, should one come with it, reads as its preview.
    QString text(const Message& message) const override {
        return message.file ? ReplyPreview::of(message).text() : message.displayBody();
    }
};

} // namespace

const EntryKind& gameKind() {
    static const GameKind kind;
    return kind;
}

} // namespace velmora
