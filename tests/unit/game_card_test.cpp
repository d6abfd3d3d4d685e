// The game card: what it shows for each state of a game, and, against the stand-in server with two
// people, choosing, starting and the result dialog that opens once and closes for a newer game.

#include "screen_fixture.h"

#include "app_chrome.h"
#include "app_theme.h"
#include "desktop_style.h"
#include "message_log.h"
#include "screens/game_card.h"
#include "screens/game_dialog.h"
#include "screens/snack_bar_host.h"
#include "secure_store.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora {
namespace {

using test::await;

// Checks the game card at several depths. gameCardView is called with a game, a viewer and a busy
// flag, and its texts and flags are compared; the drawn rows are grabbed as images and measured;
// two signed-in people play one game through the fake server; and the buttons are measured under
// changing text sizes. In the server tests new data reaches the log first, and the test then hands
// the latest message to the card with setMessage. The result dialog opens from the event loop
// after that, so a settle has to come before looking for it. The dialog is reached through free
// functions and not through a card, so the teardown closes it explicitly.
GamePlayer player(const QString& id, std::optional<QString> choice, std::optional<qint64> slot = std::nullopt,
                  bool inRoom = true) {
    GamePlayer p;
    p.userId = id;
    p.displayName = QStringLiteral("N") + id;
    p.choice = std::move(choice);
    p.slot = slot;
    p.inRoom = inRoom;
    return p;
}

// The creator is "me", so kMe sees the creator's buttons and kOther does not. The status keeps its
// default, which the tests use as an open game.
GameInfo openGame(QList<GamePlayer> players, QString type = QStringLiteral("ladder"), int results = 3) {
    GameInfo g;
    g.type = std::move(type);
    g.creatorId = QStringLiteral("me");
    // The number of results is also the number of rows a card offers: 3 gives "Win", "Blank",
    // "Blank" and three numbers to pick, 0 gives none.
    for (int i = 0; i < results; ++i)
        g.results.append(i == 0 ? QStringLiteral("Win") : QStringLiteral("Blank"));
    g.players = std::move(players);
    return g;
}

// Optional, because the viewer passed to gameCardView may also be nobody when signed out.
const std::optional<QString> kMe = QStringLiteral("me");
const std::optional<QString> kOther = QStringLiteral("o1");

class GameCardViewTest : public ::testing::Test {
protected:
    // The expected texts are English. The language is shared by the whole process, so TearDown
    // sets Korean again for whatever runs next.
    void SetUp() override { L10n::use(QStringLiteral("en")); }
    void TearDown() override { L10n::use(QStringLiteral("ko")); }
};

TEST_F(GameCardViewTest, TheFooterOfAnOpenGame) {
    const QString join = QStringLiteral("join"), skip = QStringLiteral("skip");
    struct Case {
        const char* name;
        GameInfo game;
        std::optional<QString> me;
        bool busy;
        QString status;
        // Being offered and being enabled are separate: while a request runs, a button stays in
        // its place and is only disabled.
        bool start, startEnabled, without, withoutEnabled;
        // offered while the viewer can still sit out, chosen once they do, none for someone who is
        // not among the players.
        GameCardView::Skip skip;
        bool skipEnabled;
    };
    // Start belongs to the creator and is enabled when nobody is undecided, at least two people
    // joined and no request is running. Starting without the undecided needs someone undecided and
    // two who joined: with "me" and "o2" in and "o1" silent the status counts 2/3 and the button
    // is there, while with "me" alone against a silent "o1" it counts 1/2 and the button is not. A
    // player who has left no longer holds anyone up.
    const QList<Case> cases{
        {"two joined, creator", openGame({player("me", join, 0), player("o1", join, 1)}), kMe, false,
         "Everyone has chosen. Start, and everyone watches together.", true, true, false, false,
         GameCardView::Skip::offered, true},
        {"two joined, other", openGame({player("me", join, 0), player("o1", join, 1)}), kOther, false,
         "Everyone has chosen. Everyone watches once it is started.", false, false, false, false,
         GameCardView::Skip::offered, true},
        {"busy", openGame({player("me", join, 0), player("o1", join, 1)}), kMe, true,
         "Everyone has chosen. Start, and everyone watches together.", true, false, false, false,
         GameCardView::Skip::offered, false},
        {"one joined, one sits out", openGame({player("me", join, 0), player("o1", skip)}), kMe, false,
         "At least two people must play.", true, false, false, false, GameCardView::Skip::offered, true},
        {"one undecided", openGame({player("me", join, 0), player("o1", std::nullopt), player("o2", join)}),
         kMe, false, "Waiting for everyone to choose (2/3)", true, false, true, true,
         GameCardView::Skip::offered, true},
        {"one undecided, busy",
         openGame({player("me", join, 0), player("o1", std::nullopt), player("o2", join)}), kMe, true,
         "Waiting for everyone to choose (2/3)", true, false, true, false, GameCardView::Skip::offered,
         false},
        {"undecided and only one joined", openGame({player("me", join, 0), player("o1", std::nullopt)}), kMe,
         false, "Waiting for everyone to choose (1/2)", true, false, false, false,
         GameCardView::Skip::offered, true},
        {"a player who left counts as answered",
         openGame({player("me", join, 0), player("o1", std::nullopt, {}, false), player("o2", join, 2)}), kMe,
         false, "Everyone has chosen. Start, and everyone watches together.", true, true, false, false,
         GameCardView::Skip::offered, true},
        {"I sit out", openGame({player("me", skip), player("o1", join, 1)}), kMe, false,
         "At least two people must play.", true, false, false, false, GameCardView::Skip::chosen, false},
        {"a member outside the list", openGame({player("o1", join, 0), player("o2", join, 1)}),
         QStringLiteral("o9"), false, "Everyone has chosen. Everyone watches once it is started.", false,
         false, false, false, GameCardView::Skip::none, false},
        {"signed out", openGame({player("o1", join, 0)}), std::nullopt, false,
         "At least two people must play.", false, false, false, false, GameCardView::Skip::none, false},
    };
    for (const Case& c : cases) {
        const GameCardView v = gameCardView(c.game, c.me, c.busy);
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(v.started);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.start, c.start);
        EXPECT_EQ(v.startEnabled, c.startEnabled);
        EXPECT_EQ(v.startWithout, c.without);
        EXPECT_EQ(v.startWithoutEnabled, c.withoutEnabled);
        EXPECT_EQ(v.skip, c.skip);
        EXPECT_EQ(v.skipEnabled, c.skipEnabled);
    }
    const GameCardView undecided =
        gameCardView(openGame({player("me", join, 0), player("o1", std::nullopt), player("o2", std::nullopt),
                               player("o3", std::nullopt, {}, false)}),
                     kMe, false);
    // "o1" and "o2" are waited for. "o3" has not chosen either but has left the room, so it does
    // not count.
    EXPECT_EQ(undecided.undecided, 2);
}

