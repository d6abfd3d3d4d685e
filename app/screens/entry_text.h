#pragma once

// A message's text in a bubble: the quoted message, the text with its mentions and links (or its
// translation with the switch to the original), the groupware row.

namespace velmora {

class EntryKind;

const EntryKind& textKind();

} // namespace velmora
