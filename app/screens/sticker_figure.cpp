// The stickers' figures: bodies, arms, heads with hair, and faces.
#include "screens/sticker_art.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace velmora::stickers {

namespace {

constexpr qreal kPi = std::numbers::pi;

QPainterPath quad(QPointF from, QPointF control, QPointF to) {
    QPainterPath path(from);
    path.quadTo(control, to);
    return path;
}

// A white eye with its ink outline.
void eyeWhite(QPainter& p, qreal x, qreal y, qreal r) {
    oval(p, x, y, kWhite, r, r);
}

bool humanShape(Who who) {
    return who == Who::kim || who == Who::newbie || who == Who::boss;
}

} // namespace

// The centre x of an arm. Each pair mirrors about the box's middle, x = 50: 27 + 73 and 28 + 72
// both make 100.
qreal StickerPainter::armX(bool left) const {
    if (humanShape(who_))
        return left ? 27 : 73;
    return left ? 28 : 72;
}

void StickerPainter::armLeftOrRight(QPainter& p, bool left) const {
    const qreal x = armX(left);
    if (humanShape(who_)) {
        // The sleeve reaches down to y = 82 and the hand starts at 77.5, so the hand has to come
        // second to lie over the cuff.
        oval(p, x, 74, shirtOf(who_), 6, 8);
        oval(p, x, 82, kSkin, 4.5, 4.5);
    } else if (who_ == Who::penguin) {
        oval(p, x, 74, furOf(who_), 6, 8);
    } else {
        oval(p, x, 78, furOf(who_), 5, 4);
    }
}

// Draws back to front, each part covering the joins of the one before. Nothing here depends on the
// animation value, which is what lets the paths go through the `Fixed` calls; any motion has to
// come from the painter's transform.
void StickerPainter::body(QPainter& p) const {
    const bool busy = handsBusy(pose_.prop);
    if (humanShape(who_)) {
        // The legs go first: they run from y = 80 to 96 and the torso ends at 90, so only the
        // lowest 6 units stay in view.
        roundRect(p, QRectF(QPointF(33, 80), QPointF(46, 96)), trousersOf(who_), 5);
        roundRect(p, QRectF(QPointF(54, 80), QPointF(67, 96)), trousersOf(who_), 5);
        QPainterPath torso(QPointF(30, 66));
        torso.quadTo(QPointF(30, 60), QPointF(38, 60));
        torso.lineTo(62, 60);
        torso.quadTo(QPointF(70, 60), QPointF(70, 66));
        torso.lineTo(70, 84);
        torso.quadTo(QPointF(70, 90), QPointF(64, 90));
        torso.lineTo(36, 90);
        torso.quadTo(QPointF(30, 90), QPointF(30, 84));
        torso.closeSubpath();
        shapeFixed(p, torso, shirtOf(who_));
        if (who_ == Who::kim || who_ == Who::boss) {
            QPainterPath collar(QPointF(44, 60));
            collar.lineTo(50, 66);
            collar.lineTo(56, 60);
            collar.closeSubpath();
            shapeFixed(p, collar, kWhite);
            QPainterPath tie(QPointF(47, 66));
            tie.lineTo(53, 66);
            tie.lineTo(54, 80);
            tie.lineTo(50, 84);
            tie.lineTo(46, 80);
            tie.closeSubpath();
            shapeFixed(p, tie, tieOf(who_));
        } else {
            // Filled along its chord, outlined along the curve only.
            const QPainterPath collar = quad(QPointF(42, 60), QPointF(50, 68), QPointF(58, 60));
            shapeFixed(p, collar, kWhite);
        }
        // Arms come last so they lie over the torso's sides. With a hands-busy prop they are left
        // out, since the prop takes the hands.
        if (!busy) {
            armLeftOrRight(p, true);
            armLeftOrRight(p, false);
        }
        return;
    }
    if (who_ == Who::penguin) {
        // Feet before the body oval, which reaches y = 94 and hides their upper inner parts.
        oval(p, 36, 92, furOf(who_), 9, 5);
        oval(p, 64, 92, furOf(who_), 9, 5);
        oval(p, 50, 74, furOf(who_), 24, 20);
        QPainterPath belly;
        belly.addEllipse(QPointF(50, 77), 14, 12);
        fillFixed(p, belly, patchOf(who_));
        if (!busy) {
            armLeftOrRight(p, true);
            armLeftOrRight(p, false);
        }
        return;
    }
    // A spiky ball of 24 points, 15 degrees apart, with radii alternating between 30 and 26 and
    // heights squashed to 0.85. Point 0 lands at (80, 66), point 6 at (50, 91.5) and point 12 at
    // (20, 66).
    QPainterPath ball;
    for (int i = 0; i < 24; ++i) {
        const qreal a = 2 * kPi * i / 24;
        const qreal r = i % 2 == 0 ? 30 : 26;
        const QPointF point(50 + r * std::cos(a), 66 + 0.85 * r * std::sin(a));
        if (i == 0)
            ball.moveTo(point);
        else
            ball.lineTo(point);
    }
    ball.closeSubpath();
    shapeFixed(p, ball, furOf(who_));
    armLeftOrRight(p, true);
    armLeftOrRight(p, false);
}

