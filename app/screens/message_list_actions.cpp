/*
 * Turns the clickable regions of a list entry into named actions, and carries out such an action
 * or opens the entry's menu without a pointer. The entry is laid out afresh at the list's current
 * width and style whenever its regions are needed, so no geometry is held between calls. Regions
 * stay in the entry's own coordinates and are moved by the entry's top left corner only when a
 * place in the viewport is wanted.
 */
#include "screens/message_list_actions.h"

#include "screens/entry_kinds.h"
#include "screens/message_list.h"
#include "screens/message_list_text.h"

#include <QPointer>

#include <algorithm>

namespace velmora {

namespace {

// The drawn part that shows the region's own text (a status word, a file action, a chip), if any.
const PartRect* labelOf(const EntryGeometry& g, const HitRegion& hit) {
    // Parts are tried in the order they were laid out and the first match wins. The region's
    // centre has to lie inside the part, so a neighbour that merely overlaps its edge doesn't lend
    // its text.
    for (const PartRect& p : g.parts) {
        switch (p.part) {
        case EntryPart::status:
        case EntryPart::fileAction:
        case EntryPart::translationSwitch:
        case EntryPart::groupwareRow:
        case EntryPart::chip:
        case EntryPart::readCount:
        case EntryPart::quote:
        case EntryPart::avatar:
        case EntryPart::fileName:
            if (!p.text.isEmpty() && hit.rect.intersects(p.rect) && p.rect.contains(hit.rect.center()))
                return &p;
            break;
        default:
            break;
        }
    }
    return nullptr;
}

// Gives the words that mention this user as they stand in the text, taken from the first matching
// span; empty when the user isn't mentioned there.
QString mentionText(const MessageText& rich, const QString& userId) {
    for (const TextSpan& span : rich.spans) {
        if (span.mention && span.target == userId)
            return rich.text.mid(span.start, span.end - span.start);
    }
    return {};
}

// `rich`: the entry's text with its mentions, cut once for all of the entry's regions.
QString nameOf(const ListEntry& entry, const EntryGeometry& g, const HitRegion& hit,
               const MessageText& rich) {
    const PartRect* label = labelOf(g, hit);
    // The separator appears only when both halves have text, so a missing tooltip or label leaves
    // no stray colon.
    const auto joined = [](const QString& first, const QString& second) {
        return first.isEmpty() ? second : second.isEmpty() ? first : first + QStringLiteral(": ") + second;
    };
    switch (hit.action) {
    case HitRegion::Action::openLink:
        return hit.target;
    case HitRegion::Action::mention:
        return joined(mentionText(rich, hit.target), hit.tooltip);
    case HitRegion::Action::quote:
        // A quote without a drawn label falls back to the description of the whole entry, so it is
        // still announced with something.
        return label ? joined(label->text, label->detail) : kindOf(entry).accessibleDescription(entry);
    case HitRegion::Action::reaction:
        // The emoji and its count, then who reacted with it.
        return label ? joined(label->text + u' ' + label->detail, hit.tooltip) : hit.tooltip;
    case HitRegion::Action::readers:
    case HitRegion::Action::profile:
        return joined(hit.tooltip, label ? label->text : QString());
    case HitRegion::Action::fileCard:
    case HitRegion::Action::picture:
        if (label)
            return label->text;
        return hit.tooltip.isEmpty() ? kindOf(entry).accessibleName(entry) : hit.tooltip;
    default:
        if (label)
            return label->text;
        return hit.tooltip.isEmpty() ? kindOf(entry).accessibleName(entry) : hit.tooltip;
    }
}

// Decides whether a region is offered as an action at all; kinds not listed here are offered by
// default.
bool acts(const HitRegion& hit) {
    switch (hit.action) {
    case HitRegion::Action::sticker:
    case HitRegion::Action::voice:
        return false;
    case HitRegion::Action::picture:
        // A picture not loaded yet shows no hand and opens nothing.
        return hit.cursor == Qt::PointingHandCursor;
    default:
        return true;
    }
}

} // namespace

QList<EntryAction> entryActions(const MessageList& list, qsizetype index) {
    QList<EntryAction> out;
    if (index < 0 || index >= list.entries().size())
        return out;
    const ListEntry& entry = list.entries()[index];
    const EntryGeometry g = layoutEntry(entry, list.entryRect(index).width(), list.style());
    QList<HitRegion> hits;
    for (const HitRegion& hit : g.hits) {
        if (!acts(hit))
            continue;
        // A link broken over two lines gives two regions with the same action, target and seq.
        // Only the first is kept, so its rectangle stands for the whole link.
        const bool again = std::any_of(hits.cbegin(), hits.cend(), [&](const HitRegion& h) {
            return h.action == hit.action && h.target == hit.target && h.seq == hit.seq;
        });
        if (!again)
            hits.append(hit);
    }
    const bool mentions = std::any_of(hits.cbegin(), hits.cend(), [](const HitRegion& h) {
        return h.action == HitRegion::Action::mention;
    });
    // The text is cut only when a mention needs it; otherwise an empty one is passed, which the
    // other kinds of region never read.
    const MessageText rich =
        mentions && entry.layout ? messageText(entry.layout->message, entry.myId) : MessageText();
    for (const HitRegion& hit : std::as_const(hits)) {
        QString name = nameOf(entry, g, hit, rich);
        const QString plain = name;
        // Repeated names are numbered from 2 until one is free: three regions called "Photo"
        // become "Photo", "Photo (2)" and "Photo (3)". Each try starts again from the plain name,
        // so the suffixes don't pile up.
        for (int n = 2;
             std::any_of(out.cbegin(), out.cend(), [&](const EntryAction& a) { return a.name == name; }); ++n)
            name = plain + QStringLiteral(" (%1)").arg(n);
        out.append({hit, name});
    }
    return out;
}

void runEntryAction(MessageList& list, qsizetype index, const HitRegion& hit) {
    if (index < 0 || index >= list.entries().size())
        return;
    // A copy: what the action does may replace the entries, or close the list.
    const ListEntry entry = list.entries()[index];
    // Becomes null if the delegate's answer destroys the list, and is tested before onHit is read
    // from it. `hit` is only borrowed and is used again after the delegate returns, so it must
    // outlive that call.
    const QPointer<MessageList> self(&list);
    if (MessageListDelegate* delegate = list.delegate())
        delegate->entryClicked(entry, hit);
    if (self && list.onHit)
        list.onHit(entry, hit);
}

// The index isn't checked here, so the caller must pass one that is within the entries.
QRectF entryBodyRect(const MessageList& list, qsizetype index) {
    const QRectF entryRect = list.entryRect(index);
    const EntryGeometry g = layoutEntry(list.entries()[index], entryRect.width(), list.style());
    // Both rectangles are relative to the entry, hence the shift below; the fallback entryRect is
    // already in viewport coordinates and is returned unshifted.
    const QRectF body = !g.body.isEmpty() ? g.body : g.frame;
    return body.isEmpty() ? entryRect : body.translated(entryRect.topLeft());
}

void openEntryMenu(MessageList& list, qsizetype index, const std::optional<HitRegion>& hit) {
    MessageListDelegate* delegate = list.delegate();
    if (!delegate || index < 0 || index >= list.entries().size())
        return;
    const QRectF entryRect = list.entryRect(index);
    std::optional<HitRegion> on = hit;
    if (!on) {
        const EntryGeometry g = layoutEntry(list.entries()[index], entryRect.width(), list.style());
        // The first region with a menu of its own is taken, in layout order. If there is none,
        // `on` stays empty and the delegate is asked for the menu of the entry itself.
        for (const HitRegion& h : g.hits) {
            if (h.ownMenu()) {
                on = h;
                break;
            }
        }
    }
    // The menu opens where the region (or the message's body) is, as if it had been pressed there.
    const QRectF at = on ? on->rect.translated(entryRect.topLeft()) : entryBodyRect(list, index);
    const QPoint global = list.viewport()->mapToGlobal(at.center().toPoint());
    // The region is handed over still in entry coordinates; only the point is global.
    delegate->entryMenu(global, index, on);
}

} // namespace velmora
