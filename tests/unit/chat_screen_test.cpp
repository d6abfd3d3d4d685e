// The conversation screen against the fake server: its frame (header, open failure with Retry, lost
// conversation, drafts, typing row) and its message list (to-bottom button and arrivals, paging, jumps).

#include "chat_fixture.h"

#include "screens/chat_screen_parts.h"
#include "screens/chat_search.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// Drives a live conversation screen against an in-process server and checks what a reader would
// see, hear or lose. A test first shapes the stored messages, then opens the screen, then acts
// through widgets, pushed frames or the shared state, and compares widgets, request counts and log
// lines. Server failures and delays are queued before the action whose request they should meet.
// Timing is driven by advance(), while settle() and waitFor() let pending work finish, so a check
// placed before them would see the old state. Destroying the window ends its screen, and the state
// that outlives it carries drafts into the next one.
class ChatScreenTest : public ChatFixture {
protected:
    // Pages are told apart by object name, so renaming a page widget breaks these tests. The stack
    // must exist: findChild() gives null without a screen in the window, and the result is used
    // unchecked.
    QString currentPage() const {
        return window->findChild<QStackedWidget*>(QStringLiteral("messageArea"))
            ->currentWidget()
            ->objectName();
    }
    // The request that opens the conversation goes to this same path, so a test of paging takes a
    // count after opening and compares against that.
    qsizetype pageCalls(const QString& id) const {
        return callsTo("GET", QStringLiteral("/api/v1/conversations/%1/messages").arg(id));
    }
};