TEST_F(GameCardViewTest, NumbersAndChips) {
    // One player for each state a chip can show: own number, another's number, joined without a
    // number, sitting out, undecided, and gone with a number still recorded.
    const GameInfo g =
        openGame({player("me", QStringLiteral("join"), 0), player("o1", QStringLiteral("join"), 2),
                  player("o2", QStringLiteral("join")), player("o3", QStringLiteral("skip")),
                  player("o4", std::nullopt), player("o5", QStringLiteral("join"), 1, false)});
    GameCardView v = gameCardView(g, kMe, false);
    EXPECT_EQ(v.pickHint, QStringLiteral("Pick a number to play."));
    EXPECT_EQ(v.results, (QStringList{"1 Win", "2 Blank", "3 Blank"}));
    ASSERT_EQ(v.rows.size(), 3);
    EXPECT_EQ(v.rows[0].label, QStringLiteral("No. 1"));
    EXPECT_EQ(v.rows[0].holder, QStringLiteral("Nme"));
    EXPECT_TRUE(v.rows[0].mine);
    // One's own number cannot be tapped again, nor can one that another player holds.
    EXPECT_FALSE(v.rows[0].tappable);
    // Slot 1's holder has left the room: the number is free again.
    EXPECT_EQ(v.rows[1].holder, std::nullopt);
    EXPECT_TRUE(v.rows[1].tappable);
    // "No1" is the display name "N" + "o1", not a number. Its slot 2 is the third row, because
    // slots count from zero and labels from one.
    EXPECT_EQ(v.rows[2].holder, QStringLiteral("No1"));
    EXPECT_FALSE(v.rows[2].mine);
    EXPECT_FALSE(v.rows[2].tappable);
    QStringList chips;
    // Packs a chip into one string: name, status, the tone's integer value, and "m" when muted.
    // Reordering the tone's enumerators would therefore change the expected strings.
    for (const GameChipView& c : v.chips)
        chips.append(c.name + u'|' + c.status + u'|' + QString::number(int(c.tone)) + (c.muted ? "|m" : ""));
    // "No2" joined without a number and shows "Play" in place of one. "No5" has joined with slot
    // 1, but having left comes first and the chip says "Left".
    EXPECT_EQ(chips, (QStringList{"Nme|No. 1|0", "No1|No. 3|0", "No2|Play|0", "No3|Sit out|1|m",
                                  "No4|Waiting|2", "No5|Left|1|m"}));
    // Busy: nothing can be tapped.
    v = gameCardView(g, kMe, true);
    // Row 1 is the free one that could be tapped a moment ago, so only the busy flag can have
    // changed the answer.
    EXPECT_FALSE(v.rows[1].tappable);

    // A race speaks of runners and places.
    GameInfo race = g;
    // The players and results stay the same, so the differences below come from the type alone.
    race.type = QStringLiteral("race");
    v = gameCardView(race, kMe, false);
    EXPECT_EQ(v.caption, QStringLiteral("Results by place"));
    EXPECT_EQ(v.pickHint, QStringLiteral("Pick a number to run."));
    EXPECT_EQ(v.results.first(), QStringLiteral("#1 Win"));
    EXPECT_EQ(v.rows[0].label, QStringLiteral("Runner 1"));
    EXPECT_EQ(v.chips[1].status, QStringLiteral("Runner 3"));

    // No results: header, caption and status, no rows.
    GameInfo empty = openGame({player("me", QStringLiteral("join"))}, QStringLiteral("roulette"), 0);
    v = gameCardView(empty, kMe, false);
    EXPECT_TRUE(v.rows.isEmpty());
    EXPECT_EQ(v.caption, QStringLiteral("On the wheel"));
    EXPECT_FALSE(v.status.isEmpty());
}

