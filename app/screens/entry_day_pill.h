#pragma once

// The pills of the message list: the day heading and the unread line that stand above a message, and the
// same pill for system lines.

#include "screens/list_entry.h"

namespace velmora {

// Adds a pill of the text centred across the width below `top`, with its space above and below; answers
// the bottom of that space. With `icon` a bookmark stands before the text.
qreal addPill(EntryGeometry& g, EntryPart part, const QString& text, qreal top, qreal width,
              const ListStyle& style, bool icon = false);

// The day heading and the unread line above a message, as its layout asks for them; answers where the
// message itself starts.
qreal addPillsAbove(EntryGeometry& g, const MessageLayout& layout, qreal width, const ListStyle& style);

void paintPill(QPainter& painter, const PartRect& part, const ListStyle& style, bool icon);

} // namespace velmora
