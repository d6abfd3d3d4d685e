/*
 * Fills a bubble with a message's text, or with its translation when one is to be shown; the quote
 * and groupware row around it come from BubbleRowKind.
 */
#include "entry_text.h"

#include "app_theme.h"
#include "screens/entry_bubble.h"
#include "screens/entry_row.h"
#include "screens/message_list_text.h"

namespace velmora {

namespace {

class TextKind final : public BubbleRowKind {
public:
    EntryKindId id() const override { return EntryKindId::text; }

protected:
    void fill(Blocks& blocks, const ListEntry& entry) const override {
        const Message& m = entry.layout->message;
        const MessageText rich = messageText(m, entry.myId);
        // The translated block also gets the original with its mentions and links, as showOriginal
        // can switch back to it.
        if (const auto translated = m.shownTranslation())
            blocks.translation(withLineSeparators(*translated), entry.showOriginal, rich.text, rich);
        else
            blocks.text(rich.text, &rich);
    }
    QString text(const Message& message) const override { return message.displayBody(); }
};

} // namespace

const EntryKind& textKind() {
    static const TextKind kind;
    return kind;
}

} // namespace velmora
