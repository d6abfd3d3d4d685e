#include "message_list_geometry.h"

#include "app_theme.h"
#include "chat_backup.h"
#include "l10n.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr qreal kPillSpace = 10; // above and below a pill
constexpr qreal kPillPadX = 12;  // inside a pill
constexpr qreal kPillPadY = 4;
constexpr qreal kFramePadX = 10; // around a message's text
constexpr qreal kFramePadY = 6;
constexpr qreal kRunGap = 8;   // above the first message of a run
constexpr qreal kInRunGap = 2; // between messages of one run
constexpr qreal kTimeGap = 6;  // between a message and its time
constexpr qreal kMaxTextShare = 0.72;

// Wraps the text into lines of at most `width`; the layout's lines start at y = 0.
void wrap(QTextLayout& layout, qreal width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

qreal naturalWidth(const QTextLayout& layout) {
    qreal w = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
        w = std::max(w, layout.lineAt(i).naturalTextWidth());
    return std::ceil(w);
}

qreal heightOf(const QTextLayout& layout) {
    return layout.lineCount() == 0 ? 0 : std::ceil(layout.boundingRect().height());
}

QString bodyText(const ListEntry& entry) {
    return withLineSeparators(entry.pending ? entry.pending->text : entry.layout->message.displayBody());
}

// A pill centred across the width, with its space above and below; answers the bottom of that space.
qreal addPill(EntryGeometry& g, EntryPart part, const QString& text, qreal top, qreal width,
              const ListStyle& style) {
    QTextLayout layout(text, style.small);
    wrap(layout, std::max<qreal>(1, width - 2 * kPillPadX));
    const qreal w = std::min(width, naturalWidth(layout) + 2 * kPillPadX);
    const qreal h = heightOf(layout) + 2 * kPillPadY;
    g.parts.append({part, QRectF((width - w) / 2, top + kPillSpace, w, h), text});
    return top + kPillSpace + h + kPillSpace;
}

// The pieces of the body that are links, as [start, end) ranges with their address.
struct LinkRange {
    int start;
    int end;
    QString target;
};
QList<LinkRange> linkRanges(const QString& text) {
    QList<LinkRange> out;
    int at = 0;
    for (const TextPiece& piece : splitLinks(text)) {
        if (piece.link)
            out.append({at, at + int(piece.text.size()), *piece.link});
        at += int(piece.text.size());
    }
    return out;
}

struct StatusText {
    QString text;
    std::optional<HitRegion::Action> action;
};
QList<StatusText> statusOf(const ListEntry& entry) {
    const AppLocalizations& l = L10n::current();
    if (entry.pending) {
        if (entry.pending->state == PendingState::sending)
            return {{l.chatSending(), std::nullopt}};
        return {{l.chatResend(), HitRegion::Action::retry}, {l.delete_(), HitRegion::Action::discard}};
    }
    if (entry.layout->endsRun)
        return {{velmora::time(entry.layout->message.createdAt), std::nullopt}};
    return {};
}

} // namespace

QString ListEntry::key() const {
    return pending ? QStringLiteral("p:") + pending->clientMsgId : QString::number(layout->message.seq);
}

size_t ListEntry::revision() const {
    size_t seed = qHashMulti(0, mine, senderName, highlighted);
    if (pending)
        return qHashMulti(seed, pending->text, int(pending->state));
    const MessageLayout& l = *layout;
    return qHashMulti(seed, l.message.displayBody(), l.message.kind, l.message.createdAt.toMSecsSinceEpoch(),
                      l.showDayHeading, l.firstUnread, l.startsRun, l.endsRun);
}

ListStyle ListStyle::of(const QWidget* view) {
    const AppTheme& theme = themeOf(view);
    const ChatColors& chat = ChatColors::of(view);
    const qreal scale = textScaleOf(view);
    ListStyle s;
    s.body = theme.font(TextRole::bodyMedium, scale);
    s.small = theme.font(TextRole::labelSmall, scale);
    s.name = theme.font(TextRole::labelMedium, scale);
    s.name.setWeight(QFont::DemiBold);
    s.text = theme.scheme.onSurface;
    s.secondary = theme.scheme.onSurfaceVariant;
    s.pillBackground = chat.pill;
    s.pillText = chat.onPill;
    s.error = theme.scheme.error;
    s.link = chat.accent;
    s.id = int(qHashMulti(0, s.body.toString(), s.small.toString(), s.name.toString(), s.text.rgba(),
                          s.secondary.rgba(), s.pillBackground.rgba(), s.link.rgba()));
    return s;
}

