#pragma once

// One kind of entry in the conversation's message list: how it is measured for a width and a style (its
// height, the rectangles of its parts and the regions that act on a click), how it paints into any
// QPainter, what assistive technology reads for it, and whether it hosts a widget of its own. The list and
// its geometry find an entry's kind through kindOf() and know nothing of what each kind draws.

#include "screens/list_entry.h"

#include <optional>
#include <utility>

namespace velmora {

class ListStickers;

enum class EntryKindId {
    text,       // a message's text in a bubble (with its translation and groupware row)
    picture,    // an inline picture, framed without a bubble
    fileCard,   // a file's card in a bubble (also a picture that could not be shown)
    systemLine, // a pill across the list
    deleted,    // a recalled message
    pending,    // a send the server has not confirmed yet
    sticker,    // the kinds below show their preview text in a bubble until their own views land
    voice,
    poll,
    game,
};

// What painting an entry takes besides the entry and its geometry.
struct EntryPaint {
    const ListStyle& style;
    const AvatarPainter& avatar;
    // Replaces the look of the bubble (or the picture's frame) at rest while it fades.
    const std::optional<BubbleLook>& look;
    const EntrySelection& selection;
    // The list's sticker clock; none paints every sticker at rest.
    ListStickers* stickers = nullptr;
    // The part of the entry to paint again, in its own coordinates; none paints all of it. A bubble draws
    // within its rectangle on whole pixels, else within two pixels of it, and any other part within four:
    // a part that meets none of it is skipped.
    const QRegion* dirty = nullptr;
};

class EntryKind {
public:
    virtual ~EntryKind() = default;
    virtual EntryKindId id() const = 0;

    // Lays the entry out for the list's inner width into `g`, below `top` (where the pills that stand above
    // a message end), and sets g.height. Regions go into g.hits in the order a click tries them.
    virtual void measure(EntryGeometry& g, const ListEntry& entry, qreal top, qreal width,
                         const ListStyle& style) const = 0;

    // Paints the entry as measure() placed it, its top left corner at the painter's origin: every part in
    // order, then the border of a frame without a bubble (a picture's highlight).
    void paint(QPainter& painter, const ListEntry& entry, const EntryGeometry& g,
               const EntryPaint& how) const;
    // Paints one part; answers false for a part this kind does not draw. `selection`: the selected
    // characters [from, to) of a selectable part.
    virtual bool paintPart(QPainter& painter, const ListEntry& entry, const PartRect& part,
                           const EntryPaint& how, std::pair<int, int> selection) const;

    // The look of the bubble (or of the picture's frame) at rest; none for entries without one.
    virtual std::optional<BubbleLook> look(const ListEntry& entry, const ListStyle& style) const;

    // What assistive technology reads: the entry's name (sender and text), and its description (the
    // quoted message and the reactions).
    virtual QString accessibleName(const ListEntry& entry) const = 0;
    QString accessibleDescription(const ListEntry& entry) const;

    // The list hosts a widget over the entry's `hosted` part, made by its delegate (it needs the session):
    // a kind with state of its own (a playing voice message, a poll's picks). ListEntry::hosted holds the
    // widget's size, for the kinds that measure the entry around it.
    virtual bool hostsWidget() const { return false; }

protected:
    EntryKind() = default;
    EntryKind(const EntryKind&) = delete;
    EntryKind& operator=(const EntryKind&) = delete;
};

} // namespace velmora
