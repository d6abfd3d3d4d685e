// Pushed messages, read marks, typing marks and announcements, against the fake server in virtual time.

#include "app_state.h"
#include "json_kit.h"

#include "api_fixture.h"
#include "message_log.h"
#include "message_store.h"
#include "secure_store.h"
#include "test_support.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>

namespace velmora {
namespace {

using test::await;

// Reaches the handlers that the realtime link calls.
class IncomingTestState : public AppState {
public:
    using AppState::AppState;
    using AppState::onMessage;
    using AppState::onRead;
    using AppState::onTranslated;
    using AppState::onTyping;
};

// Announcements are delivered from the event loop, so tests call this before they look at what was
// announced. It moves no virtual time: timers run only when a test advances the clock.
void flushIncoming() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

class IncomingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        api.apiBase = server.baseUrl();
        api.token = server.issueToken(QStringLiteral("u2"));
        // The signed-in user is u2. Messages, read marks and typing notices that carry this id
        // therefore count as the user's own in all tests below.
        state.setMe(User::fromJson(*server.data().user(QStringLiteral("u2"))));
        // The list comes from the server's own data, so tests read an entry's last seq from it
        // instead of assuming a number.
        state.conversations = await(api.conversations());
        QObject::connect(&state, &AppState::announcements, [this](const Message& m) { announced.append(m); });
    }

    // A message of r1 (as the server would push it) from u1 unless told otherwise.
    static Message pushed(qint64 seq, std::optional<QString> sender = QStringLiteral("u1"),
                          QString kind = QStringLiteral("text"),
                          QString conversation = QStringLiteral("r1")) {
        Message m;
        m.conversationId = conversation;
        m.seq = seq;
        // Ids of pushed messages begin with p and those of the server's copies with s, so the same
        // seq has a different id depending on which way it came.
        m.id = QStringLiteral("p%1").arg(seq);
        m.senderId = sender;
        m.senderName = QStringLiteral("someone");
        m.kind = kind;
        m.body = QStringLiteral("hello %1").arg(seq);
        m.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
        return m;
    }
    // Both ends are included: run(1, 12) gives twelve messages.
    static QList<Message> run(qint64 from, qint64 to) {
        QList<Message> out;
        for (qint64 s = from; s <= to; ++s)
            out.append(pushed(s));
        return out;
    }

    // Messages 1..last of r1 as the server keeps them, from u1.
    void serverHolds(qint64 last) {
        // Whatever the server held for r1 before is dropped, so its highest seq is exactly the one
        // asked for.
        server.data().messages[QStringLiteral("r1")].clear();
        serverAdds(1, last);
    }
    void serverAdds(qint64 from, qint64 to) {
        auto& stored = server.data().messages[QStringLiteral("r1")];
        // Both ends are included, and a start beyond the end adds nothing: serverAdds(13, 12)
        // leaves the server as it was, which one of the opening cases uses.
        for (qint64 seq = from; seq <= to; ++seq)
            stored.append(server.messageFor(QJsonObject{{"conversation_id", "r1"},
                                                        {"seq", seq},
                                                        {"id", QStringLiteral("s%1").arg(seq)},
                                                        {"sender_id", "u1"},
                                                        {"kind", "text"},
                                                        {"body", "x"},
                                                        {"created_at", "2024-01-01T00:00:00Z"}},
                                            {}));
    }
    // The seqs of the read marks the server was told for r1, in order.
    QList<qint64> readMarks() const {
        QList<qint64> out;
        for (const auto& r : server.requestsTo("POST", QStringLiteral("/api/v1/conversations/r1/read")))
            out.append(r.json().toObject().value("seq").toInteger());
        return out;
    }
    // Counts first pages and catch-up pages alike, since both use this address. A second request
    // after an opening therefore means that a catch-up ran.
    qsizetype pageRequests() const {
        return server.requestsTo("GET", QStringLiteral("/api/v1/conversations/r1/messages")).size();
    }

