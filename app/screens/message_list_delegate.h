#pragma once

// What the conversation's message list asks of the screen that shows it: the pictures it paints (senders'
// avatars, inline pictures to load), and what clicks, menus and the jump-to-unread button mean.

#include <QPoint>
#include <QPointF>
#include <QtGlobal>

class QWidget;

#include <optional>

class QPainter;
class QWidget;

namespace velmora {

struct HitRegion;
struct ListEntry;

class MessageListDelegate {
public:
    virtual ~MessageListDelegate() = default;

    // Paints the sender's picture (or letter tile) of an entry in the avatar's square.
    virtual void paintAvatar(QPainter& painter, QPointF topLeft, qreal size, const ListEntry& entry) = 0;
    // An entry with an inline picture that was not loaded yet is about to be painted. Asked while painting:
    // the load starts once the paint is over.
    virtual void pictureNeeded(const ListEntry& entry) = 0;
    // A region of an entry was clicked.
    virtual void entryClicked(const ListEntry& entry, const HitRegion& hit) = 0;
    // A press with the secondary button, or a long press: the entry under it (none over empty space) and
    // the region hit.
    virtual void entryMenu(QPoint globalPos, std::optional<qsizetype> index,
                           std::optional<HitRegion> hit) = 0;
    // The jump-to-unread button was pressed.
    virtual void revealUnread() = 0;
    // The widget the list hosts over an entry (a voice message's player over its hosted part, the card of a
    // kind that hosts one), asked once per entry while the list lives, the first time it comes into view;
    // none: nothing is hosted there.
    virtual QWidget* hostedWidget(const ListEntry& entry, QWidget* parent);
    // The entry of a hosted widget was replaced (its message changed).
    virtual void hostedEntryChanged(QWidget* widget, const ListEntry& entry);

protected:
    MessageListDelegate() = default;
    MessageListDelegate(const MessageListDelegate&) = default;
    MessageListDelegate& operator=(const MessageListDelegate&) = default;
};

} // namespace velmora
