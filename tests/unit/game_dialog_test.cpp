// The game result dialog: one per process, its closing rule, and the five-second draw in virtual time.

#include "screen_fixture.h"

#include "screens/game_dialog.h"
#include "spawn.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Opens the game result dialog on messages built in memory and follows it through its draw, its
// replay and its closing. gameMessage() makes the message, open() spawns showGameDialog() and
// settles, and openGameDialog() then gives the current dialog or null. Time moves only through
// advance(), so the five-second draw needs no real waiting. The current dialog is shared by the
// whole process, which is why TearDown closes it before the next test.
Message gameMessage(const QString& room, qint64 seq, const QString& type, QStringList columns,
                    QStringList results, bool isStarted = true) {
    Message m;
    m.conversationId = room;
    m.seq = seq;
    m.id = QStringLiteral("m%1").arg(seq);
    m.kind = QStringLiteral("game");
    GameInfo g;
    g.type = type;
    g.status = isStarted ? QStringLiteral("started") : QStringLiteral("open");
    g.columns = std::move(columns);
    g.results = std::move(results);
    // An empty id marks a free column and adds no player, so {"a", "", "c", "d"} has four columns
    // but three players.
    for (const QString& id : g.columns) {
        if (!id.isEmpty()) {
            GamePlayer p;
            p.userId = id;
            p.displayName = QStringLiteral("P-") + id;
            p.choice = QStringLiteral("join");
            g.players.append(p);
        }
    }
    // A race also needs a finishing order. It is the columns reversed, so three lanes give 2, 1,
    // 0, and a free lane can hold a place.
    if (type == u"race") {
        for (qsizetype i = g.columns.size() - 1; i >= 0; --i)
            g.order.append(i);
    }
    m.game = g;
    return m;
}

class GameDialogTest : public test::ScreenFixture {
protected:
    // The base fixture comes first. The width of 1100 matters: WidthFollowsTheWindow computes its
    // expected value from it.
    void SetUp() override {
        ScreenFixture::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(1100, 900);
        window->show();
        settle(10);
    }
    // Closes whatever dialog is left, with no room or seq to match, and settles before the base
    // fixture takes down what it set up.
    void TearDown() override {
        closeGameDialog();
        settle(20);
        ScreenFixture::TearDown();
    }
    void open(const Message& m) {
        spawn(showGameDialog(window.get(), *state, m), QStringLiteral("test"));
        settle(20);
    }
};

TEST_F(GameDialogTest, AnOpenGameOpensNothing) {
    open(gameMessage("r1", 5, "ladder", {"a", "b"}, {"x", "y"}, false));
    EXPECT_EQ(openGameDialog(), nullptr);
    // The second case is a started message that has lost its game data; it must open nothing, just
    // like a game still in status "open".
    Message none = gameMessage("r1", 6, "ladder", {"a"}, {"x"});
    none.game.reset();
    open(none);
    EXPECT_EQ(openGameDialog(), nullptr);
}

TEST_F(GameDialogTest, TheDrawRunsFiveSecondsThenListsTheResultsPrizesFirst) {
    // Without rungs each column keeps its own result. Coffee is the only prize among the players,
    // so c comes first; a and d follow in column order with the two blank texts. The "x" belongs
    // to the free column and is not listed.
    open(gameMessage("r1", 5, "ladder", {"a", "", "c", "d"}, {"Blank", "x", "Coffee", "꽝"}));
    GameDialog* dialog = openGameDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel*>("playerCount")->text(), QStringLiteral("3 players"));
    EXPECT_EQ(dialog->progress(), 0.0);
    // 2500 of 5000 ms is half the draw, and the dialog and its view must agree on it.
    advance(Millis(2500));
    EXPECT_NEAR(dialog->progress(), 0.5, 0.01);
    EXPECT_NEAR(dialog->view()->progress(), 0.5, 0.01);
    EXPECT_FALSE(dialog->resultsShown());
    advance(Millis(2500));
    EXPECT_EQ(dialog->progress(), 1.0);
    EXPECT_TRUE(dialog->resultsShown());
    QStringList shown;
    for (const GameResultRow* row : dialog->resultRows())
        shown.append(row->name() + u'=' + row->result());
    EXPECT_EQ(shown, (QStringList{"P-c=Coffee", "P-a=Blank", "P-d=꽝"}));

    // Replay: from 0 again, the results go until it ends.
    dialog->replay();
    EXPECT_EQ(dialog->progress(), 0.0);
    EXPECT_FALSE(dialog->resultsShown());
    // Stops 100 ms short of the end, which shows that a replay takes the full five seconds counted
    // from replay().
    advance(Millis(4900));
    EXPECT_FALSE(dialog->resultsShown());
    advance(Millis(100));
    EXPECT_TRUE(dialog->resultsShown());
}

