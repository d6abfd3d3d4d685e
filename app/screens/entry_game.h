#pragma once

// A game: the list hosts its card (GameCard) in the entry's frame.

namespace velmora {

class EntryKind;

const EntryKind& gameKind();

} // namespace velmora
