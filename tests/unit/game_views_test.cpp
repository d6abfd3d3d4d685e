// The games' shared rules and the geometry of the ladder, roulette and race views, with pixel probes of
// each painter at the start and the end of the result animation.

#include "l10n.h"
#include "screens/game_create_dialog.h"
#include "screens/game_kit.h"
#include "screens/game_views.h"

#include <QEasingCurve>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velmora {
namespace {

// Tests the games' shared rules, the geometry of the three views and their painters without
// opening a window. started() builds a game, to which a test adds the rungs, spin or order it
// needs; the functions under test then take that game and a progress from 0 to 1, so no timer is
// involved. Painters draw into a QImage and at() reads single pixels from it. Many probe points
// repeat the painters' own layout numbers, so a change of layout has to be made in both places.
GamePlayer viewPlayer(const QString& id, const QString& name) {
    GamePlayer p;
    p.userId = id;
    p.displayName = name;
    p.choice = QStringLiteral("join");
    return p;
}

// A started game of a type: columns (empty for a free one) and results.
GameInfo started(const QString& type, QStringList columns, QStringList results) {
    GameInfo g;
    g.type = type;
    g.status = QStringLiteral("started");
    g.columns = std::move(columns);
    g.results = std::move(results);
    // Only taken columns get a player. Rows, rungs, spin and order keep their defaults, so a
    // ladder made here has no rungs until a test adds some.
    for (const QString& id : g.columns) {
        if (!id.isEmpty())
            g.players.append(viewPlayer(id, QStringLiteral("Name ") + id));
    }
    return g;
}

// Sets the language for one block. On leaving it always switches to Korean, not to the language in
// use before, so an inner scope would not restore an outer one.
class LanguageScope {
public:
    explicit LanguageScope(const QString& code) { L10n::use(code); }
    ~LanguageScope() { L10n::use(QStringLiteral("ko")); }
};

// Cuts coordinates down to whole pixels instead of rounding: x = 13.7 reads pixel 13.
QColor at(const QImage& image, QPointF p) {
    return image.pixelColor(int(p.x()), int(p.y()));
}

TEST(GameKitTest, PrizesAreNeverTheCurrentLanguagesBlankNorTheKoreanOne) {
    struct Case {
        const char* language;
        QString text;
        bool prize;
    };
    // Three texts count as no prize: the current language's blank, the Korean blank in any
    // language tried here, and an empty text. Another language's blank is a prize ("Blank" under
    // ko), and case matters, so "blank" is one too.
    const QList<Case> cases{
        {"ko", QStringLiteral("꽝"), false},    {"ko", QStringLiteral("Blank"), true},
        {"en", QStringLiteral("Blank"), false}, {"en", QStringLiteral("꽝"), false},
        {"en", QStringLiteral("はずれ"), true}, {"ja", QStringLiteral("はずれ"), false},
        {"ja", QStringLiteral("꽝"), false},    {"en", QString(), false},
        {"en", QStringLiteral("Coffee"), true}, {"en", QStringLiteral("blank"), true},
    };
    for (const Case& c : cases) {
        // Made anew in each pass, so that the language is in force while gameIsPrize() runs.
        LanguageScope language(QString::fromLatin1(c.language));
        EXPECT_EQ(gameIsPrize(c.text), c.prize) << c.language << " " << c.text.toStdString();
    }
}

TEST(GameKitTest, RankedPutsPrizesFirstInColumnOrderAndARaceInItsFinishingOrder) {
    LanguageScope language(QStringLiteral("en"));
    // Without rungs every column keeps its own result.
    GameInfo ladder = started(QStringLiteral("ladder"), {"a", "", "c", "d", "e"},
                              {"Blank", "Coffee", "꽝", "Lunch", "Cake"});
    // Columns 3 and 4 hold prizes and come first; 0 and 2 hold blank texts and follow. Column 1 is
    // free, so its Coffee goes to nobody.
    EXPECT_EQ(gameRanked(ladder), (QList<qint64>{3, 4, 0, 2}));
    // A rung at row 0 between columns 0 and 1 swaps their results.
    ladder.rows = 1;
    ladder.rungs = {0};
    // Column 0 now reaches Coffee and joins the prizes, ahead of 3 and 4 by column order. Its
    // former "Blank" falls to the free column 1, leaving only column 2 at the end.
    EXPECT_EQ(gameRanked(ladder), (QList<qint64>{0, 3, 4, 2}));

    GameInfo race = started(QStringLiteral("race"), {"a", "", "c", "d"}, {"1st", "2nd", "3rd", "4th"});
    race.order = {3, 1, 0, 2};
    // Lane 1 came second but is free, so it drops out and the others keep their order.
    EXPECT_EQ(gameRanked(race), (QList<qint64>{3, 0, 2}));
    GameInfo empty = started(QStringLiteral("roulette"), {"", ""}, {"x", "y"});
    EXPECT_TRUE(gameRanked(empty).isEmpty());
}

TEST(GameKitTest, DialogWidthFollowsTheTypeAndTheWindow) {
    struct Case {
        QString type;
        int columns;
        int window;
        int width;
    };
    // A ladder asks for 84 per column: 5 columns give 420, while 3 would give 252 and are raised
    // to 320. The window less 80 is the upper bound, so 30 columns in 1200 get 1120. The minimum
    // wins over that bound: a window of 300 still gives 320.
    const QList<Case> cases{
        {"ladder", 3, 1200, 320}, {"ladder", 5, 1200, 420},   {"ladder", 30, 1200, 1120},
        {"ladder", 30, 300, 320}, {"other", 6, 1200, 504},    {"race", 4, 1200, 480},
        {"race", 4, 500, 420},    {"roulette", 6, 1200, 420}, {"roulette", 6, 400, 320},
    };
    for (const Case& c : cases) {
        // QStringList(n) makes n empty strings. The width depends on the number of columns, not on
        // who sits in them.
        GameInfo g = started(c.type, QStringList(c.columns), QStringList(c.columns));
        EXPECT_EQ(gameDialogWidth(g, c.window), c.width) << c.type.toStdString() << " " << c.columns;
    }
}

TEST(GameKitTest, CloseRuleNeedsTheSameRoomAndAnOlderGame) {
    const QString room = QStringLiteral("r1");
    // No room and no seq means close whatever is showing. Otherwise the room must match and the
    // given seq must be higher than the one showing.
    EXPECT_TRUE(gameDialogCloses(room, 10, std::nullopt, std::nullopt));
    EXPECT_TRUE(gameDialogCloses(room, 10, room, 11));
    EXPECT_FALSE(gameDialogCloses(room, 10, room, 10)); // the same seq stays open
    EXPECT_FALSE(gameDialogCloses(room, 10, room, 9));
    EXPECT_FALSE(gameDialogCloses(room, 10, QStringLiteral("r2"), 11));
}

TEST(GameKitTest, EasingCurvesAreThePartsBeziersNotQtsNamedCurves) {
    // Values of the two curves worked out apart from the program.
    const QList<std::tuple<double, double, double>> samples{
        {0.0, 0.0, 0.0},    {0.1, 0.0197, 0.2757},  {0.25, 0.1292, 0.6003},
        {0.5, 0.5, 0.8751}, {0.75, 0.8708, 0.9760}, {1.0, 1.0, 1.0},
    };
    // The samples have four decimals, so the tolerance of 0.0005 covers their rounding.
    for (const auto& [t, inOut, out] : samples) {
        EXPECT_NEAR(easeInOutCubic(t), inOut, 5e-4) << t;
        EXPECT_NEAR(easeOutCubic(t), out, 5e-4) << t;
    }
    // Qt's cubic gives 4 * 0.25^3 = 0.0625 here against 0.1292 for the game's curve, a gap of
    // about 0.067, so swapping one for the other fails.
    EXPECT_GT(std::abs(easeInOutCubic(0.25) - QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(0.25)),
              0.05);
}

TEST(GameKitTest, TheGeneratorGivesTheSameDoublesForASeedAndOthersForAnother) {
    GameRandom a(42), b(42), c(43);
    for (int i = 0; i < 20; ++i) {
        const double x = a.nextDouble();
        // Equal seeds must stay in step over all twenty draws, not just the first; the results are
        // compared exactly.
        EXPECT_EQ(x, b.nextDouble());
        EXPECT_NE(x, c.nextDouble());
        // The range is half open: 0 may occur, 1 may not.
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 1.0);
    }
    // A 64-bit seed is used whole: seeds that agree in their low 32 bits differ.
    EXPECT_NE(GameRandom(1).nextDouble(), GameRandom(1 + (qint64(1) << 32)).nextDouble());
}

