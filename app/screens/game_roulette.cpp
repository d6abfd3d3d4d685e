// The roulette: a wheel on a casino table that spins five turns and the server's draw.

#include "screens/game_views.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora {

namespace {

// Paints the roulette from the game and a rotation counted in turns, and keeps no state between
// frames. rouletteTurns turns the animation value into that rotation, and rouletteSectorAngle
// turns the rotation into the place of each result on the rim. The players' numbers sit at fixed
// angles on the hub, so only the outer ring moves. The pointer stands at the top, at -π/2, and the
// formulas are built so that the sector numbered `spin` ends there.
constexpr double kPi = std::numbers::pi;

void disc(QPainter& p, QPointF centre, qreal radius, const QColor& color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(centre, radius, radius);
}

QPointF polar(QPointF centre, qreal radius, double angle) {
    return centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
}

void paintTable(QPainter& p, qreal W, qreal H) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3C, 0x34, 0x89));
    p.drawRoundedRect(QRectF(0, 0, W, H), 14, 14);
    p.setBrush(QColor(0x53, 0x4A, 0xB7));
    for (const QPointF c :
         {QPointF(18, 18), QPointF(W - 18, 18), QPointF(18, H - 18), QPointF(W - 18, H - 18)}) {
        QPainterPath diamond;
        diamond.moveTo(c.x(), c.y() - 16);
        diamond.lineTo(c.x() + 16, c.y());
        diamond.lineTo(c.x(), c.y() + 16);
        diamond.lineTo(c.x() - 16, c.y());
        diamond.closeSubpath();
        p.drawPath(diamond);
    }
    const auto chip = [&p](QPointF c, const QColor& color) {
        disc(p, c, 12, color);
        QColor ring(Qt::white);
        ring.setAlphaF(0.85);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 8, 8);
    };
    chip({30, H - 44}, QColor(0xE2, 0x4B, 0x4A));
    chip({W - 30, H - 40}, QColor(0x37, 0x8A, 0xDD));
    chip({W - 34, 56}, QColor(0x1D, 0x9E, 0x75));
    const QColor gold(0xFA, 0xC7, 0x75);
    disc(p, {0.12 * W, 0.3 * H}, 2, gold);
    disc(p, {0.9 * W, 0.28 * H}, 2.5, gold);
    disc(p, {0.1 * W, 0.72 * H}, 2.5, gold);
    disc(p, {0.92 * W, 0.76 * H}, 2, gold);
    // The disc calls above leave the painter without a pen, so the title plate gets no outline
    // from the chips' white ring.
    p.setBrush(gold);
    p.drawRoundedRect(QRectF(W / 2 - 60, 16 - 11, 120, 22), 11, 11);
    gameText(p, QStringLiteral("LUCKY SPIN"), {W / 2, 16}, QColor(0x63, 0x38, 0x06), 11, 700, 80);
}

} // namespace

// The lower limit of 1 keeps an empty result list from dividing by zero. With 8 results and a spin
// of 3 the wheel ends at 3/8 + 5 = 5.375 turns, once the curve has reached 1.
double rouletteTurns(const GameInfo& game, double t) {
    const double n = std::max<double>(double(game.results.size()), 1);
    return easeOutCubic(t) * (double(game.spin) / n + 5);
}

// The angle falls as the turns grow, and it is not brought back into one circle. With 8 sectors at
// 5.375 turns, sector 3 lies at (3 - 43) · π/4 - π/2, which is five whole circles before the top.
double rouletteSectorAngle(qint64 sector, qint64 sectors, double turns) {
    const double e = 2 * kPi / double(std::max<qint64>(sectors, 1));
    return (double(sector) - turns * double(sectors)) * e - kPi / 2;
}

qint64 rouletteSectorAt(qint64 sectors, double turns, double angle) {
    if (sectors <= 0)
        return -1;
    const double e = 2 * kPi / double(sectors);
    // Rounding picks the nearest centre, because a sector reaches half its width to both sides.
    // The remainder can be negative, hence the second step: 8 sectors at 0 turns and the angle
    // -3π/4 give -1, which becomes 7.
    const auto i = qint64(std::llround((angle + kPi / 2) / e + turns * double(sectors)));
    return ((i % sectors) + sectors) % sectors;
}

