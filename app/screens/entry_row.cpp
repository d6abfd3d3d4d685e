/*
 * Lays out and paints the row around a message: the avatar and sender at the start of a run, the
 * body, the reaction chips under it, and the time and unread count beside it.
 * MessageRowKind::measure() fixes the order: the meta column is measured first because it limits
 * the body, the kind's measureBody() then lays the body out from x = 0, and only when its width is
 * known is everything moved to the sender's side. BubbleRowKind supplies a bubble body whose
 * middle comes from fill(), and PreviewBubbleKind fills it with preview text. Painting uses the
 * stored parts and measures no layout again.
 */
#include "entry_row.h"

#include "app_icons.h"
#include "app_theme.h"
#include "chat_backup.h"
#include "l10n.h"
#include "screens/entry_bubble.h"
#include "screens/message_list_text.h"
#include "screens/reaction_views.h"
#include "screens/region_tooltip.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr qreal kMetaGap = 6; // between the body and the meta column
constexpr qreal kNameGap = 4; // under the sender row
constexpr qreal kChipGap = 4;
// paintChip() writes this out as 8 and 16, and the gap of 4 as a number, so they have to change
// together.
constexpr qreal kChipPadX = 8;
constexpr qreal kChipPadY = 3;

// The chips of the reactions, wrapped within `maxWidth`, from (0, 0).
QList<PartRect> layoutChips(const ListEntry& entry, qreal maxWidth, const ListStyle& style,
                            QList<HitRegion>& hits, QSizeF& size) {
    QList<PartRect> chips;
    const QFont count = chipCountFont(style);
    const qreal h = std::max(lineOf(style.emoji), lineOf(count)) + 2 * kChipPadY;
    qreal x = 0, y = 0, w = 0;
    for (const Reaction& r : entry.layout->message.reactions) {
        const QString n = QString::number(r.users.size());
        // Padding, emoji, a gap of 4 and the count: an emoji 16 wide and a count 7 wide make 16 +
        // 16 + 4 + 7 = 43.
        const qreal cw = 2 * kChipPadX + widthOf(style.emoji, r.emoji) + 4 + widthOf(count, n);
        // The first chip of a row never wraps, so one wider than the limit stands alone instead of
        // leaving an empty row. With a limit of 100, chips of 43 start at 0 and 47; the third
        // would start at 94 and end at 137, so it opens the next row.
        if (x > 0 && x + cw > maxWidth) {
            x = 0;
            y += h + kChipGap;
        }
        const QRectF rect(x, y, cw, h);
        // On a chip the tone tells whether the user gave this reaction, not whose message it is.
        // Without a known user no chip counts as theirs to highlight.
        const bool mine = entry.myId && r.by(*entry.myId);
        chips.append({EntryPart::chip, rect, r.emoji, n, mine ? PartTone::mine : PartTone::theirs});
        hits.append({rect, HitRegion::Action::reaction, r.emoji, Qt::PointingHandCursor, reactionNames(r), 0,
                     kChipToolTipDelay});
        x += cw + kChipGap;
        // Taken from the chip's right edge, so the gap after the last chip of a row is not
        // counted.
        w = std::max(w, rect.right());
    }
    size = chips.isEmpty() ? QSizeF() : QSizeF(w, y + h);
    return chips;
}

void paintChip(QPainter& painter, const PartRect& part, const ListStyle& style) {
    const bool mine = part.tone == PartTone::mine;
    painter.setPen(QPen(mine ? style.primary : style.theirsBorder, 1));
    painter.setBrush(mine ? style.myReaction : style.theirs);
    // The pen is 1 wide and centred on the outline, so moving the outline in by a half keeps the
    // whole stroke inside the part.
    painter.drawRoundedRect(part.rect.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    // Measured and shaped once per font and text: a message may carry a hundred chips, and shaping a colour
    // emoji again reads its picture out of the font at every paint. Placed as drawText placed them.
    const qreal emojiW = widthOf(style.emoji, part.text);
    painter.setFont(style.emoji);
    painter.setPen(mine ? style.onMyReaction : style.onTheirs);
    drawLaidLine(painter, QRectF(part.rect.left() + 8, part.rect.top(), emojiW, part.rect.height()),
                 part.text);
    painter.setFont(chipCountFont(style));
    // What is left after the padding, the emoji and the gap is exactly the count's measured width:
    // 43 - 16 - 16 - 4 = 7 for the chip above.
    drawLaidLine(painter,
                 QRectF(part.rect.left() + 8 + emojiW + 4, part.rect.top(),
                        part.rect.width() - 16 - emojiW - 4, part.rect.height()),
                 part.detail);
}

void paintAvatar(QPainter& painter, const ListEntry& entry, const PartRect& part,
                 const AvatarPainter& avatar) {
    // The painter is optional; without one the avatar is made from the name stored in the part.
    if (avatar)
        avatar(painter, part.rect.topLeft(), part.rect.width(), entry);
    else
        paintNameAvatar(painter, part.rect.topLeft(), part.rect.width(), part.text, false);
    if (!entry.ownerBadge)
        return;
    // The owner's crown, sticking out over the lower right corner as on the avatar views.
    const qreal d = 0.46 * part.rect.width();
    // On an avatar 40 wide the badge is 18.4 across and reaches 2.76 over the corner, plus 0.75 of
    // the pen. That has to stay within the margin of 4 that EntryKind::paint() allows a part, or
    // partial repaints would cut it.
    const QRectF circle(part.rect.right() - d * 0.85, part.rect.bottom() - d * 0.85, d, d);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(QColor::fromRgba(0xFFF5B83D));
    painter.drawEllipse(circle);
    paintIcon(painter, icons::crown, circle, 0.62 * d, QColor::fromRgba(0xFF5A3E00));
}

} // namespace

