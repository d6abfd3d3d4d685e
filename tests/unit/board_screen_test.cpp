// The conversation board against the fake server: loading and paging, a stale page dropped after a change,
// a failed further page keeping the rows, a deleted post, the notice right, deleting the notice post and
// the title check.

#include "screen_fixture.h"

#include "screens/board_screen.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace std::chrono_literals;

namespace velmora::test {
namespace {

class BoardTest : public ScreenFixture {
protected:
    // `count` posts in the group room (ids 1..count), by Admin Kim; the newest come first on the board.
    void seedPosts(int count) {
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
    delete empty;

    seedPosts(25);
    auto* board = new BoardDialog(*state, QStringLiteral("r1"), window.get());
    board->show();
    ASSERT_TRUE(waitFor([&] { return !board->loading(); }));
    ASSERT_EQ(board->posts().size(), 20);
    EXPECT_EQ(board->posts().first().title, "post 25");
    EXPECT_TRUE(board->hasMore());
    settle(10);
    board->findChild<QPushButton*>("more")->click();
    ASSERT_TRUE(waitFor([&] { return !board->loading() && board->posts().size() == 25; }));
    EXPECT_EQ(server.requestsTo("GET", postsPath).last().query.queryItemValue("before_id"), "6");
    EXPECT_FALSE(board->hasMore());
}

TEST_F(BoardTest, AChangeDuringPagingReloadsTheFirstPageAndDropsTheStalePage) {
    seedPosts(25);
    auto* board = openDialog<BoardDialog>();
    ASSERT_TRUE(waitFor([&] { return !board->loading(); }));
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
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", postsPath) == 3 && !board->loading(); }));
    advance(600ms); // the stale page arrives now
    settle(50);
    EXPECT_EQ(board->posts().size(), 20);
    EXPECT_EQ(board->posts().first().title, "fresh");
}

TEST_F(BoardTest, AFailedFurtherPageKeepsTheRowsAndItsRetryStartsAgain) {
    seedPosts(25);
    auto* board = openDialog<BoardDialog>();
    ASSERT_TRUE(waitFor([&] { return !board->loading(); }));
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
    EXPECT_FALSE(server.requestsTo("GET", postsPath).last().query.hasQueryItem("before_id"));
    EXPECT_EQ(board->posts().size(), 20);
}

TEST_F(BoardTest, ADeletedPostIsGoneAndOtherFailuresSaySo) {
    seedPosts(1);
    auto* gone = openDialog<PostDialog>(qint64(9));
    ASSERT_TRUE(waitFor([&] { return gone->gone(); }));
    EXPECT_TRUE(waitFor([&] {
        auto* label = gone->findChild<QLabel*>("gone");
        return label && label->isVisible();
    }));
    server.failNext("GET", postsPath + "/1", 500, QStringLiteral("error"));
    auto* failed = new PostDialog(*state, QStringLiteral("r1"), 1, window.get());
    ASSERT_TRUE(waitFor([&] { return failed->error().has_value(); }));
    EXPECT_FALSE(failed->gone());
    EXPECT_EQ(*failed->error(), L10n::current().boardPostLoadFailed());
}

TEST_F(BoardTest, DeletingTheNoticePostWarnsWithTheNoticeText) {
    seedPosts(2);
    server.data().conversation(QStringLiteral("r1"))->insert("notice_id", 2);
    auto* post = openDialog<PostDialog>(qint64(2));
    ASSERT_TRUE(waitFor([&] { return post->post().has_value(); }));
    settle(10);
    post->findChild<QPushButton*>("delete")->click();
    settle(20);
    QDialog* ask = nullptr;
    for (QDialog* d : post->findChildren<QDialog*>())
        if (d->isVisible())
            ask = d;
    ASSERT_NE(ask, nullptr);
    QStringList texts;
    for (QLabel* l : ask->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(L10n::current().boardDeleteNoticeBody()));
    QPointer<PostDialog> watched = post;
    ask->accept();
    ASSERT_TRUE(waitFor([&] { return callsTo("DELETE", postsPath + "/2") == 1; }));
    EXPECT_TRUE(waitFor([&] { return !watched || !watched->isVisible(); }));
    EXPECT_EQ(server.data().conversation(QStringLiteral("r1"))->value("notice_id"), QJsonValue());
}

TEST_F(BoardTest, TheNoticeRightWithdrawnWhileWritingDropsTheNoticeFlag) {
    auto* edit = openDialog<EditPostDialog>(std::optional<BoardPost>());
    auto* notice = edit->findChild<QCheckBox*>("notice");
    ASSERT_TRUE(notice->isVisible()); // alice owns the room
    notice->setChecked(true);
    edit->findChild<QLineEdit*>("title")->setText("Hello");
    // The room changes hands; the refreshed list withdraws alice's right.
    server.data().conversation(QStringLiteral("r1"))->insert("owner_id", "u1");
    await(state->refreshConversations());
    settle(10);
    EXPECT_FALSE(notice->isVisible());
    edit->findChild<QPushButton*>("save")->click();
    ASSERT_TRUE(waitFor([&] { return callsTo("POST", postsPath) == 1; }));
    const QJsonObject sent =
        QJsonDocument::fromJson(server.requestsTo("POST", postsPath).last().body).object();
    EXPECT_EQ(sent.value("notice"), QJsonValue(false));
}

TEST_F(BoardTest, ABlankTitleSendsNothingAndTheBodyGoesAsTyped) {
    auto* edit = openDialog<EditPostDialog>(std::optional<BoardPost>());
    edit->findChild<QLineEdit*>("title")->setText("   ");
    edit->findChild<QPlainTextEdit*>("body")->setPlainText("  body  ");
    edit->findChild<QPushButton*>("save")->click();
    settle(20);
    EXPECT_EQ(callsTo("POST", postsPath), 0);
    EXPECT_EQ(errorOf(edit), L10n::current().boardTitleRequired());
    edit->findChild<QLineEdit*>("title")->setText("  Title ");
    edit->findChild<QPushButton*>("save")->click();
    ASSERT_TRUE(waitFor([&] { return callsTo("POST", postsPath) == 1; }));
    const QJsonObject sent =
        QJsonDocument::fromJson(server.requestsTo("POST", postsPath).last().body).object();
    EXPECT_EQ(sent.value("title"), "Title");
    EXPECT_EQ(sent.value("body"), "  body  ");
}

TEST_F(BoardTest, ANarrowWindowShowsTheBoardOverAllOfItAndAWideOneAsADialog) {
    signInSettled();
    window = std::make_unique<QWidget>();
    window->resize(480, 700);
    window->show();
    settle(10);
    auto* board = new BoardDialog(*state, QStringLiteral("r1"), window.get());
    board->show();
    settle(20);
    EXPECT_TRUE(board->narrow());
    EXPECT_TRUE(board->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(board->geometry(), window->geometry());

    // The window grows past the threshold: a dialog of at most 560 by 620, framed again.
    window->resize(900, 800);
    settle(20);
    EXPECT_FALSE(board->narrow());
    EXPECT_FALSE(board->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(board->isVisible());
    EXPECT_LE(board->width(), 560);
    EXPECT_LE(board->height(), 620);

    // And narrow again follows the window's size.
    window->resize(420, 640);
    settle(20);
    EXPECT_TRUE(board->narrow());
    EXPECT_EQ(board->size(), window->size());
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
    post->adjustSize();
    auto* body = post->findChild<QLabel*>(QStringLiteral("body"));
    ASSERT_NE(body, nullptr);
    EXPECT_GT(body->height(), 1000);
    EXPECT_LT(post->height(), 700); // the body scrolls; the buttons stay on the screen
    EXPECT_TRUE(post->findChild<QPushButton*>(QStringLiteral("close"))->isVisible());
}

} // namespace
} // namespace velmora::test
