#pragma once

// A fixed style for the message list's geometry tests: the fonts of one family at fixed pixel sizes, so
// measured widths do not depend on the desktop's theme.

#include "screens/message_list_geometry.h"

namespace velmora::test {

inline ListStyle fixedListStyle() {
    ListStyle s;
    s.body = QFont(QStringLiteral("DejaVu Sans"));
    s.body.setPixelSize(14);
    s.small = s.body;
    s.small.setPixelSize(11);
    s.name = s.body;
    s.name.setPixelSize(12);
    s.jobTitle = s.small;
    s.quoteText = s.small;
    s.emoji = s.body;
    s.id = 1;
    return s;
}

} // namespace velmora::test