TEST(ChatScreenRules, FileSizesAndTypingTexts) {
    L10n::use(QStringLiteral("en"));
    // The unit is chosen from the raw byte count and the rounding comes after, which is why
    // 1,048,575 bytes read 1024KB and not 1.0MB. Kilobytes round up: 1025 / 1024 is just over 1
    // and gives 2KB. Megabytes carry one decimal and gigabytes two.
    const std::pair<qint64, const char*> sizes[] = {{0, "0KB"},
                                                    {1, "1KB"},
                                                    {1024, "1KB"},
                                                    {1025, "2KB"},
                                                    {1'048'575, "1024KB"},
                                                    {1'048'576, "1.0MB"},
                                                    {1'572'864, "1.5MB"},
                                                    {1'073'741'823, "1024.0MB"},
                                                    {1'073'741'824, "1.00GB"},
                                                    {5'368'709'120, "5.00GB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(formatFileSize(bytes), text) << bytes;
    EXPECT_EQ(typingText({}), "");
    EXPECT_EQ(typingText({"Bob"}), "Bob is typing");
    EXPECT_EQ(typingText({"Bob", "Carol"}), "Bob and Carol are typing");
    // From the first name on, the rest are only counted: four typists give one name and 4 - 1 = 3
    // others.
    EXPECT_EQ(typingText({"Bob", "Carol", "Kim", "Lee"}), "Bob and 3 others are typing");
    // The language is set globally and outlasts this test, so it is switched from English before
    // leaving.
    L10n::use(QStringLiteral("ko"));
}

TEST_F(ChatScreenTest, TheNoticeBannerOpensItsPostForThePointerAndAScreenReader) {
    server.data().posts[QStringLiteral("r1")].append(QJsonObject{{"id", 1},
                                                                 {"title", "Dinner on Friday"},
                                                                 {"body", "The first day won."},
                                                                 {"author_id", "u2"},
                                                                 {"author_name", "Alice Park"},
                                                                 {"created_at", "2026-03-01T09:00:00Z"},
                                                                 {"updated_at", "2026-03-01T09:00:00Z"}});
    // The notice refers to its post by id, so this 1 must match the id of the post above. Both are
    // stored before the screen opens and asks for them.
    server.data().conversation(QStringLiteral("r1"))->insert("notice_id", 1);
    openChat(QStringLiteral("r1"));
    auto* banner = child<QWidget>("noticeBanner");
    ASSERT_TRUE(banner->isVisible());
    // Counts visible dialogs instead of found ones, because a rejected dialog is hidden first and
    // can still be a child of the window.
    const auto shownPosts = [&] {
        int shown = 0;
        for (QDialog* d : window->findChildren<QDialog*>(QStringLiteral("boardPost")))
            shown += d->isVisible() ? 1 : 0;
        return shown;
    };
    // Each way of opening must start from no visible post. With the first dialog left open, the
    // wait after the second press would be met at once and prove nothing.
    const auto closePosts = [&] {
        for (QDialog* d : window->findChildren<QDialog*>(QStringLiteral("boardPost")))
            d->reject();
        settle(20);
    };
    // The pointer: a click anywhere on the card.
    QTest::mouseClick(banner, Qt::LeftButton, {}, QPoint(banner->width() / 3, banner->height() / 2));
    EXPECT_TRUE(waitFor([&] { return shownPosts() == 1; }));
    closePosts();
    // Assistive technology: a button named by the notice's title, whose press opens the same post.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(banner);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), "Dinner on Friday");
    ASSERT_NE(a->actionInterface(), nullptr);
    ASSERT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // Goes through the accessibility interface as a screen reader would, with no mouse event, so
    // the banner has to offer the action itself.
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitFor([&] { return shownPosts() == 1; }));
    closePosts();
}

TEST_F(ChatScreenTest, AGroupHeaderAndAConversationWithOneself) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    EXPECT_EQ(screen->conversationId(), "r1");
    EXPECT_EQ(child<ElidedLabel>("chatTitle")->fullText(), "Engineering");
    EXPECT_EQ(child<ElidedLabel>("chatSubtitle")->fullText(), "3 people");
    EXPECT_TRUE(child<QWidget>("bell")->isVisible());
    EXPECT_EQ(child<QWidget>("bell")->toolTip(), "Mute");
    EXPECT_TRUE(child<QWidget>("boardButton")->isVisible());
    EXPECT_FALSE(child<QWidget>("newWindowButton")->isVisible()); // no window hook in this state
    EXPECT_EQ(currentPage(), "messageList");

    // Below 480 pixels the board and media buttons leave the header.
    window->resize(470, 520);
    settle(20);
    EXPECT_FALSE(child<QWidget>("boardButton")->isVisible());
    EXPECT_FALSE(child<QWidget>("mediaButton")->isVisible());

    // The second screen needs a fresh window. From here on the pointer to the first screen must
    // not be used, since that screen goes with its window.
    window.reset();
    settle(20);
    ChatScreen* self = show<ChatScreen>(QStringLiteral("r3"), std::function<void()>());
    waitFor([&] { return !self->loading(); });
    // With nobody else in the conversation there is nothing to mute and no head count to show. It
    // holds no messages either, so the stack turns to its empty page.
    EXPECT_FALSE(child<QWidget>("bell")->isVisible());
    EXPECT_FALSE(child<QWidget>("subtitleRow")->isVisible());
    EXPECT_EQ(currentPage(), "emptyConversation");
}

TEST_F(ChatScreenTest, TheBellMutesAndAWindowProcessLogsEachBuild) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    // The state still counts as primary here, and then building the screen writes no such line.
    // The last part of the test flips that flag and expects the line.
    EXPECT_FALSE(log.lines.join('\n').contains("chat build: muted="));
    child<IconButton>("bell")->click();
    // The tooltip is read after the closing log line, because the change has to travel to the
    // server and back first.
    waitFor([&] { return log.lines.contains("bell done: muted=true"); });
    EXPECT_EQ(child<QWidget>("bell")->toolTip(), "Unmute");
    EXPECT_TRUE(log.lines.contains("bell: r1 muted -> true")) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.lines.contains("bell done: muted=true"));

    // The refusal meets the second click, which would unmute. The bell must therefore still offer
    // Unmute afterwards, and the server's own message goes to the snack bar.
    server.failNext("PATCH", QStringLiteral("/api/v1/conversations/r1/settings"), 403,
                    QStringLiteral("denied"), QStringLiteral("Not allowed."));
    child<IconButton>("bell")->click();
    waitFor([&] { return snackText() == "Not allowed."; });
    EXPECT_EQ(snackText(), "Not allowed.");
    EXPECT_EQ(child<QWidget>("bell")->toolTip(), "Unmute"); // unchanged until the server agrees

    state->isPrimary = false;
    // Emptying the log makes sure that the line found below was written by this rebuild. It says
    // muted=true because the refused click changed nothing.
    log.lines.clear();
    state->notifyListeners();
    settle(20);
    EXPECT_TRUE(log.lines.contains("chat build: muted=true"));
    Q_UNUSED(screen);
}

