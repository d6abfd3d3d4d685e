// The stickers' props: the background layer fixed in the design box and the front layer that moves with
// the body.
#include "screens/sticker_art.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::stickers {

namespace {

constexpr qreal kPropsPi = std::numbers::pi;

// Works as blueAt does, on kGrey: the opacity is rounded to 0 to 255 and takes the place of the
// colour's alpha.
QRgb greyAt(qreal opacity) {
    const int alpha = std::clamp(int(std::lround(opacity * 255)), 0, 255);
    return (QRgb(alpha) << 24) | (kGrey & 0x00FFFFFF);
}

} // namespace

// paint() calls this before the body's motion is applied, so these props stay put in the 100 by
// 100 box while the character moves in front of them.
void StickerPainter::back(QPainter& p, qreal v) const {
    const qreal t = cycleT(v);
    switch (pose_.prop) {
    case Prop::stars:
        // The four stars are a quarter cycle apart, so they swell one after the other. This one
        // runs between radius 5 and 9.
        star(p, 13, 20, 7 + 2 * wave(v));
        star(p, 88, 16, 8 + 2 * wave(v, 0.25));
        star(p, 92, 48, 5 + 1.5 * wave(v, 0.5));
        star(p, 8, 50, 5 + 1.5 * wave(v, 0.75));
        break;
    case Prop::confetti: {
        static constexpr QRgb colors[] = {kRed, kYellow, kBlue, kGreen};
        for (int i = 0; i < 14; ++i) {
            // Each piece is a fourteenth of a cycle ahead of the one before, so they don't all
            // start falling again at the same moment.
            const qreal m = cycleT(t + i / 14.0);
            // About 137 degrees from one piece to the next, which scatters the pieces around the
            // centre without lining them up.
            const qreal e = 2.399 * i;
            const qreal f = 30 + 5 * (i % 4);
            // The spread is a quarter wider than it is high, and the clamp keeps centres 4 units
            // inside the box. Piece 0 has e = 0 and f = 30, so it stays at x = 87.5 while y goes
            // from 42 towards 50.
            const qreal x = std::clamp(50 + 1.25 * f * std::cos(e), 4.0, 96.0);
            const qreal y = std::clamp(42 + f * std::sin(e) + 8 * m, 4.0, 96.0);
            p.save();
            p.translate(x, y);
            // The fixed angle e makes the pieces differ, and exactly one full turn per cycle lets
            // the loop join.
            p.rotate((e + 2 * kPropsPi * t) * 180 / kPropsPi);
            QPainterPath piece;
            piece.addRoundedRect(QRectF(QPointF(-3, -1.5), QPointF(3, 1.5)), 1, 1);
            fillFixed(p, piece, colors[i % 4]);
            p.restore();
        }
        break;
    }
    case Prop::money:
        // Half a cycle apart, the two notes move in opposition: when one is 3 units down, the
        // other is 3 units up and tilted the other way.
        for (const auto& [c, phase] : {std::pair{QPointF(21, 21), 0.0}, std::pair{QPointF(79, 27), 0.5}}) {
            const qreal s = wave(v, phase);
            moved(
                p, c,
                [&] {
                    roundRect(p, QRectF(c - QPointF(13, 7.5), QSizeF(26, 15)), kGreen, 2);
                    disc(p, c.x(), c.y(), 4, kWhite);
                },
                0.2 * s, 1, QPointF(0, 3 * s));
        }
        break;
    case Prop::sun:
        moved(
            p, QPointF(84, 18),
            [&] {
                for (int k = 0; k < 8; ++k) {
                    const qreal a = k * kPropsPi / 4;
                    strokeLine(p, 84 + 12 * std::cos(a), 18 + 12 * std::sin(a), 84 + 15 * std::cos(a),
                               18 + 15 * std::sin(a), kYellow, 2.5);
                }
                oval(p, 84, 18, kYellow, 9, 9);
            },
            t * kPropsPi / 2);
        // A quarter turn per cycle. The rays are 45 degrees apart, so the sun ends the cycle
        // looking just as it began.
        break;
    case Prop::rain:
        strokeLine(p, 8, 20, 30, 20, kGrey, 3);
        strokeLine(p, 6, 28, 22, 28, kGrey, 3);
        for (const auto& [x, phase] : {std::pair{12.0, 0.0}, std::pair{24.0, 0.4}, std::pair{90.0, 0.7}}) {
            const qreal m = cycleT(t + phase);
            // Each drop falls from 34 to 50 while its opacity goes from 1 to 0.3, then starts
            // again at its own phase.
            drop(p, x, 34 + 16 * m, 4, blueAt(1 - 0.7 * m));
        }
        break;
    default:
        break;
    }
}

