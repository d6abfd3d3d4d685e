/*
 * Holds the rules that the game widgets share: how a game is labelled and coloured, which results
 * count as prizes, the order players are listed in, and when and how wide the dialog opens or
 * closes. gameRanked builds on gameOccupied and gameIsPrize, and the two named easings on
 * cubicEase. Only GameRandom carries state from one call to the next; gameName and gameIsPrize
 * follow the language current at the call.
 */
#include "screens/game_kit.h"

#include "l10n.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmora {

QString gameName(const QString& type) {
    const AppLocalizations& l = L10n::current();
    if (type == u"roulette")
        return l.gameRoulette();
    if (type == u"race")
        return l.gameRace();
    return l.gameLadder();
}

QString gameEmoji(const QString& type) {
    if (type == u"roulette")
        return QStringLiteral("🎡");
    if (type == u"race")
        return QStringLiteral("🏃");
    return QStringLiteral("🪜");
}

QColor gamePalette(qint64 column) {
    static const QRgb colours[8] = {0xFF3B82F6, 0xFFEF4444, 0xFF10B981, 0xFFF59E0B,
                                    0xFF8B5CF6, 0xFFEC4899, 0xFF14B8A6, 0xFFF97316};
    // A negative column leaves a negative remainder, so 8 is added before the second modulo: -1
    // becomes 7 and the index stays within 0 to 7.
    const qint64 i = ((column % 8) + 8) % 8;
    return QColor::fromRgba(colours[i]);
}

GameColorOf gameColorOf(const GameInfo& game, const QColor& empty) {
    // The columns and the fallback colour are captured by value, so the returned function stays
    // usable after `game` is gone.
    return [columns = game.columns, empty](qint64 i) {
        if (i >= 0 && i < columns.size() && !columns.at(i).isEmpty())
            return gamePalette(i);
        return empty;
    };
}

bool gameIsPrize(const QString& result) {
    return !result.isEmpty() && result != L10n::current().gameResultBlank() && result != u"꽝";
}

QList<qint64> gameOccupied(const GameInfo& game) {
    QList<qint64> out;
    for (qsizetype i = 0; i < game.columns.size(); ++i) {
        if (!game.columns.at(i).isEmpty())
            out.append(i);
    }
    return out;
}

QList<qint64> gameRanked(const GameInfo& game) {
    const QList<qint64> occupied = gameOccupied(game);
    QList<qint64> out;
    if (game.type == u"race") {
        // Empty slots and repeats are dropped: with players in columns 0 and 2, an order of 2, 1,
        // 2, 0 gives 2, 0. A player absent from the order is not listed.
        for (const qint64 slot : game.order) {
            if (occupied.contains(slot) && !out.contains(slot))
                out.append(slot);
        }
        return out;
    }
    for (const qint64 i : occupied) {
        if (gameIsPrize(game.resultFor(i)))
            out.append(i);
    }
    for (const qint64 i : occupied) {
        if (!gameIsPrize(game.resultFor(i)))
            out.append(i);
    }
    return out;
}

int gameDialogWidth(const GameInfo& game, int windowWidth) {
    const int room = windowWidth - 80;
    if (game.type == u"race")
        return std::min(480, room);
    if (game.type == u"roulette")
        return std::min(420, room);
    const qint64 wanted = 84 * qint64(game.columns.size());
    // The 320 floor is applied last and wins over the window's room: seven columns in a 600 window
    // want 588 and get 520, two want 168 and get 320.
    return int(std::max<qint64>(std::min<qint64>(wanted, room), 320));
}

bool gameDialogCloses(const QString& openConversation, qint64 openSeq,
                      const std::optional<QString>& conversationId, std::optional<qint64> before) {
    if (!conversationId)
        return true;
    if (*conversationId != openConversation)
        return false;
    // The bound is strict: a dialog whose seq equals `before` stays open.
    return !before || openSeq < *before;
}

double cubicEase(double x1, double y1, double x2, double y2, double t) {
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    // x(u) rises monotonically for control x in [0, 1]: find u with x(u) = t by bisection, then y(u).
    const auto bezier = [](double a, double b, double u) {
        const double v = 1 - u;
        return 3 * v * v * u * a + 3 * v * u * u * b + u * u * u;
    };
    double lo = 0, hi = 1, u = t;
    for (int i = 0; i < 60; ++i) {
        u = (lo + hi) / 2;
        if (bezier(x1, x2, u) < t)
            lo = u;
        else
            hi = u;
    }
    return bezier(y1, y2, (lo + hi) / 2);
}

double easeInOutCubic(double t) {
    return cubicEase(0.42, 0, 0.58, 1, t);
}

double easeOutCubic(double t) {
    return cubicEase(0.215, 0.61, 0.355, 1, t);
}

double GameRandom::nextDouble() {
    state_ += 0x9E3779B97F4A7C15ULL;
    quint64 z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The top 53 bits are scaled by 2^-53, so the largest possible value is still below 1.
    return double(z >> 11) * (1.0 / 9007199254740992.0);
}

void gameText(QPainter& painter, const QString& text, QPointF centre, const QColor& color, qreal size,
              int weight, qreal maxWidth) {
    QFont font(QStringLiteral("Pretendard"));
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(QFont::Weight(weight));
    const QFontMetricsF metrics(font);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, maxWidth);
    const qreal width = metrics.horizontalAdvance(shown);
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    // drawText takes the left end of the baseline, so the point moves up half the line height and
    // back down by the ascent.
    painter.drawText(QPointF(centre.x() - width / 2, centre.y() - metrics.height() / 2 + metrics.ascent()),
                     shown);
    painter.restore();
}

} // namespace velmora
