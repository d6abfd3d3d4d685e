#pragma once

// A system message: its text in a pill across the list, without sender, bubble or time.

namespace velmora {

class EntryKind;

const EntryKind& systemLineKind();

} // namespace velmora
