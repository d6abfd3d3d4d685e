#pragma once

// The groupware's own stickers, which travel as "x/" followed by the sticker's id.

#include <QString>

namespace velmora {

// True when a reference names a groupware sticker: it starts with "x/" (case-sensitive).
inline bool isGwSticker(const QString& reference) {
    return reference.startsWith(QLatin1String("x/"));
}

} // namespace velmora
