/*
 * Resolves named entry points in one shared library object, a function-local static kept across
 * calls, and throws with Qt's error text on failure.
 */
#include "webrtc_library.h"

#include "app_error.h"
#include "private_files.h"

#include <QLibrary>

namespace velmora {

QFunctionPointer webRtcEntry(const char* name, const QString& what) {
    static QLibrary library(besideAppLibrary(QStringLiteral("libvelmora-webrtc.so")));
    const QFunctionPointer entry = library.resolve(name);
    if (!entry)
        throw AppException(what + QStringLiteral(": ") + library.errorString());
    return entry;
}

} // namespace velmora
