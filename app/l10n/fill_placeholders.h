#pragma once

#include <QString>
#include <QStringView>

#include <initializer_list>

namespace velmora {

// Replaces each {n} in the pattern with args[n] in one pass: an argument is inserted unchanged, so "{1}" or
// "%1" inside it stays as it is. A brace that does not form {n} with an existing n is kept literally.
QString fillPlaceholders(QStringView pattern, std::initializer_list<QStringView> args);

} // namespace velmora
