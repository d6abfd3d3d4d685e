#pragma once

// A message that a card shows (a poll, a game): the list hosts the card, a widget with state of its own,
// in the entry's frame, as big as the card. Until the card is there (a list without a screen to make it) a
// bubble shows the message's preview.

#include "screens/entry_row.h"

namespace velmora {

class HostedCardKind final : public MessageRowKind {
public:
    explicit HostedCardKind(EntryKindId id)
        : id_(id)
        , preview_(id) {}
    EntryKindId id() const override { return id_; }
    bool hostsWidget() const override { return true; }
    // The card draws its own surface: the frame has a border only while highlighted.
    std::optional<BubbleLook> look(const ListEntry& entry, const ListStyle& style) const override;
    bool paintPart(QPainter& painter, const ListEntry& entry, const PartRect& part, const EntryPaint& how,
                   std::pair<int, int> selection) const override;

protected:
    QRectF measureBody(EntryGeometry& body, const ListEntry& entry, const BodySpace& space,
                       const ListStyle& style) const override;
    QString text(const Message& message) const override;

private:
    EntryKindId id_;
    PreviewBubbleKind preview_;
};

} // namespace velmora
