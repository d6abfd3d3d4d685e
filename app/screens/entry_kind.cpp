/*
 * Holds what the kinds of entry have in common: the loop that paints a measured entry, the pills
 * above a message, and the description read by assistive technology. paint() walks the parts in
 * the order measure() added them, so later parts lie on top, and gives each to the virtual
 * paintPart(). A kind draws its own parts and passes the rest up to the version here, which
 * answers false for what it doesn't know.
 */
#include "entry_kind.h"

#include "l10n.h"
#include "pixel_grid.h"
#include "rich_content.h"
#include "screens/entry_bubble.h"
#include "screens/entry_day_pill.h"

#include <QPainter>

namespace velmora {

void EntryKind::paint(QPainter& painter, const ListEntry& entry, const EntryGeometry& g,
                      const EntryPaint& how) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    int selectable = 0;
    const bool wholePixels = how.dirty && onWholePixels(painter);
    for (const PartRect& part : g.parts) {
        std::pair<int, int> selection{0, 0};
        // Selections are matched to the body and translation parts by their order. The count has
        // to advance before the dirty test below, or a skipped body would hand its selection to
        // the translation.
        if (part.part == EntryPart::body || part.part == EntryPart::translation) {
            if (selectable < how.selection.size())
                selection = how.selection[selectable];
            ++selectable;
        }
        if (how.dirty) {
            // With the dirty area starting at x = 53, a text part that ends at 50 is painted,
            // since its margin reaches 54, while a bubble ending at 50 on whole pixels is skipped.
            const qreal m = part.part != EntryPart::bubble ? 4 : wholePixels && whole(part.rect) ? 0 : 2;
            if (!how.dirty->intersects(part.rect.adjusted(-m, -m, m, m).toAlignedRect()))
                continue;
        }
        paintPart(painter, entry, part, how, selection);
    }
    // A frame without a bubble (a picture) has its border drawn over it: the jump target's highlight.
    if (!g.part(EntryPart::bubble) && !g.frame.isEmpty()) {
        // A look that is fading takes the place of the one at rest, as it does for bubbles.
        if (const auto frame = how.look ? how.look : look(entry, how.style))
            strokeBorder(painter, g.frame, *frame);
    }
    painter.restore();
}

bool EntryKind::paintPart(QPainter& painter, const ListEntry&, const PartRect& part, const EntryPaint& how,
                          std::pair<int, int>) const {
    switch (part.part) {
    case EntryPart::dayHeading:
        paintPill(painter, part, how.style, false);
        return true;
    case EntryPart::unreadLine:
        paintPill(painter, part, how.style, true);
        return true;
    default:
        return false;
    }
}

std::optional<BubbleLook> EntryKind::look(const ListEntry&, const ListStyle&) const {
    return std::nullopt;
}

QString EntryKind::accessibleDescription(const ListEntry& entry) const {
    QStringList parts;
    // The nullopt branch makes the whole expression a temporary, which the const reference keeps
    // alive until the function returns.
    const std::optional<ReplyPreview>& quote = entry.pending  ? entry.pending->replyTo
                                               : entry.layout ? entry.layout->message.replyTo
                                                              : std::nullopt;
    if (quote)
        parts.append(L10n::current().chatReply() + QStringLiteral(" ") + quote->senderName +
                     QStringLiteral(": ") + quote->text());
    if (entry.layout) {
        // Reactions from three and from one user read as "👍 3; ❤ 1", after the quote if there is
        // one.
        for (const Reaction& r : entry.layout->message.reactions)
            parts.append(r.emoji + u' ' + QString::number(r.users.size()));
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace velmora
