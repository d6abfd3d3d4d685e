// The cards the message list hosts, from the keyboard alone: their controls follow the list in the focus
// chain (Tab from the list goes through them and on to what follows the list, Shift+Tab comes back), Enter
// and Space press the focused control and nothing of the entry's own, the focus stays in the card while an
// action runs and its answer shows, and Escape goes back to the list on the card's entry.

#include "chat_fixture.h"

#include "screens/game_card.h"
#include "screens/game_dialog.h"
#include "screens/keyboard_focus.h"
#include "screens/message_list_keys.h"
#include "screens/poll_screens.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QJsonArray>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace velmora::test {
namespace {

class HostedKeyboardTest : public ChatFixture {
protected:
    void TearDown() override {
        closeGameDialog();
        settle(10);
        ChatFixture::TearDown();
    }
    const QString r1 = QStringLiteral("r1");

    qint64 createPoll() {
        PollDraft d;
        d.title = QStringLiteral("Lunch?");
        d.options = {QStringLiteral("Noodles"), QStringLiteral("Rice")};
        d.allowAdd = true;
        await(state->createPoll(r1, d));
        settle(20);
        return state->logFor(r1)->bySeq.rbegin()->second.seq;
    }
    qint64 createGame() {
        await(state->createGame(r1, {QStringLiteral("Coffee"), QStringLiteral("Blank")},
                                QStringLiteral("race")));
        settle(20);
        return state->logFor(r1)->bySeq.rbegin()->second.seq;
    }
    // The card of a seq, in the middle of the view, shown and placed.
    template <typename Card> Card* cardOf(MessageList* list, qint64 seq) {
        EXPECT_TRUE(waitFor([&] { return list->indexOfSeq(seq).has_value(); }));
        list->scrollToIndex(*list->indexOfSeq(seq), 0.5);
        settle(30);
        auto* card = qobject_cast<Card*>(list->hosted(QString::number(seq)));
        EXPECT_NE(card, nullptr);
        EXPECT_TRUE(waitFor([&] { return card && card->isVisible(); }));
        settle(20);
        return card;
    }
    static QWidget* focused() { return QApplication::focusWidget(); }
    void key(Qt::Key which, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(focused(), which, modifiers);
        settle(5);
    }
    // What Tab (or Shift+Tab) reaches from the focus, step by step, until `end` or `limit` steps.
    QList<QWidget*> tabs(QWidget* end, bool backwards = false, int limit = 20) {
        QList<QWidget*> out;
        for (int i = 0; i < limit; ++i) {
            key(backwards ? Qt::Key_Backtab : Qt::Key_Tab);
            out << focused();
            if (focused() == end)
                break;
        }
        return out;
    }
    static QString nameOf(QWidget* w) {
        if (!w)
            return QStringLiteral("(none)");
        return w->objectName() + u'/' + w->accessibleName();
    }
    static QStringList namesOf(const QList<QWidget*>& widgets) {
        QStringList out;
        for (QWidget* w : widgets)
            out << nameOf(w);
        return out;
    }
    QDialog* shownDialog() const {
        for (QDialog* d : window->findChildren<QDialog*>())
            if (d->isVisible())
                return d;
        return nullptr;
    }
    QList<qint64> serverVotes(qint64 seq, const QString& userId) {
        const QJsonObject* m = server.data().message(r1, seq);
        QList<qint64> ids;
        for (const auto& id : m->value("_votes").toObject().value(userId).toArray())
            ids << id.toInteger();
        return ids;
    }
};

TEST_F(HostedKeyboardTest, TabGoesFromTheListThroughTheCardAndOnToWhatFollowsTheList) {
    seedMessages(r1, 6);
    ChatScreen* screen = openChat(r1);
    MessageList* list = screen->list();
    // Without a card, what Tab reaches from the list.
    list->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Tab);
    QWidget* after = focused();
    ASSERT_NE(after, nullptr);
    ASSERT_FALSE(list->isAncestorOf(after));

