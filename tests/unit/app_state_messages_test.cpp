// Message logs of the state against the fake server: opening from the cache, paging back, catch-up (also on
// a server with holes), saving, replacing, and the hand-overs between views.

#include "app_state.h"

#include "api_fixture.h"
#include "message_log.h"
#include "message_store.h"
#include "secure_store.h"
#include "test_support.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace velmora {
namespace {

using test::await;
using test::startCall;

// Runs opening, paging back, catching up and replacing messages through a real state and API
// client against a fake server, with a message cache where a test opens one. A test fills the
// server, may save a run of messages in the cache, makes the call, and then compares the log in
// memory, the page requests received and the cache. The requests tell how a page was sought:
// after_seq for catching up, before_seq for paging back, neither for the newest page. In a log,
// syncedSeq is the end of the run held without a gap, and heldUnconfirmed marks held messages that
// are still to be read again from the server.
class MessagesTest : public ::testing::Test {
protected:
    // The server must be running before its address is read. The user is put in place with an
    // issued token instead of a login, and the messages the fake server starts with in r1 are
    // cleared so that each test decides which sequence numbers exist. A failed assertion here
    // keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(dir.isValid());
        api.apiBase = server.baseUrl();
        api.token = server.issueToken(QStringLiteral("u2"));
        state.setMe(User::fromJson(*server.data().user(QStringLiteral("u2"))));
        server.data().messages[QStringLiteral("r1")].clear();
    }

    // Messages from..to (skipping `missing`) stored on the server for r1, as the server keeps them.
    void serverHolds(qint64 from, qint64 to, QList<qint64> missing = {}) {
        QList<QJsonObject>& stored = server.data().messages[QStringLiteral("r1")];
        for (qint64 seq = from; seq <= to; ++seq) {
            if (missing.contains(seq))
                continue;
            // Messages are appended in order, so after filling from 1 without gaps the message
            // with seq n sits at index n - 1, which tests use to change single ones.
            stored.append(QJsonObject{{"conversation_id", "r1"},
                                      {"seq", seq},
                                      {"id", QStringLiteral("m%1").arg(seq)},
                                      {"sender_id", "u1"},
                                      {"sender_name", "Admin Kim"},
                                      {"kind", "text"},
                                      {"body", QStringLiteral("text %1").arg(seq)},
                                      {"created_at", "2024-01-01T00:00:00Z"}});
        }
    }

    // Builds the client's form of what serverHolds() stores, with the same values in each field.
    // They have to stay alike: a difference would make an unchanged message look changed when it
    // is read again.
    static QList<Message> messages(qint64 from, qint64 to, QList<qint64> missing = {}) {
        QList<Message> out;
        for (qint64 seq = from; seq <= to; ++seq) {
            if (missing.contains(seq))
                continue;
            Message m;
            m.conversationId = QStringLiteral("r1");
            m.seq = seq;
            m.id = QStringLiteral("m%1").arg(seq);
            m.senderId = QStringLiteral("u1");
            m.senderName = QStringLiteral("Admin Kim");
            m.kind = QStringLiteral("text");
            m.body = QStringLiteral("text %1").arg(seq);
            m.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
            out.append(m);
        }
        return out;
    }

    // Puts the cache into the state and returns the same object, so a test can fill it beforehand
    // and inspect it afterwards. It has to run before the conversation is opened for the cached
    // run to be shown. The database lies in the fixture's temporary directory and goes away with
    // it.
    std::shared_ptr<MessageStore> openStore() {
        std::shared_ptr<MessageStore> store = SqliteMessageStore::open(
            dir.filePath(QStringLiteral("messages.db")), QStringLiteral("u2"), QString(64, u'a'));
        state.store = store;
        return store;
    }

    // The page reads of r1 in the order they arrived. Read marks and member requests go to other
    // paths and are not counted.
    QList<fake::HttpRequest> pageRequests() const {
        return server.requestsTo("GET", QStringLiteral("/api/v1/conversations/r1/messages"));
    }

