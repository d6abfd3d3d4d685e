#pragma once

// Which kind of entry shows an entry of the message list.

#include "screens/entry_kind.h"

namespace velmora {

// The kind that shows the entry.
const EntryKind& kindOf(const ListEntry& entry);

} // namespace velmora
