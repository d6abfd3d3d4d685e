#pragma once

// How many entries of the message list have been laid out (layoutEntry) in this process: what keeps an
// entry's layout instead of laying it out again can be held to it.

#include <QtGlobal>

namespace velmora {

qint64 entriesLaidOut();

} // namespace velmora
