#pragma once

// A game. Until its card lands, its bubble shows the game's preview text.

namespace velmora {

class EntryKind;

const EntryKind& gameKind();

} // namespace velmora
