// Painting of the message list's entries as layoutEntry placed them, and the text positions that the
// selection uses.

#include "app_icons.h"
#include "app_theme.h"
#include "screens/message_list_geometry.h"
#include "screens/message_list_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr qreal kPillPadX = 12;
constexpr qreal kPillPadY = 4;
constexpr qreal kPillIcon = 14;

QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(c.alphaF() * alpha);
    return c;
}

QPainterPath roundedPath(const QRectF& r, const BubbleCorners& c) {
    QPainterPath path;
    path.moveTo(r.left() + c.topLeft, r.top());
    path.lineTo(r.right() - c.topRight, r.top());
    path.arcTo(QRectF(r.right() - 2 * c.topRight, r.top(), 2 * c.topRight, 2 * c.topRight), 90, -90);
    path.lineTo(r.right(), r.bottom() - c.bottomRight);
    path.arcTo(QRectF(r.right() - 2 * c.bottomRight, r.bottom() - 2 * c.bottomRight, 2 * c.bottomRight,
                      2 * c.bottomRight),
               0, -90);
    path.lineTo(r.left() + c.bottomLeft, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * c.bottomLeft, 2 * c.bottomLeft, 2 * c.bottomLeft), 270, -90);
    path.lineTo(r.left(), r.top() + c.topLeft);
    path.arcTo(QRectF(r.left(), r.top(), 2 * c.topLeft, 2 * c.topLeft), 180, -90);
    path.closeSubpath();
    return path;
}

// A border drawn inside the bubble's edge.
void strokeBorder(QPainter& painter, const QRectF& rect, const BubbleLook& look) {
    if (look.borderWidth <= 0 || look.border.alpha() == 0)
        return;
    const qreal h = look.borderWidth / 2;
    BubbleCorners inner = look.corners;
    for (qreal* c : {&inner.topLeft, &inner.topRight, &inner.bottomRight, &inner.bottomLeft})
        *c = std::max<qreal>(0, *c - h);
    painter.setPen(QPen(look.border, look.borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedPath(rect.adjusted(h, h, -h, -h), inner));
}

QColor mixColors(const QColor& from, const QColor& to, qreal t) {
    // Premultiplied, so the colour of a transparent end does not show.
    const qreal a = from.alphaF() * (1 - t) + to.alphaF() * t;
    if (a <= 0)
        return Qt::transparent;
    const auto channel = [&](qreal f, qreal g) {
        return std::clamp<qreal>((f * from.alphaF() * (1 - t) + g * to.alphaF() * t) / a, 0, 1);
    };
    return QColor::fromRgbF(float(channel(from.redF(), to.redF())),
                            float(channel(from.greenF(), to.greenF())),
                            float(channel(from.blueF(), to.blueF())), float(a));
}

void paintPill(QPainter& painter, const PartRect& part, const ListStyle& style, bool icon) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.pillBackground);
    painter.drawRoundedRect(part.rect, 12, 12);
    const qreal iconW = icon ? kPillIcon + 4 : 0;
    QTextLayout layout(part.text, style.small);
    wrapText(layout, part.rect.width() - 2 * kPillPadX - iconW, 0);
    painter.setPen(style.pillText);
    for (int i = 0; i < layout.lineCount(); ++i) {
        QTextLine line = layout.lineAt(i);
        const qreal indent = (part.rect.width() - 2 * kPillPadX - iconW - line.naturalTextWidth()) / 2;
        line.draw(&painter, part.rect.topLeft() + QPointF(kPillPadX + iconW + indent, kPillPadY));
        if (icon && i == 0)
            paintIcon(painter, icons::bookmark,
                      QRectF(part.rect.left() + kPillPadX + indent, part.rect.top() + kPillPadY, kPillIcon,
                             line.height()),
                      kPillIcon, style.pillText);
    }
}

void paintText(QPainter& painter, const ListEntry& entry, const PartRect& part, const ListStyle& style,
               std::pair<int, int> selection) {
    QTextLayout layout(part.text, part.part == EntryPart::body ? style.body : style.body);
    QList<QTextLayout::FormatRange> formats;
    if (part.part == EntryPart::body && part.detail.isEmpty() && entry.layout) {
        const MessageText rich = messageText(entry.layout->message, entry.myId);
        layout.setFormats(textFormats(rich, style, part.tone, {}));
        formats = selectionFormats(style, part.tone, selection);
    } else {
        formats = selectionFormats(style, part.tone, selection);
    }
    wrapText(layout, part.wrapWidth > 0 ? part.wrapWidth : part.rect.width(), lineHeightOf(style.body));
    painter.setPen(textColor(style, part.tone));
    layout.draw(&painter, part.rect.topLeft(), formats);
}