// Runs inside the body's motion, so everything here moves with the body, and a nested moved() adds
// the prop's own movement on top.
void StickerPainter::front(QPainter& p, qreal v) const {
    const qreal t = cycleT(v);
    const qreal w = wave(v);
    switch (pose_.prop) {
    case Prop::thumb:
        moved(
            p, QPointF(82, 80), [&] { thumbProp(p, v); }, 0.14 * w);
        // Drawn after the thumb and so over it; the other props that use this arm draw it first.
        armLeftOrRight(p, true);
        break;
    case Prop::heart: {
        // The size beats twice per cycle, from 13 up to 14.82. As the path changes from frame to
        // frame, it is filled and stroked directly and not kept. The hands come last, to lie over
        // the heart's sides.
        const QPainterPath big = heart(50, 76, 13 * (1 + 0.14 * std::abs(w)));
        fill(p, big, kRed);
        stroke(p, big);
        oval(p, 33, 78, furOf(who_), 6, 7);
        oval(p, 67, 78, furOf(who_), 6, 7);
        break;
    }
    case Prop::fist:
        armLeftOrRight(p, true);
        moved(
            p, QPointF(72, 68),
            [&] {
                strokeLine(p, 72, 68, 81, 44, kInk, 12);
                // The narrower line over the 12 unit ink line leaves 2.25 units of ink showing
                // along each side: an outlined sleeve from two strokes.
                strokeLine(p, 72, 68, 81, 44, shirtOf(who_), 7.5);
                oval(p, 83, 37, furOf(who_), 10, 9);
                strokeLine(p, 77, 33, 77, 39, kInk, 1.6);
                strokeLine(p, 83, 31, 83, 39, kInk, 1.6);
                strokeLine(p, 89, 33, 89, 39, kInk, 1.6);
            },
            0.28 * w);
        // Outside the moved() call, so the stars don't swing with the fist.
        star(p, 12, 22, 7 + 2 * w);
        star(p, 90, 14, 5 + 1.5 * wave(v, 0.5));
        break;
    case Prop::check:
        moved(
            p, QPointF(84, 22),
            [&] {
                oval(p, 84, 22, kGreen, 12, 12);
                QPainterPath tick(QPointF(78, 22));
                tick.lineTo(83, 27);
                tick.lineTo(91, 17);
                strokeFixed(p, tick, kWhite, 3);
            },
            0, 1 + 0.18 * std::abs(w));
        // The pulse, from 1 to 1.18, is put into the painter's transform. The shapes keep the same
        // numbers and their kept paths can be used again.
        break;
    case Prop::hand:
        armLeftOrRight(p, true);
        moved(
            p, QPointF(82, 62),
            [&] {
                oval(p, 84, 48, furOf(who_), 10, 11);
                for (const QPointF c : {QPointF(76, 37), QPointF(82, 34), QPointF(88, 34), QPointF(93, 38)})
                    oval(p, c.x(), c.y(), furOf(who_), 3, 4);
                // Only these two have a palm patch; patchOf gives the transparent zero for the
                // rest.
                if (who_ == Who::penguin || who_ == Who::dust)
                    disc(p, 84, 50, 4.5, patchOf(who_));
            },
            0.38 * w);
        break;
    case Prop::laptop:
        roundRect(p, QRectF(QPointF(26, 62), QPointF(74, 88)), 0xFFCCD3DB, 3);
        disc(p, 50, 75, 3, 0xFF8E98A4);
        // Starts at 87, one unit above the lower edge of the screen part, so no gap shows between
        // them.
        roundRect(p, QRectF(QPointF(19, 87), QPointF(81, 93)), 0xFFAEB7C2, 3);
        break;
    case Prop::coffee: {
        armLeftOrRight(p, true);
        roundRect(p, QRectF(QPointF(70, 62), QPointF(89, 83)), kWhite, 3);
        // The right half of the ellipse, from its top down through its right side (Qt turns counter-clockwise
        // for positive angles, so the sweep is negative).
        const QRectF handleBox(QPointF(84, 66), QPointF(95, 78));
        QPainterPath handle;
        // Without this move, arcTo would first draw a line from the origin to the start of the
        // arc. The arc starts at (89.5, 66), just right of the cup's edge at 89, and ends at
        // (89.5, 78).
        handle.arcMoveTo(handleBox, 90);
        handle.arcTo(handleBox, 90, -180);
        strokeFixed(p, handle);
        QPainterPath coffee;
        coffee.addRect(QRectF(QPointF(72, 64.5), QPointF(87, 68.5)));
        fillFixed(p, coffee, 0xFF7A5238);
        moved(
            p, QPointF(80, 53),
            [&] {
                QPainterPath steam(QPointF(76, 57));
                steam.quadTo(QPointF(73, 53), QPointF(76, 49));
                steam.moveTo(83, 57);
                steam.quadTo(QPointF(80, 53), QPointF(83, 49));
                // The steam rises 5 units and fades to an opacity of 0.2 within the cycle. The
                // path itself never changes: the rise is in the transform and the fade in the
                // colour.
                strokeFixed(p, steam, greyAt(1 - 0.8 * t), 1.8);
            },
            0, 1, QPointF(0, -5 * t));
        // Tied to the pose's name, not its prop, so the other coffee poses have no moon.
        if (pose_.name == u"overtime")
            moon(p);
        break;
    }
    case Prop::paper:
        armLeftOrRight(p, true);
        moved(
            p, QPointF(80, 70),
            [&] {
                roundRect(p, QRectF(QPointF(70, 58), QPointF(90, 84)), kWhite, 2);
                strokeLine(p, 74, 65, 86, 65, kGrey, 1.6);
                strokeLine(p, 74, 70, 86, 70, kGrey, 1.6);
                strokeLine(p, 74, 75, 82, 75, kGrey, 1.6);
            },
            -0.17 + 0.05 * w);
        break;
    case Prop::bag:
        armLeftOrRight(p, true);
        moved(
            p, QPointF(82, 62),
            [&] {
                roundRect(p, QRectF(QPointF(72, 66), QPointF(92, 84)), 0xFF6B4E3A, 3);
                QPainterPath handle(QPointF(77, 66));
                handle.lineTo(77, 61);
                handle.lineTo(87, 61);
                handle.lineTo(87, 66);
                strokeFixed(p, handle);
            },
            0.06 * w);
        break;
    case Prop::sweat:
        // Falls 12 units, from 26 to 38, while fading to an opacity of 0.3.
        drop(p, 84, 26 + 12 * t, 7, blueAt(1 - 0.7 * t));
        break;
    case Prop::hearts:
        // Each heart grows as it rises: at the wave's peak this one has size 11.5 and sits at y =
        // 22. The other two follow about a third of a cycle apart.
        fill(p, heart(13, 24 - 2 * w, 9 + 2.5 * w), kRed);
        fill(p, heart(87, 18 - 2 * wave(v, 0.33), 11 + 3 * wave(v, 0.33)), kRed);
        fill(p, heart(90, 46 - 2 * wave(v, 0.66), 6 + 2 * wave(v, 0.66)), kRed);
        break;
    case Prop::exclaim:
        drop(p, 14, 28 + 8 * t, 6, blueAt(1 - 0.7 * t));
        moved(
            p, QPointF(85, 34),
            [&] {
                strokeLine(p, 87, 8, 85, 24, kRed, 5);
                disc(p, 84, 33, 3, kRed);
            },
            0, 1 + 0.18 * std::abs(w));
        break;
    case Prop::question:
        // The pivot lies next to the dot, so the hook swings while the dot hardly moves.
        moved(
            p, QPointF(86, 40),
            [&] {
                QPainterPath hook(QPointF(78, 16));
                hook.cubicTo(QPointF(78, 6), QPointF(94, 6), QPointF(94, 16));
                hook.cubicTo(QPointF(94, 23), QPointF(86, 22), QPointF(86, 31));
                strokeFixed(p, hook, kBlue, 4.5);
                disc(p, 86, 39, 2.8, kBlue);
            },
            0.22 * w);
        break;
    case Prop::zzz:
        zed(p, 76, 28 - 2 * w, 7);
        zed(p, 84, 15 - 3 * wave(v, 0.3), 10);
        break;
    case Prop::tears: {
        const qreal m = t;
        // The second pair runs half a cycle off the first: when the first starts at y = 58 with
        // full opacity, the second is at 65 with 0.6.
        const qreal n = cycleT(t + 0.5);
        drop(p, 33, 58 + 14 * m, 5, blueAt(1 - 0.8 * m));
        drop(p, 67, 58 + 14 * m, 5, blueAt(1 - 0.8 * m));
        drop(p, 27, 58 + 14 * n, 4, blueAt(1 - 0.8 * n));
        drop(p, 73, 58 + 14 * n, 4, blueAt(1 - 0.8 * n));
        break;
    }
    case Prop::bubble:
        bubble(p, v);
        break;
    default:
        break;
    }
}

