#pragma once

// What the game card, the creation dialog, the result dialog and the three game views share: the names,
// the emoji, the players' palette, the prize rule, the result order, the dialog's width and its closing
// rule, the easing curves and the seeded generator of the race.

#include "models.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace velmora {

// The game's name in the current language: roulette, race, or a ladder for any other type.
QString gameName(const QString& type);
// "🎡" for a roulette, "🏃" for a race, "🪜" otherwise.
QString gameEmoji(const QString& type);

// The players' colours, by column modulo 8.
QColor gamePalette(qint64 column);
// A column's colour: the palette's when a player stands in it, else `empty` (the theme's outline colour).
using GameColorOf = std::function<QColor(qint64 column)>;
GameColorOf gameColorOf(const GameInfo& game, const QColor& empty);

// A result worth something: not empty, not the current language's blank text and not "꽝".
bool gameIsPrize(const QString& result);

// The columns with a player, in column order.
QList<qint64> gameOccupied(const GameInfo& game);
// The result list's order: a race's finishing order; otherwise the prizes first, each group in column order.
QList<qint64> gameRanked(const GameInfo& game);

// The result dialog's game width in a window `windowWidth` wide.
int gameDialogWidth(const GameInfo& game, int windowWidth);

// Whether closeGameDialog(conversationId, before) closes the dialog of (openConversation, openSeq).
bool gameDialogCloses(const QString& openConversation, qint64 openSeq,
                      const std::optional<QString>& conversationId, std::optional<qint64> before);

// A cubic Bézier easing from (0, 0) to (1, 1) through the control points (x1, y1) and (x2, y2).
double cubicEase(double x1, double y1, double x2, double y2, double t);
// Ease-in-out cubic (0.42, 0; 0.58, 1) and ease-out cubic (0.215, 0.61; 0.355, 1).
double easeInOutCubic(double t);
double easeOutCubic(double t);

// A small generator of doubles in [0, 1) from a 64-bit seed (SplitMix64): every copy of the program draws
// the same values from the same seed, on every platform.
class GameRandom {
public:
    explicit GameRandom(qint64 seed)
        : state_(quint64(seed)) {}
    double nextDouble();

private:
    quint64 state_;
};

// One line of text centred on a point, cut with "…" at `maxWidth`, in "Pretendard".
void gameText(QPainter& painter, const QString& text, QPointF centre, const QColor& color, qreal size,
              int weight, qreal maxWidth);

} // namespace velmora
