#include "entry_game.h"

#include "screens/entry_row.h"

namespace velmora {

const EntryKind& gameKind() {
    static const PreviewBubbleKind kind(EntryKindId::game);
    return kind;
}

} // namespace velmora