// Equals a sector's angle at 0 turns, so slot 0 is at the top and a stopped wheel has sector (slot
// + spin) mod n facing each slot.
double rouletteSlotAngle(qint64 slot, qint64 sectors) {
    return double(slot) * 2 * kPi / double(std::max<qint64>(sectors, 1)) - kPi / 2;
}

QSize rouletteViewSize(int width) {
    const int s = std::min(width, 380);
    return {s, s + 30};
}

void paintRoulette(QPainter& p, QSizeF area, const GameInfo& game, double turns, const GameColorOf& colorOf) {
    const qreal W = area.width();
    const qreal H = area.height();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    paintTable(p, W, H);
    const qint64 n = game.results.size();
    // The early return needs its own restore to match the save above, and it keeps the sector
    // width below from dividing by zero.
    if (n == 0) {
        p.restore();
        return;
    }
    const QPointF C(W / 2, H / 2 + 14);
    // The 30 taken off the height is what rouletteViewSize adds. At 380 × 410 the diameter is 380,
    // the outer radius 182 and the wheel's radius about 167.
    const qreal D = std::min(W, H - 30);
    const qreal a = D / 2 - 8;
    const qreal r = 0.92 * a;
    const qreal h = 0.52 * r;
    const qreal m = 0.2 * r;
    const double e = 2 * kPi / double(n);

    disc(p, C, a, QColor(0x85, 0x4F, 0x0B));
    disc(p, C, 0.95 * a, QColor(0xFA, 0xC7, 0x75));
    for (int k = 0; k < 16; ++k)
        disc(p, polar(C, 0.975 * a, k * 2 * kPi / 16), 3, QColor(0xFA, 0xEE, 0xDA));

    const QRectF wheel(C.x() - r, C.y() - r, 2 * r, 2 * r);
    for (qint64 i = 0; i < n; ++i) {
        const double g = rouletteSectorAngle(i, n, turns);
        const double start = g - e / 2;
        QPainterPath slice;
        slice.moveTo(C);
        // Qt's angles run anticlockwise in degrees; ours run clockwise on the screen.
        slice.arcTo(wheel, -start * 180 / kPi, -e * 180 / kPi);
        slice.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(i % 2 == 1 ? QColor(0xFA, 0xEE, 0xDA) : QColor(0xFC, 0xEB, 0xEB));
        p.drawPath(slice);
        p.setPen(QPen(QColor(0xBA, 0x75, 0x17), 1.5));
        p.drawLine(C, polar(C, r, start));
        const QString text = game.results.at(i);
        gameText(p, text, polar(C, (r + h) / 2, g),
                 gameIsPrize(text) ? QColor(0xA3, 0x2D, 0x2D) : QColor(0x63, 0x38, 0x06), 13, 700, 80);
    }

    // Painted after the slices, which all run to the centre: this disc covers their inner part and
    // leaves the ring that carries the results.
    disc(p, C, h, Qt::white);
    p.setPen(QPen(QColor(0xBA, 0x75, 0x17), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(C, h, h);

    for (qint64 i = 0; i < n; ++i) {
        // There may be fewer columns than results; a slot without a player shows its number alone.
        const QString user = i < game.columns.size() ? game.columns.at(i) : QString();
        const QString label =
            user.isEmpty() ? QString::number(i + 1) : QString::number(i + 1) + u' ' + game.nameOf(user);
        gameText(p, label, polar(C, (h + m) / 2 + 2, rouletteSlotAngle(i, n)), colorOf(i), 11, 600, 64);
    }

    disc(p, C, m, QColor(0xE2, 0x4B, 0x4A));
    p.setPen(QPen(QColor(0xFA, 0xC7, 0x75), 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(C, m, m);
    gameText(p, QStringLiteral("SPIN"), C, Qt::white, 11, 700, 80);

    QPainterPath pointer;
    pointer.moveTo(C.x(), C.y() - r + 10);
    pointer.lineTo(C.x() - 12, C.y() - r - 14);
    pointer.lineTo(C.x() + 12, C.y() - r - 14);
    pointer.closeSubpath();
    p.setPen(QPen(QColor(0xFA, 0xEE, 0xDA), 2));
    p.setBrush(QColor(0xE2, 0x4B, 0x4A));
    p.drawPath(pointer);
    p.restore();
}

} // namespace velmora
