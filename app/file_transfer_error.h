#pragma once

#include "app_error.h"

namespace velmora {

// A file could not be written to disk: creating the target folder, testing names, writing, flushing or
// renaming failed. Failures of the download itself (ApiException, TransportException, ...) never become
// this. Callers show their own text for it; the message is for the log only.
class FileSaveException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("FileSaveException"); }
};

// A file-system call failed (other than "does not exist" where that is an answer). The message names the
// path and the system's reason.
class FileSystemException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("FileSystemException"); }
};

// FileSystemException for a failed call on a path, with the reason of errno.
[[noreturn]] void throwFileSystemError(const QString& what, const QString& path, int error);

} // namespace velmora