// ---- Ladder

TEST(LadderTest, RoutesFollowTheRungsAndEndAtTheBottom) {
    GameInfo g = started(QStringLiteral("ladder"), {"a", "b", "c"}, {"x", "y", "z"});
    g.rows = 2;
    // A rung is coded as row * 1000 + its left column. These are row 0 between columns 0 and 1,
    // and row 1 between columns 1 and 2. Two rows divide the height of 300 into three parts, so
    // they lie at y = 100 and y = 200.
    g.rungs = {0 * 1000 + 0, 1 * 1000 + 1};
    const QSizeF area(300, 300); // cells 100 wide, rows 100 apart
    // Column 0 crosses right at both rungs and ends under column 2.
    EXPECT_EQ(ladderRoute(g, 0, area),
              (QList<QPointF>{{50, 0}, {50, 100}, {150, 100}, {150, 200}, {250, 200}, {250, 300}}));
    // Column 1 crosses left at y = 100. Row 1 has no rung at column 0, yet the route still gets a
    // point at y = 200, as it does for each row it passes.
    EXPECT_EQ(ladderRoute(g, 1, area),
              (QList<QPointF>{{150, 0}, {150, 100}, {50, 100}, {50, 200}, {50, 300}}));
    EXPECT_EQ(ladderRoute(g, 2, area),
              (QList<QPointF>{{250, 0}, {250, 100}, {250, 200}, {150, 200}, {150, 300}}));

    GameInfo flat = started(QStringLiteral("ladder"), {"a", "b"}, {"x", "y"});
    // With no rows, a route is just its top and bottom points; column 1 of two in a width of 200
    // is centred on 150.
    EXPECT_EQ(ladderRoute(flat, 1, {200, 280}), (QList<QPointF>{{150, 0}, {150, 280}}));
    GameInfo one = started(QStringLiteral("ladder"), {"a"}, {"x"});
    one.rows = 3;
    // Rows without rungs, and with no neighbour to cross to, must still lead straight to the
    // bottom.
    EXPECT_EQ(ladderRoute(one, 0, {100, 280}).constLast(), QPointF(50, 280));
}

