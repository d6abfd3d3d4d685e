// The ladder board: rails, rungs and the routes traced from each player's number to a result.

#include "app_theme.h"
#include "screens/game_views.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr qreal kFrame = 8; // the dark-wood frame around the panel
constexpr qreal kPadX = 14; // inside the panel
constexpr qreal kPadY = 12;
constexpr qreal kNumbers = 24; // the number circles' row
constexpr qreal kNames = 18;
constexpr qreal kLadder = 280;
constexpr qreal kResults = 22;
constexpr qreal kGap = 6;

// Bounds the row count before it sizes or loops over anything; with at least 0 rows, the divisor
// rows + 1 used for the spacing is never zero.
qint64 ladderRows(const GameInfo& game) {
    return std::clamp<qint64>(game.rows, 0, GameInfo::kMaxPathRows);
}

// Rails stand in the middle of their cells: with cells 50 wide, column 2 is at 125.
qreal railX(qint64 column, qreal cell) {
    return (column + 0.5) * cell;
}

} // namespace

// Turns the columns a player passes through into corner points, relative to the top left of
// `area`. With two columns, three rows and an area of 200 by 280, cells are 100 wide and rows 70
// apart; the path 0, 1, 1, 0 gives (50, 0), (50, 70), (150, 70), (150, 140), (150, 210), (50,
// 210), (50, 280).
QList<QPointF> ladderRoute(const GameInfo& game, qint64 column, QSizeF area) {
    const qint64 n = game.columns.size();
    if (n == 0)
        return {};
    const qreal cell = area.width() / n;
    const qint64 rows = ladderRows(game);
    const qreal h = area.height() / (rows + 1);
    const QList<qint64> path = game.path(column);
    QList<QPointF> points{{railX(column, cell), 0}};
    // Entry r is the rail on which row r is reached and entry r + 1 the rail on which it is left,
    // so a row needs both; a shorter path ends the loop early.
    for (qint64 r = 0; r < rows && r + 1 < path.size(); ++r) {
        const qreal y = h * (r + 1);
        points.append({railX(path[r], cell), y});
        if (path[r + 1] != path[r])
            points.append({railX(path[r + 1], cell), y});
    }
    // The last entry is read without a check, so the path must hold at least one column.
    points.append({railX(path.constLast(), cell), area.height()});
    return points;
}

// Cuts a route by its drawn length, not by its number of points, so the tip moves at an even pace
// for an even `fraction`. A route of 70 down, 100 across and 310 more is 480 long; at 0.25 it has
// 120 to spend, 70 on the first segment and 50 on the second, and stops halfway across.
QPainterPath gamePartPath(const QList<QPointF>& points, double fraction) {
    QPainterPath path;
    if (points.isEmpty())
        return path;
    double total = 0;
    for (qsizetype i = 1; i < points.size(); ++i)
        total += std::hypot(points[i].x() - points[i - 1].x(), points[i].y() - points[i - 1].y());
    double remaining = total * fraction;
    path.moveTo(points.first());
    for (qsizetype i = 1; i < points.size() && remaining > 0; ++i) {
        const QPointF start = points[i - 1];
        QPointF end = points[i];
        const double d = std::hypot(end.x() - start.x(), end.y() - start.y());
        // A segment of length zero never enters this branch, so the division is by a positive
        // length. After a cut, `remaining` turns negative and the loop ends.
        if (remaining < d)
            end = start + (end - start) * (remaining / d);
        path.lineTo(end);
        remaining -= d;
    }
    return path;
}

