/*
 * Turns an error number into a thrown FileSystemException whose message joins the action, path and
 * system's reason.
 */
#include "file_transfer_error.h"

#include <cstring>

namespace velmora {

void throwFileSystemError(const QString& what, const QString& path, int error) {
    throw FileSystemException(what + QStringLiteral(" failed: ") + path + QStringLiteral(": ") +
                              QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace velmora
