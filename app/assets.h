#pragma once

#include <QString>

namespace velmora {

// Full path of a file shipped among the program's assets, for a path relative to the assets folder
// ("sounds/default.wav"). The one place that knows where the assets live, so an installed layout only
// changes this function.
QString assetPath(const QString& relative);

} // namespace velmora