    // The map is walked in key order, so the result is ascending and can be compared directly with
    // span().
    static QList<qint64> seqsOf(const MessageLog& log) {
        QList<qint64> out;
        for (const auto& [seq, m] : log.bySeq)
            out.append(seq);
        return out;
    }
    // Both ends are included: span(71, 120) has 50 numbers.
    static QList<qint64> span(qint64 from, qint64 to, QList<qint64> missing = {}) {
        QList<qint64> out;
        for (qint64 s = from; s <= to; ++s) {
            if (!missing.contains(s))
                out.append(s);
        }
        return out;
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The virtual time stands before everything that may read the clock, the API client
    // before the state built from it, and the spy comes last because it needs a finished state.
    ScopedVirtualTime time;
    test::LogCapture log;
    QTemporaryDir dir;
    fake::FakeServer server;
    ApiClient api{createHttpClient()};
    AppState state{api, std::make_shared<MemorySecureStore>()};
    QSignalSpy notified{&state, &AppState::changed};
};

// ---- Opening ----------------------------------------------------------------------------------------

TEST_F(MessagesTest, OpeningShowsTheCachedRunAtOnceThenCatchesUpAfterIt) {
    serverHolds(1, 130);
    auto store = openStore();
    // Fifty messages ending at 120, while the server has gone on to 130 and also holds 1 to 70, so
    // there is something to fetch on both sides of the cached run.
    store->save(QStringLiteral("r1"), messages(71, 120), 120);

    // The call runs up to its first wait and comes back; no answer has been handled yet, so what
    // the checks below see can come only from the cache.
    auto call = startCall(state.open(QStringLiteral("r1")));
    // Before any answer: the cached 50 show, with older ones to fetch.
    const auto shown = state.logFor(QStringLiteral("r1"));
    EXPECT_EQ(state.openConversationId, QStringLiteral("r1"));
    EXPECT_TRUE(shown->loaded);
    EXPECT_EQ(seqsOf(*shown), span(71, 120));
    EXPECT_TRUE(shown->hasOlder);
    EXPECT_GE(notified.count(), 1);

    ASSERT_TRUE(test::runUntil([&] { return call->done; }));
    ASSERT_FALSE(call->error) << call->errorType();
    EXPECT_EQ(seqsOf(*shown), span(71, 130));
    EXPECT_EQ(shown->syncedSeq, 130);

    const auto pages = pageRequests();
    // No newest page: the catch-up reads the stored run again (the server's copies win) and goes on after
    // it, in the same page.
    ASSERT_EQ(pages.size(), 1);
    // One less than the oldest shown message, 71. The 50 held and the 10 new ones make 60, well
    // within the limit of 200, which is why one request does both jobs.
    EXPECT_EQ(pages[0].queryValue("after_seq"), QStringLiteral("70"));
    EXPECT_EQ(pages[0].queryValue("limit"), QStringLiteral("200"));
    EXPECT_FALSE(shown->heldUnconfirmed);

    // The caught-up messages are cached with the run's new end.
    const QList<Message> cached = store->latest(QStringLiteral("r1"));
    ASSERT_FALSE(cached.isEmpty());
    EXPECT_EQ(cached.last().seq, 130);
    // Members and the read mark come after the messages.
    EXPECT_FALSE(state.membersOf(QStringLiteral("r1")).isEmpty());
    const auto reads = server.requestsTo("POST", QStringLiteral("/api/v1/conversations/r1/read"));
    ASSERT_EQ(reads.size(), 1);
    // The single read mark carries 130, the end after catching up, and not 120, the end of what
    // was shown first.
    EXPECT_EQ(reads[0].json().toObject().value("seq").toInteger(), 130);
}

TEST_F(MessagesTest, WhatTheServerHoldsReplacesTheCachedRunOnTheScreenAndInTheCache) {
    // Changed on the server since the run was cached: a recall, a reaction and a vote (seen as an edit).
    serverHolds(1, 125);
    QList<QJsonObject>& stored = server.data().messages[QStringLiteral("r1")];
    // Indexes are one below the sequence numbers: 99, 109 and 114 are messages 100, 110 and 115,
    // all inside the cached run.
    stored[99].insert("kind", "recalled");
    stored[99].insert("body", "");
    stored[109].insert(
        "reactions", QJsonArray{QJsonObject{
                         {"emoji", "x"},
                         {"users", QJsonArray{QJsonObject{{"user_id", "u4"}, {"display_name", "Carol"}}}}}});
    stored[114].insert("body", "edited 115");
    auto store = openStore();
    store->save(QStringLiteral("r1"), messages(71, 120), 120);
    // Changes may arrive in more than one signal, so they are collected and their replaced sets
    // united before comparing.
    QList<ConversationChange> told;
    QObject::connect(&state, &AppState::changes, [&](const StateChanges& c) {
        told.append(c.conversations.value(QStringLiteral("r1")));
    });

    await(state.open(QStringLiteral("r1")));
    const auto shown = state.logFor(QStringLiteral("r1"));
    EXPECT_EQ(seqsOf(*shown), span(71, 125));
    EXPECT_EQ(shown->bySeq.at(100).kind, QStringLiteral("recalled"));
    EXPECT_TRUE(shown->bySeq.at(100).body.isEmpty());
    EXPECT_TRUE(shown->bySeq.at(110).reactedWith(QStringLiteral("x"), QStringLiteral("u4")));
    EXPECT_EQ(shown->bySeq.at(115).body, QStringLiteral("edited 115"));
    EXPECT_EQ(shown->bySeq.at(90).body, QStringLiteral("text 90"));
    // The views hear of the three as changed messages.
    test::runUntil([&] { return !told.isEmpty(); }, 1000);
    QSet<qint64> replaced;
    for (const ConversationChange& c : std::as_const(told))
        replaced += c.replaced;
    // Messages 121 to 125 are new and the other held ones came back unchanged; neither kind may be
    // reported as replaced, or views would redraw more than has changed.
    EXPECT_EQ(replaced, (QSet<qint64>{100, 110, 115}));

    // The cache holds the server's copies.
    const QList<Message> cached = store->latest(QStringLiteral("r1"));
    // The cache returns the newest 50 of its run, now 76 to 125, so message n is at index n - 76:
    // 100 at 24 and 115 at 39.
    ASSERT_EQ(cached.size(), 50);
    EXPECT_EQ(cached.last().seq, 125);
    EXPECT_EQ(cached[100 - 76].kind, QStringLiteral("recalled"));
    EXPECT_EQ(cached[115 - 76].body, QStringLiteral("edited 115"));
}

TEST_F(MessagesTest, ReadingTheHeldMessagesAgainCoversOnlyTheNewestOfALongHistory) {
    serverHolds(1, 1010);
    const auto held = state.logFor(QStringLiteral("r1"));
    held->applyLatestPage(messages(1, 1000), false);
    // Set by hand, as it stands after a start from the cache. Without it the catch-up would begin
    // after 1000 and ask for the new messages only.
    held->heldUnconfirmed = true;

    await(state.catchUp(QStringLiteral("r1")));
    EXPECT_EQ(held->syncedSeq, 1010);
    EXPECT_FALSE(held->heldUnconfirmed);
    // Reading again begins 500 below the end, 1000 - 500. Pages of 200 then cover 501 to 700, 701
    // to 900, and 901 to 1010; the last is short and ends the loop.
    QStringList after;
    for (const auto& page : pageRequests())
        after.append(page.queryValue("after_seq"));
    // The newest 500 held and the 10 new ones, page after page through the held run.
    EXPECT_EQ(after, (QStringList{"500", "700", "900"}));
}

TEST_F(MessagesTest, ACatchUpRefusedWhileAnotherRunsLeavesTheReadingAgainToTheRunningOne) {
    serverHolds(1, 12);
    const auto held = state.logFor(QStringLiteral("r1"));
    held->applyLatestPage(messages(1, 10), false);
    // Holding back the first answer leaves room to set the flag and make a second call while the
    // first catch-up is still waiting.
    server.delayNext("GET", QStringLiteral("/api/v1/conversations/r1/messages"), Millis(1000));
    auto running = startCall(state.catchUp(QStringLiteral("r1")));
    // The request must have reached the server before the flag is set; otherwise the running
    // catch-up could see the flag early and begin at 0 straight away.
    ASSERT_TRUE(test::runUntil([&] { return pageRequests().size() == 1; }));

    // The link comes back meanwhile: the held messages are to be read again, and the catch-up that asks
    // for it is refused.
    held->heldUnconfirmed = true;
    auto refused = startCall(state.catchUp(QStringLiteral("r1")));
    EXPECT_TRUE(refused->done);
    time.time.advance(Millis(1000));
    ASSERT_TRUE(test::runUntil([&] { return running->done; }));

    QStringList after;
    for (const auto& page : pageRequests())
        after.append(page.queryValue("after_seq"));
    // The first page asks after 10 and brings 11 and 12. The running catch-up then finds the flag
    // set and starts over below the oldest held message, 1 - 1 = 0, so the refused call's purpose
    // is still served.
    EXPECT_EQ(after, (QStringList{"10", "0"}));
    EXPECT_FALSE(held->heldUnconfirmed);
    EXPECT_EQ(held->syncedSeq, 12);
}

TEST_F(MessagesTest, AFailedReadingAgainIsLeftToTheNextCatchUp) {
    serverHolds(1, 30);
    openStore()->save(QStringLiteral("r1"), messages(11, 20), 20);
    server.failNext("GET", QStringLiteral("/api/v1/conversations/r1/messages"), 500, QStringLiteral("boom"));
    await(state.open(QStringLiteral("r1")));
    const auto held = state.logFor(QStringLiteral("r1"));
    // The opening itself succeeds because the cached run can be shown. The flag is cleared only by
    // a completed reading, so the failure leaves it standing.
    EXPECT_TRUE(held->heldUnconfirmed);

    await(state.catchUp(QStringLiteral("r1")));
    const auto pages = pageRequests();
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[0].queryValue("after_seq"), QStringLiteral("10"));
    // The second attempt again begins below the oldest held message, 11 - 1 = 10. Going on after
    // 20 would bring the new messages but leave 11 to 20 unconfirmed.
    EXPECT_EQ(pages[1].queryValue("after_seq"), QStringLiteral("10"));
    EXPECT_FALSE(held->heldUnconfirmed);
    EXPECT_EQ(seqsOf(*held), span(11, 30));
}