// Draws what lies behind the head, then the head oval, then the hair or face patch over it. The
// features are left to `face`, which has to be drawn afterwards to stay visible.
void StickerPainter::head(QPainter& p, qreal v) const {
    // The ball drawn by `body` serves as dust's head too; `face` places the features lower to suit
    // it.
    if (who_ == Who::dust)
        return;
    if (who_ == Who::newbie) {
        // Back hair: its top is at y = 10 and the head oval's at 17, so a rim stays visible once
        // the head covers the rest.
        oval(p, 50, 40, 0xFF6B4A35, 32, 30);
        // The side lock swings about its upper part by at most 0.06 radians, about 3.4 degrees
        // each way. The oval itself keeps the same coordinates on every frame; only the transform
        // changes.
        moved(
            p, QPointF(78, 40), [&] { oval(p, 78, 52, hairOf(who_), 7, 14); }, 0.06 * wave(v));
    }
    if (who_ == Who::penguin) {
        // Two tufts rooted at (50, 18), just inside the head oval, whose top is at 17. Drawing
        // them first lets the head cover the root.
        strokeQuad(p, QPointF(50, 18), QPointF(46, 10), QPointF(52, 8), kInk, 3);
        strokeQuad(p, QPointF(50, 18), QPointF(55, 11), QPointF(59, 12), kInk, 3);
    }
    oval(p, 50, 44, furOf(who_), 31, 27);
    switch (who_) {
    case Who::kim: {
        // Runs from the left temple over the crown to the right temple, then back along the fringe
        // in three curves.
        QPainterPath hair(QPointF(19, 40));
        hair.quadTo(QPointF(19, 14), QPointF(50, 14));
        hair.quadTo(QPointF(81, 14), QPointF(81, 40));
        hair.quadTo(QPointF(72, 28), QPointF(62, 30));
        hair.quadTo(QPointF(50, 20), QPointF(40, 32));
        hair.quadTo(QPointF(30, 28), QPointF(19, 40));
        hair.closeSubpath();
        shapeFixed(p, hair, hairOf(who_));
        break;
    }
    case Who::newbie: {
        QPainterPath hair(QPointF(19, 40));
        hair.quadTo(QPointF(19, 15), QPointF(50, 15));
        hair.quadTo(QPointF(81, 15), QPointF(81, 40));
        hair.quadTo(QPointF(78, 28), QPointF(66, 30));
        hair.quadTo(QPointF(56, 24), QPointF(44, 32));
        hair.quadTo(QPointF(32, 30), QPointF(19, 40));
        hair.closeSubpath();
        shapeFixed(p, hair, hairOf(who_));
        // Turned about its own centre, (66, 24), so it tilts in place; -0.35 radians is about 20
        // degrees anticlockwise on screen.
        moved(
            p, QPointF(66, 24), [&] { roundRect(p, QRectF(QPointF(60, 22), QPointF(72, 26)), kRed, 2); },
            -0.35);
        break;
    }
    case Who::boss: {
        // Hair at the sides only. The right piece mirrors the left about x = 50, so a change to
        // one x needs 100 minus it in the other.
        QPainterPath left(QPointF(19, 42));
        left.quadTo(QPointF(18, 30), QPointF(30, 28));
        left.quadTo(QPointF(34, 36), QPointF(30, 46));
        left.closeSubpath();
        shapeFixed(p, left, hairOf(who_));
        QPainterPath right(QPointF(81, 42));
        right.quadTo(QPointF(82, 30), QPointF(70, 28));
        right.quadTo(QPointF(66, 36), QPointF(70, 46));
        right.closeSubpath();
        shapeFixed(p, right, hairOf(who_));
        strokeQuad(p, QPointF(40, 20), QPointF(50, 14), QPointF(60, 20), hairOf(who_), 2.4);
        break;
    }
    case Who::penguin: {
        // Starts and ends at the notch between the brows, (50, 34), with the right half mirroring
        // the left. Filled without an outline, so the patch blends into the head.
        QPainterPath patch(QPointF(50, 34));
        patch.cubicTo(QPointF(44, 24), QPointF(26, 26), QPointF(26, 44));
        patch.cubicTo(QPointF(26, 58), QPointF(38, 67), QPointF(50, 67));
        patch.cubicTo(QPointF(62, 67), QPointF(74, 58), QPointF(74, 44));
        patch.cubicTo(QPointF(74, 26), QPointF(56, 24), QPointF(50, 34));
        patch.closeSubpath();
        fillFixed(p, patch, patchOf(who_));
        break;
    }
    case Who::dust:
        break;
    }
}

