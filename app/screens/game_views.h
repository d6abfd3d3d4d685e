#pragma once

// The three game views of the result dialog: the ladder board, the roulette wheel and the race track.
// Each paints into any QPainter from the game and the animation's value t (0 to 1); the geometry they
// follow is given as functions so that it can be checked without painting.

#include "screens/game_kit.h"

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

struct AppTheme;

// Paints a player's picture (or letter tile) in a size × size square at topLeft.
using GameAvatarPainter =
    std::function<void(QPainter&, QPointF topLeft, qreal size, const QString& userId, const QString& name)>;

// ---- Ladder

// The route of a column over an area: from its rail's top, along the rungs, to the bottom of the rail it
// ends on.
QList<QPointF> ladderRoute(const GameInfo& game, qint64 column, QSizeF area);
// The first `fraction` of a polyline's length.
QPainterPath gamePartPath(const QList<QPointF>& points, double fraction);
// The board's rails, rungs and guide lines, and every occupied column's route drawn to progress p.
void paintLadder(QPainter& painter, QSizeF area, const GameInfo& game, double progress);
// The same in two steps: what stays (guides, rails, rungs) and what moves (the routes).
void paintLadderRails(QPainter& painter, QSizeF area, const GameInfo& game);
void paintLadderRoutes(QPainter& painter, QSizeF area, const GameInfo& game, double progress);
// The whole board (numbers, names, the ladder, the results) for a dialog width; the ladder's progress is
// the in-out curve of t.
QSize ladderViewSize(int width);
void paintLadderView(QPainter& painter, const GameInfo& game, double t, const GameColorOf& colorOf, int width,
                     const AppTheme& theme);
// The board without the routes: what a frame of the animation does not change.
void paintLadderBoard(QPainter& painter, const GameInfo& game, const GameColorOf& colorOf, int width,
                      const AppTheme& theme);
// Where the ladder itself lies in the view.
QRectF ladderArea(int width);

// ---- Roulette

// The wheel's rotation in turns at t: the out curve of t times (spin / n + 5).
double rouletteTurns(const GameInfo& game, double t);
// The centre angle of sector i (radians, y down) at a rotation.
double rouletteSectorAngle(qint64 sector, qint64 sectors, double turns);
// The sector whose span holds the angle at a rotation.
qint64 rouletteSectorAt(qint64 sectors, double turns, double angle);
// The angle of a player's number (fixed on the hub).
double rouletteSlotAngle(qint64 slot, qint64 sectors);
// The painting area for a dialog width: s = min(width, 380) wide, s + 30 high.
QSize rouletteViewSize(int width);
void paintRoulette(QPainter& painter, QSizeF area, const GameInfo& game, double turns,
                   const GameColorOf& colorOf);

// ---- Race

struct RunnerAt {
    double position = 0; // 0 at the start, 1 at the finish
    double swing = 0;    // above 0 while falling
};
// The track's length in a view `width` wide.
double raceTrackLength(int width);
// When the runner of a slot falls (in t), none when it does not; drawn from the game's seq and the slot.
std::optional<double> raceFallAt(qint64 seq, qint64 slot);
RunnerAt raceAt(const GameInfo& game, qint64 seq, qint64 slot, double t);
QSize raceViewSize(const GameInfo& game, int width);
// Sky, hills, crowd, finish sign, track, lanes and finish line.
void paintMarathon(QPainter& painter, QSizeF area, qint64 lanes);
// The stick body of a runner, legs apart by the swing (-1 to 1).
void paintRunnerBody(QPainter& painter, QSizeF area, const QColor& color, double swing);
// The runners, their labels and the place tags over the track. `avatar` may be empty (letter tiles).
void paintRaceRunners(QPainter& painter, const GameInfo& game, double t, const GameColorOf& colorOf,
                      qint64 seq, int width, const GameAvatarPainter& avatar);
void paintRaceView(QPainter& painter, const GameInfo& game, double t, const GameColorOf& colorOf, qint64 seq,
                   int width, const GameAvatarPainter& avatar);

// ---- The view of the dialog

// Shows the game's view at the animation value it is given; repaints only when t changes.
class GameView : public QWidget {
    Q_OBJECT
public:
    GameView(GameInfo game, qint64 seq, int width, GameAvatarPainter avatar, QWidget* parent = nullptr);
    void setProgress(double t);
    double progress() const { return t_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The view as it paints at t, into any painter (the top left corner at the origin).
    void paintAt(QPainter& painter, double t) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    GameInfo game_;
    qint64 seq_;
    int width_;
    GameAvatarPainter avatar_;
    double t_ = 0;
    // What does not move (the race's track, the ladder's board), painted once per size.
    mutable QPixmap still_;
};

} // namespace velmora