TEST_F(MessagesTest, ATranslationHeldAndCachedSurvivesReadingTheSameTextAgain) {
    serverHolds(1, 5);
    QList<Message> cached = messages(1, 5);
    // Indexes 3 and 4 are messages 4 and 5. The server's copies carry no translation, so replacing
    // held messages with them outright would lose both.
    cached[3] = cached[3].translatedAs(QStringLiteral("[en] text 4"), QStringLiteral("en"));
    cached[4] = cached[4].translatedAs(QStringLiteral("[en] text 5"), QStringLiteral("en"));
    // Message 5 no longer has the text that was translated, while message 4 is unchanged; the pair
    // shows that keeping a translation depends on the text being the same.
    server.data().messages[QStringLiteral("r1")][4].insert("kind", "recalled");
    server.data().messages[QStringLiteral("r1")][4].insert("body", "");
    auto store = openStore();
    store->save(QStringLiteral("r1"), cached, 5);

    await(state.open(QStringLiteral("r1")));
    const auto held = state.logFor(QStringLiteral("r1"));
    ASSERT_EQ(pageRequests().size(), 1);
    EXPECT_EQ(held->bySeq.at(4).translation, QStringLiteral("[en] text 4"));
    EXPECT_FALSE(held->bySeq.at(5).translation); // the recalled text's translation goes with it
    const QList<Message> kept = store->latest(QStringLiteral("r1"));
    ASSERT_EQ(kept.size(), 5);
    EXPECT_EQ(kept[3].translation, QStringLiteral("[en] text 4"));
    EXPECT_FALSE(kept[4].translation);
    EXPECT_EQ(kept[4].kind, QStringLiteral("recalled"));

    // A reaction pushed for the translated message keeps the translation too, in the log and the cache.
    Message reacted = messages(4, 4).first();
    reacted.reactions = {
        Reaction{QStringLiteral("x"), {Mention{QStringLiteral("u4"), QStringLiteral("Carol")}}}};
    state.replaceMessage(reacted);
    EXPECT_EQ(held->bySeq.at(4).translation, QStringLiteral("[en] text 4"));
    EXPECT_EQ(store->latest(QStringLiteral("r1"))[3].translation, QStringLiteral("[en] text 4"));
    EXPECT_EQ(store->latest(QStringLiteral("r1"))[3].reactions.size(), 1);
}

