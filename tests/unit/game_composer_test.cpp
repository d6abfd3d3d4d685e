// The composer's game button: the menu of the three games, then the creation dialog of the chosen one,
// which creates the game on the server with the results as typed, trimmed.

#include "chat_fixture.h"

#include "screens/chat_screen.h"
#include "screens/game_create_dialog.h"
#include "screens/game_dialog.h"
#include "screens/snack_bar_host.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Clicks through the chat screen's game button as a user would and checks what reaches the
// fixture's server. A test opens the menu, choose() clicks the row with a given label,
// createDialog() waits for the dialog that follows, and the recorded POSTs to gamesPath() show
// what was sent. The steps depend on one another, so each wait comes before the next click. The
// last test needs no chat: it swaps the fixture's window for a bare widget and builds dialogs
// directly to try their line limits.
class GameComposerTest : public test::ChatFixture {
protected:
    QStringList shownEntries() const {
        QStringList out;
        // With no menu showing, the list stays empty, so a comparison fails with a readable
        // message instead of crashing.
        if (QMenu* menu = shownMenu())
            for (QAction* a : menu->actions())
                out << a->text();
        return out;
    }
    // Matches the label exactly. The ASSERT and FAIL macros need a void function and leave only
    // this helper, so the calling test runs on after a failure here.
    void choose(const QString& label) {
        QMenu* menu = shownMenu();
        ASSERT_NE(menu, nullptr) << "no menu showing";
        for (QAction* action : menu->actions()) {
            if (action->text() == label) {
                // The cast is unchecked: the menu's entries must be QWidgetActions. The click goes
                // to the middle of the row widget, not to trigger(), so the row's own mouse
                // handling is tested too.
                QWidget* row = static_cast<QWidgetAction*>(action)->defaultWidget();
                QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
                settle(20);
                return;
            }
        }
        FAIL() << "no entry " << label.toStdString();
    }
    // Polls until a creation dialog is visible and gives null if none appears in time, so callers
    // assert on the result. The visibility test skips a dialog that was closed earlier but is
    // still in the window's tree.
    CreateGameDialog* createDialog() {
        CreateGameDialog* found = nullptr;
        waitFor([&] {
            for (auto* d : window->findChildren<CreateGameDialog*>())
                if (d->isVisible())
                    found = d;
            return found != nullptr;
        });
        return found;
    }
    QString gamesPath() const { return QStringLiteral("/api/v1/conversations/r1/games"); }
};

TEST_F(GameComposerTest, TheMenuOpensTheCreationDialogOfTheChosenGame) {
    openChat(QStringLiteral("r1"));
    // The number of lines a race starts with comes from the member count, so the members must be
    // loaded before the dialog is built.
    waitFor([&] { return state->membersOf(QStringLiteral("r1")).size() == 3; });
    auto* game = button(QStringLiteral("gameButton"));
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->accessibleName(), QStringLiteral("Mini games"));
    ASSERT_TRUE(game->isEnabled());
    game->click();
    ASSERT_TRUE(waitFor([&] { return shownMenu() != nullptr; }));
    EXPECT_EQ(shownEntries(), (QStringList{"Ladder game", "Roulette", "Running race"}));
    choose(QStringLiteral("Running race"));
    CreateGameDialog* dialog = createDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->type(), QStringLiteral("race"));
    ASSERT_EQ(dialog->lineCount(), 3); // the room's three members
    EXPECT_EQ(dialog->fields()[0]->text(), QStringLiteral("Winner"));
    EXPECT_EQ(dialog->fields()[1]->text(), QStringLiteral("Blank"));
    dialog->fields()[1]->setText(QStringLiteral("  Tea "));
    dialog->fields()[2]->setText(QStringLiteral("   "));
    dialog->findChild<QPushButton*>(QStringLiteral("createButton"))->click();
    ASSERT_TRUE(waitFor([&] { return callsTo("POST", gamesPath()) == 1; }));
    // first() needs a recorded request; the count of 1 asserted above guarantees it.
    const QJsonObject body = server.requestsTo("POST", gamesPath()).first().json().toObject();
    EXPECT_EQ(body.value("type").toString(), QStringLiteral("race"));
    EXPECT_EQ(body.value("results").toArray(), (QJsonArray{"Winner", "Tea", "Blank"}));
    // The new game lands in the conversation.
    EXPECT_TRUE(waitFor([&] {
        // The log can be null or empty until the game arrives, so both are tested before the last
        // entry is read.
        const auto log = state->logFor(QStringLiteral("r1"));
        return log && !log->bySeq.empty() && log->bySeq.rbegin()->second.kind == u"game";
    }));
}

