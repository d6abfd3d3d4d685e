#pragma once

// What the painting code asks of the same few fonts again and again, worked out once per font: a font and
// its unchanged copies share one answer.

#include <QFont>
#include <QString>

namespace velmora {

// The font's key (QFont::key), which caches of shaped and measured texts are keyed by.
QString fontKey(const QFont& font);

// The height of the font's line, in whole pixels.
qreal fontLine(const QFont& font);

} // namespace velmora
