// Sending against the fake server: pending entries and their life cycle, own messages taken in once,
// the gap check, forwards, the recall rule, and the operations that change a message.

#include "app_state.h"

#include "api_fixture.h"
#include "message_log.h"
#include "secure_store.h"
#include "test_support.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QRegularExpression>
#include <QSignalSpy>

namespace velmora {
namespace {

using test::await;
using test::startCall;

// Makes onMessage callable from tests, so a pushed message can be handed to the state at a chosen
// moment, without a live link.
class SendingTestState : public AppState {
public:
    using AppState::AppState;
    using AppState::onMessage;
};

// Runs a real AppState and ApiClient against the fake server, signed in as u2, so messages from u2
// are the user's own and those from u1 are someone else's. Member order matters: api comes before
// the state that is built on it, and the state before the signal spy that watches it. Destruction
// runs the other way round.
class SendingTest : public ::testing::Test {
protected:
    // The token and setMe must name the same user. Otherwise the server and the state would
    // disagree on which messages are the user's own. The conversation list is loaded here because
    // a send also updates the entry in it.
    void SetUp() override {
        ASSERT_TRUE(server.start());
        api.apiBase = server.baseUrl();
        api.token = server.issueToken(QStringLiteral("u2"));
        state.setMe(User::fromJson(*server.data().user(QStringLiteral("u2"))));
        state.conversations = await(api.conversations());
    }

    // The server's r1 holds 1..last from u1; the state's log holds 1..held, loaded.
    void prepare(qint64 last, qint64 held) {
        // A reference into the server's own store, so clearing and appending here replaces
        // whatever r1 held and restarts its numbering at 1.
        auto& stored = server.data().messages[r1];
        stored.clear();
        for (qint64 seq = 1; seq <= last; ++seq)
            stored.append(QJsonObject{{"conversation_id", r1},
                                      {"seq", seq},
                                      {"id", QStringLiteral("s%1").arg(seq)},
                                      {"sender_id", "u1"},
                                      {"sender_name", "Admin Kim"},
                                      {"kind", "text"},
                                      {"body", "x"},
                                      {"created_at", "2024-01-01T00:00:00Z"}});
        // The messages come through the API so that the log gets them in the form the client
        // parses. This request is recorded by the server too, so tests that count GETs on this
        // path must include it. One page is fetched, so last must stay within 200.
        const MessagePage page =
            await(api.messages(r1, MessagesQuery{.afterSeq = 0, .beforeSeq = std::nullopt, .limit = 200}));
        QList<Message> first;
        for (const Message& m : page.messages) {
            // With held below last, the log misses the end of the server's history. After
            // prepare(41, 40) the server has 41, the log stops at 40, and the next send becomes
            // 42.
            if (m.seq <= held)
                first.append(m);
        }
        state.logFor(r1)->applyLatestPage(first, false);
    }

    // The POSTs the server received for a conversation, oldest first. Refused requests are
    // included; attempts made while offline never arrive and are not.
    QList<fake::HttpRequest> sends(const QString& id = QStringLiteral("r1")) const {
        return server.requestsTo("POST", QStringLiteral("/api/v1/conversations/%1/messages").arg(id));
    }
    std::shared_ptr<MessageLog> log1() { return state.logFor(r1); }
    // The newest stored server message of a conversation, as pushed over the link.
    Message serverMessage(const QString& id, qsizetype fromEnd = 1) {
        // Counts from the end: 1 is the last stored message. The conversation must hold at least
        // fromEnd messages, or the index falls outside the list.
        const auto& stored = server.data().messages[id];
        return Message::fromJson(server.messageFor(stored[stored.size() - fromEnd], {}));
    }

