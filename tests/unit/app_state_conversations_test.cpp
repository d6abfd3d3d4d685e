// The conversation list and the room operations: the order after a message, refreshes with pruning and
// removal events, retention floors, member lists and what a failing room operation leaves behind.

#include "message_log.h"
#include "message_store.h"
#include "state_fixture.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSignalSpy>

namespace velmora {
namespace {

// Sets just one field and leaves the others unset. An unset field is not sent to the server, so a
// change built here alters the mute flag alone.
RoomSettingsChange muted(bool on) {
    RoomSettingsChange change;
    change.muted = on;
    return change;
}

// Builds on muted(true), so the request carries exactly two keys. The room settings test compares
// the sent JSON with that pair.
RoomSettingsChange pinnedAndMuted() {
    RoomSettingsChange change = muted(true);
    change.pinned = true;
    return change;
}

using test::await;
using test::kAlice;

// Brings the inner list steps of AppState within reach of the tests, so that one step can be
// called directly with made-up messages instead of waiting for a frame or an answer. It adds no
// behaviour; the constructors are inherited as they are.
class ListState : public test::TestAppState {
public:
    using AppState::applyFirstSeq;
    using AppState::listTakes;
    using AppState::scheduleRefresh;
    using AppState::updateListFor;
    using test::TestAppState::TestAppState;
};

// Runs each test against a ListState in place of the state the base fixture made. Tests either
// call signedInLocally() and drive single list steps by hand, or call signInQuiet() and work
// against the fake server. Counters such as listCalls() and notified run on from the sign-in, so a
// test notes their value first and compares differences.
class ConversationsTest : public test::StateFixture {
protected:
    // The order matters: the spy watches the old state and goes first, then the old state goes,
    // and the new spy is attached last. Without a new spy, notified would not see the changes of
    // the state under test.
    void SetUp() override {
        StateFixture::SetUp();
        notified.reset();
        state.reset(); // lets go of the client before the new state takes it
        state = std::make_unique<ListState>(api, secureStore);
        notified = std::make_unique<QSignalSpy>(state.get(), &AppState::changed);
    }

    // The cast is unchecked and holds only because SetUp() put a ListState into state. A test that
    // stores another kind of state there must not call this.
    ListState& list() { return static_cast<ListState&>(*state); }

    // Signs alice in and waits until the first list refresh, the link's "hello" and what they planned are
    // done, so that a test starts from a quiet state.
    void signInQuiet() {
        signIn(kAlice);
        ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::online; }));
        // Two list requests are expected: the one of the sign-in and the one that follows the
        // "hello". The server counts a request when it arrives, not when it is answered, so the
        // settling afterwards is still needed.
        ASSERT_TRUE(waitFor([&] { return callsTo("GET", QStringLiteral("/api/v1/conversations")) >= 2; }));
        // Virtual time stands while the requests still under way finish.
        settle(200);
    }

    // Counts list requests since the start or the last clearRequests(). A POST to the same path,
    // as when a conversation is opened, does not count.
    qsizetype listCalls() const { return callsTo("GET", QStringLiteral("/api/v1/conversations")); }

    // An entry that is fully read: the read mark equals the last seq. With the default of 10, a
    // message with seq 11 is new, while 10 is a duplicate and 4 is an old one.
    static ConversationSummary entry(const QString& id, bool pinned, qint64 lastSeq = 10) {
        ConversationSummary s;
        s.id = id;
        s.kind = QStringLiteral("group");
        s.title = id;
        s.pinned = pinned;
        s.lastSeq = lastSeq;
        s.lastReadSeq = lastSeq;
        return s;
    }
    // The id is made of conversation and seq, so ("B", 11) gives "B11" and the same pair gives the
    // same id again. The default kind counts as an ordinary text; "system" is passed where a line
    // must not count as unread.
    static Message message(const QString& conversationId, qint64 seq, const QString& senderId,
                           const QString& kind = QStringLiteral("text")) {
        Message m;
        m.conversationId = conversationId;
        m.seq = seq;
        m.id = conversationId + QString::number(seq);
        m.senderId = senderId;
        m.kind = kind;
        m.body = QStringLiteral("hello");
        m.createdAt = Clock::current().now();
        return m;
    }
    // The ids in list order, so that one comparison checks both which entries are there and how
    // they are sorted.
    QStringList ids() const {
        QStringList out;
        for (const auto& c : state->conversations)
            out << c.id;
        return out;
    }
    // Points into the state's own list, or is null if the id is not listed. A refresh or a move
    // can replace the entries, so look the entry up again after each operation instead of keeping
    // the pointer.
    const ConversationSummary* find(const QString& id) const {
        for (const auto& c : state->conversations) {
            if (c.id == id)
                return &c;
        }
        return nullptr;
    }
    // Gives the state a user without going through the server's sign-in. The list steps need the
    // user's id to tell own messages and mentions of the user from those of others.
    void signedInLocally() {
        User me;
        me.id = kAlice.id;
        me.displayName = QStringLiteral("Alice Park");
        state->setMe(me);
    }
};

