#pragma once

// A recalled message: a faded bubble with the alert icon and "deleted" line, and the room of the two
// slots beside it kept free.

namespace velmora {

class EntryKind;

const EntryKind& deletedKind();

} // namespace velmora