TEST_F(MessagesTest, WithoutACacheTheNewestPageComesFromTheServerAndOlderPagesFollow) {
    serverHolds(1, 60);
    // Must be set before opening, since the read mark at the end of an opening is sent only while
    // the app is being looked at.
    state.appVisible = false;
    await(state.open(QStringLiteral("r1")));
    const auto shown = state.logFor(QStringLiteral("r1"));
    EXPECT_EQ(seqsOf(*shown), span(11, 60));
    EXPECT_EQ(shown->syncedSeq, 60);
    EXPECT_TRUE(shown->hasOlder);
    auto pages = pageRequests();
    ASSERT_EQ(pages.size(), 1);
    // With nothing held there is no number to ask from, so neither bound is sent and the server
    // answers with its newest 50, here 11 to 60.
    EXPECT_FALSE(pages[0].query.hasQueryItem("after_seq"));
    EXPECT_FALSE(pages[0].query.hasQueryItem("before_seq"));
    EXPECT_EQ(pages[0].queryValue("limit"), QStringLiteral("50"));
    // Not looked at: no read mark.
    EXPECT_TRUE(server.requestsTo("POST", QStringLiteral("/api/v1/conversations/r1/read")).isEmpty());

    const int before = notified.count();
    await(state.loadOlder(QStringLiteral("r1")));
    EXPECT_EQ(seqsOf(*shown), span(1, 60));
    // Asking before 11 brought 1 to 10 and reached the first message. Paging back extends the run
    // at its start only, so syncedSeq stays at 60.
    EXPECT_FALSE(shown->hasOlder);
    EXPECT_EQ(shown->syncedSeq, 60);
    EXPECT_GT(notified.count(), before);
    pages = pageRequests();
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[1].queryValue("before_seq"), QStringLiteral("11"));

    await(state.loadOlder(QStringLiteral("r1"))); // nothing older: nobody is asked
    EXPECT_EQ(pageRequests().size(), 2);
}

