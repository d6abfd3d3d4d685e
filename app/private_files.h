#pragma once

// Files the program keeps for the user alone (pictures handed to their window, voice recordings and the
// voice player's cache), and the libraries the program loads from beside its own.

#include <QByteArray>
#include <QString>

namespace velmora {

// Makes `path` a folder of this user's own, closed to everybody else; never a link. Fails with a
// FileSystemException that starts with `what`.
void makePrivateFolder(const QString& path, const QString& what);

// Whether the regular file at `path` (not a link) holds exactly these bytes.
bool sameContent(const QString& path, const QByteArray& bytes);

// The path of a library that lies beside the application library, in the build tree as in an installed copy.
QString besideAppLibrary(const QString& fileName);

} // namespace velmora
