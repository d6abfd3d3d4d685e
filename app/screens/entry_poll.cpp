#include "entry_poll.h"

#include "screens/entry_row.h"

namespace velmora {

const EntryKind& pollKind() {
    static const PreviewBubbleKind kind(EntryKindId::poll);
    return kind;
}

} // namespace velmora