TEST_F(MessagesTest, AFailingFirstPageFailsTheOpening) {
    serverHolds(1, 10);
    server.failNext("GET", QStringLiteral("/api/v1/conversations/r1/messages"), 500, QStringLiteral("boom"));
    // Without a cached run there is nothing to show, so the error goes to the caller, and loaded
    // stays false so that the empty log does not pass for an empty conversation.
    EXPECT_THROW(await(state.open(QStringLiteral("r1"))), ApiException);
    EXPECT_FALSE(state.logFor(QStringLiteral("r1"))->loaded);
}

TEST_F(MessagesTest, AFailingCatchUpAfterTheCacheKeepsTheCachedRunAndIsOnlyLogged) {
    serverHolds(1, 30);
    openStore()->save(QStringLiteral("r1"), messages(11, 20), 20);
    server.failNext("GET", QStringLiteral("/api/v1/conversations/r1/messages"), 500, QStringLiteral("boom"));
    // The same server error as in the test before, but a cached run is already on the screen, so
    // the opening does not throw.
    await(state.open(QStringLiteral("r1")));
    const auto shown = state.logFor(QStringLiteral("r1"));
    EXPECT_EQ(seqsOf(*shown), span(11, 20));
    EXPECT_TRUE(log.mentions(QStringLiteral("catch-up failed: ApiException")));
    // The entry must go on failure too: while it is there, further catch-ups for the conversation
    // are refused.
    EXPECT_TRUE(state.catchingUp.isEmpty());
}

TEST_F(MessagesTest, AStoredRunWithAHoleShowsOnlyItsUnbrokenEndAndPagesBackFromTheServer) {
    serverHolds(1, 120);
    openStore()->save(QStringLiteral("r1"), messages(60, 120, {100}), 120);
    await(state.open(QStringLiteral("r1")));
    const auto shown = state.logFor(QStringLiteral("r1"));
    // Message 100 is missing from the cache, so only 101 to 120 form an unbroken end. Showing 60
    // to 99 as well would hide the gap, since paging back asks only below the oldest message
    // shown.
    EXPECT_EQ(seqsOf(*shown), span(101, 120));

    await(state.loadOlder(QStringLiteral("r1")));
    const auto pages = pageRequests();
    ASSERT_EQ(pages.size(), 2); // the catch-up, then the older page
    // The cache has 60 to 99 but not 100, the one directly before the run, so it cannot continue
    // it. The server is asked instead and its 50 messages, 51 to 100, close the hole.
    EXPECT_EQ(pages[1].queryValue("before_seq"), QStringLiteral("101"));
    EXPECT_EQ(seqsOf(*shown), span(51, 120));
    EXPECT_TRUE(shown->hasOlder);

    // What the server filled in is cached: opened afresh, the run goes through the old hole, and paging
    // back stays in the cache as far as it is unbroken (51..70) without asking the server.
    state.logs.remove(QStringLiteral("r1"));
    await(state.open(QStringLiteral("r1")));
    const auto reopened = state.logFor(QStringLiteral("r1"));
    // The cache hands out at most 50 at an opening: 71 to 120 of the 51 to 120 it now holds
    // unbroken.
    EXPECT_EQ(seqsOf(*reopened), span(71, 120));
    // Counted after the opening, because the opening makes a catch-up request of its own.
    const auto asked = pageRequests().size();
    await(state.loadOlder(QStringLiteral("r1")));
    EXPECT_EQ(pageRequests().size(), asked);
    EXPECT_EQ(seqsOf(*reopened), span(51, 120));
    // The cached run gave out at 51, which is not the first message, so older ones may still be on
    // the server.
    EXPECT_TRUE(reopened->hasOlder);
}