TEST_F(ChatScreenTest, ALanguageSwitchReachesTheTextsInPlace) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    // Text set before the switch works as a marker: if the editor were replaced instead of
    // relabelled, it would be gone at the end.
    screen->input()->setPlainText(QStringLiteral("typed"));
    L10n::use(QStringLiteral("ko"));
    state->notifyListeners();
    settle(20);
    EXPECT_EQ(screen->input()->placeholderText(), L10n::current().chatSendHint());
    EXPECT_EQ(child<QWidget>("searchButton")->toolTip(), L10n::current().chatSearchTooltip());
    EXPECT_EQ(screen->searchBar()->field()->placeholderText(), L10n::current().chatSearchHint());
    EXPECT_EQ(child<ElidedLabel>("chatSubtitle")->fullText(), L10n::current().peopleCount(3));
    EXPECT_EQ(screen->input()->toPlainText(), "typed"); // the editor is not rebuilt
}

TEST_F(ChatScreenTest, AFailedOpeningOffersRetry) {
    // Signing in is finished before the failure is queued, so that the failure is met by the
    // request that opens r2.
    signInSettled();
    server.failNext("GET", QStringLiteral("/api/v1/conversations/r2/messages"), 500, QStringLiteral("boom"),
                    QStringLiteral("The server is busy."));
    ChatScreen* screen = show<ChatScreen>(QStringLiteral("r2"), std::function<void()>());
    waitFor([&] { return !screen->loading(); });
    settle(20);
    EXPECT_EQ(currentPage(), "openFailed");
    EXPECT_EQ(child<QLabel>("openError")->text(), "The server is busy.");
    EXPECT_EQ(screen->openError(), "The server is busy.");

    press(child<QPushButton>("retry"));
    // Waiting on loading() alone could succeed before the retry has begun, so the cleared error is
    // required as well.
    waitFor([&] { return !screen->loading() && !screen->openError(); });
    settle(20);
    EXPECT_EQ(currentPage(), "messageList");
    EXPECT_TRUE(screen->list()->indexOfSeq(1).has_value());
}

TEST_F(ChatScreenTest, ALostConversationClosesOnceWithItsNotice) {
    openChat(QStringLiteral("r1"));
    state->raiseRemovedConversation(QStringLiteral("r2")); // another conversation
    settle(20);
    EXPECT_EQ(closed, 0);
    // Raised twice with no settling in between, so the second report arrives before the first has
    // been fully dealt with. The close callback must still run once.
    state->raiseRemovedConversation(QStringLiteral("r1"));
    state->raiseRemovedConversation(QStringLiteral("r1"));
    settle(20);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(snackText(), "You are no longer a member of this chat room.");
}

TEST_F(ChatScreenTest, DraftsSurviveClosingTheScreen) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    screen->input()->setPlainText(QStringLiteral("  "));
    window.reset();
    settle(20);
    // Stops the test when the draft is missing, because the subscript on the next line could
    // otherwise create an empty entry.
    ASSERT_TRUE(state->drafts.contains("r1"));
    EXPECT_EQ(state->drafts["r1"].text, "  "); // white space alone is a draft
    EXPECT_EQ(state->openConversationId, std::nullopt);

    screen = show<ChatScreen>(QStringLiteral("r1"), std::function<void()>());
    EXPECT_EQ(screen->input()->toPlainText(), "  ");
    // Closing with an empty editor removes the stored draft and does not save an empty one, so the
    // key itself must be gone.
    screen->input()->clear();
    window.reset();
    settle(20);
    EXPECT_FALSE(state->drafts.contains("r1"));
}

TEST_F(ChatScreenTest, TheTypingRowNamesWhoIsTyping) {
    openChat(QStringLiteral("r1"));
    auto* row = child<TypingRow>("typingRow");
    EXPECT_FALSE(row->isVisible());
    // The frame is delivered to alice, whose screen this is, while the user id inside names carol
    // as the one typing.
    server.pushFrame(kAlice.id, QStringLiteral("typing"),
                     QJsonObject{{"conversation_id", "r1"}, {"user_id", kCarol.id}});
    waitFor([&] { return row->isVisible(); }, 2000);
    EXPECT_EQ(row->text(), "Carol Choi is typing");
    const int first = row->dots();
    advance(400ms);
    // The dots run 1, 2, 3 and back to 1, one step in 400 ms: from 1 the formula gives 1 % 3 + 1 =
    // 2, from 3 it gives 3 % 3 + 1 = 1. Starting from the count just read keeps the check
    // independent of the phase.
    EXPECT_EQ(row->dots(), first % 3 + 1);
}