// ---- One entry for one message --------------------------------------------------------------------------

TEST_F(ConversationsTest, ANewMessageMovesItsEntryToTheTopOfItsGroup) {
    signedInLocally();
    // Pinned entries stand before unpinned ones, and each entry has lastSeq 10. A new message may
    // move its entry only within its own group: C with seq 11 lands behind P2, not before P1.
    const QList<ConversationSummary> start{entry("P1", true), entry("P2", true), entry("A", false),
                                           entry("B", false), entry("C", false)};
    const struct {
        const char* name;
        QString conversation;
        qint64 seq;
        QStringList order;
    } cases[] = {
        {"unpinned: first of the unpinned", "C", 11, {"P1", "P2", "C", "A", "B"}},
        {"pinned: the very top", "P2", 11, {"P2", "P1", "A", "B", "C"}},
        {"already first of the unpinned", "A", 11, {"P1", "P2", "A", "B", "C"}},
        {"late duplicate: nothing", "C", 10, {"P1", "P2", "A", "B", "C"}},
        {"older message: nothing", "B", 4, {"P1", "P2", "A", "B", "C"}},
        {"unlisted conversation: nothing invented", "Z", 1, {"P1", "P2", "A", "B", "C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same list, as the case before it may have moved an entry or
        // raised its counters.
        state->conversations = start;
        // The second argument lets the message count as unread; the third turns reconciling off,
        // so no refresh is planned.
        list().updateListFor(message(c.conversation, c.seq, QStringLiteral("u3")), true, false);
        EXPECT_EQ(ids(), c.order);
        // For a duplicate, an older message or the unlisted "Z", the whole entries are compared
        // and not just their order, so a wrongly raised unread count shows up too.
        if (c.seq <= 10) {
            EXPECT_EQ(state->conversations, start);
        }
    }
    EXPECT_FALSE(state->refreshTimer.active()); // never without reconcile
}

TEST_F(ConversationsTest, TheEntryCountsUnreadAndMentionsOrMovesTheReadMark) {
    signedInLocally();
    state->conversations = {entry("A", false), entry("B", false)};
    Message mentioning = message("B", 11, QStringLiteral("u3"));
    // The mention matches by user id. This one message raises both counters, while the plain text
    // after it raises only the unread count: 1 and 1 become 2 and 1.
    mentioning.mentions = {Mention{kAlice.id, QStringLiteral("Alice Park")}};
    list().updateListFor(mentioning, true, false);
    EXPECT_EQ(find("B")->unreadCount, 1);
    EXPECT_EQ(find("B")->mentionCount, 1);
    EXPECT_EQ(find("B")->lastSeq, 11);
    // A message from someone else moves lastSeq to 11 but leaves the read mark at 10.
    EXPECT_EQ(find("B")->lastReadSeq, 10);

    list().updateListFor(message("B", 12, QStringLiteral("u3")), true, false);
    EXPECT_EQ(find("B")->unreadCount, 2);
    EXPECT_EQ(find("B")->mentionCount, 1);

    // The user's own message is passed with counting off: it leaves the unread count at 0 and
    // takes the read mark along from 10 to 11.
    list().updateListFor(message("A", 11, kAlice.id), false, false);
    EXPECT_EQ(find("A")->unreadCount, 0);
    EXPECT_EQ(find("A")->lastReadSeq, 11);
}

TEST_F(ConversationsTest, ReconcilingPlansARefreshWithinThreeOrOneHundredTwentySeconds) {
    signedInLocally();
    const struct {
        const char* name;
        QString conversation;
        qint64 limitMs;
    } cases[] = {
        {"unlisted conversation", "Z", 3000},
        {"newer message of a listed one", "A", 120'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the plan of the first case, due after 2999 ms, would win over the later
        // one of the second case, which would then miss its lower bound.
        state->refreshTimer.cancel();
        state->conversations = {entry("A", false)};
        // Draws are in millionths of the limit. 999'999 of 3000 ms gives 2999 ms and of 120'000 ms
        // gives 119'999 ms, hence the one-millisecond window checked below.
        virtualTime.rng.push(999'999); // as late as the rule allows
        // The third argument is left at its default here, which reconciles and so plans the
        // refresh.
        list().updateListFor(message(c.conversation, 11, QStringLiteral("u3")), true);
        ASSERT_TRUE(state->refreshTimer.active());
        const qint64 in = state->refreshDue->toMSecsSinceEpoch() - Clock::current().nowMs();
        EXPECT_LT(in, c.limitMs);
        EXPECT_GE(in, c.limitMs - 1);
    }
}

TEST_F(ConversationsTest, AnEarlierPlannedRefreshWinsAndALaterOneIsIgnored) {
    // Half of a million, so half of the 1000 ms limit. The limit is an upper bound and the draw
    // picks the moment within it, which is why a plan with a longer limit can still be due
    // earlier.
    virtualTime.rng.push(500'000);
    list().scheduleRefresh(Millis(1000)); // at 500
    const QDateTime first = *state->refreshDue;
    virtualTime.rng.push(900'000);
    list().scheduleRefresh(Millis(3000)); // at 2700: the plan at 500 stays
    EXPECT_EQ(*state->refreshDue, first);
    virtualTime.rng.push(100'000);
    list().scheduleRefresh(Millis(3000)); // at 300: earlier, replaces it
    EXPECT_EQ(state->refreshDue->toMSecsSinceEpoch() - Clock::current().nowMs(), 300);
    // The ignored plan started no timer and the replaced one was cancelled. A second timer left
    // over would cause one more refresh at 500 ms.
    EXPECT_EQ(virtualTime.time.pendingTimers(), 1);
}

TEST_F(ConversationsTest, OwnFetchesCountUnreadOnlyForOthersOutsideTheSeenConversation) {
    signedInLocally();
    // Both start at seq 0, so that each message of the batch is newer than its entry.
    state->conversations = {entry("A", false, 0), entry("B", false, 0)};
    state->openConversationId = QStringLiteral("A");
    state->appVisible = true;
    // Out of order on purpose: the batch is taken in by seq.
    list().listTakes({message("B", 3, QStringLiteral("u3")), message("B", 1, QStringLiteral("u3")),
                      message("B", 2, kAlice.id),
                      message("B", 4, QStringLiteral("u1"), QStringLiteral("system")),
                      message("A", 1, QStringLiteral("u3"))});
    EXPECT_EQ(find("B")->lastSeq, 4);
    EXPECT_EQ(find("B")->unreadCount, 2); // seq 1 and 3; not the own one, not the system line
    EXPECT_EQ(find("A")->unreadCount, 0); // seen
    // Messages the program fetched itself do not plan a refresh, unlike those passed on with
    // reconciling.
    EXPECT_FALSE(state->refreshTimer.active());

    // A window without the user's attention sees nothing.
    state->appVisible = false;
    // A is still the open conversation, yet the message counts: a conversation is seen only if it
    // is open and the app is visible.
    list().listTakes({message("A", 2, QStringLiteral("u3"))});
    EXPECT_EQ(find("A")->unreadCount, 1);
}

// ---- Refresh ------------------------------------------------------------------------------------------

// A list shorter than 500 entries drops a conversation that is missing from it; one of 500 may be cut
// short by the server and drops nothing.
class PruneTest : public ConversationsTest, public ::testing::WithParamInterface<int> {};

// Gives the program a conversation the server does not list, refreshes, and checks what is left of
// it. The pruned flag turns each expectation round, so both list lengths run through the same
// steps.
TEST_P(PruneTest, AMissingConversationIsDroppedOnlyFromAShortList) {
    const int listed = GetParam();
    const bool pruned = listed < AppState::kPruneLimit;
    // The seed gives alice three conversations; the rest are made up.
    for (int i = 3; i < listed; ++i) {
        // Alice must be a member, or the server would not list the conversation for her. The
        // entries are added before the sign-in so that the first refresh already brings them.
        server.data().conversations.append(QJsonObject{{"id", "bulk" + QString::number(i)},
                                                       {"kind", "group"},
                                                       {"title", "Bulk " + QString::number(i)},
                                                       {"owner_id", kAlice.id},
                                                       {"member_ids", QJsonArray{kAlice.id}},
                                                       {"created_at", "2026-01-01T00:00:00Z"}});
    }
    signInQuiet();
    ASSERT_EQ(state->conversations.size(), listed);
    ASSERT_TRUE(state->store);

    // A conversation the user was in, open here with messages, members and cached messages.
    const QString gone = QStringLiteral("gone");
    // These steps fill each place that holds something of a conversation: list, log, member list,
    // open id and cache file. Pruning has to clear them together, and the server never hears of
    // this id.
    state->conversations.append(entry(gone, false));
    state->logFor(gone)->applyLatestPage({message(gone, 1, QStringLiteral("u3"))}, false);
    state->memberLists.insert(gone, {Member{}});
    state->openConversationId = gone;
    state->store->save(gone, {message(gone, 1, QStringLiteral("u3"))}, 1);
    QSignalSpy removed(state.get(), &AppState::removedConversations);

    await(state->refreshConversations());
    settle();
    // The size is the same in both cases, as the entry itself goes with the server's list either
    // way. What a list of 500 spares is the log, the members, the open conversation and the cached
    // messages.
    EXPECT_EQ(state->conversations.size(), listed);
    EXPECT_EQ(state->logs.contains(gone), !pruned);
    EXPECT_EQ(state->memberLists.contains(gone), !pruned);
    EXPECT_EQ(state->openConversationId.has_value(), !pruned);
    EXPECT_EQ(state->store->latest(gone).isEmpty(), pruned);
    // Must stop the test on a mismatch, because the next check reads the first event.
    ASSERT_EQ(removed.count(), pruned ? 1 : 0);
    if (pruned) {
        EXPECT_EQ(removed.first().first().toString(), gone);
    }
}

// One value on each side of the limit: 499 still prunes, 500 no longer does.
INSTANTIATE_TEST_SUITE_P(ListLength, PruneTest, ::testing::Values(499, 500));

TEST_F(ConversationsTest, ARefreshTakesTheServersOrderAndFloors) {
    signInQuiet();
    // A floor of 2 means that seq 1 is no longer kept. The log below holds seq 1 and 2, so the
    // refresh has to drop the first.
    server.data().conversation(QStringLiteral("r1"))->insert("first_seq", 2);
    state->logFor(QStringLiteral("r1"))
        ->applyLatestPage({message("r1", 1, QStringLiteral("u4")), message("r1", 2, QStringLiteral("u1"))},
                          false);
    const int before = notified->count();
    await(state->refreshConversations());
    EXPECT_EQ(state->firstSeqs.value(QStringLiteral("r1")), 2);
    EXPECT_EQ(state->logFor(QStringLiteral("r1"))->oldestSeq(), 2);
    // List and floors arrive as one change, so listeners are told once and do not see the new list
    // with an old floor.
    EXPECT_EQ(notified->count(), before + 1);
    ASSERT_EQ(state->conversations.size(), 3);
    // Compares order as well as content: after a restart the cached list has to look like the one
    // last shown.
    EXPECT_EQ(state->store->conversations(), state->conversations);
}

TEST_F(ConversationsTest, AFailedRefreshLogsItsTextAndKeepsTheList) {
    signInQuiet();
    const QList<ConversationSummary> before = state->conversations;
    server.failNext("GET", QStringLiteral("/api/v1/conversations"), 500, QStringLiteral("internal"),
                    QStringLiteral("the database is away"));
    // The refresh does not throw on a failed request; it writes a log line and completes, so
    // callers need no handler of their own.
    await(state->refreshConversations());
    const QStringList lines = log.lines.filter(QStringLiteral("conversation refresh failed: "));
    ASSERT_EQ(lines.size(), 1);
    // The line has to carry the error's text and not the name of its type. A failed member load,
    // tested further down, does log the type name.
    EXPECT_FALSE(lines.first().contains(QStringLiteral("ApiException"))) << lines.first().toStdString();
    EXPECT_EQ(state->conversations, before);
}

TEST_F(ConversationsTest, ARefreshAnsweredAfterSignOutIsDropped) {
    signInQuiet();
    server.delayNext("GET", QStringLiteral("/api/v1/conversations"), Millis(2000));
    const qsizetype refreshes = listCalls();
    auto refreshing = test::startCall(state->refreshConversations());
    // The request must have reached the server before the sign-out, or there would be no late
    // answer to drop.
    ASSERT_TRUE(waitFor([&] { return listCalls() > refreshes; }));
    await(state->logout());
    // Virtual time releases the held answer only now, after the sign-out. If it were still taken
    // in, the list of the former user would come back.
    advance(Millis(2000));
    ASSERT_TRUE(waitFor([&] { return refreshing->done; }));
    EXPECT_TRUE(state->conversations.isEmpty());
}

TEST_F(ConversationsTest, ARetentionFloorOnlyGrows) {
    signedInLocally();
    const QString id = QStringLiteral("r1");
    QList<Message> held;
    for (qint64 seq = 1; seq <= 6; ++seq)
        held << message(id, seq, QStringLiteral("u3"));
    state->logFor(id)->applyLatestPage(held, false);
    // Of the seqs 1 to 6, those below 5 leave the log. The lower floors that follow, 3 and 1,
    // neither replace the 5 nor bring anything back.
    list().applyFirstSeq(id, 5);
    EXPECT_EQ(state->firstSeqs.value(id), 5);
    EXPECT_EQ(state->logFor(id)->oldestSeq(), 5);
    list().applyFirstSeq(id, 3);
    list().applyFirstSeq(id, 1);
    EXPECT_EQ(state->firstSeqs.value(id), 5);
    // A floor of 1 cuts nothing from a log that starts at seq 1, so no floor is stored for it.
    list().applyFirstSeq(QStringLiteral("r2"), 1);
    EXPECT_FALSE(state->firstSeqs.contains(QStringLiteral("r2")));
}

// ---- Members ------------------------------------------------------------------------------------------

TEST_F(ConversationsTest, MembersOfANeverOpenedConversationIsEmpty) {
    // Answers at once from the lists already loaded; an unknown id gives an empty list, not an
    // error.
    EXPECT_TRUE(state->membersOf(QStringLiteral("r1")).isEmpty());
}

TEST_F(ConversationsTest, AConversationUpdateReloadsCachedMembersWithinEightHundredMilliseconds) {
    signInQuiet();
    const QString id = QStringLiteral("r1");
    // Loading the members once is what puts them into the cache, and only cached members are
    // reloaded by the update below.
    EXPECT_EQ(await(state->freshMembers(id)).size(), 3);
    QJsonArray members = server.data().conversation(id)->value("member_ids").toArray();
    members.append(QStringLiteral("u3"));
    // Changes the server's data directly, without a request, so the frame pushed by the test is
    // what tells the program about it.
    server.data().conversation(id)->insert("member_ids", members);
    server.clearRequests();

    virtualTime.rng.push(0);       // the list refresh: at once... (drawn first)
    // Half of the 800 ms limit. The draws are used in the order they were pushed; if the state
    // drew for the members first, the reload would come at once and the check at 399 ms would
    // fail.
    virtualTime.rng.push(500'000); // ...the member reload: 400 ms
    server.pushFrame(kAlice.id, QStringLiteral("conversation.updated"), QJsonObject{{"conversation_id", id}});
    // Waits until the frame was handled. Either sign will do, as a refresh with no delay may
    // already have left its timer behind and sent its request.
    ASSERT_TRUE(waitFor([&] { return state->refreshTimer.active() || listCalls() > 0; }));
    advance(Millis(399));
    EXPECT_EQ(callsTo("GET", QStringLiteral("/api/v1/conversations/r1")), 0);
    advance(Millis(1));
    ASSERT_TRUE(waitFor([&] { return state->membersOf(id).size() == 4; }));

    // A conversation whose members are not cached is not reloaded.
    server.clearRequests();
    server.pushFrame(kAlice.id, QStringLiteral("conversation.updated"),
                     QJsonObject{{"conversation_id", "r2"}});
    settle(100);
    // Longer than the 800 ms limit, so a reload planned by mistake would be due by now, whatever
    // the draw.
    advance(Millis(1000));
    settle(100);
    EXPECT_EQ(callsTo("GET", QStringLiteral("/api/v1/conversations/r2")), 0);
}

TEST_F(ConversationsTest, AFailedMemberLoadKeepsTheOldList) {
    signInQuiet();
    const QString id = QStringLiteral("r1");
    await(state->freshMembers(id));
    const QList<Member> before = state->membersOf(id);
    server.failNext("GET", QStringLiteral("/api/v1/conversations/r1"), 500, QStringLiteral("internal"));
    // The failure does not reach the caller: it gets the members held before, and only the log
    // tells of the error.
    EXPECT_EQ(await(state->freshMembers(id)), before);
    EXPECT_TRUE(log.mentions(QStringLiteral("member load failed: ApiException")));
}

// ---- Room operations ----------------------------------------------------------------------------------

TEST_F(ConversationsTest, AFailingRoomOperationChangesNoState) {
    signInQuiet();
    // Opening the room gives the state a log and an open conversation, so that there is something
    // an operation could wrongly clear.
    openQuietly(QStringLiteral("r1"));
    const QString r1 = QStringLiteral("r1");
    const struct {
        const char* name;
        QByteArray method;
        QString path;
        // A function and not a task, so that the operation starts inside the loop, after its
        // failure has been set up.
        std::function<QCoro::Task<>()> run;
    } cases[] = {
        {"leave", "POST", "/api/v1/conversations/r1/leave", [&] { return state->leave(r1); }},
        {"invite", "POST", "/api/v1/conversations/r1/members",
         [&] { return state->addMembers(r1, {QStringLiteral("u3")}); }},
        {"remove", "DELETE", "/api/v1/conversations/r1/members/u4",
         [&] { return state->removeMember(r1, QStringLiteral("u4")); }},
        {"new owner", "PUT", "/api/v1/conversations/r1/owner",
         [&] { return state->transferOwner(r1, QStringLiteral("u4")); }},
        {"rename", "PATCH", "/api/v1/conversations/r1",
         [&] { return state->renameRoom(r1, QStringLiteral("New")); }},
        {"picture", "PUT", "/api/v1/conversations/r1/avatar",
         [&] { return state->setRoomAvatar(r1, QStringLiteral("a.png"), QByteArray("\x89PNG....")); }},
        {"share history", "PUT", "/api/v1/conversations/r1/share-history",
         [&] { return state->setShareHistory(r1, false); }},
        {"settings", "PATCH", "/api/v1/conversations/r1/settings",
         [&] { return state->updateRoomSettings(r1, muted(true)); }},
        {"notice", "PUT", "/api/v1/conversations/r1/notice",
         [&] { return state->setNotice(r1, std::nullopt); }},
        {"delete post", "DELETE", "/api/v1/conversations/r1/posts/1",
         [&] { return state->deletePost(r1, 1); }},
        {"open direct", "POST", "/api/v1/conversations",
         [&]() -> QCoro::Task<> {
             // The summary is dropped because the table holds tasks without a result. This lambda
             // is a coroutine that reads its captures through the closure, which stays alive in
             // the table until the task is done.
             QCoro::Task<ConversationSummary> opening = state->openDirect(QStringLiteral("u3"));
             co_await std::move(opening);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so that a change made by one operation is reported under its
        // name and not under a later one.
        const QList<ConversationSummary> conversations = state->conversations;
        const QHash<QString, QList<Member>> members = state->memberLists;
        const QStringList logs = state->logs.keys();
        const std::optional<QString> open = state->openConversationId;
        const int notifications = notified->count();
        const qsizetype refreshes = listCalls();
        QSignalSpy boards(state.get(), &AppState::boardChanges);
        // Refuses just the next request with this method and path. If the operation sent a
        // different one, it would succeed and run into the failure below.
        server.failNext(c.method, c.path, 403, QStringLiteral("forbidden"));
        try {
            await(c.run());
            ADD_FAILURE() << "did not fail";
        } catch (const ApiException& e) {
            EXPECT_EQ(e.status(), 403);
        }
        // Lets delayed work finish before the comparison, or a refresh or event set off by the
        // failed operation would go unnoticed.
        settle();
        EXPECT_EQ(state->conversations, conversations);
        EXPECT_EQ(state->memberLists, members);
        EXPECT_EQ(state->logs.keys(), logs);
        EXPECT_EQ(state->openConversationId, open);
        EXPECT_EQ(notified->count(), notifications);
        EXPECT_EQ(listCalls(), refreshes);
        EXPECT_EQ(boards.count(), 0);
    }
}

TEST_F(ConversationsTest, LeavingRemovesTheEntryAtOnceWithoutARemovalEvent) {
    signInQuiet();
    const QString r1 = QStringLiteral("r1");
    openQuietly(r1);
    // Makes sure the cache holds messages of the room, as the check for an empty cache would
    // otherwise prove nothing.
    ASSERT_FALSE(state->store->latest(r1).isEmpty());
    QSignalSpy removed(state.get(), &AppState::removedConversations);
    // Holds back the answer of the refresh that follows the leave. What is gone before it arrives
    // was removed by the leave itself.
    server.delayNext("GET", QStringLiteral("/api/v1/conversations"), Millis(5000));
    const qsizetype refreshes = listCalls();
    auto leaving = test::startCall(state->leave(r1));
    ASSERT_TRUE(waitFor([&] { return !find(r1) && listCalls() > refreshes; }));
    EXPECT_FALSE(leaving->done); // the refresh has not answered yet
    EXPECT_FALSE(state->logs.contains(r1));
    EXPECT_FALSE(state->memberLists.contains(r1));
    EXPECT_FALSE(state->openConversationId);
    EXPECT_TRUE(state->store->latest(r1).isEmpty());
    advance(Millis(5000));
    ASSERT_TRUE(waitFor([&] { return leaving->done; }));
    EXPECT_FALSE(leaving->error);
    settle();
    // The removal event belongs to conversations that a refresh finds missing. Here the user left
    // on purpose and the entry was gone before the refresh, so none is sent.
    EXPECT_EQ(removed.count(), 0);
    EXPECT_FALSE(find(r1));
}

TEST_F(ConversationsTest, MembershipChangesReplaceTheCachedMembers) {
    signInQuiet();
    const QString r1 = QStringLiteral("r1");
    await(state->freshMembers(r1));
    await(state->addMembers(r1, {QStringLiteral("u3")}));
    // Three seeded members and the new one. The member list and the count in the entry are held
    // apart, so both are checked.
    EXPECT_EQ(state->membersOf(r1).size(), 4);
    EXPECT_EQ(find(r1)->memberCount, 4);

    await(state->transferOwner(r1, QStringLiteral("u3")));
    for (const Member& m : state->membersOf(r1)) {
        // Checks each member, so the former owner must have lost the mark as well as the new one
        // gained it.
        EXPECT_EQ(m.isOwner, m.userId == u"u3");
    }
    // Alice is no longer the owner: removing is refused and changes nothing.
    EXPECT_THROW(await(state->removeMember(r1, QStringLiteral("u4"))), ApiException);
    EXPECT_EQ(state->membersOf(r1).size(), 4);
}

TEST_F(ConversationsTest, RoomSettingsReplaceTheEntryRefreshAndLogBothAnswers) {
    signInQuiet();
    const QString r1 = QStringLiteral("r1");
    const qsizetype refreshes = listCalls();
    await(state->updateRoomSettings(r1, pinnedAndMuted()));
    EXPECT_TRUE(find(r1)->muted);
    EXPECT_TRUE(find(r1)->pinned);
    EXPECT_EQ(listCalls(), refreshes + 1);
    // The line sets the answer to the change beside what the refreshed list says, so a
    // disagreement between the two can be read from the log.
    EXPECT_TRUE(log.mentions(QStringLiteral("room settings: answered muted=true, list has muted=true")));

    // Only the values given are sent.
    const auto sent = server.requestsTo("PATCH", QStringLiteral("/api/v1/conversations/r1/settings"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().json().toObject(), (QJsonObject{{"pinned", true}, {"muted", true}}));
}

TEST_F(ConversationsTest, SharingHistoryReplacesTheEntryWithoutARefresh) {
    signInQuiet();
    const QString r1 = QStringLiteral("r1");
    const qsizetype refreshes = listCalls();
    const int notifications = notified->count();
    await(state->setShareHistory(r1, false));
    EXPECT_FALSE(find(r1)->shareHistory);
    // The answer to the request is enough to replace the entry, so there is one notification and
    // no list request, unlike with the room settings.
    EXPECT_EQ(listCalls(), refreshes);
    EXPECT_EQ(notified->count(), notifications + 1);
}

TEST_F(ConversationsTest, OpeningADirectConversationAnswersTheServersSummaryAfterTheRefresh) {
    signInQuiet();
    const ConversationSummary direct = await(state->openDirect(test::kCarol.id));
    EXPECT_EQ(direct.peerId, test::kCarol.id);
    // Checked without any settling: the task completes only after the refresh, so a caller can
    // look up the new conversation at once.
    EXPECT_TRUE(find(direct.id));
    const ConversationSummary self = await(state->openSelfChat());
    EXPECT_EQ(self.id, QStringLiteral("r3")); // the seeded conversation with oneself
    const ConversationSummary group =
        await(state->createGroup(QStringLiteral("Lunch"), {test::kBob.id, test::kCarol.id}));
    // Two users were invited; the third member is Alice, who created the group.
    EXPECT_EQ(find(group.id)->memberCount, 3);
}

TEST_F(ConversationsTest, BoardOperationsRefreshThenTellTheBoards) {
    signInQuiet();
    // The link would report the server's "board.updated" frames too; with it down (and virtual time standing
    // so it stays down) only the operations' own events remain.
    server.dropLinks();
    // Waiting here does not move virtual time, so no reconnection attempt falls due. An event from
    // the link would otherwise be counted along with the operations' own.
    ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::offline; }));
    const QString r1 = QStringLiteral("r1");
    QSignalSpy boards(state.get(), &AppState::boardChanges);
    const qsizetype refreshes = listCalls();
    // The last argument makes the new post the notice of the room, which the entry shows after the
    // refresh.
    const BoardPost post = await(state->createPost(r1, QStringLiteral("Hours"), QStringLiteral("9-6"), true));
    settle();
    EXPECT_EQ(listCalls(), refreshes + 1);
    ASSERT_EQ(boards.count(), 1);
    EXPECT_EQ(boards.first().first().toString(), r1);
    EXPECT_EQ(find(r1)->noticeId, post.id);

    await(state->updatePost(r1, post.id, QStringLiteral("Hours"), QStringLiteral("9-5")));
    await(state->setNotice(r1, std::nullopt));
    await(state->deletePost(r1, post.id));
    settle();
    // One event for each operation: create, update, clearing the notice and delete.
    EXPECT_EQ(boards.count(), 4);
    EXPECT_FALSE(find(r1)->noticeId);
}

} // namespace
} // namespace velmora