TEST(LadderTest, DrawPartTracesTheFractionOfTheLength) {
    const QList<QPointF> points{{0, 0}, {0, 100}, {50, 100}, {50, 150}}; // 200 long
    struct Case {
        double fraction;
        QPointF end;
        int elements;
    };
    // A fraction of 0.6 is 120 of the 200 units: 100 down and 20 across, ending at (20, 100) with
    // three path elements. At 0.5 the path stops exactly on the corner and must not gain an empty
    // third element; at 0 it is only its starting point.
    const QList<Case> cases{
        {0.0, {0, 0}, 1}, {0.25, {0, 50}, 2}, {0.5, {0, 100}, 2}, {0.6, {20, 100}, 3}, {1.0, {50, 150}, 4},
    };
    for (const Case& c : cases) {
        const QPainterPath path = gamePartPath(points, c.fraction);
        EXPECT_EQ(path.currentPosition(), c.end) << c.fraction;
        EXPECT_EQ(path.elementCount(), c.elements) << c.fraction;
        EXPECT_NEAR(path.length(), 200 * c.fraction, 1e-6) << c.fraction;
    }
}

TEST(LadderTest, PainterShowsRailsAtTheStartAndTheRoutesAtTheEnd) {
    GameInfo g = started(QStringLiteral("ladder"), {"a", "", ""}, {"x", "y", "z"});
    g.rows = 2;
    // One rung, row 0 between columns 0 and 1, at y = 100. The only player thus goes down column
    // 0, across and down column 1.
    g.rungs = {0};
    const QColor rail(0xBA, 0x75, 0x17);
    const auto paint = [&](double p) {
        QImage image(300, 300, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels. The white fill also lets the last probe show that
        // the painter leaves the space between the rails untouched.
        image.fill(Qt::white);
        QPainter painter(&image);
        paintLadder(painter, image.size(), g, p);
        return image;
    };
    const QImage start = paint(0);
    const QImage end = paint(1);
    // Column 0's rail above the rung, and the rung itself: rail colour at p = 0, the player's at p = 1.
    EXPECT_EQ(at(start, {50, 50}), rail);
    // Halfway along the rung, so it can only take the player's colour if the route is drawn across
    // it as well as down the rails.
    EXPECT_EQ(at(start, {100, 100}), rail);
    EXPECT_EQ(at(end, {50, 50}), gamePalette(0));
    EXPECT_EQ(at(end, {100, 100}), gamePalette(0));
    EXPECT_EQ(at(end, {150, 250}), gamePalette(0)); // it ends on column 1
    // Column 2 has no player: no route.
    EXPECT_EQ(at(end, {250, 50}), rail);
    // Between the rails: the background (a guide line at H/5 aside).
    EXPECT_EQ(at(end, {200, 30}), QColor(Qt::white));
}

// ---- Roulette

TEST(RouletteTest, TheFinalSectorAtEveryPlayersNumberIsItsResult) {
    for (const qint64 n : {1, 2, 5, 6, 12}) {
        // The spins include a negative one and some larger than the number of sectors, so the
        // sector index has to wrap in both directions.
        for (const qint64 spin : {0LL, 1LL, 7LL, 359LL, -3LL}) {
            GameInfo g = started(QStringLiteral("roulette"), QStringList(n), QStringList());
            for (qint64 i = 0; i < n; ++i)
                g.results.append(QStringLiteral("r%1").arg(i));
            g.spin = spin;
            EXPECT_EQ(rouletteTurns(g, 0), 0.0);
            const double turns = rouletteTurns(g, 1);
            // The wheel makes five whole turns plus spin sectors: with n = 6 and spin = 7 that is
            // 7/6 + 5, about 6.17 turns.
            EXPECT_NEAR(turns, double(spin) / double(n) + 5, 1e-12);
            for (qint64 j = 0; j < n; ++j) {
                // Finds the sector that the rotation brings to player j's place and compares it
                // with the result the rules give. With n = 6 and spin = 7, slot 0 ends on sector
                // 1. The picture and the result list stay in agreement only while this holds.
                const qint64 sector = rouletteSectorAt(n, turns, rouletteSlotAngle(j, n));
                EXPECT_EQ(g.results.at(sector), g.resultFor(j)) << n << " " << spin << " " << j;
            }
        }
    }
}

TEST(RouletteTest, WithSpinZeroEachSlotKeepsItsOwnSectorAfterFiveTurns) {
    GameInfo g = started(QStringLiteral("roulette"), QStringList(6), {"a", "b", "c", "d", "e", "f"});
    EXPECT_DOUBLE_EQ(rouletteTurns(g, 1), 5.0);
    for (qint64 j = 0; j < 6; ++j) {
        // Five turns add 10 pi to the angle; remainder() folds whole turns away, so that only a
        // real offset is left.
        const double angle =
            std::remainder(rouletteSectorAngle(j, 6, 5.0) - rouletteSlotAngle(j, 6), 2 * std::numbers::pi);
        EXPECT_NEAR(angle, 0, 1e-9);
    }
    // The wheel turns anticlockwise: the angle of a sector falls as the rotation grows.
    EXPECT_LT(rouletteSectorAngle(0, 6, 0.1), rouletteSectorAngle(0, 6, 0.0));
    // The wheel's side follows the width up to 380, and the height is 30 more.
    EXPECT_EQ(rouletteViewSize(300), QSize(300, 330));
    EXPECT_EQ(rouletteViewSize(600), QSize(380, 410));
}

TEST(RouletteTest, PainterProbesAtTheStartAndTheEnd) {
    // Empty result texts: the sectors' fill shows where the text would stand.
    GameInfo g = started(QStringLiteral("roulette"), {"a", "", "", ""}, {"", "", "", ""});
    // With four sectors, spin 1 moves the wheel a quarter turn beyond its five whole turns, so a
    // sector of the other colour comes to the top.
    g.spin = 1;
    const QSize size = rouletteViewSize(380);
    const auto paint = [&](double t) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        paintRoulette(painter, size, g, rouletteTurns(g, t), gameColorOf(g, Qt::gray));
        return image;
    };
    // These repeat the painter's layout: the centre lies 14 below the middle, and for the 380 by
    // 410 view r is 0.92 * (190 - 8) = 167.44.
    const QPointF C(size.width() / 2.0, size.height() / 2.0 + 14);
    const double r = 0.92 * (std::min(size.width(), size.height() - 30) / 2.0 - 8);
    // Just clockwise of the top, below the pointer, inside the wheel.
    const double angle = -std::numbers::pi / 2 + 0.3;
    const QPointF probe = C + QPointF(0.85 * r * std::cos(angle), 0.85 * r * std::sin(angle));
    const QColor even(0xFC, 0xEB, 0xEB), odd(0xFA, 0xEE, 0xDA);
    EXPECT_EQ(at(paint(0), probe), even); // sector 0 at the top
    EXPECT_EQ(at(paint(1), probe), odd);  // sector 0 + spin = 1 under slot 0
    const QImage start = paint(0);
    EXPECT_EQ(at(start, {3, size.height() / 2.0}), QColor(0x3C, 0x34, 0x89)); // the table
    EXPECT_EQ(at(start, C + QPointF(0, 0.12 * r)), QColor(0xE2, 0x4B, 0x4A)); // the centre disc, below "SPIN"
    EXPECT_EQ(at(start, C + QPointF(0, 0.3 * r)), QColor(Qt::white));         // the hub

    // With no columns there are no sectors to divide the circle into; the painter has to stop
    // after the table. The rotation is passed as 0 instead of being computed from a count of zero.
    GameInfo none = started(QStringLiteral("roulette"), {}, {});
    QImage table(size, QImage::Format_ARGB32);
    table.fill(Qt::black);
    QPainter painter(&table);
    paintRoulette(painter, size, none, 0, gameColorOf(none, Qt::gray));
    EXPECT_EQ(at(table, C), QColor(0x3C, 0x34, 0x89)); // only the table
}