    const qint64 seq = createPoll();
    auto* card = cardOf<PollCard>(list, seq);
    ASSERT_NE(card, nullptr);
    list->setFocus(Qt::TabFocusReason);
    const QList<QWidget*> forward = tabs(after);
    // The options, the add button and the creator's close button, top to bottom; Vote and the voter count
    // are disabled (nothing ticked, nobody voted) and passed by.
    const QStringList expected{QStringLiteral("pollOption/Noodles"), QStringLiteral("pollOption/Rice"),
                               nameOf(card->findChild<QWidget*>(QStringLiteral("pollAddOption"))),
                               nameOf(card->findChild<QWidget*>(QStringLiteral("pollClose"))), nameOf(after)};
    EXPECT_EQ(namesOf(forward).join(u',').toStdString(), expected.join(u',').toStdString());
    for (qsizetype i = 0; i + 1 < forward.size(); ++i)
        EXPECT_TRUE(card->isAncestorOf(forward[i])) << nameOf(forward[i]).toStdString();

    // Back again: Shift+Tab from what follows the list goes through the card's controls to the list.
    const QList<QWidget*> backward = tabs(list, true);
    QStringList back = expected.mid(0, 4);
    std::reverse(back.begin(), back.end());
    back << nameOf(list);
    EXPECT_EQ(namesOf(backward).join(u',').toStdString(), back.join(u',').toStdString());
}

TEST_F(HostedKeyboardTest, EnterAndSpacePressTheCardsControlsAndNothingOfTheEntrysOwn) {
    ChatScreen* screen = openChat(r1);
    MessageList* list = screen->list();
    const qint64 seq = createPoll();
    auto* card = cardOf<PollCard>(list, seq);
    ASSERT_NE(card, nullptr);
    MessageListKeys* keys = MessageListKeys::of(list);
    ASSERT_NE(keys, nullptr);
    // The list's keyboard rests on the poll's entry, on one of its own actions (its sender, its read count).
    list->setFocus(Qt::TabFocusReason);
    keys->choose(*list->indexOfSeq(seq), 0);
    ASSERT_EQ(keys->action(), 0);

    key(Qt::Key_Tab);
    ASSERT_EQ(nameOf(focused()), QStringLiteral("pollOption/Noodles"));
    key(Qt::Key_Tab);
    ASSERT_EQ(nameOf(focused()), QStringLiteral("pollOption/Rice"));
    key(Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return card->cardState().picks == QList<qint64>({2}); }));
    EXPECT_EQ(shownDialog(), nullptr) << "Enter on the option opened something of the entry";
    key(Qt::Key_Backtab);
    key(Qt::Key_Space);
    EXPECT_EQ(card->cardState().picks, QList<qint64>({1}));
    EXPECT_EQ(shownDialog(), nullptr);

    // Vote is reached now that something is ticked; Enter votes.
    auto* main = card->findChild<QPushButton*>(QStringLiteral("pollMain"));
    while (focused() != main && card->isAncestorOf(focused()))
        key(Qt::Key_Tab);
    ASSERT_EQ(focused(), main);
    key(Qt::Key_Enter);
    ASSERT_TRUE(waitFor([&] { return serverVotes(seq, kAlice.id) == QList<qint64>({1}); }));
    ASSERT_TRUE(
        waitFor([&] { return !card->cardState().busy && main->text() == L10n::current().pollRevote(); }));
    // The focus waited on the card while the vote was in flight and is back on the same button.
    EXPECT_EQ(focused(), main) << nameOf(focused()).toStdString();
    EXPECT_EQ(shownDialog(), nullptr);

    // Escape leaves the card for the list, on the poll's entry.
    key(Qt::Key_Escape);
    EXPECT_EQ(focused(), list);
    EXPECT_EQ(keys->entry(), list->indexOfSeq(seq));
    EXPECT_EQ(keys->action(), std::nullopt);
}