    const QString r1 = QStringLiteral("r1");
    ScopedVirtualTime time;
    test::LogCapture log;
    fake::FakeServer server;
    ApiClient api{createHttpClient()};
    SendingTestState state{api, std::make_shared<MemorySecureStore>()};
    // Counts emissions of changed. Setup steps may emit as well, so tests compare with a count
    // taken just before the step they check.
    QSignalSpy notified{&state, &AppState::changed};
};

// ---- Texts ------------------------------------------------------------------------------------------

TEST_F(SendingTest, ATextShowsPendingAtOnceAndTheAnswerTakesItsPlace) {
    prepare(2, 2);
    // A typing mark is planted first, so that its absence after the send proves that the send
    // removed it.
    state.typingSentAt.insert(r1, time.time.now());
    const int before = notified.count();
    const ReplyPreview quoted{1, QStringLiteral("Admin Kim"), QStringLiteral("text"), QStringLiteral("x")};
    // Started without waiting for the end, because the pending entry can be seen only until the
    // answer is taken in.
    auto call = startCall(state.sendText(r1, QStringLiteral("hi"), {QStringLiteral("u1")}, quoted));

    ASSERT_EQ(log1()->pendingMessages.size(), 1);
    // A copy, since the entry leaves the list once the answer arrives and its client id is still
    // compared after that.
    const PendingMessage pending = log1()->pendingMessages.first();
    EXPECT_EQ(pending.state, PendingState::sending);
    EXPECT_EQ(pending.text, QStringLiteral("hi"));
    // The id must be a random (version 4) UUID in lower case without braces: the third group
    // starts with 4 and the fourth with 8, 9, a or b.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(pending.clientMsgId)
                    .hasMatch())
        << pending.clientMsgId.toStdString();
    EXPECT_GT(notified.count(), before);
    // The next keystroke after a send tells the server at once.
    EXPECT_FALSE(state.typingSentAt.contains(r1));

    ASSERT_TRUE(test::runUntil([&] { return call->done; }));
    ASSERT_FALSE(call->error);
    EXPECT_TRUE(log1()->pendingMessages.isEmpty());
    ASSERT_EQ(log1()->newestSeq(), 3);
    const Message& sent = log1()->bySeq.at(3);
    EXPECT_EQ(sent.body, QStringLiteral("hi"));
    EXPECT_EQ(sent.clientMsgId, pending.clientMsgId);
    // The log held 1 and 2, so 3 follows directly and the synced mark moves with it.
    EXPECT_EQ(log1()->syncedSeq, 3);