    // The reference points into the state's own list. A test that compares before and after has to
    // copy the entry first, or it would compare the entry with itself.
    const ConversationSummary& entry(const QString& id) const {
        for (const auto& c : state.conversations) {
            if (c.id == id)
                return c;
        }
        // Static, so that the returned reference stays valid. A fatal assertion is not possible in
        // a function that returns a value, so the failure is recorded and the test goes on with an
        // empty entry.
        static const ConversationSummary none;
        ADD_FAILURE() << "no list entry " << id.toStdString();
        return none;
    }
    void setEntry(const QString& id, const std::function<void(ConversationSummary&)>& change) {
        for (auto& c : state.conversations) {
            // An id that is not in the list changes nothing and reports nothing, so callers use
            // ids they know are there.
            if (c.id == id)
                change(c);
        }
    }
    qsizetype readsOf(const QString& id) const {
        return server.requestsTo("POST", QStringLiteral("/api/v1/conversations/%1/read").arg(id)).size();
    }
    qsizetype typingSends() const {
        return server.requestsTo("POST", QStringLiteral("/api/v1/conversations/r1/typing")).size();
    }
    void cacheMembers(const QString& id) { state.memberLists.insert(id, await(api.members(id))); }
    Member* member(const QString& conversation, const QString& userId) {
        // Indexing adds an empty list for a conversation without one, after which it would look
        // cached. Call cacheMembers first. The pointer handed out is good only until the list
        // changes.
        for (Member& m : state.memberLists[conversation]) {
            if (m.userId == userId)
                return &m;
        }
        return nullptr;
    }

    // Declared first, so the virtual clock is in place before the client and state are built and
    // is still there when they are destroyed.
    ScopedVirtualTime time;
    test::LogCapture log;
    fake::FakeServer server;
    ApiClient api{createHttpClient()};
    IncomingTestState state{api, std::make_shared<MemorySecureStore>()};
    QSignalSpy notified{&state, &AppState::changed};
    QList<Message> announced;
};

// ---- What a pushed message does ---------------------------------------------------------------------

struct OutcomeCase {
    const char* name;
    // Empty means that no conversation is open.
    std::optional<QString> openConversation;
    bool appVisible;
    bool muted;
    QString kind;
    // Empty means a message without a sender, as in the system case.
    std::optional<QString> sender;
    bool mentionsMe;
    qint64 wantUnread;   // added to the entry's unread count
    qint64 wantMentions; // added to the entry's mention count
    bool wantAnnounced;
    bool wantReadSent;
};

class IncomingOutcomeTest : public IncomingTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(IncomingOutcomeTest, DecidesUnreadAnnouncementAndReadMark) {
    const OutcomeCase& c = GetParam();
    const QString r1 = QStringLiteral("r1");
    // The log holds everything up to the entry's last seq, so the new message follows directly.
    // With a gap, a catch-up would start and its requests would blur the result.
    state.logFor(r1)->applyLatestPage(run(1, entry(r1).lastSeq), false);
    state.openConversationId = c.openConversation;
    state.appVisible = c.appVisible;
    // Counters start at zero and the muting is set per case, so the differences checked below do
    // not depend on the server's data.
    setEntry(r1, [&](ConversationSummary& e) {
        e.muted = c.muted;
        e.unreadCount = 0;
        e.mentionCount = 0;
    });
    const ConversationSummary before = entry(r1);

    Message m = pushed(before.lastSeq + 1, c.sender, c.kind);
    if (c.mentionsMe)
        m.mentions = {Mention{QStringLiteral("u2"), QStringLiteral("Alice Park")}};
    const int notifiedBefore = notified.count();
    state.onMessage(m);
    // The list has changed in each case, even for own and system messages, so a notification is
    // due before onMessage returns.
    EXPECT_GT(notified.count(), notifiedBefore);

    // Held in the loaded log either way.
    EXPECT_EQ(state.logFor(r1)->newestSeq(), m.seq);
    const ConversationSummary after = entry(r1);
    EXPECT_EQ(after.lastSeq, m.seq);
    EXPECT_EQ(after.unreadCount - before.unreadCount, c.wantUnread);
    EXPECT_EQ(after.mentionCount - before.mentionCount, c.wantMentions);

    if (c.wantReadSent) {
        ASSERT_TRUE(test::runUntil([&] { return readsOf(r1) == 1; }));
        const auto reads = server.requestsTo("POST", QStringLiteral("/api/v1/conversations/r1/read"));
        EXPECT_EQ(reads[0].json().toObject().value("seq").toInteger(), m.seq);
    }
    // The condition is never met, so this simply waits out its limit. That gives an unwanted
    // announcement or read mark time to show up before the absence is checked.
    test::runUntil([] { return false; }, 50);
    EXPECT_EQ(announced.size(), c.wantAnnounced ? 1 : 0);
    if (c.wantAnnounced) {
        EXPECT_EQ(announced.first().seq, m.seq);
    }
    if (!c.wantReadSent) {
        EXPECT_EQ(readsOf(r1), 0);
    }
}

