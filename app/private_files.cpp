/*
 * Creates a folder closed to other users, compares a file with given bytes, and finds libraries
 * beside the one that holds this code. Folder errors become a FileSystemException, while the other
 * two fall back to false or to the bare file name.
 */
#include "private_files.h"

#include "file_transfer_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

[[noreturn]] void fail(const QString& what) {
    throw FileSystemException(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

void makePrivateFolder(const QString& path, const QString& what) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        fail(what);
    struct stat info {};
    // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(native.constData(), &info) != 0)
        fail(what);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw FileSystemException(what + QStringLiteral(": not a folder of this user"));
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        fail(what);
}

bool sameContent(const QString& path, const QByteArray& bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // Comparing sizes first spares reading a file of another length.
    bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == bytes.size();
    if (same) {
        QFile file;
        // QFile does not close a descriptor it is handed this way, so the close below is still
        // needed.
        same = file.open(fd, QIODevice::ReadOnly) && file.readAll() == bytes;
    }
    ::close(fd);
    return same;
}

QString besideAppLibrary(const QString& fileName) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&besideAppLibrary), &info) == 0 || !info.dli_fname)
        return fileName;
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir().filePath(fileName);
}

} // namespace velmora
