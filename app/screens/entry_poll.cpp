/*
 * Hands out the one shared HostedCardKind that shows poll entries.
 */
#include "entry_poll.h"

#include "screens/entry_card.h"

namespace velmora {

const EntryKind& pollKind() {
    static const HostedCardKind kind(EntryKindId::poll);
    return kind;
}

} // namespace velmora
