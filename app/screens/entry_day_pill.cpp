/*
 * Measures and paints centred, rounded text pills in two passes that share the padding constants.
 * Measuring wraps the text, appends a part with its rectangle and answers the y where the next
 * item starts, so calls chain downwards. Painting wraps the text again inside that rectangle.
 */
#include "entry_day_pill.h"

#include "app_icons.h"
#include "l10n.h"
#include "screens/message_list_text.h"

#include <QPainter>

#include <algorithm>

namespace velmora {

namespace {

constexpr qreal kPillSpace = 10; // above and below a pill
constexpr qreal kPillPadX = 12;  // inside a pill
constexpr qreal kPillPadY = 4;
constexpr qreal kPillIcon = 14;

} // namespace

qreal addPill(EntryGeometry& g, EntryPart part, const QString& text, qreal top, qreal width,
              const ListStyle& style, bool icon) {
    const qreal iconW = icon ? kPillIcon + 4 : 0;
    QTextLayout layout(text, style.small);
    const qreal textH = wrapText(layout, std::max<qreal>(1, width - 2 * kPillPadX - iconW), 0);
    // A text 100 wide with an icon gives 100 + 24 + 18 = 142, so in a width of 400 the pill starts
    // at 129.
    const qreal w = std::min(width, naturalWidth(layout) + 2 * kPillPadX + iconW);
    const qreal h = textH + 2 * kPillPadY;
    g.parts.append({part, QRectF((width - w) / 2, top + kPillSpace, w, h), text});
    // Both spaces count, so two pills in a row stand 20 apart.
    return top + kPillSpace + h + kPillSpace;
}

qreal addPillsAbove(EntryGeometry& g, const MessageLayout& layout, qreal width, const ListStyle& style) {
    qreal y = 0;
    if (layout.showDayHeading)
        y = addPill(g, EntryPart::dayHeading, formatDateHeading(layout.message.createdAt), y, width, style);
    if (layout.firstUnread)
        y = addPill(g, EntryPart::unreadLine, L10n::current().chatReadUpToHere(), y, width, style, true);
    return y;
}

// `icon` must match the value given to addPill(), as the part does not record it.
void paintPill(QPainter& painter, const PartRect& part, const ListStyle& style, bool icon) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.pillBackground);
    painter.drawRoundedRect(part.rect, 12, 12);
    const qreal iconW = icon ? kPillIcon + 4 : 0;
    QTextLayout layout(part.text, style.small);
    // Takes off what addPill() added to the text's width; a difference could break the lines
    // elsewhere than measured.
    wrapText(layout, part.rect.width() - 2 * kPillPadX - iconW, 0);
    painter.setPen(style.pillText);
    for (int i = 0; i < layout.lineCount(); ++i) {
        QTextLine line = layout.lineAt(i);
        // Centres each line by itself in the room right of the icon.
        const qreal indent = (part.rect.width() - 2 * kPillPadX - iconW - line.naturalTextWidth()) / 2;
        line.draw(&painter, part.rect.topLeft() + QPointF(kPillPadX + iconW + indent, kPillPadY));
        if (icon && i == 0)
            paintIcon(painter, icons::bookmark,
                      QRectF(part.rect.left() + kPillPadX + indent, part.rect.top() + kPillPadY, kPillIcon,
                             line.height()),
                      kPillIcon, style.pillText);
    }
}

} // namespace velmora