    const QJsonObject body = sends().first().json().toObject();
    EXPECT_EQ(body.value("client_msg_id").toString(), pending.clientMsgId);
    EXPECT_EQ(body.value("body").toString(), QStringLiteral("hi"));
    EXPECT_EQ(body.value("reply_to_seq").toInteger(), 1);
    EXPECT_EQ(body.value("mention_ids").toArray(), QJsonArray{"u1"});
    // The list entry moves to the sent message, read up to it.
    for (const auto& entry : state.conversations) {
        if (entry.id == r1) {
            EXPECT_EQ(entry.lastSeq, 3);
            EXPECT_EQ(entry.lastReadSeq, 3);
        }
    }
}

TEST_F(SendingTest, EveryTextGetsItsOwnClientIdAndAPlainOneSendsNoReplyOrMentions) {
    prepare(2, 2);
    await(state.sendText(r1, QStringLiteral("one")));
    await(state.sendText(r1, QStringLiteral("two")));
    const auto requests = sends();
    ASSERT_EQ(requests.size(), 2);
    const QJsonObject first = requests[0].json().toObject(), second = requests[1].json().toObject();
    EXPECT_NE(first.value("client_msg_id"), second.value("client_msg_id"));
    // Tests for the key itself, because reading a missing key with a default would look the same
    // as a 0 or an empty list that was really sent.
    EXPECT_FALSE(first.contains("reply_to_seq"));
    EXPECT_FALSE(first.contains("mention_ids"));
    EXPECT_EQ(log1()->newestSeq(), 4);
}

TEST_F(SendingTest, AFailedSendStaysFailedUntilAResendUnderTheSameClientIdSucceeds) {
    prepare(2, 2);
    // One way for a send to fail: how to bring it about, how to lift it again, and the text the
    // log must then contain.
    struct Failure {
        const char* name;
        std::function<void()> arrange, undo;
        QString logged;
    };
    const QString base = api.apiBase;
    // Both cases run on the same log, so the second starts with the message the first one finally
    // delivered. That is why the checks below use newestSeq() and a count taken beforehand instead
    // of fixed numbers.
    const QList<Failure> failures{
        {"server refuses",
         [&] {
             // The refusal applies to one request, so this case has nothing to undo before the
             // resend.
             server.failNext("POST", QStringLiteral("/api/v1/conversations/r1/messages"), 503,
                             QStringLiteral("unavailable"));
         },
         [] {}, QStringLiteral("send failed: ApiException")},
        {"offline", [&] { api.apiBase = QStringLiteral("http://127.0.0.1:1"); }, [&] { api.apiBase = base; },
         QStringLiteral("send failed: NetworkException")},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        // Emptied for each case, so that a line logged by the previous failure cannot satisfy the
        // check.
        log.lines.clear();
        f.arrange();
        await(state.sendText(r1, QStringLiteral("again?"))); // never fails to the caller
        ASSERT_EQ(log1()->pendingMessages.size(), 1);
        const PendingMessage failed = log1()->pendingMessages.first();
        EXPECT_EQ(failed.state, PendingState::failed);
        EXPECT_TRUE(log.mentions(f.logged)) << log.lines.join(u'\n').toStdString();
        f.undo();

        // The refused attempt was recorded by the server and the offline one was not, so the
        // resend is measured as a difference of one.
        const qsizetype before = sends().size();
        // Not awaited yet: the entry must already be back to sending before the answer comes.
        auto call = startCall(state.retry(r1, failed));
        EXPECT_EQ(log1()->pendingMessages.first().state, PendingState::sending);
        ASSERT_TRUE(test::runUntil([&] { return call->done; }));
        EXPECT_TRUE(log1()->pendingMessages.isEmpty());
        ASSERT_EQ(sends().size(), before + 1);
        EXPECT_EQ(sends().last().json().toObject().value("client_msg_id").toString(), failed.clientMsgId);
        EXPECT_EQ(log1()->bySeq.at(log1()->newestSeq()).clientMsgId, failed.clientMsgId);
    }
}

TEST_F(SendingTest, DiscardingRemovesOnlyThatEntryEvenWithTheSameText) {
    prepare(2, 2);
    for (int i = 0; i < 2; ++i) {
        // Set up again in each round, because one call makes one request fail.
        server.failNext("POST", QStringLiteral("/api/v1/conversations/r1/messages"), 500,
                        QStringLiteral("x"));
        await(state.sendText(r1, QStringLiteral("same")));
    }
    ASSERT_EQ(log1()->pendingMessages.size(), 2);
    // Copies, because discard changes the list these entries come from.
    const PendingMessage first = log1()->pendingMessages[0], second = log1()->pendingMessages[1];
    const int before = notified.count();
    state.discard(r1, first);
    ASSERT_EQ(log1()->pendingMessages.size(), 1);
    // Both texts are equal, so the client id is what tells which entry was left.
    EXPECT_EQ(log1()->pendingMessages.first().clientMsgId, second.clientMsgId);
    EXPECT_GT(notified.count(), before);
    // A discarded entry cannot be resent.
    await(state.retry(r1, first));
    // The two refused sends are the whole count; a third request would mean that retry had posted
    // the discarded entry.
    EXPECT_EQ(sends().size(), 2);
}

TEST_F(SendingTest, AMessageArrivingByPushBeforeTheAnswerIsKeptOnce) {
    prepare(2, 2);
    server.delayNext("POST", QStringLiteral("/api/v1/conversations/r1/messages"), Millis(1000));
    auto call = startCall(state.sendText(r1, QStringLiteral("race")));
    // The clock may move only after the request has reached the server, since the delay is set on
    // that request.
    ASSERT_TRUE(test::runUntil([&] { return sends().size() == 1; }));
    time.time.advance(Millis(1000)); // the server stores the message and answers

    // The push overtakes the answer: it alone confirms the pending entry.
    state.onMessage(serverMessage(r1));
    EXPECT_TRUE(log1()->pendingMessages.isEmpty());
    // Two prepared messages plus the new one. The count must still be 3 after the answer brings
    // the same message a second time.
    EXPECT_EQ(log1()->bySeq.size(), 3u);

    ASSERT_TRUE(test::runUntil([&] { return call->done; }));
    EXPECT_EQ(log1()->bySeq.size(), 3u);
    EXPECT_EQ(log1()->bySeq.at(3).body, QStringLiteral("race"));
    EXPECT_TRUE(log1()->pendingMessages.isEmpty());

    // And the other way round: the answer first, the push later.
    await(state.sendText(r1, QStringLiteral("late push")));
    // By now the log has this message from the answer, so the push must add nothing: the size
    // stays at 4.
    state.onMessage(serverMessage(r1));
    EXPECT_EQ(log1()->bySeq.size(), 4u);
    EXPECT_EQ(log1()->syncedSeq, 4);
}

// ---- The gap check ----------------------------------------------------------------------------------

TEST_F(SendingTest, AStickerAfterAGapCatchesUpAndAFileDoesNot) {
    // The server has 41 and the log ends at 40, so the sticker is stored as 42 and 41 is missing
    // in between.
    prepare(41, 40);
    await(state.sendSticker(r1, QStringLiteral("cat/wave")));
    // The catch-up may still be running when the send returns, so the test waits both for the
    // synced mark to reach 42 and for the catch-up to be marked as finished.
    ASSERT_TRUE(test::runUntil([&] { return log1()->syncedSeq == 42 && state.catchingUp.isEmpty(); }));
    auto pages = server.requestsTo("GET", QStringLiteral("/api/v1/conversations/r1/messages"));
    ASSERT_EQ(pages.size(), 2); // the test's own page, then the catch-up
    // The request starts after the last synced message, 40, and not after the newest one held, 42;
    // otherwise 41 would never be fetched.
    EXPECT_EQ(pages[1].queryValue("after_seq"), QStringLiteral("40"));
    EXPECT_EQ(sends().first().json().toObject().value("sticker").toString(), QStringLiteral("cat/wave"));

    // The same numbers for a file: taken in without a catch-up.
    server.data().messages[r1].removeLast();
    server.data().messages[r1].removeLast();
    // Drops the log that is already synced to 42, so that prepare fills a fresh one and the gap
    // after 40 exists again.
    state.logs.remove(r1);
    prepare(41, 40);
    auto file = std::make_unique<QBuffer>();
    file->setData("hello");
    QList<qint64> progress;
    // The upload takes ownership of the buffer. The size passed, 5, is the length of "hello" and
    // also the last progress value expected below.
    await(state.sendFile(r1, QStringLiteral("a.txt"), 5, std::move(file),
                         [&](qint64 n) { progress.append(n); }));
    // The condition is never true, so this runs to its limit and gives an unwanted catch-up time
    // to show itself.
    test::runUntil([] { return false; }, 50);
    // Two requests from the sticker part and one from the second prepare; a fourth would be a
    // catch-up.
    EXPECT_EQ(server.requestsTo("GET", QStringLiteral("/api/v1/conversations/r1/messages")).size(), 3);
    EXPECT_EQ(log1()->newestSeq(), 42);
    // 42 is held but 41 is still missing, so the synced mark stays at 40 while newestSeq() is
    // already 42.
    EXPECT_EQ(log1()->syncedSeq, 40);
    EXPECT_EQ(log1()->bySeq.at(42).kind, QStringLiteral("file"));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 5);
}