void paintProgressRing(QPainter& painter, const QRectF& area, const QColor& color) {
    const QRectF ring(area.center() - QPointF(10, 10), QSizeF(20, 20));
    painter.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(ring, 90 * 16, -270 * 16);
}

void paintChip(QPainter& painter, const PartRect& part, const ListStyle& style) {
    const bool mine = part.tone == PartTone::mine;
    painter.setPen(QPen(mine ? style.primary : style.theirsBorder, 1));
    painter.setBrush(mine ? style.myReaction : style.theirs);
    painter.drawRoundedRect(part.rect.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    const QFontMetricsF emoji(style.emoji);
    const qreal emojiW = std::ceil(emoji.horizontalAdvance(part.text));
    painter.setFont(style.emoji);
    painter.setPen(mine ? style.onMyReaction : style.onTheirs);
    painter.drawText(QRectF(part.rect.left() + 8, part.rect.top(), emojiW, part.rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
    painter.setFont(chipCountFont(style));
    painter.drawText(QRectF(part.rect.left() + 8 + emojiW + 4, part.rect.top(),
                            part.rect.width() - 16 - emojiW - 4, part.rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.detail);
}

void paintAvatar(QPainter& painter, const ListEntry& entry, const PartRect& part,
                 const AvatarPainter& avatar) {
    if (avatar)
        avatar(painter, part.rect.topLeft(), part.rect.width(), entry);
    else
        paintNameAvatar(painter, part.rect.topLeft(), part.rect.width(), part.text, false);
    if (!entry.ownerBadge)
        return;
    // The owner's crown, sticking out over the lower right corner as on the avatar views.
    const qreal d = 0.46 * part.rect.width();
    const QRectF circle(part.rect.right() - d * 0.85, part.rect.bottom() - d * 0.85, d, d);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(QColor::fromRgba(0xFFF5B83D));
    painter.drawEllipse(circle);
    paintIcon(painter, icons::crown, circle, 0.62 * d, QColor::fromRgba(0xFF5A3E00));
}

} // namespace

void paintQuote(QPainter& painter, const QRectF& rect, const QString& sender, const QString& text,
                bool coloured, const ListStyle& style) {
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(rect, 8, 8);
    painter.setClipPath(clip);
    painter.fillRect(rect, coloured ? withAlpha(Qt::white, 0.16) : withAlpha(style.onSurface, 0.06));
    const QColor bar = coloured ? QColor(Qt::white) : style.link;
    painter.fillRect(QRectF(rect.left(), rect.top(), 3, rect.height()), bar);
    const qreal x = rect.left() + 3 + 8;
    const qreal w = rect.width() - 3 - 16;
    qreal y = rect.top() + 8 / 1.5;
    const QFont nameFont = quoteNameFont(style);
    painter.setFont(nameFont);
    painter.setPen(bar);
    const qreal nameH = std::ceil(QFontMetricsF(nameFont).height());
    painter.drawText(QRectF(x, y, w, nameH), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(nameFont).elidedText(sender, Qt::ElideRight, w));
    y += nameH;
    painter.setFont(style.quoteText);
    painter.setPen(coloured ? withAlpha(Qt::white, 0.9) : style.secondary);
    const qreal lineH = std::ceil(QFontMetricsF(style.quoteText).height());
    for (const QString& line : quoteLines(text, style.quoteText, w)) {
        painter.drawText(QRectF(x, y, w, lineH), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lineH;
    }
    painter.restore();
}

std::optional<BubbleLook> bubbleLook(const ListEntry& entry, const ListStyle& style) {
    BubbleLook look;
    const auto border = [&look](const QColor& color, qreal width) {
        look.border = color;
        look.borderWidth = width;
    };
    if (entry.pending) {
        look.fill =
            entry.pending->state == PendingState::failed ? style.errorContainer : withAlpha(style.mine, 0.6);
        return look;
    }
    if (!entry.layout || entry.layout->message.kind == u"system")
        return std::nullopt;
    const Message& m = entry.layout->message;
    if (m.kind == u"recalled") {
        look.fill = withAlpha(entry.mine ? style.mine : style.theirs, 0.6);
        if (!entry.mine)
            border(style.theirsBorder, kTheirBorder);
        return look;
    }
    if (showsInlinePicture(entry)) {
        if (entry.highlighted)
            border(style.highlight, kHighlightBorder);
        return look;
    }
    // A picture that could not be shown falls back to its card, drawn as another person's.
    const bool theirs = !entry.mine || (entry.showsPicture && m.file);
    look.fill = theirs ? style.theirs : style.mine;
    look.corners = bubbleCorners(entry);
    switch (bubbleBorder(entry)) {
    case BubbleBorder::highlight:
        border(style.highlight, kHighlightBorder);
        break;
    case BubbleBorder::mention:
        border(style.primary, kMentionBorder);
        break;
    case BubbleBorder::theirs:
    case BubbleBorder::none:
        if (theirs)
            border(style.theirsBorder, kTheirBorder);
        break;
    }
    return look;
}

BubbleLook mixLooks(const BubbleLook& from, const BubbleLook& to, qreal t) {
    if (t <= 0)
        return from;
    if (t >= 1)
        return to;
    const auto mix = [t](qreal a, qreal b) { return a + (b - a) * t; };
    BubbleLook look;
    look.fill = mixColors(from.fill, to.fill, t);
    look.border = mixColors(from.border, to.border, t);
    look.borderWidth = mix(from.borderWidth, to.borderWidth);
    look.corners = {mix(from.corners.topLeft, to.corners.topLeft),
                    mix(from.corners.topRight, to.corners.topRight),
                    mix(from.corners.bottomRight, to.corners.bottomRight),
                    mix(from.corners.bottomLeft, to.corners.bottomLeft)};
    return look;
}

int textIndexAt(const ListEntry& entry, const PartRect& part, QPointF point, const ListStyle& style) {
    QTextLayout layout(part.text, style.body);
    if (part.part == EntryPart::body && part.detail.isEmpty() && entry.layout)
        layout.setFormats(textFormats(messageText(entry.layout->message, entry.myId), style, part.tone, {}));
    wrapText(layout, part.wrapWidth > 0 ? part.wrapWidth : part.rect.width(), lineHeightOf(style.body));
    const QPointF p = point - part.rect.topLeft();
    if (p.y() < 0 || layout.lineCount() == 0)
        return 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const bool last = i == layout.lineCount() - 1;
        if (p.y() < line.y() + line.height() || last) {
            if (last && p.y() >= line.y() + line.height() + 4)
                return int(part.text.size());
            return std::clamp(line.xToCursor(p.x()), 0, int(part.text.size()));
        }
    }
    return int(part.text.size());
}

void paintEntry(QPainter& painter, const ListEntry& entry, const EntryGeometry& g, const ListStyle& style,
                const AvatarPainter& avatar, const EntrySelection& selection,
                const std::optional<BubbleLook>& look) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    int selectable = 0;
    for (const PartRect& part : g.parts) {
        const QColor text = textColor(style, part.tone);
        switch (part.part) {
        case EntryPart::dayHeading:
        case EntryPart::systemLine:
            paintPill(painter, part, style, false);
            break;
        case EntryPart::unreadLine:
            paintPill(painter, part, style, true);
            break;
        case EntryPart::avatar:
            paintAvatar(painter, entry, part, avatar);
            break;
        case EntryPart::senderName:
            painter.setFont(senderFont(style));
            painter.setPen(style.text);
            painter.drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            break;
        case EntryPart::jobTitle:
            painter.setFont(style.jobTitle);
            painter.setPen(style.secondary);
            painter.drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            break;
        case EntryPart::bubble: {
            const BubbleLook shown = look ? *look : bubbleLook(entry, style).value_or(BubbleLook{});
            painter.setPen(Qt::NoPen);
            painter.setBrush(shown.fill);
            painter.drawPath(roundedPath(part.rect, shown.corners));
            strokeBorder(painter, part.rect, shown);
            break;
        }
        case EntryPart::quote:
            paintQuote(painter, part.rect, part.text, part.detail, part.tone == PartTone::mine, style);
            break;
        case EntryPart::body:
        case EntryPart::translation:
            paintText(painter, entry, part, style,
                      selectable < selection.size() ? selection[selectable] : std::pair{0, 0});
            ++selectable;
            break;
        case EntryPart::translationSwitch: {
            const QColor c = withAlpha(text, 0.65);
            paintIcon(painter, icons::globe,
                      QRectF(part.rect.left(), part.rect.top(), 12, part.rect.height()), 12, c);
            painter.setFont(switchFont(style));
            painter.setPen(c);
            painter.drawText(part.rect.adjusted(16, 0, 0, 0),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            break;
        }
        case EntryPart::divider:
            painter.fillRect(part.rect, withAlpha(text, 0.65 * 0.4));
            break;
        case EntryPart::groupwareRow:
            painter.setFont(groupwareFont(style));
            painter.setPen(style.link);
            painter.drawText(part.rect.adjusted(0, 0, -14, 0),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            paintIcon(painter, icons::chevronRight,
                      QRectF(part.rect.right() - 14, part.rect.top(), 14, part.rect.height()), 14,
                      style.link);
            break;
        case EntryPart::fileIcon: {
            const bool mine = part.tone == PartTone::mine;
            painter.setPen(Qt::NoPen);
            painter.setBrush(mine ? withAlpha(Qt::white, 0.2) : style.accentSoft);
            painter.drawRoundedRect(part.rect, 10, 10);
            paintIcon(painter, icons::file, part.rect, 20, mine ? QColor(Qt::white) : style.onAccentSoft);
            break;
        }
        case EntryPart::fileName: {
            painter.setFont(fileNameFont(style));
            painter.setPen(text);
            const qreal lineH = std::ceil(QFontMetricsF(fileNameFont(style)).height());
            qreal y = part.rect.top();
            for (const QString& line : part.text.split(u'\n')) {
                painter.drawText(QRectF(part.rect.left(), y, part.rect.width(), lineH),
                                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
                y += lineH;
            }
            break;
        }
        case EntryPart::fileSize:
            painter.setFont(style.small);
            painter.setPen(withAlpha(text, 0.72));
            painter.drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            break;
        case EntryPart::fileAction:
            if (part.detail == u"download") {
                paintIcon(painter, icons::download, part.rect, 20, withAlpha(text, 0.8));
                break;
            }
            painter.setFont(fileActionFont(style));
            painter.setPen(part.detail == u"dot" ? withAlpha(text, 0.6)
                                                 : (part.tone == PartTone::mine ? text : style.link));
            painter.drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            break;
        case EntryPart::picture: {
            QPainterPath clip;
            clip.addRoundedRect(part.rect, kBubbleRadius, kBubbleRadius);
            painter.save();
            painter.setClipPath(clip);
            painter.drawImage(part.rect, entry.picture);
            painter.restore();
            break;
        }
        case EntryPart::picturePlaceholder:
            painter.setPen(Qt::NoPen);
            painter.setBrush(style.placeholder);
            painter.drawRoundedRect(part.rect, kBubbleRadius, kBubbleRadius);
            paintProgressRing(painter, part.rect, style.primary);
            break;
        case EntryPart::recalled: {
            const QColor c = withAlpha(text, 0.72);
            paintIcon(painter, icons::alert,
                      QRectF(part.rect.left(), part.rect.top(), 16, part.rect.height()), 16, c);
            painter.setFont(style.body);
            painter.setPen(c);
            painter.drawText(
                part.rect.adjusted(22, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                QFontMetricsF(style.body).elidedText(part.text, Qt::ElideRight, part.rect.width() - 22));
            break;
        }
        case EntryPart::readCount:
            painter.setFont(readCountFont(style));
            painter.setPen(style.readCount);
            painter.drawText(part.rect.adjusted(0, 0, -10, 0),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            paintIcon(painter, icons::chevronRight,
                      QRectF(part.rect.right() - 10, part.rect.top(), 10, part.rect.height()), 10,
                      style.readCount);
            break;
        case EntryPart::time:
            painter.setFont(style.small);
            painter.setPen(style.secondary);
            painter.drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            break;
        case EntryPart::status:
            painter.setFont(part.detail.isEmpty() ? style.small : fileActionFont(style));
            painter.setPen(part.detail.isEmpty() ? style.secondary : style.primary);
            painter.drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            break;
        case EntryPart::chip:
            paintChip(painter, part, style);
            break;
        }
    }
    // Pictures have no bubble; the jump target's highlight goes around them.
    if (!g.part(EntryPart::bubble) && !g.frame.isEmpty()) {
        if (const auto frame = look ? look : bubbleLook(entry, style))
            strokeBorder(painter, g.frame, *frame);
    }
    painter.restore();
}

} // namespace velmora