// ---- Race

GameInfo raceOf(int lanes, QList<qint64> order) {
    // Puts a player in each lane. The order is taken as given and may leave lanes out; such a
    // runner does not leave the start.
    QStringList columns;
    QStringList results;
    for (int i = 0; i < lanes; ++i) {
        columns.append(QStringLiteral("u%1").arg(i));
        results.append(QStringLiteral("#%1").arg(i + 1));
    }
    GameInfo g = started(QStringLiteral("race"), columns, results);
    g.order = std::move(order);
    return g;
}

// The first t (in steps of 0.001) at which a runner stands at the finish.
double finishTime(const GameInfo& g, qint64 seq, qint64 slot) {
    // Counts in whole steps and divides, so rounding errors do not add up. The result is the first
    // step at or after the true finish, up to 0.001 late.
    for (int k = 0; k <= 1000; ++k) {
        if (raceAt(g, seq, slot, k / 1000.0).position >= 1)
            return k / 1000.0;
    }
    // A runner who does not finish gets 2, a value beyond any progress, so the upper bounds in the
    // tests reject it.
    return 2;
}

TEST(RaceTest, RunnersFinishInTheDrawnOrderAndAllStandAtTheFinishAtTheEnd) {
    // Six lanes but five in the order: slot 2 is left out on purpose for the checks after the
    // loop.
    const GameInfo g = raceOf(6, {4, 1, 5, 0, 3});
    for (const qint64 seq : {1, 17, 4242}) {
        double previous = 0;
        for (const qint64 slot : g.order) {
            EXPECT_EQ(raceAt(g, seq, slot, 1.0).position, 1.0);
            EXPECT_EQ(raceAt(g, seq, slot, 0.0).position, raceAt(g, seq, slot, 0.0).position);
            const double t = finishTime(g, seq, slot);
            // The loop follows the drawn order, so each runner must arrive at a later step than
            // the one before; a shared step fails too.
            EXPECT_GT(t, previous) << "seq " << seq << " slot " << slot;
            EXPECT_LE(t, 0.98);
            previous = t;
        }
        // Slot 2 is not in the order: it stays at the start.
        EXPECT_EQ(raceAt(g, seq, 2, 1.0).position, 0.0);
        EXPECT_EQ(raceAt(g, seq, 2, 0.5).position, 0.0);
    }
    // Slot 4 is first in the order, and the winner arrives at 0.8. The tolerance is one step of
    // finishTime() plus a little for rounding.
    EXPECT_NEAR(finishTime(g, 1, 4), 0.8, 0.0011);
}