TEST_F(SendingTest, OtherSendsFailToTheCallerAndChangeNothing) {
    prepare(2, 2);
    server.failNext("POST", QStringLiteral("/api/v1/conversations/r1/messages"), 403,
                    QStringLiteral("forbidden"));
    // Unlike a text, a refused sticker throws to the caller and leaves no pending entry to resend.
    EXPECT_THROW(await(state.sendSticker(r1, QStringLiteral("cat/wave"))), ApiException);
    EXPECT_EQ(log1()->newestSeq(), 2);
    EXPECT_TRUE(log1()->pendingMessages.isEmpty());
}

// ---- Forwarding -------------------------------------------------------------------------------------

TEST_F(SendingTest, ForwardingSendsTextsPlainStickersAsStickersAndFilesAgain) {
    const QString r2 = QStringLiteral("r2");
    auto upload = std::make_unique<QBuffer>();
    upload->setData("file bytes");
    // A real upload, so that the server has the bytes which forwarding the file must bring into
    // the other conversation.
    const FileInfo original = await(api.uploadFile(r1, QStringLiteral("notes.txt"), 10, std::move(upload)));

    // Built by hand and never stored on the server: forwarding a poll works from the fields of the
    // message it is given, here the body.
    Message poll;
    poll.conversationId = r1;
    poll.seq = 5;
    poll.kind = QStringLiteral("poll");
    poll.body = QStringLiteral("Lunch?");
    await(state.forward(poll, r2));
    QJsonObject body = sends(r2).last().json().toObject();
    EXPECT_EQ(body.value("body").toString(), QStringLiteral("Lunch?"));
    EXPECT_FALSE(body.contains("sticker"));
    EXPECT_FALSE(body.contains("reply_to_seq"));
    EXPECT_EQ(serverMessage(r2).kind, QStringLiteral("text"));

    Message sticker = poll;
    sticker.kind = QStringLiteral("sticker");
    sticker.body = QStringLiteral("cat/wave");
    await(state.forward(sticker, r2));
    EXPECT_EQ(sends(r2).last().json().toObject().value("sticker").toString(), QStringLiteral("cat/wave"));

    Message file = poll;
    file.kind = QStringLiteral("file");
    file.body.clear();
    file.file = original;
    await(state.forward(file, r2));
    const Message copy = serverMessage(r2);
    ASSERT_TRUE(copy.file);
    // A new id shows that the target has its own file; the checks below tie it to r2 and to the
    // same bytes.
    EXPECT_NE(copy.file->id, original.id); // uploaded again into the target
    EXPECT_EQ(copy.file->name, QStringLiteral("notes.txt"));
    EXPECT_EQ(server.data().fileContents.value(copy.file->id), QByteArray("file bytes"));
    EXPECT_EQ(server.data().files.value(copy.file->id).value("conversation_id").toString(), r2);
    // No pending entries for forwards.
    EXPECT_TRUE(state.logFor(r2)->pendingMessages.isEmpty());
}

