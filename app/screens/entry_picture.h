#pragma once

// An inline picture framed without a bubble, under its quote when it has one: the picture at its
// proportions once loaded, a placeholder with a progress ring until then. The jump target's highlight
// goes around the frame.

namespace velmora {

class EntryKind;

const EntryKind& pictureKind();

} // namespace velmora