// Each case changes what decides the outcome. Open but unfocused still counts and announces. Muted
// counts the message and the mention but stays quiet. System and own messages count nothing. Only
// the open and focused case sends a read mark, and it leaves the counters at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, IncomingOutcomeTest,
    ::testing::Values(OutcomeCase{"open_and_focused", QStringLiteral("r1"), true, false, "text",
                                  QStringLiteral("u1"), false, 0, 0, false, true},
                      OutcomeCase{"open_not_focused", QStringLiteral("r1"), false, false, "text",
                                  QStringLiteral("u1"), true, 1, 1, true, false},
                      OutcomeCase{"another_open", QStringLiteral("r2"), true, false, "text",
                                  QStringLiteral("u1"), false, 1, 0, true, false},
                      OutcomeCase{"muted", std::nullopt, true, true, "text", QStringLiteral("u1"), true, 1, 1,
                                  false, false},
                      OutcomeCase{"system", std::nullopt, true, false, "system", std::nullopt, false, 0, 0,
                                  false, false},
                      OutcomeCase{"own", std::nullopt, false, false, "text", QStringLiteral("u2"), false, 0,
                                  0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IncomingTest, AMessageOfAConversationNotLoadedIsAnnouncedButNeitherHeldNorSaved) {
    QTemporaryDir dir;
    auto store = SqliteMessageStore::open(dir.filePath(QStringLiteral("m.db")), QStringLiteral("u2"),
                                          QString(64, u'b'));
    state.store = std::shared_ptr<MessageStore>(std::move(store));
    const QString r2 = QStringLiteral("r2");
    const qint64 last = entry(r2).lastSeq;
    const qint64 unread = entry(r2).unreadCount;
    state.onMessage(pushed(last + 1, QStringLiteral("u3"), QStringLiteral("text"), r2));
    EXPECT_EQ(entry(r2).lastSeq, last + 1);
    EXPECT_EQ(entry(r2).unreadCount, unread + 1);
    // Asked through contains, because logFor would create the log and make the check meaningless.
    EXPECT_FALSE(state.logs.contains(r2));
    // The bound is last + 2, so a saved copy of the pushed message at last + 1 would fall below it
    // and be returned.
    EXPECT_TRUE(state.store->older(r2, last + 2).isEmpty());
    flushIncoming();
    ASSERT_EQ(announced.size(), 1);
}

TEST_F(IncomingTest, APushAfterAGapStartsACatchUpAndOneThatFollowsDoesNot) {
    const QString r1 = QStringLiteral("r1");
    serverHolds(15);
    const auto log = state.logFor(r1);
    // Holds 1 to 12, so the unbroken run ends at 12 while the server already has 15.
    log->applyLatestPage(run(1, 12), false);
    // Keeps read marks out of this test; only the pages matter here.
    state.appVisible = false;

    state.onMessage(pushed(15));
    // Seqs 13 and 14 are missing, so the run must not jump to 15. Moving it at once would hide the
    // gap, and the catch-up would ask from the wrong place.
    EXPECT_EQ(log->syncedSeq, 12);
    ASSERT_TRUE(test::runUntil([&] { return log->syncedSeq == 15 && state.catchingUp.isEmpty(); }));
    const auto pages = server.requestsTo("GET", QStringLiteral("/api/v1/conversations/r1/messages"));
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0].queryValue("after_seq"), QStringLiteral("12"));

    // The server has no 16, which does not matter: 16 follows the run's end of 15, so the run
    // grows without asking.
    state.onMessage(pushed(16)); // directly after the run
    EXPECT_EQ(log->syncedSeq, 16);
    EXPECT_TRUE(state.catchingUp.isEmpty());
}

// ---- Catch-ups in the conversation being looked at -------------------------------------------------

enum class CatchUpStart { direct, pushAfterGap, openDuringCatchUp };

struct CatchUpReadCase {
    const char* name;
    CatchUpStart start;
    bool focused; // the window has the user's attention
};

class CatchUpReadTest : public IncomingTest, public ::testing::WithParamInterface<CatchUpReadCase> {};

