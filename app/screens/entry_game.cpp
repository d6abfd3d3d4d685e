/*
 * Hands out the one shared HostedCardKind that shows game entries.
 */
#include "entry_game.h"

#include "screens/entry_card.h"

namespace velmora {

const EntryKind& gameKind() {
    static const HostedCardKind kind(EntryKindId::game);
    return kind;
}

} // namespace velmora