TEST(RaceTest, AFallerHoldsStillAndStillFinishesOnTime) {
    const GameInfo g = raceOf(8, {0, 1, 2, 3, 4, 5, 6, 7});
    // Count how often each branch ran; the checks at the end make sure the chosen seqs gave both
    // runners who fall and runners who do not.
    int fallers = 0, runners = 0;
    for (qint64 seq = 1; seq <= 6; ++seq) {
        for (qint64 slot = 0; slot < 8; ++slot) {
            const std::optional<double> f = raceFallAt(seq, slot);
            if (!f) {
                ++runners;
                // A runner without a fall must show no swing at any point of the race.
                for (int k = 0; k <= 100; ++k)
                    EXPECT_EQ(raceAt(g, seq, slot, k / 100.0).swing, 0.0);
                continue;
            }
            ++fallers;
            // A fall starts at 0.2 or later and before 0.6. Its effects are over 0.1 later, so
            // before 0.7, which leaves time to catch up before the earliest finish at 0.8.
            EXPECT_GE(*f, 0.2);
            EXPECT_LT(*f, 0.6);
            // The position just after the fall is the reference; the samples up to 0.085 after it
            // must not move from there.
            const double held = raceAt(g, seq, slot, *f + 0.01).position;
            for (const double dt : {0.02, 0.045, 0.06, 0.085})
                EXPECT_DOUBLE_EQ(raceAt(g, seq, slot, *f + dt).position, held);
            // The swing peaks at 1 at 0.045 into the fall and is back at 0 by 0.1.
            EXPECT_NEAR(raceAt(g, seq, slot, *f + 0.045).swing, 1.0, 1e-9);
            EXPECT_EQ(raceAt(g, seq, slot, *f + 0.1).swing, 0.0);
            // The order here is 0 to 7, so a slot's number is also its place. Place 3 of 8 is due
            // at 0.8 + 0.18 * 3 / 8 = 0.8675, whether or not the runner fell.
            const double c = 0.8 + 0.18 * double(slot) / 8;
            EXPECT_NEAR(finishTime(g, seq, slot), c, 0.0011);
        }
    }
    EXPECT_GT(fallers, 0);
    EXPECT_GT(runners, 0);
}