void StickerPainter::face(QPainter& p, qreal v) const {
    // The eye line: the centre of the head oval, or a little above the centre of dust's ball at
    // 66. `eyes` measures its offsets from it.
    const qreal e = who_ == Who::dust ? 60 : 44;
    const qreal t = cycleT(v);
    // A blink: for 0.07 of each cycle, about 112 ms of the 1600, plain lines replace the open
    // eyes. Other eye styles keep their own drawing throughout.
    if ((pose_.eyes == Eyes::round || pose_.eyes == Eyes::sparkle) && t > 0.86 && t < 0.93) {
        strokeLine(p, 31, e, 41, e);
        strokeLine(p, 59, e, 69, e);
    } else {
        eyes(p, v, e);
    }
    if (who_ == Who::boss) {
        // The lenses go over the finished eyes, tinting them with white at about 30% opacity. They
        // span x = 26 to 44 and 56 to 74, and the bridge below joins their inner edges.
        for (const qreal left : {26.0, 56.0}) {
            QPainterPath glass;
            glass.addRoundedRect(QRectF(left, 37, 18, 14), 5, 5);
            fillFixed(p, glass, 0x4DFFFFFF);
            strokeFixed(p, glass);
        }
        strokeLine(p, 44, 43, 56, 43);
        QPainterPath moustache(QPointF(42, 53));
        moustache.quadTo(QPointF(46, 50), QPointF(50, 53));
        moustache.quadTo(QPointF(54, 50), QPointF(58, 53));
        strokeFixed(p, moustache, 0xFF9A9EA6, 2.6);
    }
    if (pose_.blush) {
        const qreal y = who_ == Who::dust ? 68 : 53;
        QPainterPath cheeks;
        cheeks.addEllipse(QPointF(27, y), 5, 3);
        cheeks.addEllipse(QPointF(73, y), 5, 3);
        fillFixed(p, cheeks, 0x66F2787F);
    }
    // Nose before mouth, so the mouth lies on top where the two come close.
    nose(p);
    mouth(p, who_ == Who::dust ? 70 : 56);
}

// Draws the pose's eyes around x = 36 and x = 64, mirrored about the middle of the box, with `e`
// as the line they sit on.
void StickerPainter::eyes(QPainter& p, qreal v, qreal e) const {
    const qreal xs[] = {36, 64};
    switch (pose_.eyes) {
    case Eyes::round:
        dot(p, 36, e);
        dot(p, 64, e);
        break;
    case Eyes::sparkle:
        dot(p, 36, e, 5);
        dot(p, 64, e, 5);
        // Both highlights shift the same way, up and to the right, instead of mirroring, so the
        // light seems to come from one side.
        disc(p, 37.8, e - 1.8, 1.3, kWhite);
        disc(p, 65.8, e - 1.8, 1.3, kWhite);
        break;
    case Eyes::happy:
        arc(p, true, 36, e + 1.5);
        arc(p, true, 64, e + 1.5);
        break;
    case Eyes::closed:
        arc(p, false, 36, e - 1);
        arc(p, false, 64, e - 1);
        break;
    case Eyes::heart:
        fillFixed(p, heart(36, e, 6), kRed);
        fillFixed(p, heart(64, e, 6), kRed);
        break;
    case Eyes::wide:
        for (const qreal x : xs) {
            eyeWhite(p, x, e, 6);
            disc(p, x, e, 1.8, kInk);
        }
        break;
    case Eyes::tearful:
        dot(p, 36, e);
        dot(p, 64, e);
        disc(p, 37.5, e - 1.5, 1.3, kWhite);
        disc(p, 65.5, e - 1.5, 1.3, kWhite);
        // Brows with the outer ends 3 units lower than the inner ones, which gives the worried
        // slant.
        strokeLine(p, 30, e - 6, 41, e - 9, kInk, 2.2);
        strokeLine(p, 70, e - 6, 59, e - 9, kInk, 2.2);
        break;
    case Eyes::sleepy:
        strokeLine(p, 31, e, 41, e);
        strokeLine(p, 59, e, 69, e);
        break;
    case Eyes::half:
        for (const qreal x : xs) {
            // The order makes the half-shut look: a full disc from e - 2.1 to e + 5.1, then a
            // lid-coloured box hiding everything above e + 1, then an ink line along the lid's
            // edge.
            disc(p, x, e + 1.5, 3.6, kInk);
            QPainterPath lid;
            lid.addRect(QRectF(QPointF(x - 5, e - 5), QPointF(x + 5, e + 1)));
            fillFixed(p, lid, lidOf(who_));
            strokeLine(p, x - 5, e + 1, x + 5, e + 1, kInk, 2.8);
        }
        break;
    case Eyes::tired:
        dot(p, 36, e + 1.5, 3.2);
        dot(p, 64, e + 1.5, 3.2);
        strokeLine(p, 30, e - 1, 42, e - 1);
        strokeLine(p, 58, e - 1, 70, e - 1);
        // Faint curved shadows under the eyes, about half opaque.
        strokeQuad(p, QPointF(31, e + 7), QPointF(36, e + 9.5), QPointF(41, e + 7), 0x887A6A62, 1.6);
        strokeQuad(p, QPointF(59, e + 7), QPointF(64, e + 9.5), QPointF(69, e + 7), 0x887A6A62, 1.6);
        break;
    case Eyes::cross:
        for (const qreal x : xs) {
            strokeLine(p, x - 4, e - 4, x + 4, e + 4, kInk, 2.8);
            strokeLine(p, x + 4, e - 4, x - 4, e + 4, kInk, 2.8);
        }
        break;
    case Eyes::side:
        for (const qreal x : xs) {
            eyeWhite(p, x, e, 4.5);
            // The pupil glances back and forth: the same dot, moved.
            const QTransform before = p.transform();
            // The pupil's centre swings between x + 2 and x + 3 once a cycle. Moving the painter
            // keeps the disc's own coordinates constant, as the kept shapes need; the saved
            // transform is put back so the shift does not carry into the next eye or the rest of
            // the face.
            p.translate(0.5 * std::sin(2 * kPi * cycleT(v)), 0);
            disc(p, x + 2.5, e, 1.8, kInk);
            p.setTransform(before);
        }
        break;
    }
}