TEST_F(MessagesTest, ACachedRunFromTheFirstMessageHasNothingOlder) {
    serverHolds(1, 30);
    openStore()->save(QStringLiteral("r1"), messages(1, 30), 30);
    await(state.open(QStringLiteral("r1")));
    const auto shown = state.logFor(QStringLiteral("r1"));
    // The run begins at 1, and that alone settles that nothing is older; paging back then returns
    // without asking the cache or the server for more.
    EXPECT_FALSE(shown->hasOlder);
    const auto asked = pageRequests().size();
    await(state.loadOlder(QStringLiteral("r1")));
    EXPECT_FALSE(shown->hasOlder);
    EXPECT_EQ(pageRequests().size(), asked);
}

// ---- Catch-up ---------------------------------------------------------------------------------------

TEST_F(MessagesTest, ACatchUpFetchesPageAfterPageFromTheHeldRun) {
    serverHolds(1, 450);
    const auto held = state.logFor(QStringLiteral("r1"));
    held->applyLatestPage(messages(1, 10), false);

    await(state.catchUp(QStringLiteral("r1")));
    EXPECT_EQ(held->syncedSeq, 450);
    EXPECT_EQ(held->bySeq.size(), 450u);
    const auto pages = pageRequests();
    // Each page asks after the end reached so far: 11 to 210, 211 to 410, then 411 to 450. The
    // last holds 40 of a possible 200, which tells the loop that it is done.
    ASSERT_EQ(pages.size(), 3);
    EXPECT_EQ(pages[0].queryValue("after_seq"), QStringLiteral("10"));
    EXPECT_EQ(pages[1].queryValue("after_seq"), QStringLiteral("210"));
    EXPECT_EQ(pages[2].queryValue("after_seq"), QStringLiteral("410"));
    EXPECT_TRUE(state.catchingUp.isEmpty());
}

TEST_F(MessagesTest, ACatchUpOnAServerWithAHoleStopsInsteadOfAskingForTheSamePageForever) {
    serverHolds(1, 500, {150});
    const auto held = state.logFor(QStringLiteral("r1"));
    held->applyLatestPage(messages(91, 100), true);

    auto call = startCall(state.catchUp(QStringLiteral("r1")));
    // The time limit turns an endless loop into a failed test instead of a hanging one.
    ASSERT_TRUE(test::runUntil([&] { return call->done; }, 5000));
    const auto pages = pageRequests();
    // The first page holds 200 messages, 101 to 301 without 150, but the unbroken run moves only
    // to 149. The second asks after 149, gets 151 to 350 and moves the run no further, so a third
    // request would be the same as the second.
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[0].queryValue("after_seq"), QStringLiteral("100"));
    EXPECT_EQ(pages[1].queryValue("after_seq"), QStringLiteral("149"));
    // What arrived is kept; the run ends before the hole.
    EXPECT_EQ(held->syncedSeq, 149);
    // The messages past the hole stay in the log, so the newest one held and the end of the run
    // differ: 350 against 149.
    EXPECT_EQ(held->newestSeq(), 350);
    EXPECT_TRUE(log.mentions(QStringLiteral("catch-up stopped: no progress after seq 149")));
    EXPECT_TRUE(state.catchingUp.isEmpty());
}