TEST(RaceTest, TheSameSeqDrawsTheSameRaceAndAnotherSeqAnotherOne) {
    const GameInfo g = raceOf(5, {2, 0, 4, 1, 3});
    int differences = 0;
    for (qint64 slot = 0; slot < 5; ++slot) {
        EXPECT_EQ(raceFallAt(77, slot), raceFallAt(77, slot));
        for (int k = 0; k <= 50; ++k) {
            const double t = k / 50.0;
            EXPECT_EQ(raceAt(g, 77, slot, t).position, raceAt(g, 77, slot, t).position);
            // Five slots at 51 moments give 255 comparisons. More than 50 must differ, not all,
            // since for example at t = 1 both races have everyone at the finish.
            if (raceAt(g, 77, slot, t).position != raceAt(g, 78, slot, t).position)
                ++differences;
        }
    }
    EXPECT_GT(differences, 50);
    // The track is the width less 220, so 480 gives 260; 200 would give a negative length and gets
    // the minimum of 60.
    EXPECT_EQ(raceTrackLength(200), 60.0);
    EXPECT_EQ(raceTrackLength(480), 260.0);
    // Each lane is 64 high below a strip of 70, so five lanes make 390.
    EXPECT_EQ(raceViewSize(g, 480), QSize(480, 5 * 64 + 70));
}