// Draws the pose's mouth around the height `m`. A quadratic curve reaches only halfway to its
// control point: the smile's control is at m + 6, yet its lowest point is m + 3.
void StickerPainter::mouth(QPainter& p, qreal m) const {
    switch (pose_.mouth) {
    case Mouth::smile:
        strokeQuad(p, QPointF(44, m), QPointF(50, m + 6), QPointF(56, m), kInk, 2.2);
        break;
    case Mouth::grin:
        strokeQuad(p, QPointF(40, m - 1), QPointF(50, m + 10), QPointF(60, m - 1), kInk, 2.2);
        break;
    case Mouth::open: {
        QPainterPath open = quad(QPointF(43, m - 1), QPointF(50, m + 13), QPointF(57, m - 1));
        // Closed so that the outline also runs along the straight upper lip; an open path would be
        // stroked along the curve alone.
        open.closeSubpath();
        shapeFixed(p, open, 0xFFD9534F);
        break;
    }
    case Mouth::flat:
        strokeLine(p, 45, m + 1, 55, m + 1, kInk, 2.2);
        break;
    case Mouth::wavy: {
        // Four curves of 4 units each, with controls alternately above and below m + 1, so the
        // line ranges from m - 0.5 to m + 2.5.
        QPainterPath wavy(QPointF(42, m + 1));
        wavy.quadTo(QPointF(44.5, m - 2), QPointF(46, m + 1));
        wavy.quadTo(QPointF(48, m + 4), QPointF(50, m + 1));
        wavy.quadTo(QPointF(52, m - 2), QPointF(54, m + 1));
        wavy.quadTo(QPointF(56, m + 4), QPointF(58, m + 1));
        strokeFixed(p, wavy, kInk, 2.2);
        break;
    }
    case Mouth::frown:
        strokeQuad(p, QPointF(44, m + 3), QPointF(50, m - 3), QPointF(56, m + 3), kInk, 2.2);
        break;
    case Mouth::small: {
        QPainterPath small;
        small.addEllipse(QPointF(50, m + 1), 2.5, 3);
        fillFixed(p, small, kInk);
        break;
    }
    }
}

void StickerPainter::nose(QPainter& p) const {
    switch (who_) {
    case Who::penguin: {
        // The upper edge bulges to y = 48 and the lower one to 53.5, which keeps the beak above
        // the mouth's height of 56.
        QPainterPath beak(QPointF(44, 50));
        beak.quadTo(QPointF(50, 46), QPointF(56, 50));
        beak.quadTo(QPointF(50, 57), QPointF(44, 50));
        beak.closeSubpath();
        shapeFixed(p, beak, kYellow);
        break;
    }
    case Who::kim:
    case Who::newbie:
        strokeQuad(p, QPointF(50, 46), QPointF(48, 50), QPointF(51, 51), kInk, 1.8);
        break;
    // Boss and dust get no nose; on boss the moustache drawn by `face` fills that place.
    default:
        break;
    }
}

} // namespace velmora::stickers