TEST_F(MessagesTest, OnlyOneCatchUpRunsPerConversation) {
    serverHolds(1, 20);
    const auto held = state.logFor(QStringLiteral("r1"));
    held->applyLatestPage(messages(1, 10), false);
    auto first = startCall(state.catchUp(QStringLiteral("r1")));
    // The entry is made before the first wait, so a second call made right afterwards already
    // finds it and cannot slip through.
    EXPECT_TRUE(state.catchingUp.contains(QStringLiteral("r1")));
    auto second = startCall(state.catchUp(QStringLiteral("r1")));
    EXPECT_TRUE(second->done); // refused at once, not queued
    ASSERT_TRUE(test::runUntil([&] { return first->done; }));
    EXPECT_EQ(pageRequests().size(), 1);
    EXPECT_EQ(held->syncedSeq, 20);
    EXPECT_FALSE(state.catchingUp.contains(QStringLiteral("r1")));
}

TEST_F(MessagesTest, AnEmptyCatchUpPageStillAppliesTheRetentionFloorAndNotifies) {
    serverHolds(40, 60);
    // The server now declares 50 as its first message, while the log still holds 40 to 49 from
    // before.
    server.data().conversation(QStringLiteral("r1"))->insert("first_seq", 50);
    const auto held = state.logFor(QStringLiteral("r1"));
    held->applyLatestPage(messages(40, 60), true);
    const int before = notified.count();

    await(state.catchUp(QStringLiteral("r1")));
    // Nothing follows 60, so the page is empty, but the answer still carries the floor. It drops
    // 40 to 49 and also settles that nothing older can be fetched, although the log had been
    // filled as having older messages.
    EXPECT_EQ(held->oldestSeq(), 50);
    EXPECT_FALSE(held->hasOlder);
    EXPECT_EQ(held->syncedSeq, 60);
    EXPECT_GT(notified.count(), before);
}

// ---- Saving and replacing ---------------------------------------------------------------------------

TEST_F(MessagesTest, AChangedMessageIsKeptAndSavedOnlyInALoadedLog) {
    auto store = openStore();
    const auto held = state.logFor(QStringLiteral("r1"));
    held->applyLatestPage(messages(1, 5), false);
    Message changed = messages(3, 3).first();
    changed.kind = QStringLiteral("recalled");
    changed.body.clear();

    int before = notified.count();
    // The log counts as loaded after the page above, so the change goes to the log, the cache and
    // the listeners.
    state.replaceMessage(changed);
    EXPECT_EQ(held->bySeq.at(3).kind, QStringLiteral("recalled"));
    EXPECT_EQ(notified.count(), before + 1);
    // Only the changed message was written (with the run's end, 5).
    EXPECT_TRUE(store->latest(QStringLiteral("r1")).isEmpty());
    // The cache knows the run's end as 5 but has no message 5, so the newest run is empty. Asking
    // for what lies below 4 finds message 3, the one that was written.
    const QList<Message> cached = store->older(QStringLiteral("r1"), 4);
    ASSERT_EQ(cached.size(), 1);
    EXPECT_EQ(cached.first().kind, QStringLiteral("recalled"));

    Message elsewhere = changed;
    elsewhere.conversationId = QStringLiteral("r2");
    // The log is created by asking for it but has had no page, so the message must not become its
    // only content; the cache is left alone as well.
    state.logFor(QStringLiteral("r2")); // exists, not loaded
    before = notified.count();
    state.replaceMessage(elsewhere);
    EXPECT_TRUE(state.logFor(QStringLiteral("r2"))->bySeq.empty());
    EXPECT_TRUE(store->latest(QStringLiteral("r2")).isEmpty());
    EXPECT_EQ(notified.count(), before + 1); // notifies in every case
}

TEST_F(MessagesTest, AChangedMessageOutsideTheHeldRunStaysOutOfItAndPagingBackMissesNothing) {
    serverHolds(1, 150);
    auto store = openStore();
    await(state.open(QStringLiteral("r1")));
    const auto held = state.logFor(QStringLiteral("r1"));
    ASSERT_EQ(seqsOf(*held), span(101, 150));

    // A vote or a "message.updated" for a message far above the page back.
    Message changed = messages(20, 20).first();
    changed.body = QStringLiteral("changed 20");
    // Were 20 put into the log, it would become the oldest held message, and the next page back
    // would ask before 20 and skip 21 to 100.
    state.replaceMessage(changed);
    EXPECT_EQ(seqsOf(*held), span(101, 150));
    EXPECT_EQ(held->syncedSeq, 150);
    // The cache learns of it, without it joining the cached run.
    EXPECT_EQ(store->older(QStringLiteral("r1"), 21).value(0).body, QStringLiteral("changed 20"));
    EXPECT_EQ(store->latest(QStringLiteral("r1")).first().seq, 101);

    await(state.loadOlder(QStringLiteral("r1")));
    // Two pages of 50 are needed, 51 to 100 and 1 to 50. The lone cached message 20 does not join
    // the run and so does not shorten the way.
    await(state.loadOlder(QStringLiteral("r1")));
    EXPECT_EQ(seqsOf(*held), span(1, 150));
    const auto pages = pageRequests();
    ASSERT_EQ(pages.size(), 3);
    EXPECT_EQ(pages[1].queryValue("before_seq"), QStringLiteral("101"));
    EXPECT_EQ(pages[2].queryValue("before_seq"), QStringLiteral("51"));
}