TEST(RaceTest, PainterProbesAtTheStartAndTheEnd) {
    GameInfo g = raceOf(3, {1, 0});
    // raceOf() has already added a player for this lane, so it is the cleared column, together
    // with its absence from the order, that leaves the lane empty.
    g.columns[2].clear(); // an empty lane
    const int W = 480;
    const auto paint = [&](double t) {
        QImage image(raceViewSize(g, W), QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        // The 9 is the game's seq. It has to be the same as in the raceAt() call below, or the
        // probes would look for the runners of a different race.
        paintRaceView(painter, g, t, gameColorOf(g, Qt::gray), 9, W, {});
        return image;
    };
    const QImage start = paint(0), end = paint(1);
    const QColor track(0x5F, 0x5E, 0x5A);
    const double L = raceTrackLength(W);
    // A body is 40 wide and its top lies 34 below the lane's upper edge; the probe is 20 across
    // and 9 down inside it. In lane 1 that is y = 70 + 64 + 43 = 177.
    const auto torso = [](double x, int lane) { return QPointF(x + 20, 70 + 64 * lane + 8 + 26 + 9); };
    for (int lane = 0; lane < 2; ++lane) {
        const double x0 = L * raceAt(g, 9, lane, 0).position + 90;
        EXPECT_EQ(at(start, torso(x0, lane)), gamePalette(lane)) << lane;
        // The runner has left this spot, so the bare track shows; a body drawn at a fixed place
        // would fail here.
        EXPECT_EQ(at(end, torso(x0, lane)), track) << lane;
        EXPECT_EQ(at(end, torso(L + 90, lane)), gamePalette(lane)) << lane;
        // The place tag just left of its right edge, 44 from the border.
        EXPECT_EQ(at(end, {W - 46.0, 70 + 64 * lane + 32.0}), gamePalette(lane)) << lane;
        // The place tag belongs to the end: at the start the same pixel is still track.
        EXPECT_EQ(at(start, {W - 46.0, 70 + 64 * lane + 32.0}), track) << lane;
    }
    // The empty lane: no runner, no tag.
    EXPECT_EQ(at(end, torso(L + 90, 2)), track);
    EXPECT_EQ(at(end, {W - 46.0, 70 + 128 + 32.0}), track);
    EXPECT_EQ(at(start, {5, 5}), QColor(0xB5, 0xD4, 0xF4));         // the sky
    EXPECT_EQ(at(start, {W - 30.0, 18}), QColor(0xFA, 0xC7, 0x75)); // the sun
}

TEST(RaceTest, RunnerBodyAndBackground) {
    QImage body(40, 26, QImage::Format_ARGB32);
    // The transparent fill makes the last probe of the body meaningful: a corner that nothing
    // paints keeps alpha 0.
    body.fill(Qt::transparent);
    QPainter p(&body);
    paintRunnerBody(p, body.size(), QColor(200, 0, 0), 1.0);
    // The painter would otherwise stay active on the image until the end of the test; it is ended
    // before pixels are read.
    p.end();
    EXPECT_EQ(at(body, {20, 9}), QColor(200, 0, 0));            // the torso
    EXPECT_EQ(at(body, {20 - 6.3, 15 + 9}), QColor(150, 0, 0)); // a leg, 25 % darker
    EXPECT_EQ(body.pixelColor(2, 24).alpha(), 0);

    // Two lanes below the strip of 70, so the line between them lies at y = 134, where the dash
    // and the gap are probed.
    QImage track(300, 70 + 128, QImage::Format_ARGB32);
    track.fill(Qt::black);
    QPainter t(&track);
    paintMarathon(t, track.size(), 2);
    t.end();
    EXPECT_GT(at(track, {3, 70 + 64}).lightness(), 180);            // a dash of the lane line
    EXPECT_EQ(at(track, {14, 70 + 64}), QColor(0x5F, 0x5E, 0x5A));  // between dashes
    EXPECT_EQ(at(track, {300 - 34, 72}), QColor(0x2C, 0x2C, 0x2A)); // the checker's first square
    EXPECT_EQ(at(track, {300 - 29, 72}), QColor(0xF1, 0xEF, 0xE8));
}

// ---- Creation

TEST(GameCreationTest, InitialLinesAndLimits) {
    struct Case {
        QString type;
        qsizetype members;
        int lines;
    };
    // A roulette starts with 6 lines regardless of members. The others take one line per member,
    // at least 2 and at most 8 for a race or 10 for a ladder; an unknown type with 12 members gets
    // 10, as a ladder would.
    const QList<Case> cases{
        {"roulette", 0, 6}, {"roulette", 15, 6}, {"race", 15, 8}, {"ladder", 15, 10}, {"race", 0, 2},
        {"ladder", 0, 2},   {"ladder", 5, 5},    {"race", 1, 2},  {"other", 12, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gameInitialLines(c.type, c.members), c.lines) << c.type.toStdString() << " " << c.members;
    // The limit for adding lines is separate from the starting number: a ladder starts with 10 at
    // most but can grow to 30.
    EXPECT_EQ(gameMostNumbers(QStringLiteral("roulette")), 12);
    EXPECT_EQ(gameMostNumbers(QStringLiteral("race")), 8);
    EXPECT_EQ(gameMostNumbers(QStringLiteral("ladder")), 30);
}

TEST(GameCreationTest, ResultsAreTrimmedAndEmptyOnesAreTheBlankText) {
    // The text that fills empty lines depends on the language, so English is fixed for the
    // expected "Blank".
    LanguageScope language(QStringLiteral("en"));
    // Each line yields one result in the same position: duplicates stay, spaces inside a text
    // stay, and an empty line is filled, not dropped, so the number of results matches the number
    // of lines.
    EXPECT_EQ(gameResultsFrom({QStringLiteral("  Coffee "), QString(), QStringLiteral("   "),
                               QStringLiteral("Coffee"), QStringLiteral("a b")}),
              (QStringList{"Coffee", "Blank", "Blank", "Coffee", "a b"}));
}

} // namespace
} // namespace velmora