TEST_P(CatchUpReadTest, WhatACatchUpBringsIntoTheOpenFocusedConversationIsMarkedRead) {
    const CatchUpReadCase& c = GetParam();
    const QString r1 = QStringLiteral("r1");
    serverHolds(15);
    const auto log = state.logFor(r1);
    log->applyLatestPage(run(1, 12), false);
    state.appVisible = c.focused;
    const QString pages = QStringLiteral("/api/v1/conversations/r1/messages");

    // Declared outside the switch so that the opening call outlives the case that starts it.
    std::shared_ptr<test::PendingCall> opening;
    switch (c.start) {
    case CatchUpStart::direct:
        state.openConversationId = r1;
        await(state.catchUp(r1));
        break;
    case CatchUpStart::pushAfterGap:
        state.openConversationId = r1;
        // Returns at once; the catch-up that fills 13 and 14 runs on its own, and the wait after
        // the switch covers it.
        state.onMessage(pushed(15));
        break;
    case CatchUpStart::openDuringCatchUp: {
        // A catch-up after a reconnection, still waiting for its page when the conversation is opened.
        server.delayNext("GET", pages, Millis(1000));
        auto catching = test::startCall(state.catchUp(r1));
        // The request must be on its way before the conversation is opened; otherwise the opening
        // could come first and the case would test a different order.
        ASSERT_TRUE(test::runUntil([&] { return pageRequests() == 1; }));
        opening = test::startCall(state.open(r1));
        // The opening finishes while the catch-up still waits, with only 1 to 12 held. A mark sent
        // by the opening itself can therefore not cover 13 to 15; the catch-up has to send that
        // one when it lands.
        ASSERT_TRUE(test::runUntil([&] { return opening->done; }));
        time.time.advance(Millis(1000));
        ASSERT_TRUE(test::runUntil([&] { return catching->done; }));
        break;
    }
    }
    // Both conditions are needed: the run has reached the end, and the catch-up has left the set
    // of running ones.
    ASSERT_TRUE(test::runUntil([&] { return log->syncedSeq == 15 && state.catchingUp.isEmpty(); }));
    if (c.focused) {
        // Only the last mark has to be 15, as an earlier one may have covered 12. With no marks
        // yet the index is -1, for which value gives 0, so the wait simply goes on.
        ASSERT_TRUE(test::runUntil([&] { return readMarks().value(readMarks().size() - 1) == 15; }, 2000))
            << "read marks sent: " << readMarks().size();
    } else {
        test::runUntil([] { return false; }, 100);
        EXPECT_TRUE(readMarks().isEmpty());
    }
    // A mark never goes back to before the gap after the caught-up end was sent.
    const QList<qint64> marks = readMarks();
    EXPECT_TRUE(std::is_sorted(marks.begin(), marks.end()));
}