TEST_F(GameComposerTest, CancellingCreatesNothingAndAFailureShowsInTheBar) {
    openChat(QStringLiteral("r1"));
    button(QStringLiteral("gameButton"))->click();
    ASSERT_TRUE(waitFor([&] { return shownMenu() != nullptr; }));
    choose(QStringLiteral("Roulette"));
    CreateGameDialog* dialog = createDialog();
    ASSERT_NE(dialog, nullptr);
    // A roulette starts with 6 lines whatever the room's size; this room has three members.
    EXPECT_EQ(dialog->lineCount(), 6);
    dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    // Leaves time for a wrongly sent request to arrive; without the pause, the count of 0 could
    // pass too early.
    settle(50);
    EXPECT_EQ(callsTo("POST", gamesPath()), 0);

    // Must be set before the create click. The bar is then expected to show the message text, not
    // the code "boom".
    server.failNext("POST", gamesPath(), 500, QStringLiteral("boom"),
                    QStringLiteral("The games are resting"));
    button(QStringLiteral("gameButton"))->click();
    ASSERT_TRUE(waitFor([&] { return shownMenu() != nullptr; }));
    choose(QStringLiteral("Ladder game"));
    dialog = createDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>(QStringLiteral("createButton"))->click();
    // The count is 1, not 2, because the cancelled dialog sent nothing; the failed request is
    // counted as well.
    ASSERT_TRUE(waitFor([&] { return callsTo("POST", gamesPath()) == 1; }));
    EXPECT_TRUE(
        waitFor([&] { return SnackBarHost::of(window.get())->currentText() == u"The games are resting"; }));
}

TEST_F(GameComposerTest, LinesGrowAndShrinkWithinTheirLimits) {
    window = std::make_unique<QWidget>();
    window->resize(800, 800);
    window->show();
    // A roulette: 2 to 12 parts with the minus and plus buttons.
    auto* roulette = new CreateGameDialog(QStringLiteral("roulette"), 6, window.get());
    auto* minus = roulette->findChild<QAbstractButton*>(QStringLiteral("minusButton"));
    auto* plus = roulette->findChild<QAbstractButton*>(QStringLiteral("plusButton"));
    // From 6 lines, four clicks reach the minimum of 2 and disable the button; click() on a
    // disabled button does nothing, so the other six change nothing. Going up from 2, ten of the
    // fifteen clicks reach 12.
    for (int i = 0; i < 10; ++i)
        minus->click();
    EXPECT_EQ(roulette->lineCount(), 2);
    EXPECT_FALSE(minus->isEnabled());
    for (int i = 0; i < 15; ++i)
        plus->click();
    EXPECT_EQ(roulette->lineCount(), 12);
    EXPECT_FALSE(plus->isEnabled());
    EXPECT_TRUE(roulette->findChildren<QAbstractButton*>(QStringLiteral("removeButton")).isEmpty());

    // A race of 8 cannot grow; two lines cannot shrink.
    auto* race = new CreateGameDialog(QStringLiteral("race"), 8, window.get());
    auto* add = race->findChild<QPushButton*>(QStringLiteral("addButton"));
    EXPECT_FALSE(add->isEnabled());
    EXPECT_EQ(add->text(), QStringLiteral("Add runner"));
    race->fields()[3]->setText(QStringLiteral("kept"));
    race->findChildren<QAbstractButton*>(QStringLiteral("removeButton"))[2]->click();
    settle(20);
    EXPECT_EQ(race->lineCount(), 7);
    EXPECT_EQ(race->fields()[2]->text(), QStringLiteral("kept"));
    EXPECT_TRUE(add->isEnabled());
    auto* two = new CreateGameDialog(QStringLiteral("ladder"), 2, window.get());
    for (auto* b : two->findChildren<QAbstractButton*>(QStringLiteral("removeButton")))
        EXPECT_FALSE(b->isEnabled());
    auto* ten = new CreateGameDialog(QStringLiteral("ladder"), 10, window.get());
    auto* more = ten->findChild<QPushButton*>(QStringLiteral("addButton"));
    // Twenty clicks take the ladder from 10 lines to its limit of 30; the last five find the
    // button disabled.
    for (int i = 0; i < 25; ++i)
        more->click();
    EXPECT_EQ(ten->lineCount(), 30);
    EXPECT_FALSE(more->isEnabled());
    EXPECT_EQ(ten->fields().last()->text(), QStringLiteral("Blank"));
}

} // namespace
} // namespace velmora