TEST_F(ChatScreenTest, TheToBottomButtonCountsArrivals) {
    seedMessages(QStringLiteral("r1"), 160);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    MessageList* list = screen->list();
    // Offsets count from the newest end, where 0 is the bottom. 301 is the first whole pixel at
    // which the button shows; 300 itself is tried at the end.
    list->setOffset(301);
    settle(20);
    ASSERT_TRUE(screen->showToBottom());
    EXPECT_TRUE(list->toBottomButton()->isVisible());
    EXPECT_EQ(list->toBottomButton()->text(), "Jump to bottom");

    for (int i = 0; i < 3; ++i)
        server.addMessage(QStringLiteral("r1"), kCarol.id, QStringLiteral("text"), QStringLiteral("new one"));
    waitFor([&] { return list->toBottomButton()->text() == "3 new messages"; }, 3000);
    EXPECT_EQ(list->toBottomButton()->text(), "3 new messages");
    EXPECT_GT(list->offset(), 301); // the reader's place is held: the arrivals lie further from it

    // The button scrolls back in 200 ms; at 300 pixels or less it is gone.
    list->toBottomButton()->click();
    // Halfway through the scroll the list must still be on its way, which tells an animation from
    // a jump. The next 120 ms make 220 in total, just past its 200 ms.
    advance(100ms);
    EXPECT_GT(list->offset(), 0);
    advance(120ms);
    settle(20);
    EXPECT_DOUBLE_EQ(list->offset(), 0);
    EXPECT_FALSE(screen->showToBottom());
    EXPECT_FALSE(list->toBottomButton()->isVisible());
    // What reaching the newest end set off (the read mark and its echo) lands before the reader moves, so it
    // cannot move the reader's place afterwards.
    settle(200);
    list->setOffset(300);
    settle(20);
    EXPECT_FALSE(screen->showToBottom()) << "offset " << list->offset();
}

TEST_F(ChatScreenTest, PagingStartsOnceNearTheOldestEnd) {
    seedMessages(QStringLiteral("r1"), 160);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    MessageList* list = screen->list();
    const qsizetype calls = pageCalls("r1");
    // The limit lies about 200 pixels from the oldest end: at 201 no request may go out, at 199
    // further down one must.
    list->setOffset(list->maxOffset() - 201);
    settle(50);
    EXPECT_EQ(pageCalls("r1"), calls);

    // Holding the answer back keeps the load open, so that the scroll to the very end happens
    // while a page is still under way.
    server.delayNext("GET", QStringLiteral("/api/v1/conversations/r1/messages"), 1000ms);
    list->setOffset(list->maxOffset() - 199);
    settle(50);
    EXPECT_TRUE(screen->loadingOlder());
    list->setOffset(list->maxOffset());
    ASSERT_TRUE(waitFor([&] { return pageCalls("r1") == calls + 1; })); // held by the server from here
    settle(50);
    EXPECT_EQ(pageCalls("r1"), calls + 1); // one load at a time
    // Because offsets count from the newest end, messages added at the oldest end raise
    // maxOffset() but leave the current offset as it was.
    const qreal offset = list->offset();
    advance(1000ms);
    waitFor([&] { return !screen->loadingOlder(); });
    settle(20);
    EXPECT_DOUBLE_EQ(list->offset(), offset); // the page added above does not move the view
    EXPECT_GT(list->maxOffset(), offset + 1000);
    EXPECT_TRUE(list->indexOfSeq(70).has_value());
}

TEST_F(ChatScreenTest, AShortFirstPageStillLoadsOlderMessages) {
    seedMessages(QStringLiteral("r1"), 70);
    // In a window 5000 pixels high the first page leaves little or nothing to scroll. Older pages
    // must then be fetched without any move by the reader, until seq 1 is there.
    ChatScreen* screen = openChat(QStringLiteral("r1"), {700, 5000});
    waitFor([&] { return screen->list()->indexOfSeq(1).has_value(); }, 3000);
    EXPECT_TRUE(screen->list()->indexOfSeq(1).has_value());
    EXPECT_FALSE(state->logFor("r1")->hasOlder);
}

