#pragma once

// A message's row, the base of the message kinds: the sender's name and job title and the avatar at the
// start of another person's run, the body on the sender's side (a bubble or a framed picture, the reaction
// chips under it) and the meta column beside it (the unread count, at a run's end the time). The kinds
// differ in the body's content only.

#include "screens/entry_kind.h"

namespace velmora {

class Blocks;

class MessageRowKind : public EntryKind {
public:
    void measure(EntryGeometry& g, const ListEntry& entry, qreal top, qreal width,
                 const ListStyle& style) const final;
    bool paintPart(QPainter& painter, const ListEntry& entry, const PartRect& part, const EntryPaint& how,
                   std::pair<int, int> selection) const override;
    // The sender's name and the message's text().
    QString accessibleName(const ListEntry& entry) const final;

protected:
    // What the body's content may take.
    struct BodySpace {
        PartTone tone;    // the sender's
        qreal contentMax; // the widest content inside a bubble
    };
    // Lays the body out from (0, 0) into `body`; answers its frame (the bubble, or the picture).
    virtual QRectF measureBody(EntryGeometry& body, const ListEntry& entry, const BodySpace& space,
                               const ListStyle& style) const = 0;
    // Room kept free beside the body besides the meta column.
    virtual qreal reservedBeside() const { return 0; }
    // The text read for the message after its sender's name.
    virtual QString text(const Message& message) const = 0;
};

// A row whose body is a bubble: the quoted message, the kind's content, the groupware row.
class BubbleRowKind : public MessageRowKind {
public:
    std::optional<BubbleLook> look(const ListEntry& entry, const ListStyle& style) const override;

protected:
    QRectF measureBody(EntryGeometry& body, const ListEntry& entry, const BodySpace& space,
                       const ListStyle& style) const final;
    // The kind's content, between the quote and the groupware row.
    virtual void fill(Blocks& blocks, const ListEntry& entry) const = 0;
    // What a click on the bubble as a whole does, tried after every region inside it; none by default.
    virtual std::optional<HitRegion::Action> bubbleAction() const { return std::nullopt; }
};

// A bubble that shows the message's preview text: the kinds whose own view has not come yet.
class PreviewBubbleKind final : public BubbleRowKind {
public:
    explicit PreviewBubbleKind(EntryKindId id) : id_(id) {}
    EntryKindId id() const override { return id_; }

protected:
    void fill(Blocks& blocks, const ListEntry& entry) const override;
    // A file, should one come with it, reads as its preview.
    QString text(const Message& message) const override;

private:
    EntryKindId id_;
};

} // namespace velmora