// Each way of starting runs focused and unfocused. The same messages arrive in both, so the
// difference in read marks comes from the focus alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatchUpReadTest,
    ::testing::Values(CatchUpReadCase{"catch_up", CatchUpStart::direct, true},
                      CatchUpReadCase{"push_after_a_gap", CatchUpStart::pushAfterGap, true},
                      CatchUpReadCase{"open_during_a_catch_up", CatchUpStart::openDuringCatchUp, true},
                      CatchUpReadCase{"catch_up_unfocused", CatchUpStart::direct, false},
                      CatchUpReadCase{"push_after_a_gap_unfocused", CatchUpStart::pushAfterGap, false},
                      CatchUpReadCase{"open_during_a_catch_up_unfocused", CatchUpStart::openDuringCatchUp,
                                      false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IncomingTest, ACatchUpOfAConversationNotLookedAtMarksNothing) {
    serverHolds(15);
    state.logFor(QStringLiteral("r1"))->applyLatestPage(run(1, 12), false);
    // The app is left as visible as it was, but r2 is the open conversation, so nothing caught up
    // in r1 has been seen by the user.
    state.openConversationId = QStringLiteral("r2");
    await(state.catchUp(QStringLiteral("r1")));
    EXPECT_EQ(state.logFor(QStringLiteral("r1"))->syncedSeq, 15);
    test::runUntil([] { return false; }, 50);
    EXPECT_TRUE(readMarks().isEmpty());
}

// ---- A push while an opening waits for its first page ------------------------------------------------

struct PushWhileOpeningCase {
    const char* name;
    qint64 pushedSeq;  // the first page ends at 12
    qint64 wantSynced; // the run's end once everything landed
    bool wantCatchUp;  // a push beyond a gap needs what lies between
};

class PushWhileOpeningTest : public IncomingTest,
                             public ::testing::WithParamInterface<PushWhileOpeningCase> {};

TEST_P(PushWhileOpeningTest, IsTakenInAfterThePageLands) {
    const PushWhileOpeningCase& c = GetParam();
    const QString r1 = QStringLiteral("r1");
    serverHolds(12);
    server.delayNext("GET", QStringLiteral("/api/v1/conversations/r1/messages"), Millis(1000));
    auto opening = test::startCall(state.open(r1));
    // Once the request has arrived the log is loading, and the delayed answer keeps it so while
    // the message is pushed.
    ASSERT_TRUE(test::runUntil([&] { return pageRequests() == 1; }));

    state.onMessage(pushed(c.pushedSeq));
    time.time.advance(Millis(1000)); // the page is answered now, ending at 12
    // What the server got meanwhile; only a catch-up would ask for it.
    serverAdds(13, c.pushedSeq);
    ASSERT_TRUE(test::runUntil([&] { return opening->done; }));
    ASSERT_FALSE(opening->error) << opening->errorType();
    // With a gap, the opening is followed by a catch-up, so its end is awaited as well before the
    // requests are counted.
    ASSERT_TRUE(test::runUntil([&] { return state.catchingUp.isEmpty(); }));
    test::runUntil([] { return false; }, 50);

    const auto log = state.logFor(r1);
    EXPECT_TRUE(log->bySeq.count(c.pushedSeq));
    // A pushed 13 extends the page's 12 directly. A pushed 15 leaves 13 and 14 missing; the second
    // request brings them and the run ends at 15. A pushed 12 is already on the page and changes
    // nothing.
    EXPECT_EQ(log->syncedSeq, c.wantSynced);
    EXPECT_EQ(log->newestSeq(), c.pushedSeq);
    EXPECT_EQ(pageRequests(), c.wantCatchUp ? 2 : 1);
    // Messages set aside during loading must be taken out once used, or they would be applied
    // again at the next load.
    EXPECT_TRUE(log->pushedWhileLoading.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PushWhileOpeningTest,
                         ::testing::Values(PushWhileOpeningCase{"next_after_the_page", 13, 13, false},
                                           PushWhileOpeningCase{"beyond_a_gap", 15, 15, true},
                                           PushWhileOpeningCase{"already_on_the_page", 12, 12, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Announcements waiting for a translation --------------------------------------------------------

class TranslationHoldTest : public IncomingTest {
protected:
    void SetUp() override {
        // The base step comes first: it signs the user in and loads the list that foreign() reads
        // the last seq from.
        IncomingTest::SetUp();
        // Korean as the interface language makes the English messages below foreign, which
        // together with an available translation is what holds an announcement back.
        L10n::use(QStringLiteral("ko"));
        state.translationAvailable = true;
        // Out of sight, so a message is announced whichever conversation is open.
        state.appVisible = false;
    }
    Message foreign() {
        Message m = pushed(entry(QStringLiteral("r1")).lastSeq + 1);
        m.lang = QStringLiteral("en");
        return m;
    }
};

TEST_F(TranslationHoldTest, ATranslationWithinTheWaitAnnouncesTheTranslatedCopyOnce) {
    const Message m = foreign();
    state.onMessage(m);
    // A waiting message is filed under conversation and seq, so several messages of one
    // conversation can wait side by side.
    const QString key = QStringLiteral("r1/%1").arg(m.seq);
    ASSERT_TRUE(state.awaitingTranslation.contains(key));
    time.time.advance(Millis(1000));
    flushIncoming();
    EXPECT_TRUE(announced.isEmpty());

    // Taken as a copy, because the entry is removed by the first call and the test calls it a
    // second time later.
    const auto callback = state.awaitingTranslation.value(key);
    callback(QStringLiteral("안녕"));
    EXPECT_FALSE(state.awaitingTranslation.contains(key));
    flushIncoming();
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].translation, QStringLiteral("안녕"));
    EXPECT_EQ(announced[0].translationLang, QStringLiteral("ko"));

    // One second has passed already, so this reaches the three-second limit. The timeout and the
    // late second call both have to see that the message has gone out.
    time.time.advance(Millis(2000)); // the wait ends and finds it announced
    callback(QStringLiteral("again"));
    flushIncoming();
    EXPECT_EQ(announced.size(), 1);
}

TEST_F(TranslationHoldTest, ATranslatedFrameOneSecondLaterAnnouncesOnceAndAnotherLanguageWaitsItOut) {
    const Message m = foreign();
    Message second = pushed(m.seq + 1);
    second.lang = QStringLiteral("en");
    state.onMessage(m);
    state.onMessage(second);
    time.time.advance(Millis(1000));
    const auto frame = [](const char* lang, qint64 seq, const char* text) {
        return QJsonObject{{"lang", lang}, {"conversation_id", "r1"}, {"seq", seq}, {"text", text}};
    };
    state.onTranslated(frame("ko", m.seq, "번역"));
    // The frame names the second message correctly, so only its language can be the reason that
    // this message keeps waiting.
    state.onTranslated(frame("ja", second.seq, "翻訳")); // not the interface's language: ignored
    flushIncoming();
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].seq, m.seq);
    EXPECT_EQ(announced[0].translation, QStringLiteral("번역"));
    EXPECT_EQ(announced[0].translationLang, QStringLiteral("ko"));

    // The first message's wait ends two seconds later and finds it announced; the second goes out
    // untranslated.
    time.time.advance(Millis(2000));
    flushIncoming();
    ASSERT_EQ(announced.size(), 2);
    EXPECT_EQ(announced[1].seq, second.seq);
    EXPECT_EQ(announced[1].translation, std::nullopt);
    // Well past both waits, to show that neither message is announced a second time.
    time.time.advance(Millis(5000));
    flushIncoming();
    EXPECT_EQ(announced.size(), 2);
    EXPECT_TRUE(state.awaitingTranslation.isEmpty());
}

TEST_F(TranslationHoldTest, WithoutATranslationTheMessageGoesOutUntranslatedAfterThreeSeconds) {
    const Message m = foreign();
    state.onMessage(m);
    // One millisecond short of the limit nothing may go out; the next millisecond brings it to
    // exactly 3000.
    time.time.advance(Millis(2999));
    flushIncoming();
    EXPECT_TRUE(announced.isEmpty());
    time.time.advance(Millis(1));
    flushIncoming();
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].translation, std::nullopt);
    EXPECT_TRUE(state.awaitingTranslation.isEmpty());
}