TEST_F(GameCardViewTest, AStartedGame) {
    GameInfo g = openGame({player("me", QStringLiteral("join"), 0), player("o1", QStringLiteral("join"), 1)},
                          QStringLiteral("roulette"), 3);
    g.status = QStringLiteral("started");
    // Once a game has started, columns says who sits where: index is the slot, and an empty string
    // is a slot nobody took. It counts over the players' own choices: "me" picked slot 0 but sits
    // in slot 2 here.
    g.columns = {QStringLiteral("o1"), QString(), QStringLiteral("me")};
    g.results = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    // The spin shifts slots onto results and wraps around: "me" gets 2 + 1 = 3, which over three
    // results is index 0, "A"; "o1" gets 0 + 1 = 1, "B".
    g.spin = 1;
    GameCardView v = gameCardView(g, kMe, false);
    EXPECT_TRUE(v.started);
    EXPECT_EQ(v.myResult, QStringLiteral("Your result: A")); // slot 2 + spin 1
    EXPECT_TRUE(v.playAgain);
    EXPECT_TRUE(v.playAgainEnabled);
    EXPECT_EQ(v.pickHint, std::nullopt);
    EXPECT_EQ(v.rows[0].holder, QStringLiteral("No1"));
    // An empty name and not nullopt: in an open game nullopt marks a free number, while here the
    // slot is settled and simply has no player.
    EXPECT_EQ(v.rows[1].holder, QString());
    EXPECT_TRUE(v.rows[2].mine);
    for (const auto& row : v.rows)
        EXPECT_FALSE(row.tappable);
    v = gameCardView(g, kOther, true);
    EXPECT_EQ(v.myResult, QStringLiteral("Your result: B"));
    EXPECT_FALSE(v.playAgain);
    // Someone without a column has no result line at all.
    v = gameCardView(g, QStringLiteral("o7"), false);
    EXPECT_EQ(v.myResult, std::nullopt);
}

