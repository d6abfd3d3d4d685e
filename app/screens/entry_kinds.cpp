/*
 * Picks the kind for an entry by testing from the most special case to the plainest, so the order
 * of the tests matters.
 */
#include "screens/entry_kinds.h"

#include "rich_content.h"
#include "screens/entry_deleted.h"
#include "screens/entry_file_card.h"
#include "screens/entry_game.h"
#include "screens/entry_pending.h"
#include "screens/entry_picture.h"
#include "screens/entry_poll.h"
#include "screens/entry_sticker.h"
#include "screens/entry_system_line.h"
#include "screens/entry_text.h"
#include "screens/entry_voice.h"

namespace velmora {

const EntryKind& kindOf(const ListEntry& entry) {
    // Everything below reads the layout's message, so an entry without a layout has to leave here.
    if (!entry.layout)
        return pendingKind();
    const Message& m = entry.layout->message;
    if (m.kind == u"system")
        return systemLineKind();
    if (m.kind == u"recalled")
        return deletedKind();
    if (showsInlinePicture(entry))
        return pictureKind();
    if (m.kind == u"sticker")
        return stickerKind(m);
    // Must come before the plain file test, which a voice message would also pass.
    if (m.file && isVoiceMessage(*m.file))
        return voiceKind();
    if (m.kind == u"poll" && m.poll)
        return pollKind();
    if (m.kind == u"game" && m.game)
        return gameKind();
    if (m.file)
        return fileCardKind();
    // A poll or game that arrived without its data ends here too, unless it carries a file.
    return textKind();
}

} // namespace velmora
