/*
 * Shows a picture directly in the list, with rounded corners and no bubble. measureBody() stacks
 * an optional quote over either the picture or a placeholder of fixed proportions, and returns the
 * rectangle of the lower one as the frame. Since there is no bubble part, EntryKind::paint()
 * strokes the border from look() around that frame after the parts are drawn.
 */
#include "entry_picture.h"

#include "screens/entry_bubble.h"
#include "screens/entry_row.h"
#include "screens/region_tooltip.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr qreal kPlaceholderW = 200;
constexpr qreal kPlaceholderH = 150;

// The picture's size on screen: its proportions inside maxWidth × kMaxPictureSide.
QSizeF shownPictureSize(const QImage& picture, qreal maxWidth) {
    QSizeF s = picture.size();
    // Scaling works both ways: in a box 100 wide and 300 high, a picture of 400 × 200 shrinks to
    // 100 × 50, and one of 50 × 25 grows to the same size.
    s.scale(maxWidth, kMaxPictureSide, Qt::KeepAspectRatio);
    // A very flat picture would round to nothing: 3000 × 2 at a width of 300 is 0.2 high, which
    // becomes 1.
    return QSizeF(std::max<qreal>(1, std::round(s.width())), std::max<qreal>(1, std::round(s.height())));
}

// Draws a fixed three-quarter ring, 20 across, in the middle of the area. Qt counts angles in
// sixteenths of a degree and negative spans run clockwise, so it goes from twelve o'clock round to
// nine.
void paintProgressRing(QPainter& painter, const QRectF& area, const QColor& color) {
    const QRectF ring(area.center() - QPointF(10, 10), QSizeF(20, 20));
    painter.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(ring, 90 * 16, -270 * 16);
}

class PictureKind final : public MessageRowKind {
public:
    EntryKindId id() const override { return EntryKindId::picture; }

    bool paintPart(QPainter& painter, const ListEntry& entry, const PartRect& part, const EntryPaint& how,
                   std::pair<int, int> selection) const override {
        switch (part.part) {
        case EntryPart::picture: {
            QPainterPath clip;
            clip.addRoundedRect(part.rect, kBubbleRadius, kBubbleRadius);
            // The clip is undone by the restore, or the parts painted after the picture would be
            // cut to its shape.
            painter.save();
            painter.setClipPath(clip);
            // The image is kept at its own size and scaled here at each paint, with the smooth
            // transform that EntryKind::paint() switched on.
            painter.drawImage(part.rect, entry.picture);
            painter.restore();
            return true;
        }
        case EntryPart::picturePlaceholder:
            painter.setPen(Qt::NoPen);
            painter.setBrush(how.style.placeholder);
            painter.drawRoundedRect(part.rect, kBubbleRadius, kBubbleRadius);
            paintProgressRing(painter, part.rect, how.style.primary);
            return true;
        default:
            return MessageRowKind::paintPart(painter, entry, part, how, selection);
        }
    }

    // No background; a border only while highlighted.
    std::optional<BubbleLook> look(const ListEntry& entry, const ListStyle& style) const override {
        BubbleLook look;
        if (entry.highlighted) {
            look.border = style.highlight;
            look.borderWidth = kHighlightBorder;
        }
        return look;
    }

protected:
    QRectF measureBody(EntryGeometry& body, const ListEntry& entry, const BodySpace& space,
                       const ListStyle& style) const override {
        const Message& m = entry.layout->message;
        // A narrow list shrinks the picture rather than pushing the time past its edge; a picture has no
        // bubble padding, so it may take the whole bubble width.
        const qreal maxWidth = std::min(kMaxPictureSide, space.contentMax + 2 * kBubblePad.x);
        qreal py = 0;
        if (m.replyTo) {
            // The quote takes the other person's tone even in the user's own message, as there is
            // no coloured bubble behind it.
            Blocks quote(style, PartTone::theirs, maxWidth);
            quote.quote(*m.replyTo, false, m.replyTo->seq);
            quote.placeInto(body, QPointF(0, 0));
            py = quote.height() + kContentGap;
        }
        QRectF frame;
        // Both tests are needed: a picture marked as loaded but without an image still gets the
        // placeholder. Either branch reads the name from m.file, so the message must have a file.
        if (entry.pictureState == PictureState::loaded && !entry.picture.isNull()) {
            frame = QRectF(QPointF(0, py), shownPictureSize(entry.picture, maxWidth));
            body.parts.append({EntryPart::picture, frame, m.file->name});
            body.hits.append({frame, HitRegion::Action::picture, QString(), Qt::PointingHandCursor,
                              m.file->name, 0, kSlowToolTipDelay});
        } else {
            // The placeholder keeps its 4:3 shape when the list is narrow: a limit of 120 gives
            // 120 × 90.
            const qreal w = std::min(kPlaceholderW, maxWidth);
            frame = QRectF(0, py, w, std::round(kPlaceholderH * w / kPlaceholderW));
            body.parts.append({EntryPart::picturePlaceholder, frame, m.file->name});
            // The region keeps the picture action but shows the plain arrow and no tooltip while
            // there is no picture.
            body.hits.append({frame, HitRegion::Action::picture, QString(), Qt::ArrowCursor, QString()});
        }
        // The frame leaves out the quote, which may be wider; MessageRowKind::measure() takes the
        // quote's width from the parts.
        return frame;
    }
    QString text(const Message& message) const override { return ReplyPreview::of(message).text(); }
};

} // namespace

const EntryKind& pictureKind() {
    static const PictureKind kind;
    return kind;
}

} // namespace velmora
