// The conversation board against the fake server: loading and paging, a stale page dropped after a change,
// a failed further page keeping the rows, a deleted post, the notice right, deleting the notice post and
// the title check.

#include "screen_fixture.h"

#include "app_theme.h"
#include "screens/board_screen.h"
#include "screens/confirm_dialog.h"
#include "spawn.h"
#include "window_drag.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

using namespace std::chrono_literals;

namespace velmora::test {
namespace {

// Runs the board list, the single post and the writing dialog of room r1 against the fake server,
// whose data the tests edit directly. openDialog signs in, makes a parent window and shows one
// dialog; the test then works its child widgets by object name, waits for the dialog's state and
// compares it with the requests the server recorded. Posts seeded before a dialog opens are there
// for its first load, while a later change reaches an open board through state->boardChanges. An
// answer held by delayNext arrives when advance moves the time on.
class BoardTest : public ScreenFixture {
protected:
    // `count` posts in the group room (ids 1..count), by Admin Kim; the newest come first on the board.
    void seedPosts(int count) {
        // The posts share one creation time, so the newest-first order the tests expect can't come
        // from created_at; it follows the rising ids, which are also the order of adding.
        for (int i = 1; i <= count; ++i)
            server.data().posts[QStringLiteral("r1")].append(
                QJsonObject{{"id", i},
                            {"title", QStringLiteral("post %1").arg(i)},
                            {"body", QStringLiteral("body %1").arg(i)},
                            {"author_id", "u1"},
                            {"author_name", "Admin Kim"},
                            {"created_at", "2026-03-01T09:00:00Z"},
                            {"updated_at", "2026-03-01T09:00:00Z"}});
    }
    // The extra arguments go between the room and the parent: a post id for PostDialog, an
    // optional post for EditPostDialog. Each call replaces window, which destroys the previous one
    // and its child widgets, so a dialog from an earlier call must not be used afterwards.
    template <typename D, typename... Args> D* openDialog(Args&&... args) {
        signInSettled();
        window = std::make_unique<QWidget>();
        window->resize(800, 700);
        window->show();
        auto* d = new D(*state, QStringLiteral("r1"), std::forward<Args>(args)..., window.get());
        d->show();
        settle(20);
        return d;
    }
    static QStringList titles(const BoardDialog* d) {
        QStringList out;
        for (const BoardPost& p : d->posts())
            out << p.title;
        return out;
    }
    const QString postsPath = QStringLiteral("/api/v1/conversations/r1/posts");
};

TEST_F(BoardTest, EmptyAfterTheFirstLoadAndPagingAppendsOlderPosts) {
    auto* empty = openDialog<BoardDialog>();
    ASSERT_TRUE(waitFor([&] { return !empty->loading(); }));
    // A widget added to a shown layout is shown on the next turn of the event loop.
    EXPECT_TRUE(waitFor([&] {
        auto* label = empty->findChild<QLabel*>("empty");
        return label && label->isVisible();
    }));
    // The first board was loaded while the room was empty. A new one is opened after seeding, so
    // its first load finds the posts.
    delete empty;

    seedPosts(25);
    auto* board = new BoardDialog(*state, QStringLiteral("r1"), window.get());
    board->show();
    ASSERT_TRUE(waitFor([&] { return !board->loading(); }));
    // A page holds 20 posts, so of 25 the first page shows ids 25 down to 6.
    ASSERT_EQ(board->posts().size(), 20);
    EXPECT_EQ(board->posts().first().title, "post 25");
    EXPECT_TRUE(board->hasMore());
    settle(10);
    board->findChild<QPushButton*>("more")->click();
    ASSERT_TRUE(waitFor([&] { return !board->loading() && board->posts().size() == 25; }));
    // The next page is asked for by the oldest id on show, 6, and brings the remaining ids 5 to 1.
    EXPECT_EQ(server.requestsTo("GET", postsPath).last().query.queryItemValue("before_id"), "6");
    EXPECT_FALSE(board->hasMore());
}

TEST_F(BoardTest, AChangeDuringPagingReloadsTheFirstPageAndDropsTheStalePage) {
    seedPosts(25);
    auto* board = openDialog<BoardDialog>();
    ASSERT_TRUE(waitFor([&] { return !board->loading(); }));
    // Holds the second page back, so the reload below starts and finishes while that request is
    // still open.
    server.delayNext("GET", postsPath, 500ms);
    board->findChild<QPushButton*>("more")->click();
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", postsPath) == 2; }));
    // Another member writes a post meanwhile; the server's notice reloads the board.
    server.data().posts[QStringLiteral("r1")].append(QJsonObject{{"id", 26},
                                                                 {"title", "fresh"},
                                                                 {"body", ""},
                                                                 {"author_id", "u1"},
                                                                 {"author_name", "Admin Kim"},
                                                                 {"created_at", "2026-03-02T09:00:00Z"},
                                                                 {"updated_at", "2026-03-02T09:00:00Z"}});
    emit state->boardChanges(QStringLiteral("r1"));
    // The third request is the reload. loading() has to turn false with the second request still
    // unanswered, so the dropped page must not keep the board busy.
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", postsPath) == 3 && !board->loading(); }));
    advance(600ms); // the stale page arrives now
    settle(50);
    // The reload shows ids 26 to 7. Appending the late page with ids 5 to 1 would give 25 rows
    // with post 6 missing between them, so the count must stay at 20.
    EXPECT_EQ(board->posts().size(), 20);
    EXPECT_EQ(board->posts().first().title, "fresh");
}

TEST_F(BoardTest, AFailedFurtherPageKeepsTheRowsAndItsRetryStartsAgain) {
    seedPosts(25);
    auto* board = openDialog<BoardDialog>();
    ASSERT_TRUE(waitFor([&] { return !board->loading(); }));
    // Fails one request only, so the retry below gets a normal answer.
    server.failNext("GET", postsPath, 500, QStringLiteral("error"));
    board->findChild<QPushButton*>("more")->click();
    ASSERT_TRUE(waitFor([&] { return board->failed(); }));
    EXPECT_EQ(board->posts().size(), 20);
    settle(10);
    auto* retry = board->findChild<QPushButton*>("retry");
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(log.mentions(QStringLiteral("board not loaded: ApiException")));
    retry->click();
    ASSERT_TRUE(waitFor([&] { return !board->loading() && !board->failed(); }));
    // The retry asks without before_id, so it loads the first page anew. The 20 rows replace the
    // old ones; appended to them they would make 40.
    EXPECT_FALSE(server.requestsTo("GET", postsPath).last().query.hasQueryItem("before_id"));
    EXPECT_EQ(board->posts().size(), 20);
}

TEST_F(BoardTest, ADeletedPostIsGoneAndOtherFailuresSaySo) {
    seedPosts(1);
    // Only post 1 exists, so asking for post 9 stands for opening one that has been deleted
    // meanwhile.
    auto* gone = openDialog<PostDialog>(qint64(9));
    ASSERT_TRUE(waitFor([&] { return gone->gone(); }));
    EXPECT_TRUE(waitFor([&] {
        auto* label = gone->findChild<QLabel*>("gone");
        return label && label->isVisible();
    }));
    server.failNext("GET", postsPath + "/1", 500, QStringLiteral("error"));
    auto* failed = new PostDialog(*state, QStringLiteral("r1"), 1, window.get());
    ASSERT_TRUE(waitFor([&] { return failed->error().has_value(); }));
    // A server error says nothing about whether the post still exists, so it must end in error()
    // and leave gone() false.
    EXPECT_FALSE(failed->gone());
    EXPECT_EQ(*failed->error(), L10n::current().boardPostLoadFailed());
}

TEST_F(BoardTest, DeletingTheNoticePostWarnsWithTheNoticeText) {
    seedPosts(2);
    // Makes post 2 the room's notice before the dialog loads; this is what selects the special
    // warning on deletion.
    server.data().conversation(QStringLiteral("r1"))->insert("notice_id", 2);
    auto* post = openDialog<PostDialog>(qint64(2));
    ASSERT_TRUE(waitFor([&] { return post->post().has_value(); }));
    settle(10);
    post->findChild<QPushButton*>("delete")->click();
    settle(20);
    QDialog* ask = nullptr;
    // The confirmation is opened by the post dialog itself, so the test finds it as the visible
    // dialog among its children.
    for (QDialog* d : post->findChildren<QDialog*>())
        if (d->isVisible())
            ask = d;
    ASSERT_NE(ask, nullptr);
    QStringList texts;
    for (QLabel* l : ask->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(L10n::current().boardDeleteNoticeBody()));
    // The post dialog may be destroyed once it closes. QPointer turns null in that case, so the
    // wait below accepts either a destroyed or a hidden dialog.
    QPointer<PostDialog> watched = post;
    ask->accept();
    ASSERT_TRUE(waitFor([&] { return callsTo("DELETE", postsPath + "/2") == 1; }));
    EXPECT_TRUE(waitFor([&] { return !watched || !watched->isVisible(); }));
    // A default QJsonValue is null, while a missing key reads as undefined and would not be equal.
    // The key must therefore still be there, with its value cleared.
    EXPECT_EQ(server.data().conversation(QStringLiteral("r1"))->value("notice_id"), QJsonValue());
}

TEST_F(BoardTest, TheNoticeRightWithdrawnWhileWritingDropsTheNoticeFlag) {
    auto* edit = openDialog<EditPostDialog>(std::optional<BoardPost>());
    auto* notice = edit->findChild<QCheckBox*>("notice");
    ASSERT_TRUE(notice->isVisible()); // alice owns the room
    // Ticked while the right is still held. Hiding the box later doesn't untick it by itself, so
    // the dialog has to take the right into account when it saves.
    notice->setChecked(true);
    edit->findChild<QLineEdit*>("title")->setText("Hello");
    // The room changes hands; the refreshed list withdraws alice's right.
    server.data().conversation(QStringLiteral("r1"))->insert("owner_id", "u1");
    // Awaited so that the new owner is in the state before the box is checked.
    await(state->refreshConversations());
    settle(10);
    EXPECT_FALSE(notice->isVisible());
    edit->findChild<QPushButton*>("save")->click();
    ASSERT_TRUE(waitFor([&] { return callsTo("POST", postsPath) == 1; }));
    const QJsonObject sent =
        QJsonDocument::fromJson(server.requestsTo("POST", postsPath).last().body).object();
    // A missing key would read as undefined and fail as well, so the dialog must send an explicit
    // false.
    EXPECT_EQ(sent.value("notice"), QJsonValue(false));
}

TEST_F(BoardTest, ABlankTitleSendsNothingAndTheBodyGoesAsTyped) {
    auto* edit = openDialog<EditPostDialog>(std::optional<BoardPost>());
    // Three spaces are not empty as typed, so this passes only if the title is trimmed before the
    // check.
    edit->findChild<QLineEdit*>("title")->setText("   ");
    edit->findChild<QPlainTextEdit*>("body")->setPlainText("  body  ");
    edit->findChild<QPushButton*>("save")->click();
    // There is no request to wait for, so the dialog gets a short time in which a wrong one could
    // have gone out.
    settle(20);
    EXPECT_EQ(callsTo("POST", postsPath), 0);
    EXPECT_EQ(errorOf(edit), L10n::current().boardTitleRequired());
    edit->findChild<QLineEdit*>("title")->setText("  Title ");
    edit->findChild<QPushButton*>("save")->click();
    ASSERT_TRUE(waitFor([&] { return callsTo("POST", postsPath) == 1; }));
    const QJsonObject sent =
        QJsonDocument::fromJson(server.requestsTo("POST", postsPath).last().body).object();
    // The title loses its outer spaces, while the body keeps them because they may be part of its
    // layout.
    EXPECT_EQ(sent.value("title"), "Title");
    EXPECT_EQ(sent.value("body"), "  body  ");
}

TEST_F(BoardTest, ANarrowWindowShowsTheBoardOverAllOfItAndAWideOneAsADialog) {
    signInSettled();
    // Windows that stand wholly on the (800 × 600) offscreen screen.
    window = std::make_unique<QWidget>();
    // At 480 wide the window counts as narrow and at 780 further down it doesn't, so the switch
    // lies somewhere between the two.
    window->setGeometry(0, 0, 480, 580);
    window->show();
    settle(10);
    auto* board = new BoardDialog(*state, QStringLiteral("r1"), window.get());
    board->show();
    settle(20);
    EXPECT_TRUE(board->narrow());
    EXPECT_TRUE(board->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Both are top-level windows, so their geometries are in screen coordinates and can be
    // compared directly; position and size must both match.
    EXPECT_EQ(board->geometry(), window->geometry());

    // The window grows past the threshold: a dialog of at most 560 by 620, frameless as every dialog.
    window->resize(780, 590);
    settle(20);
    EXPECT_FALSE(board->narrow());
    EXPECT_TRUE(board->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(board->isVisible());
    EXPECT_LE(board->width(), 560);
    EXPECT_LE(board->height(), 620);

    // And narrow again follows the window's size.
    window->resize(420, 540);
    settle(20);
    EXPECT_TRUE(board->narrow());
    // After the resize the size alone is compared: 420 by 540, taken from the window and not from
    // the earlier narrow state.
    EXPECT_EQ(board->size(), window->size());
}

TEST_F(BoardTest, TheBoardThePostAndTheWritingDialogDrawTheirOwnTitleBar) {
    seedPosts(1);
    // openDialog must come first, since it creates the window that the other two dialogs take as
    // their parent.
    QList<QDialog*> dialogs{openDialog<BoardDialog>()};
    dialogs << new PostDialog(*state, QStringLiteral("r1"), 1, window.get())
            << new EditPostDialog(*state, QStringLiteral("r1"), std::nullopt, window.get());
    for (QDialog* d : dialogs) {
        d->show();
        settle(20);
        EXPECT_TRUE(d->windowFlags().testFlag(Qt::FramelessWindowHint)) << d->objectName().toStdString();
        EXPECT_TRUE(usesOwnTitleBar(d)) << d->objectName().toStdString();
        // Its own header moves it.
        const QPoint before = d->pos();
        // A point 12 pixels below the top edge and halfway across, which lies in the dialog's own
        // header.
        const QPoint at(d->width() / 2, 12);
        // The two moves are offsets from the point where the drag began. The dialog must end at
        // (-30, -20) from its start; adding the steps up would give (-26, -16).
        dragOnScreen(d->windowHandle(), at, {{4, 4}, {-30, -20}});
        settle(10);
        EXPECT_EQ(d->pos(), before + QPoint(-30, -20)) << d->objectName().toStdString();
    }
}

TEST_F(BoardTest, APostOpensOverItsWindowAndStaysWhollyOnTheScreenWhenItsContentArrives) {
    QStringList words;
    for (int i = 0; i < 400; ++i)
        words << QStringLiteral("word");
    server.data().posts[QStringLiteral("r1")].append(QJsonObject{{"id", 1},
                                                                 {"title", "A long post"},
                                                                 {"body", words.join(u' ')},
                                                                 {"author_id", "u1"},
                                                                 {"author_name", "Admin Kim"},
                                                                 {"created_at", "2026-03-01T09:00:00Z"},
                                                                 {"updated_at", "2026-03-01T09:00:00Z"}});
    signInSettled();
    // A window near the right edge of the (800 × 600) offscreen screen.
    window = std::make_unique<QWidget>();
    // The window covers x from 430 to 789, so its middle is near 610, with less than 200 pixels of
    // screen to the right of it.
    window->setGeometry(430, 120, 360, 400);
    window->show();
    settle(10);
    // Holds the content back, so the small loading state can be measured before the dialog grows.
    server.delayNext("GET", postsPath + "/1", 300ms);
    auto* post = new PostDialog(*state, QStringLiteral("r1"), 1, window.get());
    // The dialog is passed as a parameter and not captured. A coroutine keeps its parameters in
    // its own frame, while captures would go away with the temporary lambda at its first
    // suspension.
    spawn([](PostDialog* d) -> QCoro::Task<> { co_await showDialog(d, OutsideClick::dismisses); }(post),
          QStringLiteral("post"));
    // The tolerance of one pixel below allows for the rounding of centres when a width is even.
    settle(20);
    // Small while it loads, over the middle of its window.
    EXPECT_LE(std::abs(post->frameGeometry().center().x() - window->frameGeometry().center().x()), 1);
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", postsPath + "/1") == 1; }));
    advance(300ms);
    ASSERT_TRUE(waitFor([&] { return post->post().has_value(); }));
    settle(30);
    const QRect screen = window->screen()->availableGeometry();
    const QRect shown = post->frameGeometry();
    // More than 480 wide and centred near 610, the dialog would reach past x 850 on a screen that
    // ends at 799. Growing in place is therefore not enough; it has to move left as well.
    EXPECT_GT(shown.width(), 480);
    EXPECT_TRUE(screen.contains(shown))
        << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    EXPECT_EQ(shown.right(), screen.right()); // as near the window's middle as the screen allows
    post->reject();
    delete post;
}

TEST_F(BoardTest, ThePostsBodyFollowsTheTextSizeAsItsBylineDoes) {
    server.data().posts[QStringLiteral("r1")].append(QJsonObject{{"id", 1},
                                                                 {"title", "Sizes"},
                                                                 {"body", "The body"},
                                                                 {"author_id", "u1"},
                                                                 {"author_name", "Admin Kim"},
                                                                 {"created_at", "2026-03-01T09:00:00Z"},
                                                                 {"updated_at", "2026-03-01T09:00:00Z"}});
    // Sets the scale before the dialog is built, measures both labels in real pixels and deletes
    // the dialog, so the two runs share nothing but the scale.
    const auto sizes = [&](qreal scale) {
        setAppliedTextScale(scale);
        auto* post = openDialog<PostDialog>(qint64(1));
        EXPECT_TRUE(waitFor([&] { return post->findChild<QLabel*>("body") != nullptr; }));
        settle(20);
        const auto pixels = [&](const char* name) {
            return QFontInfo(post->findChild<QLabel*>(name)->font()).pixelSize();
        };
        const std::pair<int, int> out{pixels("body"), pixels("byline")};
        delete post;
        return out;
    };
    const auto [body, byline] = sizes(1.0);
    const auto [largerBody, largerByline] = sizes(1.25);
    // The scale is set outside the fixture's own objects, so it is put back before the checks; a
    // later test would otherwise start with enlarged text.
    setAppliedTextScale(1.0);
    EXPECT_GT(body, byline);
    EXPECT_GT(largerByline, byline);
    EXPECT_GT(largerBody, largerByline);
    // pixelSize() gives whole numbers, so up to one pixel of rounding is allowed. A body of 14
    // pixels would be expected near 17.5, and 17 or 18 both pass.
    EXPECT_NEAR(largerBody, body * 1.25, 1.0);
}

TEST_F(BoardTest, TabLeavesTheBodyAndEnterPressesSave) {
    auto* edit = openDialog<EditPostDialog>(std::optional<BoardPost>());
    // A widget reports focus only while its window is the active one, so the dialog is activated
    // before any key is sent.
    QApplication::setActiveWindow(edit);
    auto* title = edit->findChild<QLineEdit*>("title");
    auto* body = edit->findChild<QPlainTextEdit*>("body");
    ASSERT_TRUE(waitFor([&] { return title->hasFocus(); }));
    QTest::keyClicks(title, "Friday");
    QTest::keyClick(title, Qt::Key_Tab);
    ASSERT_TRUE(body->hasFocus());
    QTest::keyClicks(body, "Dinner");
    // A plain text editor takes Tab as a character by default. The focus must leave it, and the
    // text below must still be "Dinner" with no tab at its end.
    QTest::keyClick(body, Qt::Key_Tab);
    EXPECT_FALSE(body->hasFocus());
    EXPECT_EQ(body->toPlainText(), "Dinner");
    QTest::keyClick(body, Qt::Key_Backtab, Qt::ShiftModifier); // and back
    QWidget* next = QApplication::focusWidget();
    EXPECT_EQ(next, body);
    // On to Save, through the notice box and Cancel.
    for (int i = 0; i < 5 && QApplication::focusWidget()->objectName() != "save"; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "save");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return callsTo("POST", postsPath) == 1; }));
    const QJsonObject sent =
        QJsonDocument::fromJson(server.requestsTo("POST", postsPath).last().body).object();
    EXPECT_EQ(sent.value("title"), "Friday");
    EXPECT_EQ(sent.value("body"), "Dinner");
}

TEST_F(BoardTest, TheKeyboardOpensAPostFromTheListAndKeepsItsPlaceThroughAReload) {
    seedPosts(3);
    auto* board = openDialog<BoardDialog>();
    QApplication::setActiveWindow(board);
    ASSERT_TRUE(waitFor([&] { return board->posts().size() == 3; }));
    settle(20);
    // Tab from Write: Close, then the posts, newest first.
    board->findChild<QPushButton*>("write")->setFocus(Qt::TabFocusReason);
    QStringList reached;
    // The third Tab leaves the focus on "post 2", and the rest of the test depends on that
    // starting point.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget()->accessibleName();
    }
    EXPECT_EQ(reached, QStringList({"Close", "post 3", "post 2"}));