TEST_F(HostedKeyboardTest, AGameCardMadeAgainKeepsTheKeyboardInIt) {
    ChatScreen* screen = openChat(r1);
    MessageList* list = screen->list();
    const qint64 seq = createGame();
    auto* card = cardOf<GameCard>(list, seq);
    ASSERT_NE(card, nullptr);
    list->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Tab);
    const QString first = L10n::current().gameHorse(1) + u' ' + L10n::current().gamePickHere();
    ASSERT_EQ(nameOf(focused()), QStringLiteral("gameNumber/") + first);

    // Enter picks the first lane; the card builds itself anew on the answer, and the keyboard stays in it,
    // on a control that can still be used (the lane taken can no longer be picked).
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] {
        const auto game = state->logFor(r1)->bySeq.rbegin()->second.game;
        return game && game->holderOf(0) && !card->busy();
    }));
    // The card's message may be handed to it again a turn later, when the card holds the focus once more
    // for that turn before giving it back.
    EXPECT_TRUE(waitFor([&] {
        QWidget* f = focused();
        return f && f != card && card->isAncestorOf(f) && f->isEnabled() && (f->focusPolicy() & Qt::TabFocus);
    })) << nameOf(focused()).toStdString();
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(shownDialog(), nullptr);

    // Tab walks on through the rebuilt card and out of the list.
    const QList<QWidget*> rest = tabs(nullptr, false, 8);
    bool left = false;
    for (QWidget* w : rest)
        left = left || !list->isAncestorOf(w);
    EXPECT_TRUE(left) << namesOf(rest).join(u',').toStdString();
}

TEST_F(HostedKeyboardTest, AfterAddingAnOptionTheFocusIsBackOnTheAddButtonThoughTheWindowWasNotActiveYet) {
    ChatScreen* screen = openChat(r1);
    MessageList* list = screen->list();
    const qint64 seq = createPoll();
    auto* card = cardOf<PollCard>(list, seq);
    ASSERT_NE(card, nullptr);
    auto* add = card->findChild<QPushButton*>(QStringLiteral("pollAddOption"));
    // A vote first, so that the voter count after the add button can take the focus.
    auto* option = card->findChild<QWidget*>(QStringLiteral("pollOption"));
    option->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    auto* main = card->findChild<QPushButton*>(QStringLiteral("pollMain"));
    main->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor(
        [&] { return serverVotes(seq, kAlice.id) == QList<qint64>({1}) && !card->cardState().busy; }));
    ASSERT_TRUE(
        waitFor([&] { return card->findChild<QWidget*>(QStringLiteral("pollVoterCount"))->isEnabled(); }));

    add->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return shownDialog() != nullptr; }));
    QPointer<QDialog> dialog = shownDialog();
    QApplication::setActiveWindow(dialog);
    settle(5);
    QTest::keyClicks(focused(), QStringLiteral("Soup"));
    // The dialog closes, and the conversation's window becomes active again only later, as a window manager
    // makes it: the add is sent and answered meanwhile.
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !dialog || !dialog->isVisible(); }));
    ASSERT_TRUE(waitFor([&] {
        return !card->cardState().busy &&
               card->findChildren<QWidget*>(QStringLiteral("pollOption")).size() == 3;
    }));
    settle(10);
    QApplication::setActiveWindow(window.get());
    settle(10);
    EXPECT_EQ(focused(), add) << nameOf(focused()).toStdString();
}

