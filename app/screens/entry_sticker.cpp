#include "entry_sticker.h"

#include "l10n.h"
#include "screens/entry_bubble.h"
#include "screens/entry_row.h"

namespace velmora {

namespace {

class StickerKind final : public BubbleRowKind {
public:
    EntryKindId id() const override { return EntryKindId::sticker; }

protected:
    void fill(Blocks& blocks, const ListEntry&) const override {
        blocks.text(L10n::current().modelSentSticker(), nullptr);
    }
    std::optional<HitRegion::Action> bubbleAction() const override { return HitRegion::Action::sticker; }
    QString text(const Message& message) const override { return ReplyPreview::of(message).text(); }
};

} // namespace

const EntryKind& stickerKind() {
    static const StickerKind kind;
    return kind;
}

} // namespace velmora