    // Another member writes a post: the list reloads and the keyboard stays on "post 2".
    server.data().posts[QStringLiteral("r1")].append(QJsonObject{{"id", 4},
                                                                 {"title", "post 4"},
                                                                 {"body", ""},
                                                                 {"author_id", "u1"},
                                                                 {"author_name", "Admin Kim"},
                                                                 {"created_at", "2026-03-02T09:00:00Z"},
                                                                 {"updated_at", "2026-03-02T09:00:00Z"}});
    emit state->boardChanges(QStringLiteral("r1"));
    ASSERT_TRUE(waitFor([&] { return board->posts().size() == 4; }));
    settle(20);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // The new post pushes "post 2" from the second row to the third. Keeping the row number would
    // land on "post 3", so the focus has to follow the post itself. The name is compared, as the
    // reload may have made new row widgets.
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), "post 2");

    // Enter opens it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    PostDialog* post = nullptr;
    // The post dialog appears some time after the key press and then loads, so the search is
    // repeated until it is there, visible and filled.
    ASSERT_TRUE(waitFor([&] {
        post = board->findChild<PostDialog*>();
        return post && post->isVisible() && post->post().has_value();
    }));
    EXPECT_EQ(post->post()->title, "post 2");
}

TEST_F(BoardTest, ALongPostScrollsInsideItsDialog) {
    QStringList lines;
    for (int i = 0; i < 300; ++i)
        lines << QStringLiteral("line %1").arg(i);
    server.data().posts[QStringLiteral("r1")].append(QJsonObject{{"id", 1},
                                                                 {"title", "Long"},
                                                                 {"body", lines.join(u'\n')},
                                                                 {"author_id", "u1"},
                                                                 {"author_name", "Admin Kim"},
                                                                 {"created_at", "2026-03-01T09:00:00Z"},
                                                                 {"updated_at", "2026-03-01T09:00:00Z"}});
    auto* post = openDialog<PostDialog>(qint64(1));
    ASSERT_TRUE(waitFor([&] { return post->post().has_value(); }));
    settle(20);
    // Asks the dialog to take its preferred size with the long text in it, which is when it would
    // outgrow the screen if the body set its height.
    post->adjustSize();
    auto* body = post->findChild<QLabel*>(QStringLiteral("body"));
    ASSERT_NE(body, nullptr);
    // The label keeps the full height of its 300 lines, so the text is scrolled and not cut off.
    EXPECT_GT(body->height(), 1000);
    EXPECT_LT(post->height(), 700); // the body scrolls; the buttons stay on the screen
    EXPECT_TRUE(post->findChild<QPushButton*>(QStringLiteral("close"))->isVisible());
}

} // namespace
} // namespace velmora::test