TEST_F(ChatScreenTest, AJumpTwoPagesBackCentresHighlightsAndClears) {
    seedMessages(QStringLiteral("r1"), 160);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    MessageList* list = screen->list();
    // The target must not be loaded yet, otherwise the jump would not have to fetch older pages at
    // all.
    ASSERT_FALSE(list->indexOfSeq(40).has_value());
    EXPECT_TRUE(walk(screen->jumpToMessage(40)));
    EXPECT_EQ(screen->highlightSeq(), 40);
    const QRectF rect = rectOfSeq(list, 40);
    // The row's middle may differ from the middle of the viewport by one pixel, which leaves room
    // for rounding.
    EXPECT_NEAR(rect.center().y(), list->viewport()->height() / 2.0, 1.0);
    EXPECT_TRUE(list->entries()[*list->indexOfSeq(40)].highlighted);
    // The highlight lasts 1500 ms: still there after 1499, gone with the last one. The entry's own
    // flag has to be cleared together with the screen's value.
    advance(1499ms);
    EXPECT_EQ(screen->highlightSeq(), 40);
    advance(1ms);
    EXPECT_EQ(screen->highlightSeq(), std::nullopt);
    EXPECT_FALSE(list->entries()[*list->indexOfSeq(40)].highlighted);
}

TEST_F(ChatScreenTest, AJumpBeyondTheHistoryIsNotFound) {
    seedMessages(QStringLiteral("r1"), 120);
    // The server keeps nothing below seq 30 any more.
    auto& stored = server.data().messages["r1"];
    // Sequence numbers start at 1, so dropping the first 29 messages leaves seq 30 as the oldest.
    // The first_seq set below must agree with that.
    stored.erase(stored.begin(), stored.begin() + 29);
    server.data().conversation("r1")->insert("first_seq", 30);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    // Seq 10 lies below the oldest kept message, so the walk runs out of history. It must then
    // return false, drop the highlight and tell the reader.
    EXPECT_FALSE(walk(screen->jumpToMessage(10)));
    EXPECT_EQ(screen->highlightSeq(), std::nullopt);
    EXPECT_EQ(snackText(), "Message not found.");
}

TEST_F(ChatScreenTest, AFailedPageEndsAJumpAsNotFound) {
    seedMessages(QStringLiteral("r1"), 120);
    // Opened before the failures are queued, so the first page arrives and the failures are left
    // for the older ones.
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    // Every page fails; each scroll near the oldest end tries once more.
    for (int i = 0; i < 20; ++i)
        server.failNext("GET", QStringLiteral("/api/v1/conversations/r1/messages"), 500, QStringLiteral("x"));
    EXPECT_FALSE(walk(screen->jumpToMessage(35)));
    EXPECT_EQ(screen->highlightSeq(), std::nullopt);
    EXPECT_EQ(snackText(), "Message not found.");
}

TEST_F(ChatScreenTest, AFailedOlderPageIsAskedForAgainOnlyWhenTheReaderMoves) {
    seedMessages(QStringLiteral("r1"), 120);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    const QString path = QStringLiteral("/api/v1/conversations/r1/messages");
    // More failures than the two requests expected here, so an unwanted extra request would fail
    // as well and show up in the count.
    for (int i = 0; i < 5; ++i)
        server.failNext("GET", path, 500, QStringLiteral("x"));
    MessageList* list = screen->list();
    const auto before = callsTo("GET", path);
    list->setOffset(list->maxOffset());
    waitFor([&] { return screen->olderFailed(); });
    EXPECT_EQ(callsTo("GET", path), before + 1);
    EXPECT_EQ(snackText(), "Couldn't load earlier messages.");
    // Lets the first failure's bar run out. An empty snack text after the refreshes then proves
    // that no second message was raised.
    advance(10s);
    // Refreshes of the entries where the reader stands ask nothing and say nothing.
    for (int i = 0; i < 3; ++i) {
        emit state->changed();
        settle(20);
    }
    EXPECT_EQ(callsTo("GET", path), before + 1);
    EXPECT_EQ(snackText(), QString());
    // A move of the reader near the oldest end asks again.
    list->setOffset(list->maxOffset() - 20);
    waitFor([&] { return callsTo("GET", path) == before + 2; });
}