const PartRect* EntryGeometry::part(EntryPart which) const {
    for (const PartRect& p : parts) {
        if (p.part == which)
            return &p;
    }
    return nullptr;
}

EntryGeometry layoutEntry(const ListEntry& entry, qreal width, const ListStyle& style) {
    EntryGeometry g;
    width = std::max<qreal>(width, 40);
    qreal y = 0;
    const AppLocalizations& l = L10n::current();
    if (entry.layout) {
        const MessageLayout& layout = *entry.layout;
        if (layout.showDayHeading)
            y = addPill(g, EntryPart::dayHeading, formatDateHeading(layout.message.createdAt), y, width,
                        style);
        if (layout.firstUnread)
            y = addPill(g, EntryPart::unreadLine, l.chatReadUpToHere(), y, width, style);
        if (layout.message.kind == u"system") {
            g.height = addPill(g, EntryPart::systemLine, layout.message.displayBody(), y, width, style);
            return g;
        }
    }
    const bool startsRun = entry.pending || entry.layout->startsRun;
    y += startsRun ? kRunGap : kInRunGap;
    if (startsRun && !entry.mine && !entry.senderName.isEmpty()) {
        const QFontMetricsF nameMetrics(style.name);
        const QString name = nameMetrics.elidedText(entry.senderName, Qt::ElideRight, width * kMaxTextShare);
        g.parts.append({EntryPart::senderName,
                        QRectF(0, y, std::ceil(nameMetrics.horizontalAdvance(name)), nameMetrics.height()),
                        name});
        y += std::ceil(nameMetrics.height()) + 3;
    }

    // The status (time, sending, resend) stands beside the message's lower end, so the text leaves room.
    const QFontMetricsF smallMetrics(style.small);
    const QList<StatusText> status = statusOf(entry);
    qreal statusWidth = 0;
    for (const StatusText& s : status)
        statusWidth += std::ceil(smallMetrics.horizontalAdvance(s.text)) + (statusWidth > 0 ? kTimeGap : 0);
    const qreal maxFrame = std::max<qreal>(
        2 * kFramePadX + 20,
        std::min(width * kMaxTextShare, width - statusWidth - (status.isEmpty() ? 0 : kTimeGap)));

    const QString text = bodyText(entry);
    QTextLayout textLayout(text, style.body);
    wrap(textLayout, maxFrame - 2 * kFramePadX);
    const qreal textW = std::max<qreal>(naturalWidth(textLayout), 1);
    const qreal textH = std::max(heightOf(textLayout), QFontMetricsF(style.body).height());
    const qreal frameW = textW + 2 * kFramePadX;
    const qreal frameH = textH + 2 * kFramePadY;
    const qreal frameX = entry.mine ? width - frameW : 0;
    g.frame = QRectF(frameX, y, frameW, frameH);
    if (entry.layout)
        g.body = g.frame;
    const QRectF body(frameX + kFramePadX, y + kFramePadY, textW, textH);
    g.parts.append({EntryPart::body, body, text});

    for (const LinkRange& link : linkRanges(text)) {
        for (int i = 0; i < textLayout.lineCount(); ++i) {
            const QTextLine line = textLayout.lineAt(i);
            const int from = std::max(link.start, line.textStart());
            const int to = std::min(link.end, line.textStart() + line.textLength());
            if (from >= to)
                continue;
            const qreal x1 = line.cursorToX(from);
            const qreal x2 = line.cursorToX(to);
            g.hits.append({QRectF(body.left() + std::min(x1, x2), body.top() + line.y(), std::abs(x2 - x1),
                                  line.height()),
                           HitRegion::Action::openLink, link.target, Qt::PointingHandCursor, link.target});
        }
    }

    // Status texts, bottom-aligned with the text: left of it for the user's own, right of it otherwise.
    qreal x = entry.mine ? frameX - kTimeGap - statusWidth : frameX + frameW + kTimeGap;
    const qreal statusTop = y + frameH - kFramePadY - std::ceil(smallMetrics.height());
    for (const StatusText& s : status) {
        const qreal w = std::ceil(smallMetrics.horizontalAdvance(s.text));
        const QRectF rect(x, statusTop, w, std::ceil(smallMetrics.height()));
        g.parts.append({entry.pending ? EntryPart::status : EntryPart::time, rect, s.text});
        if (s.action)
            g.hits.append({rect, *s.action, QString(), Qt::PointingHandCursor, s.text});
        x += w + kTimeGap;
    }
    g.height = std::ceil(y + frameH);
    return g;
}