TEST_F(HostedKeyboardTest, AfterTheResultOfAGameStartedFromTheKeyboardTheFocusIsBackOnACardsControl) {
    // The game at a seq of its own: the process remembers whose result it has shown, the other tests' games
    // included.
    seedMessages(r1, 37);
    ChatScreen* screen = openChat(r1);
    MessageList* list = screen->list();
    const qint64 seq = createGame();
    ASSERT_FALSE(gameWasShown(gameCardKey(state->logFor(r1)->bySeq.at(seq))));
    // Another member has taken the second lane and the third sits out; the card learns it with the answer to
    // Alice's pick.
    QJsonObject* stored = server.data().message(r1, seq);
    QJsonObject game = stored->value("game").toObject();
    QJsonArray players = game.value("players").toArray();
    bool joined = false;
    for (qsizetype i = 0; i < players.size(); ++i) {
        QJsonObject player = players[i].toObject();
        if (player.value("user_id").toString() == kAlice.id)
            continue;
        player.insert("choice", joined ? "skip" : "join");
        if (!joined)
            player.insert("slot", 1);
        joined = true;
        players[i] = player;
    }
    game.insert("players", players);
    stored->insert("game", game);
    auto* card = cardOf<GameCard>(list, seq);
    ASSERT_NE(card, nullptr);
    list->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Tab);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] {
        auto* start = card->findChild<QPushButton*>(QStringLiteral("gameStart"));
        return !card->busy() && start && start->isEnabled();
    }));
    auto* start = card->findChild<QPushButton*>(QStringLiteral("gameStart"));
    start->setFocus(Qt::TabFocusReason);
    settle(5);
    key(Qt::Key_Return);

    // The started game's result opens over the window; Escape closes it.
    ASSERT_TRUE(waitFor([&] { return openGameDialog() != nullptr && openGameDialog()->isVisible(); }));
    QPointer<QDialog> dialog = openGameDialog();
    QApplication::setActiveWindow(dialog);
    settle(5);
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !dialog || !dialog->isVisible(); }));
    QApplication::setActiveWindow(window.get());
    settle(10);
    // Back on a control of the card (the card itself, holding the focus while the start ran, shows none).
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(focused()->objectName(), QStringLiteral("gameShowAgain")) << nameOf(focused()).toStdString();
}

