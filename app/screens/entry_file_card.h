#pragma once

// A file's card in a bubble: the file's square, its name in up to two lines, its size, and the actions
// (save and save as; once saved, open and show in the folder). A picture that could not be shown falls
// back to it.

namespace velmora {

class EntryKind;

const EntryKind& fileCardKind();

} // namespace velmora