TEST_F(TranslationHoldTest, AMessageInTheCurrentLanguageIsAnnouncedAtOnce) {
    Message m = foreign();
    // The message's language equals the interface's, so there is nothing to wait for even though
    // translation is available.
    m.lang = QStringLiteral("ko");
    state.onMessage(m);
    EXPECT_TRUE(state.awaitingTranslation.isEmpty());
    flushIncoming();
    EXPECT_EQ(announced.size(), 1);
}

// ---- Read marks -------------------------------------------------------------------------------------

TEST_F(IncomingTest, MarkingReadSendsTheEndOfTheUnbrokenRunAndClearsTheCounters) {
    const QString r1 = QStringLiteral("r1");
    setEntry(r1, [](ConversationSummary& e) {
        e.unreadCount = 3;
        e.mentionCount = 1;
    });
    QList<Message> held = run(1, 5);
    // Seq 6 is missing from the page. The server answered with this page, so 6 is taken as not
    // existing and not as a gap to fill.
    held.append(pushed(7));
    state.logFor(r1)->applyLatestPage(held, false);
    ASSERT_EQ(state.logFor(r1)->syncedSeq, 7); // a page's end counts as synced

    // A push after a gap: the run ends before it.
    state.logFor(r1)->merge({pushed(9)});
    const int before = notified.count();
    await(state.markRead(r1));
    EXPECT_EQ(entry(r1).unreadCount, 0);
    EXPECT_EQ(entry(r1).mentionCount, 0);
    EXPECT_GT(notified.count(), before);
    const auto reads = server.requestsTo("POST", QStringLiteral("/api/v1/conversations/r1/read"));
    ASSERT_EQ(reads.size(), 1);
    // The mark is 7 and not 9: reporting 9 would also mark 8 as read, a message this client does
    // not have.
    EXPECT_EQ(reads[0].json().toObject().value("seq").toInteger(), 7);

    // Nothing unread locally: the server is told all the same, without a notification.
    const int again = notified.count();
    await(state.markRead(r1));
    EXPECT_EQ(readsOf(r1), 2);
    EXPECT_EQ(notified.count(), again);
}

TEST_F(IncomingTest, MarkingReadAnEmptyLogDoesNothingAndAFailureIsOnlyLogged) {
    const int before = notified.count();
    // With no message held there is no seq to report, so no request is made.
    await(state.markRead(QStringLiteral("r1")));
    EXPECT_EQ(readsOf(QStringLiteral("r1")), 0);
    EXPECT_EQ(notified.count(), before);
    EXPECT_TRUE(state.logs.contains(QStringLiteral("r1"))); // the log is created

    state.logFor(QStringLiteral("r1"))->applyLatestPage(run(1, 2), false);
    server.failNext("POST", QStringLiteral("/api/v1/conversations/r1/read"), 500, QStringLiteral("boom"));
    // The failure does not reach the caller: this would throw otherwise. It leaves a line in the
    // log instead.
    await(state.markRead(QStringLiteral("r1")));
    EXPECT_TRUE(log.mentions(QStringLiteral("mark read failed: ApiException")));
}

