#include "entry_voice.h"

#include "screens/entry_bubble.h"
#include "screens/entry_row.h"

namespace velmora {

namespace {

class VoiceKind final : public BubbleRowKind {
public:
    EntryKindId id() const override { return EntryKindId::voice; }

protected:
    void fill(Blocks& blocks, const ListEntry& entry) const override {
        blocks.text(entry.layout->message.file->name, nullptr);
    }
    std::optional<HitRegion::Action> bubbleAction() const override { return HitRegion::Action::voice; }
    QString text(const Message& message) const override { return ReplyPreview::of(message).text(); }
};

} // namespace

const EntryKind& voiceKind() {
    static const VoiceKind kind;
    return kind;
}

} // namespace velmora