void StickerPainter::thumbProp(QPainter& p, qreal v) const {
    // The thumb reaches down to 68 and the fist starts at 63, so the fist drawn next covers its
    // lower end. The star below is part of this drawing and swings with the thumb, unlike the
    // stars beside the fist prop.
    roundRect(p, QRectF(QPointF(73, 47), QPointF(81, 68)), furOf(who_), 4);
    roundRect(p, QRectF(QPointF(71, 63), QPointF(93, 81)), furOf(who_), 7);
    strokeLine(p, 83, 69, 92, 69, kInk, 1.5);
    strokeLine(p, 83, 75, 92, 75, kInk, 1.5);
    star(p, 14, 22, 7 + 2 * wave(v));
}

void StickerPainter::moon(QPainter& p) const {
    // Cutting the second circle out of the first leaves a crescent open to the upper right. It
    // doesn't depend on the pose or the time, so it is built once.
    static const QPainterPath crescent = [] {
        QPainterPath disc;
        disc.addEllipse(QPointF(13, 18), 9, 9);
        QPainterPath bite;
        bite.addEllipse(QPointF(18, 15), 8, 8);
        return disc.subtracted(bite);
    }();
    fillFixed(p, crescent, kYellow);
    strokeFixed(p, crescent, kInk, 1.6);
}

