#pragma once

// A poll: the list hosts its card (PollCard) in the entry's frame.

namespace velmora {

class EntryKind;

const EntryKind& pollKind();

} // namespace velmora