// Buttons side by side whose heights differ (a filled and a tonal one, a count and a text button) are one
// line of the card, read left to right, whichever of them stands a pixel higher.
TEST(HostedTabStopsTest, ControlsOnOneLineAreReadLeftToRightThoughTheirHeightsDiffer) {
    struct Case {
        const char* name;
        int leftHeight;
        int rightHeight;
        Qt::Alignment align;
    };
    const Case cases[] = {
        {"the right one taller, centred", 30, 36, Qt::AlignVCenter},
        {"the left one taller, centred", 36, 30, Qt::AlignVCenter},
        {"the right one taller, at the bottom", 30, 36, Qt::AlignBottom},
        {"the same height", 30, 30, Qt::AlignVCenter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget card;
        auto* column = new QVBoxLayout(&card);
        auto* above = new QPushButton(QStringLiteral("above"), &card);
        above->setObjectName(QStringLiteral("above"));
        column->addWidget(above);
        auto* line = new QHBoxLayout;
        for (const auto& [name, height] :
             {std::pair{"left", c.leftHeight}, std::pair{"right", c.rightHeight}}) {
            auto* button = new QPushButton(QString::fromLatin1(name), &card);
            button->setObjectName(QString::fromLatin1(name));
            button->setFixedHeight(height);
            line->addWidget(button, 1, c.align);
        }
        column->addLayout(line);
        auto* below = new QPushButton(QStringLiteral("below"), &card);
        below->setObjectName(QStringLiteral("below"));
        column->addWidget(below);
        card.resize(300, 200);
        card.show();
        QCoreApplication::processEvents();
        QStringList names;
        for (QWidget* w : hostedTabStops(&card))
            names << w->objectName();
        EXPECT_EQ(names.join(u' ').toStdString(), "above left right below");
    }
}

// The keyboard's focus shows as the ring around a card's button; the buttons drawn by a style sheet of their
// own (outlined, tonal) draw no second, square frame inside it.
TEST_F(HostedKeyboardTest, AFocusedButtonOfACardShowsItsFocusByTheRingAlone) {
    ChatScreen* screen = openChat(r1, {900, 700});
    MessageList* list = screen->list();
    const qint64 poll = createPoll();
    await(state->votePoll(state->logFor(r1)->bySeq.at(poll), {1}));
    settle(20);
    auto* pollCard = cardOf<PollCard>(list, poll);
    ASSERT_NE(pollCard, nullptr);
    ASSERT_TRUE(waitFor([&] {
        return pollCard->findChild<QPushButton*>(QStringLiteral("pollMain"))->text() ==
               L10n::current().pollRevote();
    }));
    // A started game of Alice's and another member's, beside the list: Show again (tonal) and an open one's
    // Sit out (outlined).
    GamePlayer alice;
    alice.userId = kAlice.id;
    alice.displayName = QStringLiteral("Alice");
    alice.choice = QStringLiteral("join");
    alice.slot = 0;
    GamePlayer other = alice;
    other.userId = QStringLiteral("u4");
    other.slot = 1;
    Message started;
    started.conversationId = r1;
    started.seq = 900;
    started.kind = QStringLiteral("game");
    started.game = GameInfo{};
    started.game->type = QStringLiteral("ladder");
    started.game->creatorId = kAlice.id;
    started.game->results = {QStringLiteral("Win"), QStringLiteral("Blank")};
    started.game->players = {alice, other};
    started.game->status = QStringLiteral("started");
    started.game->columns = {kAlice.id, other.userId};
    auto* startedCard = new GameCard(*state, started, window.get());
    startedCard->move(10, 10);
    startedCard->show();
    const qint64 game = createGame();
    auto* openCard = cardOf<GameCard>(list, game);
    ASSERT_NE(openCard, nullptr);
    settle(20);

    const std::pair<QWidget*, const char*> buttons[] = {
        {pollCard, "pollMain"}, {startedCard, "gameShowAgain"}, {openCard, "gameSkip"}};
    for (const auto& [card, name] : buttons) {
        SCOPED_TRACE(name);
        auto* button = card->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        // Tab marks the window as moved through by the keyboard, which is when a style draws its focus frame.
        list->setFocus(Qt::OtherFocusReason);
        key(Qt::Key_Tab);
        if (focused() == button)
            list->setFocus(Qt::OtherFocusReason);
        settle(5);
        ASSERT_TRUE(window->testAttribute(Qt::WA_KeyboardFocusChange));
        const QImage unfocused = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        settle(5);
        ASSERT_TRUE(button->hasFocus());
        EXPECT_TRUE(button->grab().toImage() == unfocused) << "the focused button draws a frame of its own";
    }
}

TEST_F(HostedKeyboardTest, AControlOutOfViewIsScrolledIntoViewWhenItTakesTheFocus) {
    ChatScreen* screen = openChat(r1, {700, 420});
    MessageList* list = screen->list();
    const qint64 seq = createPoll();
    auto* card = cardOf<PollCard>(list, seq);
    ASSERT_NE(card, nullptr);
    // The card's lower part below the view: its entry's top at the view's top, then moved down.
    auto* close = card->findChild<QPushButton*>(QStringLiteral("pollClose"));
    list->setOffset(list->offset() + card->height() / 2.0 + 40);
    settle(20);
    ASSERT_TRUE(card->isVisible());
    const auto below = [&] {
        return close->mapTo(list->viewport(), QPoint(0, close->height())).y() > list->viewport()->height();
    };
    ASSERT_TRUE(below());
    close->setFocus(Qt::TabFocusReason);
    settle(20);
    EXPECT_FALSE(below());
    EXPECT_GE(close->mapTo(list->viewport(), QPoint(0, 0)).y(), 0);
    EXPECT_EQ(MessageListKeys::of(list)->entry(), list->indexOfSeq(seq));
}

} // namespace
} // namespace velmora::test