// ---- Recall rule ------------------------------------------------------------------------------------

struct RecallCase {
    // Becomes part of the test's name, so it must be unique and consist of letters, digits and
    // underscores.
    const char* name;
    QString sender;
    QString kind;
    bool membersCached;
    // Adds an own message with seq 4 to the log, after the target with seq 2.
    bool laterOwnHeld;
    // Stored as u1's read mark. The target has seq 2, so 1 means not yet read and 2 means read.
    qint64 othersRead; // the highest read mark of the other members
    bool want;
};

class RecallRuleTest : public SendingTest, public ::testing::WithParamInterface<RecallCase> {};

TEST_P(RecallRuleTest, OnlyTheLatestOwnMessageThatNobodyElseRead) {
    const RecallCase& c = GetParam();
    auto held = [&](qint64 seq, const QString& sender) {
        Message m;
        m.conversationId = r1;
        m.seq = seq;
        m.senderId = sender;
        m.kind = QStringLiteral("text");
        return m;
    };
    // The message after the target, 3, comes from u1. It does not stand in the way of recalling 2,
    // because what counts is the user's own later messages.
    QList<Message> page{held(1, QStringLiteral("u1")), held(2, QStringLiteral("u2")),
                        held(3, QStringLiteral("u1"))};
    if (c.laterOwnHeld)
        page.append(held(4, QStringLiteral("u2")));
    log1()->applyLatestPage(page, false);
    if (c.membersCached) {
        // The user's own mark is 99, far past the target, and must not count as a reader. u4 has
        // read nothing, so u1's mark decides.
        state.memberLists.insert(r1, {Member{QStringLiteral("u1"), {}, {}, 0, {}, false, c.othersRead},
                                      Member{QStringLiteral("u2"), {}, {}, 0, {}, false, 99},
                                      Member{QStringLiteral("u4"), {}, {}, 0, {}, false, 0}});
    }
    // Made separately from the log, which keeps its own text from u2 at seq 2. The cases thus
    // change the sender and kind of the message that is passed in.
    Message target = held(2, c.sender);
    target.kind = c.kind;
    EXPECT_EQ(state.canRecall(target), c.want);
}