TEST_F(GameCardViewTest, ANewGameClosesAnOlderDialogOnlyWithinSixtySeconds) {
    // A fixed moment passed in as the present, so the limits can be tested to the millisecond.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    Message m;
    m.conversationId = QStringLiteral("r1");
    m.seq = 4;
    m.game = openGame({});
    struct Case {
        // Offset of the message from now. Positive values are messages stamped ahead of this
        // computer's clock.
        qint64 ms;
        bool closes;
    };
    // The limit is exclusive and the same in both directions: 59,999 ms still closes the older
    // dialog, 60,000 ms no longer does.
    for (const Case c : {Case{0, true}, Case{-59'999, true}, Case{59'999, true}, Case{-59'000, true},
                         Case{-60'000, false}, Case{60'000, false}, Case{-600'000, false}}) {
        m.createdAt = now.addMSecs(c.ms);
        EXPECT_EQ(gameCardClosesOlder(m, now), c.closes) << c.ms;
    }
    m.createdAt = now;
    // The age is zero, well inside the limit, so the refusal comes from the status alone.
    m.game->status = QStringLiteral("started");
    EXPECT_FALSE(gameCardClosesOlder(m, now));
    EXPECT_EQ(gameCardKey(m), QStringLiteral("r1/4"));
}

// ---- How the card draws its rows

class GameCardLookTest : public test::ScreenFixture {};

// The columns of a row's pixels close to a colour (the stems of its glyphs), the row's border left out.
std::pair<int, int> columnsOf(const QImage& image, const QColor& colour) {
    // Starts from an impossible range. Without a matching pixel the result is {width, -1}, so
    // callers check that the end is not negative before they use it.
    int first = image.width(), last = -1;
    for (int y = 3; y < image.height() - 3; ++y)
        for (int x = 3; x < image.width() - 3; ++x) {
            const QColor p = image.pixelColor(x, y);
            // Text is drawn with soft edges, so a channel may differ by up to 27. Fainter edge
            // pixels fall outside, which makes the range found slightly narrower than the text.
            if (std::abs(p.red() - colour.red()) < 28 && std::abs(p.green() - colour.green()) < 28 &&
                std::abs(p.blue() - colour.blue()) < 28) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    return {first, last};
}

TEST_F(GameCardLookTest, LaneLabelsStayWholeAndClearOfTheNamesInEveryLanguageAndTextSize) {
    const QString join = QStringLiteral("join");
    GamePlayer minji = player("me", join, 0);
    minji.displayName = QStringLiteral("Kim Minji");
    // A long name with stacked accents, to press against both the label and the right end of the
    // row.
    GamePlayer long_ = player("o1", join, 1);
    long_.displayName = QStringLiteral("Nguyễn Thị Phương Thảo Hoàng");
    for (const char* lang : {"vi", "en", "ko"}) {
        for (const qreal scale : {1.0, 1.25}) {
            L10n::use(QString::fromLatin1(lang));
            QWidget host;
            // Set before the card is made, so the card is built and measured at this size from the
            // start.
            host.setProperty(kTextScaleProperty, scale);
            Message m;
            m.conversationId = QStringLiteral("r1");
            m.seq = 1;
            m.kind = QStringLiteral("game");
            m.game = openGame({minji, long_}, QStringLiteral("race"), 3);
            auto* card = new GameCard(*state, m, &host);
            host.resize(card->sizeHint().width() + 20, card->sizeHint().height() + 20);
            // The card gets exactly the size it asks for: the checks are about its own hint, not
            // about spare room in the host.
            card->resize(card->sizeHint());
            host.show();
            QCoreApplication::processEvents();
            const ColorScheme& c = themeOf(card).scheme;
            // The font the label is expected to use, so that its full width can be computed and
            // compared with the drawn one.
            const QFontMetricsF labels(themeOf(card).font(12, 600, scale));
            const QList<QAbstractButton*> rows =
                card->findChildren<QAbstractButton*>(QStringLiteral("gameNumber"));
            ASSERT_EQ(rows.size(), 3);
            // Three results give three rows, but only the first two have a holder. The third has
            // no name to measure.
            for (int i = 0; i < 2; ++i) {
                const QString what = QStringLiteral("%1 at %2, row %3").arg(lang).arg(scale).arg(i);
                const QImage image = rows[i]->grab().toImage();
                // Label and name are told apart by colour alone, primary against onSurface, so the
                // two must stay distinct in the theme.
                const auto [labelFrom, labelTo] = columnsOf(image, c.primary);
                const auto [nameFrom, nameTo] = columnsOf(image, c.onSurface);
                ASSERT_GE(labelTo, 0) << what.toStdString();
                ASSERT_GE(nameTo, 0) << what.toStdString();
                // The label is drawn whole (not cut to an ellipsis) and ends before the name begins.
                EXPECT_GE(labelTo - labelFrom + 4, labels.horizontalAdvance(L10n::current().gameHorse(i + 1)))
                    << what.toStdString();
                EXPECT_LT(labelTo + 4, nameFrom) << what.toStdString();
                // A name too long for the row ends inside it.
                EXPECT_LT(nameTo, rows[i]->width() - 8) << what.toStdString();
                // The row is tall enough for the name at this text size.
                EXPECT_GE(rows[i]->height(), QFontMetricsF(themeOf(card).font(13, 600, scale)).height() + 8)
                    << what.toStdString();
            }
        }
    }
}

// ---- Against the stand-in server

class GameCardServerTest : public test::ScreenFixture {
protected:
    // The order matters. The dialog and pending events go first, while both states still exist.
    // Carol's state is then disposed of and given time to wind down before it is destroyed, and
    // her ApiClient goes after it, because the state was built on a reference to that client. The
    // fixture's own teardown takes the rest.
    void TearDown() override {
        closeGameDialog();
        settle(20);
        cards.clear();
        // Only the test with two people makes Carol's state.
        if (carol)
            carol->dispose();
        settle(50);
        carol.reset();
        carolApi.reset();
        ScreenFixture::TearDown();
    }

    // Returns a copy, so a test may alter the message without touching the log. A seq the log does
    // not hold makes at() throw.
    Message latest(AppState& s, qint64 seq) {
        const auto log = s.logFor(QStringLiteral("r1"));
        EXPECT_TRUE(log);
        return log->bySeq.at(seq);
    }

    // The window becomes the parent, so a test must have made one before calling this. The settle
    // gives the card a chance to open or close the result dialog before the caller looks.
    GameCard* card(AppState& s, const Message& m) {
        auto* c = new GameCard(s, m, window.get());
        c->show();
        cards.append(c);
        settle(20);
        return c;
    }

    // Declared before carol so that it is destroyed after her state, also if TearDown does not get
    // to reset them.
    std::unique_ptr<ApiClient> carolApi;
    std::unique_ptr<test::TestAppState> carol;
    QTemporaryDir carolData;
    // QPointers, because the window owns the cards and may delete them first.
    QList<QPointer<GameCard>> cards;
};

TEST_F(GameCardServerTest, TheOtherPlayersCardOpensTheResultOnceAndANewGameClosesIt) {
    window = std::make_unique<QWidget>();
    window->resize(1100, 900);
    window->show();
    const QString room = QStringLiteral("r1");
    signInSettled(test::kAlice);
    // The variable belongs to the whole process. It is changed after Alice has signed in and
    // before Carol's state is built, so that Carol's data gets a folder of its own.
    qputenv("LOCALAPPDATA", carolData.path().toLocal8Bit());
    carolApi = std::make_unique<ApiClient>(createHttpClient());
    carolApi->apiBase = server.baseUrl();
    carol = std::make_unique<test::TestAppState>(*carolApi, std::make_shared<MemorySecureStore>());
    await(carol->login(test::kCarol.loginId, test::kCarol.password, std::nullopt, true));
    // Both must be online before the game is made, since Carol's side later waits for changes that
    // Alice makes.
    ASSERT_TRUE(waitFor([&] {
        return state->connectionStatus == ConnectionStatus::online &&
               carol->connectionStatus == ConnectionStatus::online;
    }));
    await(state->open(room));
    await(carol->open(room));

    await(state->createGame(room, {QStringLiteral("Coffee"), QStringLiteral("Blank")},
                            QStringLiteral("ladder")));
    // bySeq is ordered by seq, so its last entry is the game just created.
    const qint64 seq = state->logFor(room)->bySeq.rbegin()->first;
    ASSERT_EQ(latest(*state, seq).kind, QStringLiteral("game"));
    ASSERT_TRUE(waitFor([&] { return carol->logFor(room)->bySeq.count(seq) == 1; }));

    // Carol picks number 2 on her card; Alice number 1; Alice starts without the admin, who has not chosen.
    GameCard* carolCard = card(*carol, latest(*carol, seq));
    QList<QAbstractButton*> numbers;
    for (auto* b : carolCard->findChildren<QAbstractButton*>(QStringLiteral("gameNumber")))
        numbers.append(b);
    ASSERT_EQ(numbers.size(), 2);
    numbers[1]->click();
    // Busy as soon as the click returns, before the server has answered, so a second tap finds the
    // numbers disabled.
    EXPECT_TRUE(carolCard->busy());
    ASSERT_TRUE(waitFor([&] { return !carolCard->busy(); }));
    // The end of the request and the new choice in the log are waited for separately. Slot 1 is
    // the second number.
    ASSERT_TRUE(waitFor([&] {
        const Message m = latest(*carol, seq);
        return m.game->holderOf(1) && m.game->holderOf(1)->userId == test::kCarol.id;
    }));
    // The log has the choice, but this card still holds the old message until it is given the new
    // one.
    carolCard->setMessage(latest(*carol, seq));
    EXPECT_TRUE(carolCard->view().rows[1].mine);
    await(state->chooseInGame(latest(*state, seq), true, 0));
    await(state->startGame(latest(*state, seq), true));

    // The start reaches Carol: her card opens the result dialog after the frame.
    ASSERT_TRUE(waitFor([&] { return latest(*carol, seq).game->started(); }));
    // The log knows of the start, yet nothing opens: this card has not been told.
    EXPECT_EQ(openGameDialog(), nullptr);
    // The same card goes from open to started here, which is what opens the dialog.
    carolCard->setMessage(latest(*carol, seq));
    settle(30);
    ASSERT_NE(openGameDialog(), nullptr);
    EXPECT_EQ(openGameDialog()->seq(), seq);
    EXPECT_TRUE(openGameDialog()->game().started());

    // Once per game: a second arrival and a new card of the started game open nothing.
    closeGameDialog();
    settle(20);
    carolCard->setMessage(latest(*carol, seq));
    card(*carol, latest(*carol, seq));
    settle(30);
    EXPECT_EQ(openGameDialog(), nullptr);

    // Watching again opens it; a newer game of the same room closes it.
    carolCard->findChild<QPushButton*>(QStringLiteral("gameShowAgain"))->click();
    settle(20);
    ASSERT_NE(openGameDialog(), nullptr);
    // Newer, open and created just now: it meets every condition for closing the dialog except the
    // room.
    Message elsewhere = latest(*carol, seq);
    elsewhere.conversationId = QStringLiteral("r2");
    elsewhere.seq = seq + 100;
    elsewhere.game->status = QStringLiteral("open");
    elsewhere.createdAt = Clock::current().now();
    card(*carol, elsewhere);
    settle(30);
    EXPECT_NE(openGameDialog(), nullptr) << "another room's game closed the dialog";
    // This time the room is right and only the age is wrong: exactly 60 seconds, the first value
    // outside the limit.
    Message stale = latest(*carol, seq);
    stale.seq = seq + 100;
    stale.game->status = QStringLiteral("open");
    stale.createdAt = Clock::current().now().addSecs(-60);
    card(*carol, stale);
    settle(30);
    EXPECT_NE(openGameDialog(), nullptr) << "a game 60 seconds old closed the dialog";

    await(state->playGameAgain(latest(*state, seq)));
    const qint64 again = state->logFor(room)->bySeq.rbegin()->first;
    ASSERT_GT(again, seq);
    ASSERT_TRUE(waitFor([&] { return carol->logFor(room)->bySeq.count(again) == 1; }));
    EXPECT_FALSE(latest(*carol, again).game->started());
    // The dialog is still open from watching again. This game is in the same room, newer, open and
    // fresh, so showing its card closes it.
    card(*carol, latest(*carol, again));
    settle(30);
    EXPECT_EQ(openGameDialog(), nullptr);
}

TEST_F(GameCardServerTest, SittingOutAndAFailedChoiceThatShowsInTheBarAndLeavesTheCardAsItWas) {
    window = std::make_unique<QWidget>();
    window->resize(600, 900);
    window->show();
    const QString room = QStringLiteral("r1");
    signInSettled(test::kAlice);
    await(state->open(room));
    await(state->createGame(room, {QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("race")));
    const qint64 seq = state->logFor(room)->bySeq.rbegin()->first;
    GameCard* c = card(*state, latest(*state, seq));
    // Creating a game is not yet an answer: Alice is one of the three still to choose.
    EXPECT_EQ(c->findChild<QLabel*>(QStringLiteral("gameStatus"))->text(),
              QStringLiteral("Waiting for everyone to choose (0/3)"));
    // Reads the log anew at each call, so it can be used as a condition to wait on. If she is not
    // in the list, a default player comes back.
    const auto alice = [&] {
        const Message m = latest(*state, seq);
        for (const GamePlayer& p : m.game->players)
            if (p.userId == test::kAlice.id)
                return p;
        return GamePlayer{};
    };
    // With only Alice playing, starting without the undecided is not offered.
    await(state->chooseInGame(latest(*state, seq), true, 0));
    c->setMessage(latest(*state, seq));
    auto* without = c->findChild<QPushButton*>(QStringLiteral("gameStartWithoutUndecided"));
    // The button has to be absent, not just disabled.
    EXPECT_EQ(without, nullptr) << "offered with only one player";
    c->findChild<QPushButton*>(QStringLiteral("gameSkip"))->click();
    ASSERT_TRUE(waitFor([&] { return !c->busy(); }));
    ASSERT_TRUE(waitFor([&] { return alice().choice == u"skip"; }));
    c->setMessage(latest(*state, seq));
    // Sitting out is already her choice, so the button remains but cannot be pressed again.
    EXPECT_FALSE(c->findChild<QPushButton*>(QStringLiteral("gameSkip"))->isEnabled());
    // Armed only now, after the earlier choices have gone through to the same address.
    server.failNext("PUT", QStringLiteral("/api/v1/conversations/r1/games/%1/choice").arg(seq), 500,
                    QStringLiteral("boom"), QStringLiteral("Try later"));
    for (auto* b : c->findChildren<QAbstractButton*>(QStringLiteral("gameNumber"))) {
        // Clicks the first free number and stops: only one request is set to fail, and a second
        // click could succeed and change the choice.
        if (b->isEnabled()) {
            b->click();
            break;
        }
    }
    ASSERT_TRUE(waitFor([&] { return !c->busy(); }));
    EXPECT_FALSE(SnackBarHost::of(c)->currentText().isEmpty());
    // The log still has the earlier answer, so the failed choice left no trace there.
    EXPECT_EQ(alice().choice, QStringLiteral("skip"));
    EXPECT_TRUE(c->view().rows[0].tappable) << "the card stays usable after the failure";
}

// ---- The text size

// The card inside the program's text size scope: its buttons follow the size as its texts do, when the card
// appears under a size already chosen and when the size changes while it is shown.
class GameCardTextSizeTest : public test::ScreenFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        applyTheme(buildTheme(Brightness::light, QString()));
        signIn();
    }
    // The scope and the card in it refer to the state, so they go before the fixture takes the
    // state down.
    void TearDown() override {
        scope.reset();
        state->fontScale = 1.0;
        ScreenFixture::TearDown();
    }
    // Setting the field alone tells nobody. The notification makes the scope take up the new size,
    // and the events let fonts and layout follow.
    void setScale(double scale) {
        state->fontScale = scale;
        state->notifyListeners();
        QCoreApplication::processEvents();
    }
    // A missing button gives -1, which matches no expected size, so the test reports a failure
    // instead of crashing.
    int pixels(const char* name) const {
        const auto* button = scope->findChild<QPushButton*>(QString::fromLatin1(name));
        return button ? button->font().pixelSize() : -1;
    }

    std::unique_ptr<TextSizeScope> scope;
};

TEST_F(GameCardTextSizeTest, EveryButtonFollowsTheTextSize) {
    const QString me = state->me()->id;
    const QString join = QStringLiteral("join");
    // An open game of the user's with one player undecided: Start (filled), and Start without them and Sit
    // out (outlined).
    GameInfo open = openGame({player(me, join, 0), player("o1", std::nullopt), player("o2", join, 1)});
    // openGame names "me" as the creator; the creator's buttons need the real id of the signed-in
    // user.
    open.creatorId = me;
    // The same game started: Show again (tonal) and Play again (filled).
    GameInfo started = open;
    started.status = QStringLiteral("started");
    started.columns = {me, QStringLiteral("o2"), QString()};
    struct Button {
        const char* name;
        int size; // at text size 1
    };
    const QList<std::pair<GameInfo, QList<Button>>> cases{
        {open, {{"gameStart", 14}, {"gameStartWithoutUndecided", 13}, {"gameSkip", 13}}},
        {started, {{"gameShowAgain", 14}, {"gameAgain", 14}}},
    };
    for (const auto& [game, buttons] : cases) {
        SCOPED_TRACE(game.status.toStdString());
        // Chosen before the card exists, which covers a card that appears under a size already
        // set.
        setScale(1.25);
        Message m;
        m.conversationId = QStringLiteral("r1");
        m.seq = 7;
        m.kind = QStringLiteral("game");
        m.game = game;
        // The card becomes a child of the scope and is deleted with it.
        scope = std::make_unique<TextSizeScope>(*state, new GameCard(*state, m));
        scope->resize(400, 900);
        scope->show();
        QCoreApplication::processEvents();
        // Sizes are rounded to whole pixels: at 1.25 a 14 pixel label becomes 17.5 and so 18, a 13
        // pixel one 16.25 and so 16.
        const auto expectSizes = [&](double scale) {
            for (const Button& b : buttons)
                EXPECT_EQ(pixels(b.name), qRound(b.size * scale)) << b.name << " at " << scale;
        };
        expectSizes(1.25);
        // Going down and up again shows that sizes are worked out from the base size: scaling the
        // current font each time would drift, as 18 / 1.25 is 14.4 and not 14.
        setScale(1.0);
        expectSizes(1.0);
        setScale(1.25);
        expectSizes(1.25);
        scope.reset();
    }
}

TEST_F(GameCardTextSizeTest, ALongLabelGoesOnMoreLinesInsteadOfBeingCut) {
    L10n::use(QStringLiteral("vi"));
    const QString me = state->me()->id;
    // Two people joined and one is undecided, the least that brings up the button with the long
    // label.
    GameInfo open = openGame({player(me, QStringLiteral("join"), 0), player("o1", std::nullopt),
                              player("o2", QStringLiteral("join"), 1)});
    open.creatorId = me;
    Message m;
    m.conversationId = QStringLiteral("r1");
    m.seq = 8;
    m.kind = QStringLiteral("game");
    m.game = open;
    for (const double scale : {1.0, 1.25, 1.5}) {
        SCOPED_TRACE(scale);
        setScale(scale);
        scope = std::make_unique<TextSizeScope>(*state, new GameCard(*state, m));
        scope->resize(400, 1000);
        scope->show();
        QCoreApplication::processEvents();
        auto* card = scope->findChild<GameCard*>();
        // Takes the height the card asks for at this text size and width, so the last check tests
        // its own hint.
        card->resize(card->sizeHint());
        QCoreApplication::processEvents();
        const auto* button = scope->findChild<QPushButton*>(QStringLiteral("gameStartWithoutUndecided"));
        ASSERT_NE(button, nullptr);
        const QString label = L10n::current().gameStartWithoutUndecided();
        EXPECT_EQ(button->accessibleName(), label);
        // Every word shows, on lines that fit inside the outline (1 pixel) and its padding (6 pixels).
        const QStringList lines = button->text().split(u'\n');
        // Lines may break only where the label has a space: joined again they must give the label
        // unchanged, with no ellipsis and no split word.
        EXPECT_EQ(lines.join(u' '), label);
        const QFontMetricsF metrics(button->font());
        // 14 is both sides together: 2 × (1 + 6).
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), button->width() - 14) << line.toStdString();
        EXPECT_GE(button->height(), lines.size() * metrics.height());
        // At 1.0 the label may still fit on one line. At 1.25 and 1.5 it must wrap, otherwise the
        // test would never exercise the wrapping.
        if (scale > 1.2)
            EXPECT_GT(lines.size(), 1) << "the card is too narrow for the label on one line";
        // The card is tall enough for its buttons.
        EXPECT_LE(button->mapTo(card, QPoint(0, button->height())).y(), card->height());
        scope.reset();
    }
}

} // namespace
} // namespace velmora
