// The race: a track seen from the side with one lane per column; runners finish in the server's order,
// sway a little and some stumble, all drawn from the game's seq so that every viewer sees the same race.

#include "app_theme.h"
#include "l10n.h"
#include "screens/game_views.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora {

namespace {

// Height of the scenery above the first lane; each lane below it takes kLane.
constexpr qreal kTrackTop = 70;
constexpr qreal kLane = 64;
// How long a stumble lasts, as a share of the whole run.
constexpr double kFall = 0.09;

QFont raceFont(qreal size, int weight) {
    QFont font(QStringLiteral("Pretendard"));
    font.setPixelSize(int(size));
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

// The distance a runner's left edge covers, from x = 90, right of the names. The 130 kept at the
// other end holds the runner's own 40 and the place tag before the finish line. A width of 480
// gives 260; very narrow views still get 60.
double raceTrackLength(int width) {
    return std::max(double(width) - 90 - 130, 60.0);
}

// When this runner stumbles, or nothing. The generator is seeded from seq and slot alone, so
// repeated calls in a run agree. The order of the draws matters: the first decides whether there
// is a stumble, about 45 times in 100, and the second sets its start between 0.2 and 0.6.
std::optional<double> raceFallAt(qint64 seq, qint64 slot) {
    GameRandom random(seq * 131 + slot * 7 + 3);
    if (random.nextDouble() > 0.45)
        return std::nullopt;
    return random.nextDouble() * 0.4 + 0.2;
}

RunnerAt raceAt(const GameInfo& game, qint64 seq, qint64 slot, double t) {
    const qsizetype k = game.order.indexOf(slot);
    if (k < 0)
        return {};
    const double N = double(std::max<qsizetype>(game.order.size(), 1));
    // Arrival time by place: with four runners the first arrives at 0.8 and the last at 0.8 + 0.18
    // * 3 / 4 = 0.935. As k is below N, everyone is in before 0.98.
    double c = 0.8 + 0.18 * double(k) / N;
    if (t >= c)
        return {1, 0};
    double b = t;
    double swing = 0;
    bool falling = false;
    // `b` is the runner's own clock, which stands still during a stumble and then runs kFall
    // behind. Taking kFall off `c` as well makes up for it, so the arrival time holds: a winner
    // falling at 0.3 has b = 0.41 and c = 0.71 at t = 0.5, and reaches b = c at t = 0.8. The
    // latest stumble ends by 0.69, before any arrival.
    if (const std::optional<double> f = raceFallAt(seq, slot)) {
        if (t >= *f + kFall) {
            b = t - kFall;
        } else if (t >= *f) {
            b = *f;
            // Half a sine wave: 0 at the start of the stumble, 1 in the middle and 0 again at the
            // end, so the runner tips over and gets up without a jump.
            swing = std::sin((t - *f) * std::numbers::pi / kFall);
            falling = true;
        }
        c -= kFall;
    }
    double sway = 0;
    if (!falling) {
        const double e = GameRandom(slot + seq * 31).nextDouble();
        // The sway is at most 4% of the distance left, so it fades out towards the finish and
        // cannot carry a runner to 1 before the arrival time. The drawn phase keeps lanes from
        // swaying in step.
        sway = std::sin(9 * b + 2 * std::numbers::pi * e) * 0.04 * (1 - b / c);
    }
    return {std::clamp(b / c + sway, 0.0, 1.0), swing};
}

QSize raceViewSize(const GameInfo& game, int width) {
    return {width, int(game.columns.size() * kLane + kTrackTop)};
}

void paintMarathon(QPainter& p, QSizeF area, qint64 lanes) {
    const qreal W = area.width();
    // The height comes from the lane count, not from `area`, of which only the width is used.
    const qreal H = kTrackTop + kLane * lanes;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.fillRect(QRectF(0, 0, W, kTrackTop), QColor(0xB5, 0xD4, 0xF4));
    p.setBrush(QColor(0xFA, 0xC7, 0x75));
    p.drawEllipse(QPointF(W - 30, 18), 10, 10);
    QPainterPath hills;
    hills.moveTo(0, 70);
    for (const QPointF pt : {QPointF(0.14 * W, 42), QPointF(0.3 * W, 60), QPointF(0.45 * W, 36),
                             QPointF(0.62 * W, 58), QPointF(0.78 * W, 40), QPointF(W, 64), QPointF(W, 70)})
        hills.lineTo(pt);
    hills.closeSubpath();
    p.setBrush(QColor(0x97, 0xC4, 0x59));
    p.drawPath(hills);
    // Painted after the hills to cover their foot, and before the crowd, which stands on it.
    p.fillRect(QRectF(0, 62, W, 8), QColor(0xC0, 0xDD, 0x97));
    static const QRgb crowd[5] = {0xFFD3D1C7, 0xFFF0997B, 0xFF85B7EB, 0xFFED93B1, 0xFFFAC775};
    for (int k = 0; 14 * k < 0.6 * W; ++k) {
        p.setBrush(QColor::fromRgba(crowd[k % 5]));
        p.drawEllipse(QPointF(14 * k + 10, k % 2 == 0 ? 64 : 66), 5, 5);
    }
    p.setBrush(QColor(0xE2, 0x4B, 0x4A));
    p.drawRoundedRect(QRectF(QPointF(W - 96, 48), QPointF(W - 6, 64)), 3, 3);
    const QFont finish = raceFont(10, 700);
    const QFontMetricsF fm(finish);
    p.setFont(finish);
    p.setPen(QColor(0xFC, 0xEB, 0xEB));
    const QString word = QStringLiteral("FINISH");
    // W - 51 is the middle of the banner, which spans W - 96 to W - 6.
    p.drawText(QPointF(W - 51 - fm.horizontalAdvance(word) / 2, 49 + fm.ascent()), word);
    p.setPen(Qt::NoPen);
    p.fillRect(QRectF(QPointF(0, kTrackTop), QPointF(W, H)), QColor(0x5F, 0x5E, 0x5A));
    p.setPen(QPen(QColor(0xF1, 0xEF, 0xE8), 1.5));
    // Lines go only between lanes, so a single lane has none. Dashes are 10 long with gaps of 7.
    for (qint64 i = 1; i < lanes; ++i) {
        const qreal y = kTrackTop + kLane * i;
        for (qreal x = 0; x < W; x += 17)
            p.drawLine(QPointF(x, y), QPointF(x + 10, y));
    }
    p.setPen(Qt::NoPen);
    p.fillRect(QRectF(QPointF(W - 36, kTrackTop), QPointF(W - 26, H)), QColor(0xF1, 0xEF, 0xE8));
    // Dark squares of 5 alternate between the left and right half of the 10-wide stripe, which
    // makes the chequered line.
    for (int k = 0; kTrackTop + 5 * k < H; ++k)
        p.fillRect(QRectF(k % 2 == 0 ? W - 36 : W - 31, kTrackTop + 5 * k, 5, 5), QColor(0x2C, 0x2C, 0x2A));
    p.restore();
}

// `swing` from -1 to 1 moves the two legs, and likewise the two arms, in opposite directions; at 0
// each pair falls together and hangs straight down.
void paintRunnerBody(QPainter& p, QSizeF area, const QColor& color, double swing) {
    const qreal w = area.width();
    const QPointF hip(w / 2, 15);
    const QPointF neck(w / 2, 3);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor legs = QColor::fromRgbF(color.redF() * 0.75, color.greenF() * 0.75, color.blueF() * 0.75);
    p.setPen(QPen(legs, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(hip, hip + QPointF(-7 * swing, 10));
    p.drawLine(hip, hip + QPointF(7 * swing, 10));
    p.setPen(QPen(color, 7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(neck, hip);
    p.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(neck + QPointF(0, 2), neck + QPointF(8 * swing, 9));
    p.drawLine(neck + QPointF(0, 2), neck + QPointF(-8 * swing, 9));
    p.restore();
}

void paintRaceRunners(QPainter& p, const GameInfo& game, double t, const GameColorOf& colorOf, qint64 seq,
                      int width, const GameAvatarPainter& avatar) {
    const double L = raceTrackLength(width);
    const QFont number = raceFont(11, 700);
    const QFont name = raceFont(13, 700);
    const QFontMetricsF nameMetrics(name);
    const QFontMetricsF tagMetrics(number);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (qsizetype i = 0; i < game.columns.size(); ++i) {
        const qreal laneTop = kTrackTop + kLane * i;
        const QString user = game.columns.at(i);
        // The lane's number and name.
        const QRectF square(8, laneTop + 22, 20, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2C, 0x2C, 0x2A));
        p.drawRoundedRect(square, 4, 4);
        p.setFont(number);
        p.setPen(Qt::white);
        p.drawText(square, Qt::AlignCenter, QString::number(i + 1));
        const QString who = user.isEmpty() ? QString() : game.nameOf(user);
        if (!who.isEmpty()) {
            p.setFont(name);
            // The name is drawn with the white pen set for the number above.
            p.drawText(QRectF(square.right() + 6, square.top() - 2, 80, 24), Qt::AlignLeft | Qt::AlignVCenter,
                       nameMetrics.elidedText(who, Qt::ElideRight, 80));
        }
        // An empty lane keeps its number but has no runner and no tag.
        if (user.isEmpty())
            continue;

        // The runner: picture over a stick body, tipped forward while falling.
        const RunnerAt at = raceAt(game, seq, i, t);
        const QColor color = colorOf(i);
        p.save();
        p.translate(L * at.position + 90, laneTop + 8);
        // Moves the origin to the runner's feet and back around the rotation, so the runner tips
        // over the feet instead of the top left corner. QPainter turns clockwise in degrees, hence
        // the conversion: 1.3 radians, about 74 degrees to the right, at the height of a stumble.
        p.translate(20, 54);
        p.rotate(1.3 * at.swing * 180 / std::numbers::pi);
        p.translate(-20, -54);
        const QPointF picture(7.5, 0);
        if (avatar)
            avatar(p, picture, 25, user, who);
        else
            paintNameAvatar(p, picture, 25, who, false);
        p.setPen(QPen(color, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(picture, QSizeF(25, 25)));
        // The body starts just below the 25-high picture and stays inside the same rotation.
        p.translate(0, 26);
        // Limbs hang still during a stumble. Otherwise they swing about nine and a half times over
        // the run, shifted by column so that neighbours are out of step.
        paintRunnerBody(p, {40, 26}, color, at.swing > 0 ? 0 : std::sin(60 * t + double(i)));
        p.restore();

        // The place tag once the runner is in.
        const qsizetype place = game.order.indexOf(i);
        if (at.position >= 1 && place >= 0) {
            const QString tag = L10n::current().gamePlace(int(place + 1));
            const qreal w = tagMetrics.horizontalAdvance(tag) + 12;
            // Right-aligned at width - 44, 8 before the finish line, so longer tags grow towards
            // the runner.
            const QRectF box(width - 44 - w, laneTop + 22, w, 20);
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawRoundedRect(box, 6, 6);
            p.setFont(number);
            p.setPen(Qt::white);
            p.drawText(box, Qt::AlignCenter, tag);
        }
    }
    p.restore();
}

void paintRaceView(QPainter& p, const GameInfo& game, double t, const GameColorOf& colorOf, qint64 seq,
                   int width, const GameAvatarPainter& avatar) {
    paintMarathon(p, raceViewSize(game, width), game.columns.size());
    paintRaceRunners(p, game, t, colorOf, seq, width, avatar);
}

// ---- The dialog's view of any game

GameView::GameView(GameInfo game, qint64 seq, int width, GameAvatarPainter avatar, QWidget* parent)
    : QWidget(parent)
    , game_(std::move(game))
    , seq_(seq)
    , width_(width)
    , avatar_(std::move(avatar)) {
    // With a fixed policy the layout takes sizeHint as it is, which paintAt also uses for its clip
    // and its cached picture.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setObjectName(QStringLiteral("gameView"));
}

void GameView::setProgress(double t) {
    if (t == t_)
        return;
    t_ = t;
    update();
}

QSize GameView::sizeHint() const {
    if (game_.type == u"roulette")
        return {width_, rouletteViewSize(width_).height()};
    if (game_.type == u"race")
        return raceViewSize(game_, width_);
    return ladderViewSize(width_);
}

// Draws the view at any `t` without touching t_. The roulette is redrawn whole each time; race and
// ladder copy their still part from still_ and add the moving part on top.
void GameView::paintAt(QPainter& p, double t) const {
    const AppTheme& theme = themeOf(this);
    const GameColorOf colorOf = gameColorOf(game_, theme.scheme.outline);
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(sizeHint())), 14, 14);
    p.setClipPath(clip);
    if (game_.type == u"roulette") {
        const QSize area = rouletteViewSize(width_);
        p.translate((width_ - area.width()) / 2.0, 0);
        paintRoulette(p, area, game_, rouletteTurns(game_, t), colorOf);
    } else {
        // The still part once per size; each frame adds only what moves.
        const bool race = game_.type == u"race";
        const QSize area = sizeHint();
        const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        // The picture is kept in device pixels: a 400 by 402 ladder at ratio 2 is 800 by 804.
        // Moving to a screen with another ratio changes that size and rebuilds it.
        if (still_.isNull() || still_.size() != area * ratio) {
            still_ = QPixmap(area * ratio);
            // Set before the painter opens, so the painting code below works in the same logical
            // units as on the widget.
            still_.setDevicePixelRatio(ratio);
            // A new pixmap has undefined contents, which would show at the board's rounded
            // corners.
            still_.fill(Qt::transparent);
            QPainter background(&still_);
            if (race)
                paintMarathon(background, area, game_.columns.size());
            else
                paintLadderBoard(background, game_, colorOf, width_, theme);
        }
        p.drawPixmap(0, 0, still_);
        if (race) {
            paintRaceRunners(p, game_, t, colorOf, seq_, width_, avatar_);
        } else {
            const QRectF ladder = ladderArea(width_);
            p.translate(ladder.topLeft());
            // The same easing and offset as in paintLadderView, so the two ways of drawing a
            // ladder match.
            paintLadderRoutes(p, ladder.size(), game_, easeInOutCubic(t));
        }
    }
    p.restore();
}

// Only the cached picture needs dropping, since paintAt rebuilds it when null. The ladder's
// depends on the language too: gameIsPrize compares results with the current blank text, which
// decides the colour of the result boxes.
void GameView::changeEvent(QEvent* event) {
    // A new theme or language repaints the still part too.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::FontChange || event->type() == QEvent::LanguageChange)
        still_ = QPixmap();
    QWidget::changeEvent(event);
}

void GameView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintAt(p, t_);
}

} // namespace velmora