TEST_F(IncomingTest, ReadMarksOfOthersOnlyMoveForwardAndCountUnderMessages) {
    const QString r1 = QStringLiteral("r1");
    Message mine = pushed(8, QStringLiteral("u2"));
    EXPECT_EQ(state.unreadBy(mine), 0); // members not cached
    cacheMembers(r1);
    // Known starting marks for all members, so the counts below follow from the frames alone.
    for (Member& m : state.memberLists[r1])
        m.lastReadSeq = 0;

    int before = notified.count();
    // A fractional number is accepted and cut to a whole one: 7.9 becomes 7, not 8.
    state.onRead(QJsonObject{{"conversation_id", "r1"}, {"user_id", "u1"}, {"last_read_seq", 7.9}});
    EXPECT_EQ(member(r1, QStringLiteral("u1"))->lastReadSeq, 7);
    EXPECT_GT(notified.count(), before);
    // Frames may come late or out of order. Taking 5 after 7 would make a message that was already
    // read count as unread again.
    state.onRead(QJsonObject{{"conversation_id", "r1"}, {"user_id", "u1"}, {"last_read_seq", 5}});
    EXPECT_EQ(member(r1, QStringLiteral("u1"))->lastReadSeq, 7);

    // r1: u1 (read 7), u2 (the sender), u4 (read 0).
    EXPECT_EQ(state.unreadBy(mine), 2);
    mine.seq = 7;
    // For seq 7 the mark of u1 is enough, as a mark covers its own seq. Only u4 is left.
    EXPECT_EQ(state.unreadBy(mine), 1);

    // Nothing cached for r2: no notification.
    before = notified.count();
    state.onRead(QJsonObject{{"conversation_id", "r2"}, {"user_id", "u3"}, {"last_read_seq", 3}});
    EXPECT_EQ(notified.count(), before);

    // A frame whose keys lack their types is refused.
    EXPECT_THROW(state.onRead(QJsonObject{{"conversation_id", "r1"}, {"user_id", "u1"}}), FormatException);
    EXPECT_THROW(state.onRead(QJsonObject{{"conversation_id", "r1"}, {"user_id", 4}, {"last_read_seq", 9}}),
                 FormatException);
}

TEST_F(IncomingTest, TheUsersOwnReadMarkPlansARefreshOfTheList) {
    EXPECT_FALSE(state.refreshTimer.active());
    // The frame carries the user's own id, so it concerns the unread counts in the list. These are
    // fetched anew by a planned refresh and not worked out here.
    state.onRead(QJsonObject{{"conversation_id", "r1"}, {"user_id", "u2"}, {"last_read_seq", 2}});
    EXPECT_TRUE(state.refreshTimer.active());
    ASSERT_TRUE(state.refreshDue);
    // The due time may be sooner but not later than one second from now.
    EXPECT_LE(time.time.now().msecsTo(*state.refreshDue), 1000);
}

// ---- Typing -----------------------------------------------------------------------------------------

TEST_F(IncomingTest, TypingNoticesGoOutAtMostEveryThreeSeconds) {
    const qint64 start = time.time.nowMs();
    QList<qint64> sentAt;
    // One call every 100 ms, from 0 to 9900 ms, as when a user types without pause.
    for (int i = 0; i < 100; ++i) {
        state.sendTyping(QStringLiteral("r1"));
        // The stored time changes only when a notice really goes out, so collecting its distinct
        // values gives the sending times.
        const qint64 at = state.typingSentAt.value(QStringLiteral("r1")).toMSecsSinceEpoch() - start;
        if (sentAt.isEmpty() || sentAt.last() != at)
            sentAt.append(at);
        time.time.advance(Millis(100));
    }
    // A notice is due again exactly 3000 ms after the last one. The next would be at 12000, beyond
    // the last call.
    EXPECT_EQ(sentAt, (QList<qint64>{0, 3000, 6000, 9000}));
    ASSERT_TRUE(test::runUntil([&] { return typingSends() == 4; }));
    // Leaves time for a fifth request to arrive before the count is checked again.
    test::runUntil([] { return false; }, 50);
    EXPECT_EQ(typingSends(), 4);
}