TEST_F(GameDialogTest, ARaceListsItsFinishingOrderAndAnEmptyGameOnlyTheHeading) {
    // The order is 2, 1, 0. The free lane 2 takes first place without being listed, so b gets
    // "2nd" and a gets "3rd": a race's results belong to places, not to columns.
    open(gameMessage("r1", 5, "race", {"a", "b", ""}, {"1st", "2nd", "3rd"}));
    GameDialog* dialog = openGameDialog();
    ASSERT_NE(dialog, nullptr);
    advance(Millis(5000));
    QStringList shown;
    for (const GameResultRow* row : dialog->resultRows())
        shown.append(row->name() + u'=' + row->result());
    EXPECT_EQ(shown, (QStringList{"P-b=2nd", "P-a=3rd"}));

    open(gameMessage("r1", 6, "roulette", {"", ""}, {"x", "y"}));
    dialog = openGameDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("playerCount")->text(), QStringLiteral("0 players"));
    advance(Millis(5000));
    EXPECT_TRUE(dialog->resultsShown());
    EXPECT_TRUE(dialog->resultRows().isEmpty());
}

TEST_F(GameDialogTest, OneDialogPerProcessAndTheCloseRule) {
    open(gameMessage("r1", 5, "ladder", {"a", "b"}, {"x", "y"}));
    // A QPointer becomes null when its dialog is deleted, so the check after the replacement can
    // accept either a deleted or a hidden dialog.
    QPointer<GameDialog> first = openGameDialog();
    ASSERT_TRUE(first);
    // Another room's game replaces it.
    open(gameMessage("r2", 3, "roulette", {"a", "b"}, {"x", "y"}));
    settle(20);
    EXPECT_TRUE(!first || !first->isVisible());
    QPointer<GameDialog> second = openGameDialog();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->seq(), 3);

    // The dialog showing is r2 with seq 3. It closes only for the same room and a higher seq, so
    // this call and the next two must leave it open, while seq 4 closes it.
    closeGameDialog(QStringLiteral("r1"), 10); // another room
    EXPECT_EQ(openGameDialog(), second.data());
    closeGameDialog(QStringLiteral("r2"), 3); // the same seq
    EXPECT_EQ(openGameDialog(), second.data());
    closeGameDialog(QStringLiteral("r2"), 2); // an older one
    EXPECT_EQ(openGameDialog(), second.data());
    closeGameDialog(QStringLiteral("r2"), 4);
    // The record is already empty before events are settled; the widget itself may take until
    // after the settle to go.
    EXPECT_EQ(openGameDialog(), nullptr);
    settle(20);
    EXPECT_TRUE(!second || !second->isVisible());

    // Closed by its own button: the record goes too.
    open(gameMessage("r1", 7, "race", {"a", "b"}, {"x", "y"}));
    GameDialog* third = openGameDialog();
    ASSERT_NE(third, nullptr);
    third->findChild<QPushButton*>("doneButton")->click();
    settle(20);
    EXPECT_EQ(openGameDialog(), nullptr);
}

TEST_F(GameDialogTest, TheViewDrawsTheRoutesOverItsBoardAsTheDrawRuns) {
    // One player in column 0 of three, no rungs: the route runs straight down column 0's rail.
    open(gameMessage("r1", 5, "ladder", {"a", "", ""}, {"x", "y", "z"}));
    GameDialog* dialog = openGameDialog();
    ASSERT_NE(dialog, nullptr);
    // Three columns put the rails at 1/6, 3/6 and 5/6 of the width, so these two points lie on the
    // first and last rails at half height.
    const QRectF area = ladderArea(dialog->view()->sizeHint().width());
    const QPoint rail = (area.topLeft() + QPointF(area.width() / 6, area.height() / 2)).toPoint();
    const QPoint empty = (area.topLeft() + QPointF(area.width() * 5 / 6, area.height() / 2)).toPoint();
    // Grabs the view anew on each call, so each colour belongs to the progress at that moment.
    const auto colourAt = [&](QPoint p) { return dialog->view()->grab().toImage().pixelColor(p); };
    const QColor wood(0xBA, 0x75, 0x17);
    EXPECT_EQ(colourAt(rail), wood);
    advance(Millis(5000));
    EXPECT_EQ(colourAt(rail), gamePalette(0));
    EXPECT_EQ(colourAt(empty), wood);
    dialog->replay();
    EXPECT_EQ(colourAt(rail), wood) << "the routes start again from the top";
}

TEST_F(GameDialogTest, WidthFollowsTheWindow) {
    QStringList columns, results;
    for (int i = 0; i < 30; ++i) {
        columns.append(QStringLiteral("u%1").arg(i));
        results.append(QStringLiteral("r%1").arg(i));
    }
    open(gameMessage("r1", 5, "ladder", columns, results));
    GameDialog* dialog = openGameDialog();
    ASSERT_NE(dialog, nullptr);
    // Thirty columns want far more room than the window has, so the width is the window's less 80,
    // here 1020.
    EXPECT_EQ(dialog->view()->sizeHint().width(), 1100 - 80);
}

} // namespace
} // namespace velmora
