#pragma once

// A poll. Until its card lands, its bubble shows the poll's preview text.

namespace velmora {

class EntryKind;

const EntryKind& pollKind();

} // namespace velmora
