/*
 * Tells whether a program path belongs to an installed copy by looking for the marker file beside
 * it.
 */
#include "auto_start.h"

#include <QFileInfo>

namespace velmora {

bool isInstalledCopy(const QString& executable) {
    if (executable.isEmpty())
        return false;
    return QFileInfo(QFileInfo(executable).absolutePath() + QLatin1Char('/') +
                     QLatin1String(kInstalledMarker))
        .isFile();
}

} // namespace velmora