// Works down the row with y, and needs entry.layout to be set. Own messages have no avatar column
// and no sender row.
void MessageRowKind::measure(EntryGeometry& g, const ListEntry& entry, qreal y, qreal width,
                             const ListStyle& style) const {
    const MessageLayout& layout = *entry.layout;
    const Message& m = layout.message;
    const AppLocalizations& l = L10n::current();
    const bool mine = entry.mine;
    y += layout.startsRun ? kRunStartGap : kInRunGap;
    const qreal left = mine ? 0 : kAvatarSize + kAvatarGap;
    // Kept before y moves past the sender row, since the avatar is aligned to the top of the row
    // and added last.
    const qreal rowTop = y;
    if (!mine && layout.startsRun) {
        // The name on the entry wins over the one that came with the message, as in
        // accessibleName().
        const QString name = entry.senderName.isEmpty() ? m.senderName : entry.senderName;
        const QFont nameFont = senderFont(style);
        const QString job = entry.sender ? entry.sender->jobTitle : QString();
        const qreal room = width - left;
        const qreal nameW = std::min(room, widthOf(nameFont, name));
        // The extra 1 keeps rounding from eliding a name that just fits.
        g.parts.append({EntryPart::senderName, QRectF(left, y, nameW, lineOf(nameFont)),
                        QFontMetricsF(nameFont).elidedText(name, Qt::ElideRight, nameW + 1)});
        // The job title is dropped when too little is left for it: with room for 200, a name of
        // 170 leaves 24 and the title is shown, while one of 175 leaves 19 and it is not.
        if (!job.isEmpty() && room - nameW - 6 > 20) {
            const qreal jobW = std::min(room - nameW - 6, widthOf(style.jobTitle, job));
            // Its bottom is level with the bottom of the name, although its font has a line height
            // of its own.
            g.parts.append({EntryPart::jobTitle,
                            QRectF(left + nameW + 6, y + lineOf(nameFont) - lineOf(style.jobTitle), jobW,
                                   lineOf(style.jobTitle)),
                            QFontMetricsF(style.jobTitle).elidedText(job, Qt::ElideRight, jobW + 1)});
        }
        y += lineOf(nameFont) + kNameGap;
    }

    // The meta column: unread count and, at a run's end, the time.
    const QString count = entry.unreadCount > 0 ? QString::number(entry.unreadCount) : QString();
    // The namespace is spelled out because the variable being declared hides the function of the
    // same name.
    const QString time = layout.endsRun ? velmora::time(m.createdAt) : QString();
    const QFont countFont = readCountFont(style);
    // The 10 is the space for the arrow that paintPart() draws after the number.
    const qreal countW = count.isEmpty() ? 0 : widthOf(countFont, count) + 10;
    // The count stands above the time, so the column is as wide as the wider of the two, not their
    // sum.
    const qreal metaW = std::max(countW, time.isEmpty() ? 0 : widthOf(style.small, time));
    // An own message in a list 400 wide with a meta column of 40 has 400 - 40 - 6 = 354, less what
    // the kind reserves. The limits on the next line then apply, and the floor of 60 may win over
    // the room in a very narrow list.
    const qreal room = width - left - metaW - kMetaGap - reservedBeside();
    const qreal bubbleMax = std::clamp<qreal>(room, 60, kMaxBubbleWidth);
    const qreal contentMax = bubbleMax - 2 * kBubblePad.x;
    const PartTone tone = mine ? PartTone::mine : PartTone::theirs;

    // The body, laid out from x = 0 and moved to its side once its width is known.
    EntryGeometry body;
    QRectF frame = measureBody(body, entry, {tone, contentMax}, style);

    // Reaction chips under the bubble, on the sender's side.
    QSizeF chipsSize;
    QList<HitRegion> chipHits;
    // The chips wrap at the widest bubble allowed, not at this one's width, so a short message can
    // have chips wider than its bubble.
    QList<PartRect> chips = layoutChips(entry, bubbleMax, style, chipHits, chipsSize);
    const qreal bubbleBottom = frame.bottom();
    // The bubble, or a picture under its quote, is one block: its parts keep their places within it, and
    // the block as a whole goes to the sender's side of the body.
    qreal blockW = frame.right();
    // The frame alone is not enough: a picture 100 wide under a quote of 180 makes a block of 180.
    for (const PartRect& p : body.parts)
        blockW = std::max(blockW, p.rect.right());
    // Without reactions chipsSize is a default QSizeF with a width of -1, which never wins here;
    // its height is read only when there are chips.
    const qreal bodyW = std::max(blockW, chipsSize.width());
    if (!chips.isEmpty()) {
        const QPointF at(mine ? bodyW - chipsSize.width() : 0, bubbleBottom + kChipGap);
        for (PartRect& c : chips)
            c.rect.translate(at);
        for (HitRegion& h : chipHits)
            h.rect.translate(at);
        body.parts += chips;
        // The chips' regions come before the body's, so a click tries them first.
        body.hits = chipHits + body.hits;
    }
    const qreal bodyH = chips.isEmpty() ? bubbleBottom : bubbleBottom + kChipGap + chipsSize.height();
    // The body keeps to its side: an own block is right-aligned within it, above chips that are wider.
    const qreal bodyX = mine ? width - bodyW : left;
    // An own block 100 wide over chips of 160 moves right by 60, so that both end at the right
    // edge of the list.
    const qreal shift = mine ? bodyW - blockW : 0;
    // The chips were already aligned within the body above, so they skip the shift. Chips are
    // recognised by their part and their regions by the reaction action; another body region using
    // that action would be left behind its part.
    for (PartRect& p : body.parts)
        p.rect.translate(bodyX + (p.part == EntryPart::chip ? 0 : shift), y);
    for (HitRegion& h : body.hits)
        h.rect.translate(bodyX + (h.action == HitRegion::Action::reaction ? 0 : shift), y);
    // The frame moves with the block, since the border of a picture is drawn around it.
    frame.translate(bodyX + shift, y);
    g.frame = frame;
    g.body = QRectF(bodyX, y, bodyW, bodyH);
    g.parts += body.parts;
    g.hits += body.hits;

    // The meta column beside the body, aligned to its bottom.
    qreal metaBottom = g.body.bottom();
    // The column is on the inner side of the body: to the left of an own message, to the right of
    // another person's.
    const qreal metaX = mine ? g.body.left() - kMetaGap - metaW : g.body.right() + kMetaGap;
    if (!time.isEmpty()) {
        const qreal w = widthOf(style.small, time);
        // In the user's own messages the text is pushed to the right of the column, so that it
        // stays next to the bubble when the count is wider.
        const QRectF r(mine ? metaX + metaW - w : metaX, metaBottom - lineOf(style.small), w,
                       lineOf(style.small));
        g.parts.append({EntryPart::time, r, time});
        // The count is stacked on top of the time, or takes the bottom itself when the message
        // shows no time.
        metaBottom = r.top();
    }
    if (!count.isEmpty()) {
        const QRectF r(mine ? metaX + metaW - countW : metaX, metaBottom - lineOf(countFont), countW,
                       lineOf(countFont));
        g.parts.append({EntryPart::readCount, r, count});
        g.hits.append(
            {r, HitRegion::Action::readers, QString(), Qt::PointingHandCursor, l.chatShowReaders()});
    }

    if (!mine && layout.startsRun) {
        const QRectF avatar(0, rowTop, kAvatarSize, kAvatarSize);
        g.parts.append({EntryPart::avatar, avatar, m.senderName});
        // Without a sender id there is no profile to open, so the avatar gets no region.
        if (m.senderId)
            g.hits.append({avatar, HitRegion::Action::profile, *m.senderId, Qt::PointingHandCursor,
                           l.chatShowProfile(), 0, kSlowToolTipDelay});
    }
    // Has to come after the avatar was added: a one-line message can be lower than the avatar, and
    // the row must then be as high as the avatar.
    g.height = std::ceil(std::max(
        g.body.bottom(), g.part(EntryPart::avatar) ? g.part(EntryPart::avatar)->rect.bottom() : 0.0));
}

