#pragma once

// What can be done to an entry of the message list without a pointer: the regions of the entry that act on
// a click, each with the name assistive technology and the keyboard's ring give it, done as a click does.

#include "screens/message_list_geometry.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

class MessageList;

struct EntryAction {
    HitRegion hit; // in the entry's coordinates
    QString name;
};

// The entry's actions, one per region (a link broken over lines is one action): its content first, then its
// reactions, its read count and its sender, as the entry lists them; names are unique within the entry.
// Regions that do nothing on a click (a sticker's) are left out.
QList<EntryAction> entryActions(const MessageList& list, qsizetype index);

// Does what a click on the region does: the delegate's answer, then the list's onHit.
void runEntryAction(MessageList& list, qsizetype index, const HitRegion& hit);

// Where the entry shows its message in viewport coordinates: its body (bubble and chips), else its bubble,
// else the whole entry.
QRectF entryBodyRect(const MessageList& list, qsizetype index);

// Opens the entry's menu as a secondary press on it does: on `hit` when given, else on the region that
// has a menu of its own (a picture, a file card), else on the entry.
void openEntryMenu(MessageList& list, qsizetype index, const std::optional<HitRegion>& hit = std::nullopt);

} // namespace velmora
