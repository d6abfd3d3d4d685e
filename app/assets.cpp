#include "assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace velmora {

namespace {

// An installed copy keeps its assets in share/velmora/assets beside its bin folder; a build runs from the
// source tree, whose assets folder is fixed at configure time.
QString assetsFolder() {
    // The program's folder is known once the application object exists.
    if (!QCoreApplication::instance())
        return QStringLiteral(VELMORA_ASSETS_DIR);
    static const QString folder = [] {
        const QString installed = QDir(QCoreApplication::applicationDirPath())
                                      .absoluteFilePath(QStringLiteral("../share/velmora/assets"));
        return QFileInfo(installed).isDir() ? QDir::cleanPath(installed) : QStringLiteral(VELMORA_ASSETS_DIR);
    }();
    return folder;
}

} // namespace

QString assetPath(const QString& relative) {
    return QDir(assetsFolder()).filePath(relative);
}

} // namespace velmora