// The first case is the one that allows recalling. Each other case differs from it in a single
// input, so a wrong result points to the condition concerned.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecallRuleTest,
    ::testing::Values(RecallCase{"own_latest_unread", "u2", "text", true, false, 1, true},
                      RecallCase{"someone_elses", "u1", "text", true, false, 1, false},
                      RecallCase{"system", "u2", "system", true, false, 1, false},
                      RecallCase{"already_recalled", "u2", "recalled", true, false, 1, false},
                      RecallCase{"members_not_cached", "u2", "text", false, false, 1, false},
                      RecallCase{"later_own_message_held", "u2", "text", true, true, 1, false},
                      RecallCase{"read_by_another", "u2", "text", true, false, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendingTest, AnEmptyMemberListForbidsRecalling) {
    // The list is present but has no members, which differs from not being cached at all. It gives
    // no evidence that nobody has read the message, so the answer must be no.
    state.memberLists.insert(r1, {});
    Message own;
    own.conversationId = r1;
    own.seq = 2;
    own.senderId = QStringLiteral("u2");
    own.kind = QStringLiteral("text");
    EXPECT_FALSE(state.canRecall(own));
}

// ---- Changes of a message ---------------------------------------------------------------------------

TEST_F(SendingTest, RecallReactAndThePollAndGameOperationsTakeInTheAnsweredMessage) {
    prepare(2, 2);
    await(state.sendText(r1, QStringLiteral("oops")));
    // A copy of the message as first sent, without reactions; later answers replace the entry in
    // the log.
    const Message sent = log1()->bySeq.at(3);

    await(state.toggleReaction(sent, QStringLiteral("👍")));
    ASSERT_EQ(log1()->bySeq.at(3).reactions.size(), 1);
    // Passes the log's current entry, which carries the user's reaction; the copy in sent was
    // taken before it was added.
    await(state.toggleReaction(log1()->bySeq.at(3), QStringLiteral("👍"))); // the user's own: removed
    EXPECT_TRUE(log1()->bySeq.at(3).reactions.isEmpty());
    // One PUT and one DELETE show that the second toggle removed the reaction and did not add it
    // again.
    EXPECT_EQ(
        server.requestsTo("PUT", QStringLiteral("/api/v1/conversations/r1/messages/3/reactions")).size(), 1);
    EXPECT_EQ(
        server.requestsTo("DELETE", QStringLiteral("/api/v1/conversations/r1/messages/3/reactions")).size(),
        1);

    await(state.recallMessage(sent));
    EXPECT_EQ(log1()->bySeq.at(3).kind, QStringLiteral("recalled"));
    EXPECT_TRUE(state.refreshTimer.active()); // the list learns of it soon

    // Someone else's message cannot be recalled: the failure reaches the caller, nothing changes.
    const Message theirs = log1()->bySeq.at(2);
    // Message 2 comes from u1. The exception is the server's refusal, and the log must keep the
    // message as a text.
    EXPECT_THROW(await(state.recallMessage(theirs)), ApiException);
    EXPECT_EQ(log1()->bySeq.at(2).kind, QStringLiteral("text"));

    PollDraft draft;
    draft.title = QStringLiteral("Lunch?");
    draft.options = {QStringLiteral("noodles"), QStringLiteral("rice")};
    await(state.createPoll(r1, draft));
    // The recalled message keeps its seq 3, so the poll is stored as 4.
    const Message poll = log1()->bySeq.at(4);
    ASSERT_TRUE(poll.poll);
    EXPECT_EQ(poll.kind, QStringLiteral("poll"));
    // Votes name options by the ids in the answered poll, so the id is read from the log's message
    // and not assumed.
    const qint64 firstOption = poll.poll->options.first().id;
    await(state.votePoll(poll, {firstOption}));
    EXPECT_EQ(log1()->bySeq.at(4).poll->options.first().count, 1);
    // Each step takes the message from the log again, as the answer to the previous one has
    // replaced it there.
    await(state.addPollOption(log1()->bySeq.at(4), QStringLiteral("bread")));
    EXPECT_EQ(log1()->bySeq.at(4).poll->options.size(), 3);
    await(state.closePoll(log1()->bySeq.at(4)));
    EXPECT_TRUE(log1()->bySeq.at(4).poll->closed);

    await(state.createGame(r1, {QStringLiteral("coffee"), QStringLiteral("tea")}, QStringLiteral("ladder")));
    const Message game = log1()->bySeq.at(5);
    ASSERT_TRUE(game.game);
    await(state.chooseInGame(game, true));
    // Playing again creates a new message, 6, and leaves game 5 in place; the request refers back
    // to it through again_of.
    await(state.playGameAgain(game));
    EXPECT_EQ(log1()->bySeq.at(6).kind, QStringLiteral("game"));
    EXPECT_EQ(server.requestsTo("POST", QStringLiteral("/api/v1/conversations/r1/games"))
                  .last()
                  .json()
                  .toObject()
                  .value("again_of")
                  .toInteger(),
              5);
    // Text 3, poll 4, game 5 and the replay 6 followed the prepared 1 and 2 without a gap, so the
    // synced mark has reached the end.
    EXPECT_EQ(log1()->syncedSeq, 6);
}

} // namespace
} // namespace velmora
