// One frame of each game's result animation at its largest size: the ladder of 30 columns in a wide
// window, the roulette of 12 parts at its full 380, the race of 8 lanes at 480. Goal: 8 ms per frame, so
// the five-second draw keeps 60 frames a second.

#include "app_theme.h"
#include "bench_support.h"
#include "screens/game_views.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

using namespace velmora;

namespace {

// Builds a started game of n players. Columns, results, players and order are filled in one loop,
// so each ends up with n entries and index i ties a column to its player.
GameInfo gameOf(const QString& type, int n) {
    GameInfo g;
    g.type = type;
    g.status = QStringLiteral("started");
    for (int i = 0; i < n; ++i) {
        const QString id = QStringLiteral("u%1").arg(i);
        g.columns.append(id);
        g.results.append(i % 3 == 0 ? QStringLiteral("커피 한 잔") : QStringLiteral("꽝"));
        GamePlayer p;
        p.userId = id;
        p.displayName = bench::senderNames()[i % bench::senderNames().size()];
        p.choice = QStringLiteral("join");
        p.slot = i;
        g.players.append(p);
        // Steps through the slots by five, wrapping at n: 8 players give 0, 5, 2, 7, 4, 1, 6, 3.
        // Each index comes once as long as n is no multiple of 5.
        g.order.append((i * 5) % n);
    }
    g.rows = 12;
    // A rung is packed as row * 1000 + column, so row 1, column 4 is 1004. Odd rows start one
    // column later, and the step of 3 keeps rungs of a row from touching. The bound c + 1 < n
    // leaves a column to the right of each.
    for (int r = 0; r < 12; ++r)
        for (int c = r % 2; c + 1 < n; c += 3)
            g.rungs.append(r * 1000 + c);
    g.spin = 7;
    return g;
}

// Allocates twice the size each way, yet painters still work in logical coordinates because the
// pixel ratio is 2.
QImage canvas(QSize size) {
    QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    return image;
}

void BM_LadderFrame(benchmark::State& s) {
    // As the dialog's view paints a frame: the board painted once, then the routes over it.
    const GameInfo g = gameOf(QStringLiteral("ladder"), 30);
    const AppTheme theme = buildTheme(Brightness::light, QString());
    const int width = 1920 - 80;
    const GameColorOf colorOf = gameColorOf(g, Qt::gray);
    QImage board = canvas(ladderViewSize(width));
    {
        // The inner block ends this painter before the board is drawn as a source.
        QPainter p(&board);
        paintLadderBoard(p, g, colorOf, width, theme);
    }
    QImage image = canvas(ladderViewSize(width));
    const QRectF area = ladderArea(width);
    double t = 0;
    for (auto _ : s) {
        QPainter p(&image);
        // The board goes down before the translation, since it covers the whole view while the
        // routes are placed relative to the ladder's area.
        p.drawImage(0, 0, board);
        p.translate(area.topLeft());
        paintLadderRoutes(p, area.size(), g, easeInOutCubic(t));
        // Sweeps the animation in about a hundred steps and starts over, so the mean covers early
        // and late frames alike.
        t = t >= 1 ? 0 : t + 0.01;
    }
}
BENCHMARK(BM_LadderFrame)->Unit(benchmark::kMillisecond);

void BM_RouletteFrame(benchmark::State& s) {
    const GameInfo g = gameOf(QStringLiteral("roulette"), 12);
    const QSize size = rouletteViewSize(420);
    QImage image = canvas(size);
    const GameColorOf colorOf = gameColorOf(g, Qt::gray);
    double t = 0;
    for (auto _ : s) {
        QPainter p(&image);
        // No layer is prepared beforehand here: the whole wheel is painted in each timed frame.
        paintRoulette(p, size, g, rouletteTurns(g, t), colorOf);
        t = t >= 1 ? 0 : t + 0.01;
    }
}
BENCHMARK(BM_RouletteFrame)->Unit(benchmark::kMillisecond);

void BM_RaceFrame(benchmark::State& s) {
    const GameInfo g = gameOf(QStringLiteral("race"), 8);
    const QSize size = raceViewSize(g, 480);
    QImage track = canvas(size);
    {
        QPainter p(&track);
        // The lane count must match the 8 players made above.
        paintMarathon(p, size, 8);
    }
    QImage image = canvas(size);
    const GameColorOf colorOf = gameColorOf(g, Qt::gray);
    double t = 0;
    for (auto _ : s) {
        QPainter p(&image);
        p.drawImage(0, 0, track);
        paintRaceRunners(p, g, t, colorOf, 4242, size.width(), {});
        t = t >= 1 ? 0 : t + 0.01;
    }
}
BENCHMARK(BM_RaceFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Must precede the QApplication, which picks its platform plugin when constructed; this
    // replaces any value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