bool MessageRowKind::paintPart(QPainter& painter, const ListEntry& entry, const PartRect& part,
                               const EntryPaint& how, std::pair<int, int> selection) const {
    const ListStyle& style = how.style;
    switch (part.part) {
    case EntryPart::avatar:
        paintAvatar(painter, entry, part, how.avatar);
        return true;
    case EntryPart::senderName:
        painter.setFont(senderFont(style));
        painter.setPen(style.text);
        drawLine(painter, part.rect, part.text);
        return true;
    case EntryPart::jobTitle:
        painter.setFont(style.jobTitle);
        painter.setPen(style.secondary);
        drawLine(painter, part.rect, part.text);
        return true;
    case EntryPart::bubble:
        paintBubble(painter, part.rect, how.look ? *how.look : look(entry, style).value_or(BubbleLook{}));
        return true;
    case EntryPart::readCount:
        painter.setFont(readCountFont(style));
        painter.setPen(style.readCount);
        // Leaves out the last 10 that measure() added to the count's width, where the arrow goes.
        drawLine(painter, part.rect.adjusted(0, 0, -10, 0), part.text);
        paintIcon(painter, icons::chevronRight,
                  QRectF(part.rect.right() - 10, part.rect.top(), 10, part.rect.height()), 10,
                  style.readCount);
        return true;
    case EntryPart::time:
        painter.setFont(style.small);
        painter.setPen(style.secondary);
        drawLine(painter, part.rect, part.text);
        return true;
    case EntryPart::chip:
        paintChip(painter, part, style);
        return true;
    default:
        // The blocks inside a bubble, such as the quote and the text, are tried first, and the
        // pills of the base class last.
        return paintBlock(painter, part, style, selection, how.dirty) ||
               EntryKind::paintPart(painter, entry, part, how, selection);
    }
}