TEST_F(MessagesTest, AChangedLastMessageChangesTheListPreviewAndAnEarlierOneDoesNot) {
    ConversationSummary entry;
    entry.id = QStringLiteral("r1");
    // This number decides whether a changed message is the one the preview shows. No log for r1 is
    // filled here, so the list follows the change without one.
    entry.lastSeq = 5;
    entry.preview = QStringLiteral("text 5");
    state.conversations = {entry};

    Message earlier = messages(4, 4).first();
    earlier.body = QStringLiteral("changed 4");
    state.replaceMessage(earlier);
    EXPECT_EQ(state.conversations.first().preview, QStringLiteral("text 5"));

    Message last = messages(5, 5).first();
    last.kind = QStringLiteral("recalled");
    last.body.clear();
    state.replaceMessage(last);
    // The expected text comes from the same helper that builds previews, so the test does not
    // depend on its wording; the next check makes sure it really differs from the old text.
    EXPECT_EQ(state.conversations.first().preview, previewText(QStringLiteral("recalled"), QString()));
    EXPECT_NE(state.conversations.first().preview, QStringLiteral("text 5"));
    EXPECT_EQ(state.conversations.first().lastSeq, 5);
}

// ---- Hand-overs -------------------------------------------------------------------------------------

TEST_F(MessagesTest, AJumpIsTakenOnceAndOnlyByItsConversation) {
    QList<std::pair<QString, qint64>> heard;
    QObject::connect(&state, &AppState::jumpRequests, [&](const QString& id, qint64 seq) {
        heard.append({id, seq});
    });
    // The request is both announced by a signal and kept until it is taken, so a view that is
    // created later can still find it.
    state.requestJump(QStringLiteral("B"), 42);
    EXPECT_TRUE(heard.isEmpty()); // delivered after the raiser returns
    test::runUntil([&] { return !heard.isEmpty(); }, 1000);
    EXPECT_EQ(heard, (QList<std::pair<QString, qint64>>{{QStringLiteral("B"), 42}}));

    // Asking for another conversation gives nothing and must not use up the jump, which B then
    // takes once.
    EXPECT_EQ(state.takePendingJump(QStringLiteral("A")), std::nullopt);
    EXPECT_EQ(state.takePendingJump(QStringLiteral("B")), 42);
    EXPECT_EQ(state.takePendingJump(QStringLiteral("B")), std::nullopt);
}

TEST_F(MessagesTest, NothingSetsAPendingOpenAndClosingForgetsOnlyItsOwnConversation) {
    EXPECT_EQ(state.takePendingOpen(), std::nullopt);
    // The field is written directly here; taking the value empties it, so the same conversation is
    // not opened twice.
    state.pendingOpen = QStringLiteral("r2");
    EXPECT_EQ(state.takePendingOpen(), QStringLiteral("r2"));
    EXPECT_EQ(state.takePendingOpen(), std::nullopt);

    state.openConversationId = QStringLiteral("r1");
    // A view of r2 may close after r1 was opened; clearing the field regardless of the id would
    // forget the conversation now open.
    state.close(QStringLiteral("r2"));
    EXPECT_EQ(state.openConversationId, QStringLiteral("r1"));
    state.close(QStringLiteral("r1"));
    EXPECT_EQ(state.openConversationId, std::nullopt);
    // The log stays for the next opening.
    state.logFor(QStringLiteral("r1"))->applyLatestPage(messages(1, 3), false);
    // Nothing is open any more at this point, so this close also shows that a repeated one does no
    // harm to the log.
    state.close(QStringLiteral("r1"));
    EXPECT_TRUE(state.logs.contains(QStringLiteral("r1")));
}

} // namespace
} // namespace velmora
