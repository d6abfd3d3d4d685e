/*
 * Lays out and paints a message that is still waiting for the server. It derives straight from
 * EntryKind, so measure() does the whole job itself: the status words are measured first, the
 * bubble gets the width they leave, and the words are then set to its left. The pending state
 * picks the tone, the fill and the words; a failed message gets two buttons with click regions,
 * any other state one plain word.
 */
#include "entry_pending.h"

#include "app_theme.h"
#include "l10n.h"
#include "screens/entry_bubble.h"
#include "screens/entry_kind.h"
#include "screens/message_list_text.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr qreal kStatusGap = 6;

class PendingKind final : public EntryKind {
public:
    EntryKindId id() const override { return EntryKindId::pending; }

    void measure(EntryGeometry& g, const ListEntry& entry, qreal y, qreal width,
                 const ListStyle& style) const override {
        // Read without a check: entry.pending has to be set before an entry is measured here.
        const PendingMessage& p = *entry.pending;
        const AppLocalizations& l = L10n::current();
        const bool failed = p.state == PendingState::failed;
        y += kRunStartGap;
        struct Status {
            QString text;
            std::optional<HitRegion::Action> action;
        };
        const QList<Status> status = failed ? QList<Status>{{l.chatResend(), HitRegion::Action::retry},
                                                            {l.delete_(), HitRegion::Action::discard}}
                                            : QList<Status>{{l.chatSending(), std::nullopt}};
        // A gap is counted only between words, so widths of 30 and 40 add up to 30 + 40 + 6 = 76.
        qreal statusW = 0;
        for (const Status& s : status)
            statusW += widthOf(style.small, s.text) + (statusW > 0 ? kStatusGap : 0);
        // With a width of 300 and 76 of status, the bubble may take 300 - 76 - 6 = 218, before the
        // upper limit. The floor of 60 keeps it usable in a very narrow list.
        const qreal bubbleMax = std::clamp<qreal>(width - statusW - kStatusGap, 60, kMaxBubbleWidth);
        const PartTone tone = failed ? PartTone::failed : PartTone::mine;
        Blocks blocks(style, tone, bubbleMax - 2 * kBubblePad.x);
        if (p.replyTo)
            blocks.quote(*p.replyTo, !failed, std::nullopt);
        blocks.text(withLineSeparators(p.text), nullptr);
        // The padding taken off the limit above is added back to the width the text really used,
        // so a short message gets a narrow bubble.
        const qreal bubbleW = blocks.width() + 2 * kBubblePad.x;
        // Starting at width - bubbleW puts the bubble's right edge on the right edge of the list.
        const QRectF bubble =
            placeBubble(g, blocks, failed ? QStringLiteral("failed") : QStringLiteral("sending"), tone,
                        width - bubbleW, y);
        g.frame = bubble;
        qreal x = bubble.left() - kStatusGap - statusW;
        // The words end where the bubble's bottom padding begins, not at its lower edge.
        const qreal top = bubble.bottom() - kBubblePad.y - lineOf(style.small);
        for (const Status& s : status) {
            const QRectF r(x, top, widthOf(style.small, s.text), lineOf(style.small));
            // The detail is how paintPart() tells a button from plain status text: it picks the
            // font and colour by whether it is empty.
            g.parts.append({EntryPart::status, r, s.text, s.action ? QStringLiteral("button") : QString()});
            if (s.action)
                g.hits.append({r, *s.action, QString(), Qt::PointingHandCursor, s.text});
            x += r.width() + kStatusGap;
        }
        // Rounded up to a whole height, so a bubble ending at 47.3 makes the entry 48 high.
        g.height = std::ceil(bubble.bottom());
    }

    bool paintPart(QPainter& painter, const ListEntry& entry, const PartRect& part, const EntryPaint& how,
                   std::pair<int, int> selection) const override {
        const ListStyle& style = how.style;
        switch (part.part) {
        case EntryPart::bubble:
            // While a look is fading it replaces the one at rest.
            paintBubble(painter, part.rect, how.look ? *how.look : look(entry, style).value_or(BubbleLook{}));
            return true;
        case EntryPart::status:
            painter.setFont(part.detail.isEmpty() ? style.small : fileActionFont(style));
            painter.setPen(part.detail.isEmpty() ? style.secondary : style.primary);
            painter.drawText(part.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
            return true;
        default:
            // The quote and text blocks are tried first; only a part that paintBlock() refuses
            // goes on to the base class, which knows the pills.
            return paintBlock(painter, part, style, selection, how.dirty) ||
                   EntryKind::paintPart(painter, entry, part, how, selection);
        }
    }

    // The same state that chose the tone in measure() chooses the fill, so the text colour and the
    // background stay a pair.
    std::optional<BubbleLook> look(const ListEntry& entry, const ListStyle& style) const override {
        if (!entry.pending)
            return std::nullopt;
        BubbleLook look;
        look.fill =
            entry.pending->state == PendingState::failed ? style.errorContainer : withAlpha(style.mine, 0.6);
        return look;
    }

    QString accessibleName(const ListEntry& entry) const override {
        if (!entry.pending)
            return {};
        const AppLocalizations& l = L10n::current();
        const QString state = entry.pending->state == PendingState::failed ? l.chatResend() : l.chatSending();
        return entry.pending->text + QStringLiteral(" (") + state + u')';
    }
};

} // namespace

const EntryKind& pendingKind() {
    static const PendingKind kind;
    return kind;
}

} // namespace velmora