void paintEntry(QPainter& painter, const ListEntry& entry, const EntryGeometry& g, const ListStyle& style) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const PartRect& part : g.parts) {
        switch (part.part) {
        case EntryPart::dayHeading:
        case EntryPart::unreadLine:
        case EntryPart::systemLine: {
            painter.setPen(Qt::NoPen);
            painter.setBrush(style.pillBackground);
            painter.drawRoundedRect(part.rect, 12, 12);
            QTextLayout layout(part.text, style.small);
            wrap(layout, part.rect.width() - 2 * kPillPadX);
            painter.setPen(style.pillText);
            for (int i = 0; i < layout.lineCount(); ++i) {
                QTextLine line = layout.lineAt(i);
                const qreal indent = (part.rect.width() - 2 * kPillPadX - line.naturalTextWidth()) / 2;
                line.draw(&painter, part.rect.topLeft() + QPointF(kPillPadX + indent, kPillPadY));
            }
            break;
        }
        case EntryPart::senderName:
            painter.setFont(style.name);
            painter.setPen(style.secondary);
            painter.drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            break;
        case EntryPart::body: {
            QTextLayout layout(part.text, style.body);
            wrap(layout, g.frame.width() - 2 * kFramePadX);
            QList<QTextLayout::FormatRange> links;
            for (const LinkRange& link : linkRanges(part.text)) {
                QTextCharFormat format;
                format.setForeground(style.link);
                format.setFontUnderline(true);
                links.append({link.start, link.end - link.start, format});
            }
            painter.setPen(style.text);
            layout.draw(&painter, part.rect.topLeft(), links);
            break;
        }
        case EntryPart::time:
        case EntryPart::status: {
            const bool failed = entry.pending && entry.pending->state == PendingState::failed;
            painter.setFont(style.small);
            painter.setPen(failed ? style.error : style.secondary);
            painter.drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            break;
        }
        }
    }
    if (!g.frame.isEmpty()) {
        // Until the bubbles of the items are drawn, a message is plain text in a plain frame.
        painter.setBrush(Qt::NoBrush);
        if (entry.highlighted) {
            painter.setPen(QPen(style.highlight, 2.5));
            painter.drawRoundedRect(g.frame.adjusted(1.25, 1.25, -1.25, -1.25), 10, 10);
        }
    }
    painter.restore();
}

void HeightCache::update(const QList<ListEntry>& entries, qreal width, const ListStyle& style) {
    if (width != width_ || style.id != style_) {
        cache_.clear();
        width_ = width;
        style_ = style.id;
    }
    measured_ = 0;
    heights_.assign(size_t(entries.size()), 0);
    sums_.assign(size_t(entries.size()) + 1, 0);
    QHash<Key, qreal> kept;
    kept.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ListEntry& e = entries[i];
        Key key{e.key(), e.revision()};
        auto found = cache_.constFind(key);
        qreal h;
        if (found != cache_.constEnd()) {
            h = *found;
        } else {
            h = layoutEntry(e, width, style).height;
            ++measured_;
        }
        kept.insert(key, h);
        heights_[size_t(i)] = h;
        sums_[size_t(i) + 1] = sums_[size_t(i)] + h;
    }
    // Only entries still shown are kept, so the cache never outgrows the list.
    cache_ = std::move(kept);
}

std::optional<std::pair<qsizetype, qsizetype>> HeightCache::range(qreal from, qreal to) const {
    if (heights_.empty() || to <= from || to <= 0 || from >= total())
        return std::nullopt;
    // First entry whose older edge lies beyond `from`; last entry whose newer edge lies before `to`.
    const auto first = std::upper_bound(sums_.begin() + 1, sums_.end(), from) - (sums_.begin() + 1);
    const auto last = std::lower_bound(sums_.begin(), sums_.end() - 1, to) - sums_.begin() - 1;
    if (first > last)
        return std::nullopt;
    return std::make_pair(qsizetype(first), qsizetype(last));
}

} // namespace velmora