TEST_F(ChatScreenTest, AGroupwareNoticeSaysWhatCameOfOpeningIt) {
    // alice's account is managed by the groupware of the address she signed in with.
    server.data().userMut(kAlice.id)->insert("managed", true);
    state->serverAddress = QStringLiteral("gw.example.test");
    QList<QUrl> launched;
    bool launchAnswer = true;
    // Stands in for the browser: it records the address and returns launchAnswer, which a case can
    // set to false to act out a failed launch.
    hooks.onLaunchUrl = [&](const QUrl& url) {
        launched << url;
        return launchAnswer;
    };
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    Message notice;
    notice.conversationId = QStringLiteral("r1");
    notice.seq = 1;
    notice.groupware = GwRef{7, QStringLiteral("mail"), QString(), QStringLiteral("/app/mail/view?id=3")};
    const QString sso = QStringLiteral("/api/v1/groupware/sso");
    const QString failed = QStringLiteral("Couldn't open the groupware page.");
    // The rows share one screen and one state, so their order matters: the first successful
    // sign-on shows the shared PC notice, and the rows after it rely on that having happened.
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::optional<Message> message; // none: the notice
        QString snack;                  // empty: no bar
        int launches;
    } cases[] = {
        {"the first single sign-on", {}, {}, state->ssoSharedPcNotice(), 1},
        {"later ones", {}, {}, QString(), 1},
        {"the browser not opening", [&] { launchAnswer = false; }, {}, failed, 1},
        {"a notice without a page", {}, Message{}, failed, 0},
        {"a refused target",
         [&] { server.failNext("POST", sso, 400, "groupware_bad_target"); },
         {},
         "This page can't be opened in the groupware.",
         0},
        {"an account that may not",
         [&] { server.failNext("POST", sso, 403, "groupware_inactive"); },
         {},
         "This account can't open the groupware. Contact your administrator.",
         0},
        {"a server fault", [&] { server.failNext("POST", sso, 500, "x"); }, {}, failed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what an earlier row may have arranged; without this the browser failure would
        // carry over into later cases.
        launchAnswer = true;
        launched.clear();
        advance(10s); // the previous bar has gone
        ASSERT_EQ(snackText(), QString());
        if (c.arrange)
            c.arrange();
        bool done = false;
        // The lambda captures nothing on purpose: a coroutine outlives the temporary lambda it was
        // started from, so captures would dangle after the first suspension. The task moves into
        // the coroutine's frame as a parameter, and the flag it refers to must live until the wait
        // below has ended.
        [](QCoro::Task<> t, bool& out) -> QCoro::Task<> {
            co_await std::move(t);
            out = true;
        }(screen->openGroupware(c.message.value_or(notice)), done);
        waitFor([&] { return done; });
        EXPECT_EQ(launched.size(), c.launches);
        EXPECT_EQ(snackText(), c.snack);
    }
}

TEST_F(ChatScreenTest, ANewJumpMovesTheHighlightAndCancelsTheOldTimer) {
    seedMessages(QStringLiteral("r1"), 160);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    EXPECT_TRUE(walk(screen->jumpToMessage(160)));
    // Uses up 1000 of the first highlight's 1500 ms, so its timer is still running when the second
    // jump begins.
    advance(1000ms);
    bool secondDone = false;
    [](QCoro::Task<bool> t, bool& done) -> QCoro::Task<> {
        co_await std::move(t);
        done = true;
    }(screen->jumpToMessage(150), secondDone);
    EXPECT_EQ(screen->highlightSeq(), 150); // at once
    waitFor([&] { return secondDone; });
    advance(600ms); // the first jump's timer would have ended here
    EXPECT_EQ(screen->highlightSeq(), 150);
    // 600 + 900 = 1500 ms for the second highlight, which now ends by its own timer.
    advance(900ms);
    EXPECT_EQ(screen->highlightSeq(), std::nullopt);

    // A jump outrun by a newer one ends without touching the highlight.
    bool firstDone = false;
    // Seq 20 is far from the newest messages, so this jump is still waiting for pages when the
    // next one replaces it. It is not awaited here, since both have to be under way together.
    [](QCoro::Task<bool> t, bool& done) -> QCoro::Task<> {
        co_await std::move(t);
        done = true;
    }(screen->jumpToMessage(20), firstDone);
    EXPECT_TRUE(walk(screen->jumpToMessage(159, true)));
    waitFor([&] { return firstDone; });
    EXPECT_EQ(screen->highlightSeq(), 159);
    // Being replaced is not a failure, so the older jump must end silently.
    EXPECT_NE(snackText(), "Message not found.");
}