void StickerPainter::bubble(QPainter& p, qreal v) const {
    moved(
        p, QPointF(50, 44),
        [&] {
            QPainterPath b(QPointF(20, 4));
            b.lineTo(80, 4);
            b.quadTo(QPointF(90, 4), QPointF(90, 14));
            b.lineTo(90, 30);
            b.quadTo(QPointF(90, 40), QPointF(80, 40));
            // The tail: from the lower edge down to the tip at (50, 48) and back up to x = 48,
            // which makes it lean.
            b.lineTo(58, 40);
            b.lineTo(50, 48);
            b.lineTo(48, 40);
            b.lineTo(20, 40);
            b.quadTo(QPointF(10, 40), QPointF(10, 30));
            b.lineTo(10, 14);
            b.quadTo(QPointF(10, 4), QPointF(20, 4));
            b.closeSubpath();
            shapeFixed(p, b, kWhite);
            // Leaves only the lambda; moved() still restores the painter afterwards.
            if (pose_.label.isEmpty())
                return;
            QFont font(QStringLiteral("Pretendard"));
            // size() counts UTF-16 units. The pixel size is in design units, as paint() has
            // already scaled the painter, so the text grows with the sticker.
            font.setPixelSize(pose_.label.size() < 3 ? 21 : 17);
            font.setWeight(QFont::ExtraBold);
            const QFontMetricsF metrics(font);
            const QRectF box(0, 0, metrics.horizontalAdvance(pose_.label), metrics.height());
            // drawText places the baseline, not the top, hence the added ascent. The text is
            // centred on (50, 22), the middle of the bubble without its tail: a height of 26 and
            // an ascent of 20 would put the baseline at 29.
            const QPointF origin(50 - box.width() / 2, 22 - box.height() / 2 + metrics.ascent());
            p.setFont(font);
            p.setPen(QColor::fromRgba(kInk));
            p.drawText(origin, pose_.label);
        },
        0, 1 + 0.06 * std::abs(wave(v)));
}

} // namespace velmora::stickers