TEST_F(IncomingTest, AFailedTypingNoticeIsLoggedAndStillWaitsOutTheInterval) {
    server.failNext("POST", QStringLiteral("/api/v1/conversations/r1/typing"), 500, QStringLiteral("boom"));
    state.sendTyping(QStringLiteral("r1"));
    ASSERT_TRUE(
        test::runUntil([&] { return log.mentions(QStringLiteral("typing not sent: ApiException")); }));
    time.time.advance(Millis(2000));
    // Only 2000 ms after the failed attempt, so this is held back. A failure does not lead to an
    // early retry.
    state.sendTyping(QStringLiteral("r1"));
    time.time.advance(Millis(1000));
    state.sendTyping(QStringLiteral("r1"));
    // The failed request counts too, so the second one is the notice sent when the full 3000 ms
    // are over.
    ASSERT_TRUE(test::runUntil([&] { return typingSends() == 2; }));
}

TEST_F(IncomingTest, ATypingMarkLastsSixSecondsAfterTheLastNotice) {
    const QString r1 = QStringLiteral("r1");
    cacheMembers(r1);
    const QJsonObject notice{{"conversation_id", "r1"}, {"user_id", "u1"}};
    state.onTyping(notice);
    ASSERT_EQ(state.typingIn(r1).size(), 1);
    EXPECT_EQ(state.typingIn(r1).first().userId, QStringLiteral("u1"));
    time.time.advance(Millis(4000));
    // Restarts the six seconds. Without that the first notice would let the mark lapse at 6000 ms,
    // well before the check at 9999.
    state.onTyping(notice);
    time.time.advance(Millis(5999)); // 9.999 s in all
    EXPECT_EQ(state.typingIn(r1).size(), 1);
    const int before = notified.count();
    time.time.advance(Millis(1)); // 10 s: the second notice's six seconds are over
    EXPECT_TRUE(state.typingIn(r1).isEmpty());
    // The conversation's own entry goes with its last mark, so no empty entries pile up.
    EXPECT_TRUE(state.typingTimers.empty());
    // Nothing arrives from the server when a mark runs out, so the timer itself has to notify or
    // the view would keep showing the typer.
    EXPECT_GT(notified.count(), before);
}

TEST_F(IncomingTest, TypingMarksAreShownOnlyForOthersInConversationsWithCachedMembers) {
    const QString r1 = QStringLiteral("r1");
    // A mark is shown through the member's entry, so without cached members the notice is dropped
    // and no timer is started.
    state.onTyping(QJsonObject{{"conversation_id", "r1"}, {"user_id", "u1"}}); // members not cached
    EXPECT_TRUE(state.typingTimers.empty());
    cacheMembers(r1);
    state.onTyping(QJsonObject{{"conversation_id", "r1"}, {"user_id", "u2"}}); // the user
    // Unlike a read mark, a typing notice with a missing key is ignored quietly and does not
    // throw.
    state.onTyping(QJsonObject{{"conversation_id", "r1"}});                    // no user
    state.onTyping(QJsonObject{{"user_id", "u1"}});                            // no conversation
    EXPECT_TRUE(state.typingTimers.empty());

    // u4 starts typing before u1, so the order found below cannot be the order of arrival.
    state.onTyping(QJsonObject{{"conversation_id", "r1"}, {"user_id", "u4"}});
    state.onTyping(QJsonObject{{"conversation_id", "r1"}, {"user_id", "u1"}});
    // In member-list order.
    const QList<Member> typing = state.typingIn(r1);
    ASSERT_EQ(typing.size(), 2);
    EXPECT_EQ(typing[0].userId, QStringLiteral("u1"));
    EXPECT_EQ(typing[1].userId, QStringLiteral("u4"));

    // A message of the typer ends the mark at once.
    state.onMessage(pushed(entry(r1).lastSeq + 1, QStringLiteral("u4")));
    ASSERT_EQ(state.typingIn(r1).size(), 1);
    EXPECT_EQ(state.typingIn(r1).first().userId, QStringLiteral("u1"));

    // The mark of u1 is still running at this point, so disposal has something to remove.
    state.dispose(); // every mark goes with the state
    EXPECT_TRUE(state.typingTimers.empty());
    EXPECT_TRUE(state.typingSentAt.isEmpty());
}

} // namespace
} // namespace velmora