void paintLadderRails(QPainter& painter, QSizeF area, const GameInfo& game) {
    const qint64 n = game.columns.size();
    if (n == 0)
        return;
    const qreal W = area.width();
    const qreal H = area.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    QColor guide(0xEF, 0x9F, 0x27);
    guide.setAlphaF(0.25);
    painter.setPen(QPen(guide, 0.8));
    for (int k = 1; k < 5; ++k)
        painter.drawLine(QPointF(0, H * k / 5), QPointF(W, H * k / 5));

    const qreal cell = W / n;
    const QPen rail(QColor(0xBA, 0x75, 0x17), 5, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(rail);
    for (qint64 i = 0; i < n; ++i)
        painter.drawLine(QPointF(railX(i, cell), 0), QPointF(railX(i, cell), H));

    const qint64 rows = ladderRows(game);
    // The same spacing as in ladderRoute; the two must change together or the routes would leave
    // the rungs.
    const qreal h = H / (rows + 1);
    const QSet<qint64> rungs(game.rungs.begin(), game.rungs.end());
    for (qint64 r = 0; r < rows; ++r) {
        for (qint64 i = 0; i + 1 < n; ++i) {
            // A rung is coded as row * 1000 + its left column: 2001 joins columns 1 and 2 in row
            // 2. Codes outside the visible rows and column pairs are not drawn.
            if (rungs.contains(r * 1000 + i))
                painter.drawLine(QPointF(railX(i, cell), h * (r + 1)),
                                 QPointF(railX(i + 1, cell), h * (r + 1)));
        }
    }
    painter.restore();
}

void paintLadderRoutes(QPainter& painter, QSizeF area, const GameInfo& game, double progress) {
    if (progress <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // Each route is cut at the same fraction of its own length, so all reach the bottom together,
    // however many rungs they cross. Where routes overlap, the higher column is on top.
    for (qint64 i = 0; i < game.columns.size(); ++i) {
        if (game.columns.at(i).isEmpty())
            continue;
        painter.setPen(QPen(gamePalette(i), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(gamePartPath(ladderRoute(game, i, area), progress));
    }
    painter.restore();
}

void paintLadder(QPainter& painter, QSizeF area, const GameInfo& game, double progress) {
    paintLadderRails(painter, area, game);
    paintLadderRoutes(painter, area, game, progress);
}

// Adds up the stacked rows: 40 for frame and padding, 24, 18, 280 and 22 for the rows, and 18 for
// the three gaps, 402 in all at any width.
QSize ladderViewSize(int width) {
    return {width, int(2 * (kFrame + kPadY) + kNumbers + kNames + kLadder + kResults + 3 * kGap)};
}

// The rails' place on the board, starting at (22, 74); a board 400 wide leaves 356 for them.
// paintLadderBoard and the callers that add routes both take it from here, which keeps routes on
// the rails.
QRectF ladderArea(int width) {
    const qreal left = kFrame + kPadX;
    const qreal top = kFrame + kPadY + kNumbers + kGap + kNames + kGap;
    return {left, top, std::max<qreal>(0, width - 2 * left), kLadder};
}

// Paints all that stands still, rails included but no routes, so GameView can keep it as a picture
// and draw only the routes on each frame.
void paintLadderBoard(QPainter& painter, const GameInfo& game, const GameColorOf& colorOf, int width,
                      const AppTheme& theme) {
    const QSize size = ladderViewSize(width);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x85, 0x4F, 0x0B));
    painter.drawRoundedRect(QRectF(0, 0, size.width(), size.height()), 14, 14);
    const QRectF panel(kFrame, kFrame, size.width() - 2 * kFrame, size.height() - 2 * kFrame);
    painter.setBrush(QColor(0xFA, 0xEE, 0xDA));
    painter.drawRoundedRect(panel, 8, 8);
    painter.setBrush(QColor(0x63, 0x38, 0x06));
    for (const QPointF corner : {panel.topLeft() + QPointF(7, 7), panel.topRight() + QPointF(-7, 7),
                                 panel.bottomLeft() + QPointF(7, -7), panel.bottomRight() + QPointF(-7, -7)})
        painter.drawEllipse(corner, 3, 3);

    const QRectF area = ladderArea(width);
    const qint64 n = game.columns.size();
    // Without columns the cell is 0 to avoid dividing by zero, and the loop below does not run.
    const qreal cell = n > 0 ? area.width() / n : 0;
    const qreal numbersTop = kFrame + kPadY;
    const qreal namesTop = numbersTop + kNumbers + kGap;
    const qreal resultsTop = area.bottom() + kGap;

    QFont number(QStringLiteral("Pretendard"));
    number.setPixelSize(12);
    number.setWeight(QFont::Bold);
    QFont name = theme.font(TextRole::bodySmall);
    name.setWeight(QFont::DemiBold);
    QFont result(QStringLiteral("Pretendard"));
    result.setPixelSize(12);
    result.setWeight(QFont::DemiBold);
    const QFontMetricsF nameMetrics(name);
    const QFontMetricsF resultMetrics(result);

    for (qint64 i = 0; i < n; ++i) {
        const qreal cx = area.left() + railX(i, cell);
        // The number.
        painter.setPen(Qt::NoPen);
        // A column without a player still gets its number and result, in the fallback colour of
        // `colorOf`.
        painter.setBrush(colorOf(i));
        const QRectF circle(cx - kNumbers / 2, numbersTop, kNumbers, kNumbers);
        painter.drawEllipse(circle);
        painter.setFont(number);
        painter.setPen(Qt::white);
        painter.drawText(circle, Qt::AlignCenter, QString::number(i + 1));
        // The name.
        const QString who = game.columns.at(i).isEmpty() ? QString() : game.nameOf(game.columns.at(i));
        painter.setFont(name);
        painter.setPen(colorOf(i));
        const QRectF nameCell(area.left() + i * cell + 2, namesTop, cell - 4, kNames);
        painter.drawText(nameCell, Qt::AlignCenter,
                         nameMetrics.elidedText(who, Qt::ElideRight, nameCell.width()));
        // The result.
        const QString text = i < game.results.size() ? game.results.at(i) : QString();
        const bool prize = gameIsPrize(text);
        // Narrow cells would make the width negative, so it stops at 0.
        const qreal pillWidth = std::max<qreal>(0, cell - 6);
        const QRectF pill(cx - pillWidth / 2, resultsTop, pillWidth, kResults);
        painter.setPen(Qt::NoPen);
        painter.setBrush(prize ? QColor(0xE2, 0x4B, 0x4A) : QColor(0xF1, 0xEF, 0xE8));
        painter.drawRoundedRect(pill, 5, 5);
        painter.setFont(result);
        painter.setPen(prize ? QColor(Qt::white) : QColor(0x44, 0x44, 0x41));
        painter.drawText(
            pill, Qt::AlignCenter,
            resultMetrics.elidedText(text, Qt::ElideRight, std::max<qreal>(0, pill.width() - 8)));
    }

    // paintLadderRails draws from (0, 0), so the origin moves to the rails' corner; the restore
    // below undoes it.
    painter.translate(area.topLeft());
    paintLadderRails(painter, area.size(), game);
    painter.restore();
}

void paintLadderView(QPainter& painter, const GameInfo& game, double t, const GameColorOf& colorOf, int width,
                     const AppTheme& theme) {
    paintLadderBoard(painter, game, colorOf, width, theme);
    const QRectF area = ladderArea(width);
    painter.save();
    painter.translate(area.topLeft());
    // Only the routes depend on time, and the easing is applied here: paintLadderRoutes takes the
    // eased fraction.
    paintLadderRoutes(painter, area.size(), game, easeInOutCubic(t));
    painter.restore();
}

} // namespace velmora
