#pragma once

// A voice message (an audio file): its bubble holds the place of the player (VoiceBubble), which the list
// hosts over it; the secondary press opens the message's menu.

namespace velmora {

class EntryKind;

const EntryKind& voiceKind();

} // namespace velmora