// Reads as "Ann: hello", or as the text alone when neither the entry nor the message has a name.
// The text comes from the kind's own text().
QString MessageRowKind::accessibleName(const ListEntry& entry) const {
    const Message& m = entry.layout->message;
    const QString shown = text(m);
    const QString sender = !entry.senderName.isEmpty() ? entry.senderName : m.senderName;
    return sender.isEmpty() ? shown : sender + QStringLiteral(": ") + shown;
}

// Stacks the quote, the kind's content and the groupware row in that order, then wraps a bubble
// around them at the origin. The tone picked here is stored in the parts, so painting follows it
// without asking again.
QRectF BubbleRowKind::measureBody(EntryGeometry& body, const ListEntry& entry, const BodySpace& space,
                                  const ListStyle& style) const {
    const Message& m = entry.layout->message;
    // A picture that could not be shown falls back to its card, drawn as another person's.
    const bool fallback = entry.showsPicture && m.file;
    const PartTone tone = fallback ? PartTone::theirs : space.tone;
    Blocks blocks(style, tone, space.contentMax);
    if (m.replyTo)
        blocks.quote(*m.replyTo, tone == PartTone::mine, m.replyTo->seq);
    fill(blocks, entry);
    if (m.groupware && m.groupware->opens(false))
        blocks.groupwareRow();
    const QRectF frame = placeBubble(
        body, blocks, tone == PartTone::mine ? QStringLiteral("mine") : QStringLiteral("theirs"), tone, 0, 0);
    // Put in front of the regions of the blocks, so the action of the whole bubble is tried before
    // them; MessageRowKind::measure() then sets the chips before it.
    if (const auto action = bubbleAction())
        body.hits.prepend({frame, *action, QString(), Qt::ArrowCursor, QString()});
    return frame;
}

std::optional<BubbleLook> BubbleRowKind::look(const ListEntry& entry, const ListStyle& style) const {
    BubbleLook look;
    const auto border = [&look](const QColor& color, qreal width) {
        look.border = color;
        look.borderWidth = width;
    };
    const Message& m = entry.layout->message;
    // A picture that could not be shown falls back to its card, drawn as another person's.
    const bool theirs = !entry.mine || (entry.showsPicture && m.file);
    look.fill = theirs ? style.theirs : style.mine;
    look.corners = bubbleCorners(entry);
    // The highlight and the mention replace the usual border.
    switch (bubbleBorder(entry)) {
    case BubbleBorder::highlight:
        border(style.highlight, kHighlightBorder);
        break;
    case BubbleBorder::mention:
        border(style.primary, kMentionBorder);
        break;
    // Both cases depend on the flag above instead of the answer of bubbleBorder(), so that the
    // user's own picture shown as a card gets the border that goes with its fill.
    case BubbleBorder::theirs:
    case BubbleBorder::none:
        if (theirs)
            border(style.theirsBorder, kTheirBorder);
        break;
    }
    return look;
}

void PreviewBubbleKind::fill(Blocks& blocks, const ListEntry& entry) const {
    const Message& m = entry.layout->message;
    blocks.text(previewText(m.kind, m.body), nullptr);
}

QString PreviewBubbleKind::text(const Message& message) const {
    // A message with a file is read through its reply preview, any other by its display body.
    return message.file ? ReplyPreview::of(message).text() : message.displayBody();
}

} // namespace velmora
