// The frame, the motions and the primitives of the drawn stickers.
#include "screens/sticker_art.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::stickers {

namespace {

constexpr qreal kPainterPi = std::numbers::pi;

qreal degrees(qreal radians) {
    return radians * 180 / kPainterPi;
}

QPen inkPen(QRgb color, qreal width) {
    return QPen(QColor::fromRgba(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace

// fmod keeps the sign of v, so a negative remainder is moved up by one: -0.25 becomes 0.75 and
// 2.25 becomes 0.25. Callers may therefore pass a value that runs on past one cycle.
qreal cycleT(qreal v) {
    const qreal t = std::fmod(v, 1.0);
    return t < 0 ? t + 1 : t;
}

// The phase counts in cycles, not radians: wave(0, 0.25) is already at its peak of 1, and a phase
// of 0.5 gives the opposite of no phase.
qreal wave(qreal v, qreal phase) {
    return std::sin(2 * kPainterPi * (cycleT(v) + phase));
}

// Folding the sine upwards gives two rises per cycle, with peaks at 0.25 and 0.75 and zero at 0
// and 0.5.
qreal hop(qreal v) {
    return std::abs(wave(v));
}

// Each case sets just the fields it moves and leaves the rest at Motion's defaults. Every offset
// and angle is zero at the start of the cycle and comes back to zero at its end, so the loop joins
// without a jump; a new move should keep to that. Angles are in radians, and y points down, so a
// negative shift lifts the body.
Motion motionFor(Move move, qreal v) {
    const qreal t = cycleT(v);
    const qreal w = wave(v);
    const qreal h = hop(v);
    Motion m;
    switch (move) {
    case Move::hop:
        m.bodyShift = {0, -2 * h};
        break;
    case Move::bigHop:
        m.bodyShift = {0, -6 * h};
        break;
    case Move::nod:
        // Cutting off the negative half makes the head dip once in the first half of the cycle and
        // rest in the second.
        m.headDrop = 2.5 * std::max<qreal>(0, w);
        break;
    case Move::bow:
        m.headDrop = 4 * std::max<qreal>(0, w);
        break;
    case Move::lean:
        m.bodyAngle = 0.03 * w;
        break;
    case Move::sway:
        m.bodyAngle = 0.05 * w;
        m.bodyShift = {0, -1.5 * h};
        break;
    case Move::shake:
        // 12 pi over one cycle is six full swings. A whole number is needed for the end to meet
        // the start.
        m.bodyShift = {1.4 * std::sin(12 * kPainterPi * t), 0};
        break;
    case Move::startle:
        // Four full swings fit into the first half. The sine is back at zero when t reaches 0.5,
        // so the shaking stops without a jerk.
        m.bodyShift = {t < 0.5 ? 1.8 * std::sin(16 * kPainterPi * t) : 0, 0};
        break;
    case Move::tilt:
        m.headAngle = 0.08 * w;
        break;
    case Move::sink:
        m.bodyShift = {0, w};
        break;
    case Move::bob:
        m.bodyAngle = 0.04 * w;
        m.headDrop = 3 * h;
        break;
    }
    return m;
}

// Qt applies the last transform to the points first: the pivot goes to the origin, the drawing is
// scaled, then turned, then put back at pivot + shift. The shift itself is thus neither turned nor
// scaled. With scale 2 and pivot (50, 44), the point (50, 48) lands on (50, 52).
void moved(QPainter& p, QPointF pivot, const std::function<void()>& draw, qreal angle, qreal scale,
           QPointF shift) {
    p.save();
    p.translate(pivot + shift);
    p.rotate(degrees(angle));
    p.scale(scale, scale);
    p.translate(-pivot);
    draw();
    p.restore();
}

void fill(QPainter& p, const QPainterPath& path, QRgb color) {
    // The pen and brush set here stay on the painter; nothing puts the old ones back.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(color));
    p.drawPath(path);
}

// Drawn with a pen rather than through strokePath: the raster engine strokes directly, without building the
// outline path first.
void stroke(QPainter& p, const QPainterPath& path, QRgb color, qreal width) {
    p.setPen(inkPen(color, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void shape(QPainter& p, const QPainterPath& path, QRgb color) {
    // The fill comes first because the outline is centred on the path and has to cover the fill's
    // edge.
    fill(p, path, color);
    stroke(p, path);
}

void dot(QPainter& p, qreal x, qreal y, qreal radius) {
    disc(p, x, y, radius, kInk);
}

void arc(QPainter& p, bool up, qreal x, qreal y) {
    // A quadratic curve reaches only halfway to its control point, so the arc rises 4 units when
    // `up` is set and sags 3.5 otherwise.
    strokeQuad(p, QPointF(x - 6, y), QPointF(x, up ? y - 8 : y + 7), QPointF(x + 6, y), kInk, 2.8);
}

QPainterPath starPath(qreal cx, qreal cy, qreal r) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        // Corners are 36 degrees apart, and the quarter turn taken off puts the first one at the
        // top. Even corners lie at r, odd ones at 0.45 r.
        const qreal a = i * kPainterPi / 5 - kPainterPi / 2;
        const qreal d = i % 2 == 0 ? r : 0.45 * r;
        const QPointF point(cx + d * std::cos(a), cy + d * std::sin(a));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

void star(QPainter& p, qreal cx, qreal cy, qreal r) {
    const QPainterPath path = starPath(cx, cy, r);
    // Plain fill and stroke, because callers change the radius with the wave and each new radius
    // would add another kept path.
    fill(p, path, kYellow);
    stroke(p, path, kInk, 1.4);
}

QPainterPath heart(qreal cx, qreal cy, qreal s) {
    // Starts at the bottom tip, goes up the left side to the notch and comes back down the
    // mirrored right side. For s = 10 at (50, 50) the tip is at y = 60 and the notch at 46.5.
    QPainterPath path(QPointF(cx, cy + s));
    path.cubicTo(QPointF(cx - 1.6 * s, cy - 0.1 * s), QPointF(cx - 0.9 * s, cy - 1.1 * s),
                 QPointF(cx, cy - 0.35 * s));
    path.cubicTo(QPointF(cx + 0.9 * s, cy - 1.1 * s), QPointF(cx + 1.6 * s, cy - 0.1 * s),
                 QPointF(cx, cy + s));
    path.closeSubpath();
    return path;
}

QPainterPath dropPath(qreal x, qreal y, qreal s) {
    QPainterPath path(QPointF(x, y - s));
    const QPointF right(x + 0.7 * s, y + 0.6 * s);
    const QPointF left(x - 0.7 * s, y + 0.6 * s);
    path.quadTo(QPointF(x + s, y + 0.2 * s), right);
    // The short arc of radius s from the right point to the left one, turning clockwise on screen: it
    // bulges downwards, so its centre lies above the chord. Qt counts arc angles counter-clockwise with y
    // pointing up, hence the negated y offsets and the negative sweep.
    const qreal halfChord = 0.7 * s;
    const QPointF centre(x, right.y() - std::sqrt(s * s - halfChord * halfChord));
    const qreal from = degrees(std::atan2(-(right.y() - centre.y()), right.x() - centre.x()));
    const qreal to = degrees(std::atan2(-(left.y() - centre.y()), left.x() - centre.x()));
    qreal sweep = to - from;
    // Keeps the turn clockwise whatever range atan2 answers in. Here the angles are about -45.6
    // and -134.4 degrees, which gives a sweep of about -88.9.
    while (sweep >= 0)
        sweep -= 360;
    path.arcTo(QRectF(centre - QPointF(s, s), QSizeF(2 * s, 2 * s)), from, sweep);
    path.quadTo(QPointF(x - s, y + 0.2 * s), QPointF(x, y - s));
    path.closeSubpath();
    return path;
}

// Drops and zeds move, but keep their shape: the same shape is drawn moved into place.
void drop(QPainter& p, qreal x, qreal y, qreal s, QRgb color) {
    const QTransform before = p.transform();
    p.translate(x, y);
    // The path is built around the origin so that its numbers, which are the key of the kept path,
    // stay the same while the drop falls. The colour is not part of the key, so a fading drop
    // reuses it too.
    const QPainterPath path = dropPath(0, 0, s);
    fillFixed(p, path, color);
    strokeFixed(p, path, kInk, 1.4);
    p.setTransform(before);
}

void zed(QPainter& p, qreal x, qreal y, qreal s) {
    const QTransform before = p.transform();
    p.translate(x, y);
    QPainterPath path(QPointF(0, 0));
    path.lineTo(s, 0);
    path.lineTo(0, s);
    path.lineTo(s, s);
    strokeFixed(p, path, kBlue, 2.6);
    p.setTransform(before);
}

QRgb blueAt(qreal opacity) {
    const int alpha = std::clamp(int(std::lround(opacity * 255)), 0, 255);
    // The computed alpha replaces kBlue's own. An opacity of 0.5 gives 127.5, rounded to 128.
    return (QRgb(alpha) << 24) | (kBlue & 0x00FFFFFF);
}

// Apart from heart, where front() draws two hands, and laptop, these are the props for which
// front() calls armLeftOrRight. A new prop counts as not busy until it is listed here.
bool handsBusy(Prop prop) {
    switch (prop) {
    case Prop::thumb:
    case Prop::fist:
    case Prop::hand:
    case Prop::heart:
    case Prop::laptop:
    case Prop::coffee:
    case Prop::paper:
    case Prop::bag:
        return true;
    default:
        return false;
    }
}

// Has to list the same props as the switch in back(); front() draws nothing for them.
bool isBackProp(Prop prop) {
    switch (prop) {
    case Prop::stars:
    case Prop::confetti:
    case Prop::money:
    case Prop::sun:
    case Prop::rain:
        return true;
    default:
        return false;
    }
}

void StickerPainter::paint(QPainter& p, qreal side, qreal value) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / 100, side / 100);
    // Must come after the scaling, since it reads the painter's device transform to choose the
    // kept paths for this size.
    const FixedShapes shapes(p);
    back(p, value);
    const Motion m = motionFor(pose_.move, value);
    moved(
        p, kBodyPivot,
        [&] {
            body(p);
            moved(
                p, kHeadPivot,
                [&] {
                    head(p, value);
                    face(p, value);
                },
                m.headAngle, 1, QPointF(0, m.headDrop));
            // Drawn after the head and so over it, inside the body's motion but outside the
            // head's.
            front(p, value);
        },
        m.bodyAngle, 1, m.bodyShift);
    p.restore();
}

} // namespace velmora::stickers
