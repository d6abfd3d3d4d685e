#include "assets.h"

#include <QDir>

namespace velmora {

QString assetPath(const QString& relative) {
    // Builds still run from the source tree: the assets folder is fixed at configure time.
    return QDir(QStringLiteral(VELMORA_ASSETS_DIR)).filePath(relative);
}

} // namespace velmora
