#pragma once

// A voice message (an audio file). Until its player lands, its bubble shows the file's name; a click on it
// does nothing, the secondary press opens the message's menu.

namespace velmora {

class EntryKind;

const EntryKind& voiceKind();

} // namespace velmora
