#pragma once

// The WebRTC engines (sharing and viewing) live in a library of their own beside the application library:
// GStreamer and everything it loads would otherwise cost every start-up. It is loaded when the first share
// or view starts, and kept.

#include <QString>
#include <QtGlobal>

namespace velmora {

// The library's entry point of this name; throws AppException naming `what` when it cannot be had.
QFunctionPointer webRtcEntry(const char* name, const QString& what);

} // namespace velmora