TEST_F(ChatScreenTest, UnreadMessagesShowTheLineAndTheJumpButton) {
    seedMessages(QStringLiteral("r1"), 60, 45);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    // Sequence numbers run from 1 without gaps, so the stored count is also the newest seq. With
    // 60 stored and 45 unread, the last read one is 60 - 45 = 15 and the line belongs above 16.
    const qint64 lastRead = server.data().messages["r1"].size() - 45;
    EXPECT_EQ(screen->unreadAfter(), lastRead);
    MessageList* list = screen->list();
    ASSERT_TRUE(list->indexOfSeq(lastRead + 1).has_value());
    EXPECT_TRUE(list->entries()[*list->indexOfSeq(lastRead + 1)].layout->firstUnread);
    ASSERT_TRUE(screen->showUnreadJump());
    EXPECT_TRUE(list->unreadJumpButton()->isVisible());
    list->unreadJumpButton()->click();
    waitFor([&] { return !screen->showUnreadJump(); });
    settle(50);
    // The position is relative to the viewport, so a value from 0 to its height means that the
    // line has come into view.
    const auto top = list->unreadLineTop();
    ASSERT_TRUE(top.has_value());
    EXPECT_GE(*top, 0);
    EXPECT_LE(*top, list->viewport()->height());
}

TEST_F(ChatScreenTest, HeldMessagesSurviveAWidthChange) {
    seedMessages(QStringLiteral("r1"), 40);
    for (int i = 0; i < 10; ++i)
        server.addMessage(
            QStringLiteral("r1"), kCarol.id, QStringLiteral("text"),
            QStringLiteral("a longer message that wraps when the window gets narrower ").repeated(3));
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    MessageList* list = screen->list();
    // Keys identify entries in order, so equal lists before and after show that the resize neither
    // dropped, doubled nor reordered anything.
    QStringList before;
    for (const ListEntry& e : list->entries())
        before.append(e.key());
    const qreal height = list->heights().total();
    window->resize(420, 520);
    settle(30);
    QStringList after;
    for (const ListEntry& e : list->entries())
        after.append(e.key());
    EXPECT_EQ(after, before);
    // The long messages wrap onto more lines at 420 pixels, so a larger total proves that the
    // heights were measured again and not kept from the wider layout.
    EXPECT_GT(list->heights().total(), height);
    EXPECT_LE(list->offset(), list->maxOffset());
}

TEST_F(ChatScreenTest, AJumpRequestWhileOpeningRunsOnceAfterwards) {
    seedMessages(QStringLiteral("r1"), 60);
    signInSettled();
    server.delayNext("GET", QStringLiteral("/api/v1/conversations/r1/messages"), 500ms);
    ChatScreen* screen = show<ChatScreen>(QStringLiteral("r1"), std::function<void()>());
    // Requested while the first page is still held back, when the list has no row to jump to. The
    // state has to keep the request until the screen can carry it out.
    state->requestJump(QStringLiteral("r1"), 55);
    // The delay runs from the request's arrival: virtual time moves only once the server holds it.
    waitFor([&] { return callsTo("GET", QStringLiteral("/api/v1/conversations/r1/messages")) > 0; });
    settle(20);
    EXPECT_TRUE(screen->loading());
    advance(500ms);
    waitFor([&] { return screen->highlightSeq() == 55; });
    EXPECT_EQ(screen->highlightSeq(), 55);
    // Taking the pending jump yields nothing, which shows that the screen has consumed the request
    // and a later refresh cannot run it again.
    EXPECT_EQ(state->takePendingJump(QStringLiteral("r1")), std::nullopt);
}

} // namespace
