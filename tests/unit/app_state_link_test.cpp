// The realtime link against the fake server, in virtual time: opening, back-off, keep-alive, sign-out
// while opening, "hello" and its catch-up, frame dispatch and bad frames.

#include "message_log.h"
#include "models_bounds.h"
#include "state_fixture.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

namespace velmora {
namespace {

using test::await;
using test::kAlice;

// The using-declarations lift the link's opening and catch-up steps into public reach, and the
// inherited constructors let it be built just like TestAppState. It adds no data, so the state
// behaves as it does in the other state tests.
class LinkState : public test::TestAppState {
public:
    using AppState::catchUpAll;
    using AppState::connectLink;
    using test::TestAppState::TestAppState;
};

// Runs a signed-in state against the fake server and measures it from two sides: ticket requests
// on the server count the attempts to open a link, and "closed, retrying" log lines count the
// drops that planned a retry. Tests move virtual time with advance() and use waitFor() or settle()
// for the real socket traffic in between.
class LinkTest : public test::StateFixture {
protected:
    void SetUp() override {
        StateFixture::SetUp();
        // The same state, with the link's steps in reach. The old one lets go of the client first.
        notified.reset();
        // Destroyed before the next line runs: a plain assignment would build the new state first,
        // and both would then use the same client and store for a moment.
        state.reset();
        state = std::make_unique<LinkState>(api, secureStore);
        // The spy is bound to one object, so it has to be made again for the new state.
        notified = std::make_unique<QSignalSpy>(state.get(), &AppState::changed);
    }

    void TearDown() override {
        // The log is printed for failed tests alone, and before the base class tears its part
        // down.
        if (HasFailure()) {
            for (const QString& line : std::as_const(log.lines))
                std::fprintf(stderr, "log: %s\n", qPrintable(line));
        }
        StateFixture::TearDown();
    }

    // The cast is valid because SetUp has replaced the fixture's state with a LinkState. A test
    // that puts another kind of state there must not call this.
    LinkState& link() { return static_cast<LinkState&>(*state); }

    // Signs alice in and waits until the server's "hello" made the link online.
    void signInOnline() {
        // Leaves one ticket request and one "websocket: connected" line behind, which later tests
        // count on when they expect a total of 2. The method returns void because the ASSERT
        // macros need that.
        signIn(kAlice);
        ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::online; }));
        ASSERT_EQ(server.linkCount(kAlice.id), 1);
        // Virtual time stands while what "hello" started still runs.
        settle(200);
    }

    // Counts what the server has received, so refused and delayed tickets count too. The total
    // includes the sign-in's own ticket, so tests compare with a number taken earlier or allow for
    // that one.
    qsizetype ticketCalls() const { return callsTo("POST", QStringLiteral("/api/v1/ws-ticket")); }
    // One line is logged for each planned retry, so an empty list means that no back-off has
    // begun, even if a link was replaced or closed on purpose.
    QStringList closedLines() const {
        return log.lines.filter(QStringLiteral("websocket: closed, retrying in "));
    }
};

// ---- Back-off -------------------------------------------------------------------------------------------

TEST_F(LinkTest, ConsecutiveDropsWaitOneTwoFourEightSixteenThenThirtySeconds) {
    // Seven waits are checked: one after the drop itself and six after refused tickets. The six
    // refusals are used up by the attempts after the waits of 1, 2, 4, 8, 16 and 30 s, so the
    // attempt after the second 30 s succeeds.
    signInOnline();
    // Every reconnection attempt is refused, so the drops follow one another without a successful opening.
    for (int i = 0; i < 6; ++i)
        server.failNext("POST", QStringLiteral("/api/v1/ws-ticket"), 503, QStringLiteral("unavailable"));
    // Pushed before the drop, because the delay is drawn when the link closes: 1000 + 700 = 1700
    // ms.
    virtualTime.rng.push(700); // the random part of the first delay
    server.dropLinks();
    ASSERT_TRUE(waitFor([&] { return closedLines().size() == 1; }));
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ(state->reconnectAttempts, 1);

    // The first wait is exactly 1 s plus the drawn 700 ms.
    qsizetype tickets = ticketCalls();
    // One millisecond short of 1700, so a ticket request here would mean that the random part was
    // left out or cut.
    advance(Millis(1699));
    EXPECT_EQ(ticketCalls(), tickets);
    advance(Millis(1));
    ASSERT_TRUE(waitFor([&] { return closedLines().size() == 2; }));
    EXPECT_EQ(ticketCalls(), tickets + 1);

    // The later waits: the base delay, plus less than a second.
    for (const qint64 base : {2, 4, 8, 16, 30, 30}) {
        SCOPED_TRACE(base);
        const qsizetype lines = closedLines().size();
        tickets = ticketCalls();
        // The random part is not fixed here, so the wait is checked by its limits. For base 2,
        // nothing may happen up to 1999 ms, and by 2999 ms the attempt must have been made, since
        // the random part is at most 999 ms.
        advance(Millis(base * 1000 - 1));
        EXPECT_EQ(ticketCalls(), tickets) << "reconnected before the base delay";
        advance(Millis(1000));
        ASSERT_TRUE(waitFor([&] { return ticketCalls() == tickets + 1; }));
        // The loop starts with two closed lines and gains one per refusal, so seven lines are
        // reached on its last round, when no refusal is left.
        if (lines == 7) {
            // The seventh attempt is answered: the link is back.
            ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::online; }));
        } else {
            ASSERT_TRUE(waitFor([&] { return closedLines().size() == lines + 1; }));
        }
    }
    // The logged seconds are the base delay without the random part: the first wait took 1.7 s and
    // is logged as 1s.
    EXPECT_EQ(closedLines(), (QStringList{"websocket: closed, retrying in 1s (attempt 1)",
                                          "websocket: closed, retrying in 2s (attempt 2)",
                                          "websocket: closed, retrying in 4s (attempt 3)",
                                          "websocket: closed, retrying in 8s (attempt 4)",
                                          "websocket: closed, retrying in 16s (attempt 5)",
                                          "websocket: closed, retrying in 30s (attempt 6)",
                                          "websocket: closed, retrying in 30s (attempt 7)"}));
    // Six failed openings against seven closed lines: the first closed line comes from the dropped
    // link, which had been open.
    EXPECT_EQ(log.lines.filter(QStringLiteral("websocket: connect failed: ApiException ")).size(), 6);
    EXPECT_EQ(state->reconnectAttempts, 0); // "hello" and the opening set it back
    EXPECT_EQ(server.linkCount(kAlice.id), 1);
}

TEST_F(LinkTest, ADropBeforeHelloStillWaitsOnlyOneSecond) {
    signInOnline();
    // Three drops in a row: 1 s, 2 s, 4 s.
    for (int i = 0; i < 2; ++i)
        server.failNext("POST", QStringLiteral("/api/v1/ws-ticket"), 503, QStringLiteral("unavailable"));
    server.dropLinks();
    ASSERT_TRUE(waitFor([&] { return closedLines().size() == 1; }));
    // 2000 ms is more than the longest first wait, 1 s plus 999 ms, so the attempt is due whatever
    // was drawn. The 3000 and 5000 ms below cover the 2 s and 4 s waits in the same way.
    advance(Millis(2000));
    ASSERT_TRUE(waitFor([&] { return closedLines().size() == 2; }));
    advance(Millis(3000));
    ASSERT_TRUE(waitFor([&] { return closedLines().size() == 3; }));
    EXPECT_EQ(closedLines().last().toStdString(), "websocket: closed, retrying in 4s (attempt 3)");

    // The next opening succeeds, but the server does not greet and the link drops: the opening reset the
    // counter, so the wait is 1 s again.
    server.greetLinks = false;
    advance(Millis(5000));
    // Both ends are checked, because the server can count the link before the client has taken
    // over its socket. Without a greeting the status cannot serve as the sign that the opening is
    // done.
    ASSERT_TRUE(waitFor([&] { return server.linkCount(kAlice.id) == 1 && state->socket; }));
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::connecting); // online only with "hello"
    EXPECT_EQ(state->reconnectAttempts, 0);
    server.dropLinks();
    ASSERT_TRUE(waitFor([&] { return closedLines().size() == 4; }));
    // Without the reset at the opening this would be the fourth attempt in the row, with a wait of
    // 8 s.
    EXPECT_EQ(closedLines().last().toStdString(), "websocket: closed, retrying in 1s (attempt 1)");
}

TEST_F(LinkTest, ARefusedTicketEndsInALostSessionWithoutRetries) {
    signInOnline();
    // A 401 on the ticket means that the session itself is gone, unlike the 503 of the back-off
    // tests, so the user is signed out and no retry is planned.
    server.failNext("POST", QStringLiteral("/api/v1/ws-ticket"), 401, QStringLiteral("unauthorized"));
    state->reconnectNow();
    ASSERT_TRUE(waitFor([&] { return !state->me(); }));
    ASSERT_TRUE(
        waitFor([&] { return log.mentions(QStringLiteral("websocket: connect failed: ApiException ")); }));
    const qsizetype tickets = ticketCalls();
    // Two minutes are far beyond the longest back-off of 30 s plus its random part, so a forgotten
    // retry would show up as another ticket request.
    advance(Millis(120'000));
    settle();
    EXPECT_EQ(ticketCalls(), tickets);
    EXPECT_TRUE(closedLines().isEmpty());
    EXPECT_FALSE(state->reconnectTimer.active());
    EXPECT_FALSE(state->socket);
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ(server.linkCount(), 0);
}

TEST_F(LinkTest, AHandshakeThatNeverCompletesFailsAfterTwentySecondsAndBacksOff) {
    signInOnline();
    // A peer that accepts the connection and never answers the upgrade.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // Declared after the server so that it is destroyed first. The pending sockets are children of
    // the QTcpServer, which would otherwise delete them before these pointers do.
    std::vector<std::unique_ptr<QTcpSocket>> accepted;
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection())
            accepted.emplace_back(s);
    });
    // The next ticket is answered by the real server, but the link then goes to the silent peer.
    bool divert = true;
    QObject scope; // ends the connection below with the test
    // The address is switched while the ticket request is being received, so the ticket still
    // comes from the real server and the socket opened with it goes to the silent one. The flag
    // limits this to one ticket; without it the later reconnection would be diverted too.
    QObject::connect(&server, &fake::FakeServer::requestReceived, &scope, [&](const fake::HttpRequest& r) {
        if (divert && r.path() == u"/api/v1/ws-ticket") {
            divert = false;
            api.apiBase = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
        }
    });
    // Must be read before reconnectNow(), since the handler above overwrites the address during
    // that opening.
    const QString realBase = api.apiBase;
    state->reconnectNow();
    // Waits for the bytes of the upgrade request and not just for the connection, so that the
    // client is surely in its handshake when virtual time moves.
    ASSERT_TRUE(waitFor([&] { return !accepted.empty() && accepted.front()->bytesAvailable() > 0; }));
    EXPECT_TRUE(accepted.front()->readAll().startsWith("GET /api/v1/ws?ticket="));
    api.apiBase = realBase; // the reconnection goes to the real server again
    const qsizetype tickets = ticketCalls();

    // One millisecond before the limit the opening must still be pending, with nothing logged as
    // failed.
    advance(AppState::kHandshakeLimit - Millis(1));
    settle();
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::connecting);
    EXPECT_FALSE(log.mentions(QStringLiteral("websocket: connect failed: ")));
    EXPECT_TRUE(closedLines().isEmpty());

    // The timeout draws the back-off's random part at once, so the value has to be in place before
    // the last millisecond passes.
    virtualTime.rng.push(250);
    advance(Millis(1));
    ASSERT_TRUE(waitFor([&] { return closedLines().size() == 1; }));
    // A timed-out handshake is reported as a NetworkException, while a refused ticket is an
    // ApiException.
    EXPECT_EQ(log.lines.filter(QStringLiteral("websocket: connect failed: NetworkException ")).size(), 1);
    EXPECT_EQ(closedLines().first().toStdString(), "websocket: closed, retrying in 1s (attempt 1)");
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::offline);
    EXPECT_FALSE(state->socket);
    EXPECT_TRUE(state->reconnectTimer.active());
    // The close travels over a real socket, so the peer sees it a little later than the client's
    // state shows it.
    ASSERT_TRUE(waitFor([&] { return accepted.front()->state() == QAbstractSocket::UnconnectedState; }))
        << "the unanswered connection was left open";

    // The back-off: 1 s plus the drawn 250 ms, then a new opening that the real server completes.
    advance(Millis(1249));
    // The wait is 1000 + 250 = 1250 ms, so at 1249 ms no new ticket may have been asked for.
    EXPECT_EQ(ticketCalls(), tickets);
    advance(Millis(1));
    ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::online; }));
    EXPECT_EQ(ticketCalls(), tickets + 1);
    EXPECT_EQ(server.linkCount(kAlice.id), 1);
    EXPECT_EQ(state->reconnectAttempts, 0);
}

// ---- Keep-alive ---------------------------------------------------------------------------------------

TEST_F(LinkTest, AnAnsweredPingKeepsTheLinkOpen) {
    signInOnline();
    // The spy watches the current socket object, so the pongs it counts belong to this link and
    // not to a later one.
    QSignalSpy pongs(state->socket.data(), &QWebSocket::pong);
    advance(AppState::kPingInterval - Millis(1));
    settle();
    EXPECT_EQ(pongs.count(), 0) << "pinged before the interval";
    advance(Millis(1));
    ASSERT_TRUE(waitFor([&] { return pongs.count() == 1; }));
    // The time limit for the answer runs out here. The link stays up because the pong has already
    // arrived.
    advance(AppState::kPongTimeout);
    settle();
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::online);
    EXPECT_TRUE(closedLines().isEmpty());
    // The second ping is due one interval after the first, and the pong timeout has already used
    // up part of that, so just the rest is advanced.
    advance(AppState::kPingInterval - AppState::kPongTimeout);
    ASSERT_TRUE(waitFor([&] { return pongs.count() == 2; }));
}

TEST_F(LinkTest, AMissingPongClosesTheLinkAndReconnects) {
    signInOnline();
    // The TCP connection stays up and merely goes quiet, so the missing pong is the client's sole
    // sign that the link is dead.
    server.stopAnsweringPings(kAlice.id);
    advance(AppState::kPingInterval);
    settle();
    advance(AppState::kPongTimeout - Millis(1));
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::online);
    advance(Millis(1));
    // Checked without waiting: the timeout closes the link within advance() itself and does not
    // wait for the peer to confirm the close.
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::offline);
    EXPECT_FALSE(state->socket);
    EXPECT_EQ(closedLines(), QStringList{QStringLiteral("websocket: closed, retrying in 1s (attempt 1)")});
    advance(Millis(2000));
    ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::online; }));
    ASSERT_TRUE(waitFor([&] { return server.linkCount(kAlice.id) == 1; })); // the deaf one is gone
}

// ---- Sign-out and restart while opening ---------------------------------------------------------------

TEST_F(LinkTest, SigningOutWhileTheTicketIsPendingLeavesNoSocketAndNoTimer) {
    signInOnline();
    // Holds the ticket for 5 s of virtual time, so the sign-out below falls between the request
    // and its answer.
    server.delayNext("POST", QStringLiteral("/api/v1/ws-ticket"), Millis(5000));
    state->reconnectNow();
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::connecting);
    // Two requests, the sign-in's and this one. Signing out before the second has reached the
    // server would test a different moment.
    ASSERT_TRUE(
        waitFor([&] { return server.requestsTo("POST", QStringLiteral("/api/v1/ws-ticket")).size() == 2; }));
    await(state->logout());
    advance(Millis(5000)); // the ticket arrives after the sign-out
    settle(100);
    EXPECT_FALSE(state->socket);
    EXPECT_FALSE(state->reconnectTimer.active());
    EXPECT_FALSE(state->refreshTimer.active());
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::offline);
    EXPECT_EQ(server.linkCount(), 0);
    const qsizetype tickets = ticketCalls();
    // Long enough for a wrongly planned retry or refresh to fire and ask for a ticket.
    advance(Millis(120'000));
    settle();
    EXPECT_EQ(ticketCalls(), tickets);
}

TEST_F(LinkTest, ASocketReadyAfterTheSessionEndedIsClosedAndNothingElseChanges) {
    signInOnline();
    // The session ends in the moment the server accepts the new socket, before the client sees it ready.
    const qsizetype connected = log.lines.filter(QStringLiteral("websocket: connected")).size();
    bool opened = false;
    // Taking the token away here ends the session without logout(), so nothing has stopped the
    // opening, and the client must notice by itself when its socket becomes ready.
    QObject::connect(&server, &fake::FakeServer::linkOpened, &server, [&] {
        opened = true;
        api.token.reset();
    });
    state->reconnectNow();
    // The flag is needed because the server may also count no links between the end of the old
    // link and the start of the new one.
    ASSERT_TRUE(waitFor([&] { return opened && server.linkCount() == 0; }));
    settle(100);
    EXPECT_FALSE(state->socket);
    EXPECT_FALSE(state->reconnectTimer.active());
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::offline);
    // No new "connected" line may appear: the late socket is closed before it is taken over, and
    // closing it does not start a back-off.
    EXPECT_EQ(log.lines.filter(QStringLiteral("websocket: connected")).size(), connected);
    EXPECT_TRUE(closedLines().isEmpty());
}

TEST_F(LinkTest, ReconnectingTwiceQuicklyKeepsOneLink) {
    signInOnline();
    server.delayNext("POST", QStringLiteral("/api/v1/ws-ticket"), Millis(3000));
    state->reconnectNow();
    // The delay applies to the next ticket request alone. Waiting until the first opening has used
    // it lets the second opening get its ticket at once.
    ASSERT_TRUE(waitFor([&] { return ticketCalls() == 2; })); // held by the server
    state->reconnectNow(); // the first opening is still waiting for its ticket
    ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::online; }));
    advance(Millis(3000)); // the first ticket arrives late and is not used
    settle(200);
    // Were the late ticket used, there would be a second link or a third "connected" line.
    EXPECT_EQ(server.linkCount(kAlice.id), 1);
    EXPECT_EQ(log.lines.filter(QStringLiteral("websocket: connected")).size(), 2); // sign-in, then one
}

TEST_F(LinkTest, ConnectDoesNothingWhileALinkIsOpenOrAReconnectionIsPlanned) {
    signInOnline();
    const qsizetype tickets = ticketCalls();
    // With a link open, the call must return before it asks for a ticket.
    link().connectLink();
    settle();
    EXPECT_EQ(ticketCalls(), tickets);

    server.failNext("POST", QStringLiteral("/api/v1/ws-ticket"), 503, QStringLiteral("unavailable"));
    server.dropLinks();
    // Virtual time is not moved after the drop, so the planned reconnection cannot run, and a new
    // ticket request could come only from the connectLink() call below.
    ASSERT_TRUE(waitFor([&] { return state->reconnectTimer.active(); }));
    link().connectLink();
    settle();
    EXPECT_EQ(ticketCalls(), tickets);
}

TEST_F(LinkTest, ReconnectNowDoesNothingWhileSignedOut) {
    state->reconnectNow();
    settle();
    // Zero and not one, because this test never signs in.
    EXPECT_EQ(ticketCalls(), 0);
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::offline);
}

// ---- "hello" and the catch-up -------------------------------------------------------------------------

TEST_F(LinkTest, HelloCatchesUpTheLoadedConversationsAndTheirMembers) {
    signInOnline();
    // r1 is loaded up to seq 2 with its members cached; r2 has a log that is not loaded.
    openQuietly(QStringLiteral("r1"));
    // Closing the conversation keeps its log and members in memory, and it is this kept data that
    // the catch-up has to bring up to date.
    state->close(QStringLiteral("r1"));
    state->logFor(QStringLiteral("r2"));
    ASSERT_TRUE(state->memberLists.contains(QStringLiteral("r1")));
    // The number of the last message known to be in step. The one message added below must raise
    // it by exactly one.
    const qint64 synced = state->logFor(QStringLiteral("r1"))->syncedSeq;

    server.dropLinks();
    ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::offline; }));
    // Meanwhile, a message and a change of a held one (a reaction), which the link cannot bring.
    server.addMessage(QStringLiteral("r1"), test::kCarol.id, QStringLiteral("text"),
                      QStringLiteral("missed"));
    // Changed directly in the server's data, so no frame announces it. Message 1 lies below the
    // synced number, so asking just for messages after that number would miss the reaction.
    server.data()
        .message(QStringLiteral("r1"), 1)
        ->insert("reactions",
                 QJsonArray{QJsonObject{{"emoji", "x"},
                                        {"users", QJsonArray{QJsonObject{{"user_id", test::kCarol.id},
                                                                         {"display_name", "Carol"}}}}}});
    // Cleared while the link is down, so the requests recorded from here on belong to the
    // reconnection and its catch-up.
    server.clearRequests();
    advance(Millis(2000));
    ASSERT_TRUE(waitFor([&] { return state->logFor(QStringLiteral("r1"))->syncedSeq == synced + 1; }));
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", QStringLiteral("/api/v1/conversations/r1")) == 1; }));

    // Keeps the order in which the server received the calls. The after_seq value is added to tell
    // a catch-up from a plain page of messages.
    QStringList order;
    for (const auto& r : server.requests()) {
        if (r.method == "GET" && r.path().startsWith(QStringLiteral("/api/v1/conversations")))
            order << r.path() + (r.queryValue("after_seq").isEmpty()
                                     ? QString()
                                     : "?after_seq=" + r.queryValue("after_seq"));
    }
    // The list first, then r1's held messages again with the new ones after them (it holds all of its
    // messages, so from the first), then its members; r2 (not loaded) is not asked for.
    const QStringList expected{QStringLiteral("/api/v1/conversations"),
                               QStringLiteral("/api/v1/conversations/r1/messages?after_seq=0"),
                               QStringLiteral("/api/v1/conversations/r1")};
    EXPECT_EQ(order, expected);
    const auto held = state->logFor(QStringLiteral("r1"));
    EXPECT_EQ(held->bySeq.rbegin()->second.body, QStringLiteral("missed"));
    EXPECT_TRUE(held->bySeq.at(1).reactedWith(QStringLiteral("x"), test::kCarol.id));
    // Held messages count as unconfirmed until the server has sent them again, so the mark must be
    // gone after the catch-up.
    EXPECT_FALSE(held->heldUnconfirmed);
}

// ---- Frames -------------------------------------------------------------------------------------------

TEST_F(LinkTest, EveryFrameReachesItsHandler) {
    signInOnline();
    const QString r1 = QStringLiteral("r1");
    openQuietly(r1); // a loaded log and cached members
    state->close(r1);
    const std::shared_ptr<MessageLog> held = state->logFor(r1);
    // Returns -1 when carol is not among the cached members, which can never equal a real message
    // number, so a missing member fails the check below.
    auto carolRead = [&] {
        for (const Member& m : state->membersOf(r1)) {
            if (m.userId == test::kCarol.id)
                return m.lastReadSeq;
        }
        return qint64(-1);
    };

    server.addMessage(r1, test::kCarol.id, QStringLiteral("text"), QStringLiteral("new one"));
    ASSERT_TRUE(waitFor([&] { return held->bySeq.rbegin()->second.body == u"new one"; }));
    const qint64 newest = held->newestSeq();
    // The same frame must update two places, the log of the conversation and its entry in the
    // list.
    EXPECT_EQ(state->conversations.first().lastSeq, newest);

    // A copy of a held message with its number unchanged, so the frame has to replace the entry in
    // place and not add one.
    Message changed = held->bySeq.begin()->second;
    changed.body = QStringLiteral("edited");
    server.pushFrame(kAlice.id, QStringLiteral("message.updated"), changed.toJson());
    EXPECT_TRUE(waitFor([&] { return held->bySeq.begin()->second.body == u"edited"; }));

    server.pushFrame(
        kAlice.id, QStringLiteral("read.updated"),
        QJsonObject{{"conversation_id", r1}, {"user_id", test::kCarol.id}, {"last_read_seq", newest}});
    EXPECT_TRUE(waitFor([&] { return carolRead() == newest; }));

    server.pushFrame(kAlice.id, QStringLiteral("typing"),
                     QJsonObject{{"conversation_id", r1}, {"user_id", test::kCarol.id}});
    EXPECT_TRUE(waitFor([&] { return state->typingIn(r1).size() == 1; }));

    server.pushFrame(
        kAlice.id, QStringLiteral("message.translated"),
        QJsonObject{
            {"lang", L10n::language()}, {"conversation_id", r1}, {"seq", newest}, {"text", "translated"}});
    EXPECT_TRUE(waitFor([&] { return held->bySeq.rbegin()->second.translation == u"translated"; }));
}

TEST_F(LinkTest, BadFramesAreDroppedAndTheLinkStaysOpen) {
    signInOnline();
    // Counts the signals that get through. The "board.updated" frame without a conversation id
    // must not raise one, so a single signal is expected from the good frame at the end.
    QSignalSpy boards(state.get(), &AppState::boardChanges);
    QSignalSpy arrived(state->socket.data(), &QWebSocket::textMessageReceived);
    const struct {
        const char* text;
        bool reported; // logged as an uncaught error; unknown or missing types are ignored quietly
    } frames[] = {
        {"not json at all", true},
        {"[1, 2, 3]", true},
        {R"({"type":"message.new","data":"text"})", true},
        {R"({"type":"message.new","data":{"seq":"seven"}})", true},
        {R"({"type":"message.updated"})", true},
        {R"({"type":"board.updated","data":{}})", true},
        {R"({"type":"conversation.updated","data":{"conversation_id":7}})", true},
        {R"({"type":"remote.session","data":{"id":5}})", true},
        {R"({"type":"read.updated","data":{"conversation_id":"r1","user_id":"u4","last_read_seq":"x"}})",
         true},
        {R"({"type":"something.new","data":{}})", false},
        {R"({"data":{"conversation_id":"r1"}})", false},
        {R"({"type":7,"data":{}})", false},
    };
    // The sign-in may have logged such lines already, so the difference is compared and not the
    // total.
    const qsizetype uncaughtBefore = log.lines.filter(QStringLiteral("uncaught:")).size();
    for (const auto& f : frames)
        server.pushText(kAlice.id, QString::fromUtf8(f.text));
    // A valid frame sent last. Frames of one link arrive in order, so its signal shows that the
    // link still dispatches after all the bad ones.
    server.pushFrame(kAlice.id, QStringLiteral("board.updated"), QJsonObject{{"conversation_id", "r1"}});
    // Twelve table entries plus the valid frame make 13. Counting arrivals on the socket makes
    // sure that the ignored frames were really received before the log is checked.
    ASSERT_TRUE(waitFor([&] { return arrived.count() == qsizetype(std::size(frames)) + 1; }));
    settle();

    qsizetype reported = 0;
    for (const auto& f : frames)
        reported += f.reported ? 1 : 0;
    // Nine of the twelve frames are reported; an unknown, a missing and a non-text type are not.
    EXPECT_EQ(log.lines.filter(QStringLiteral("uncaught:")).size() - uncaughtBefore, reported);
    ASSERT_EQ(boards.count(), 1);
    EXPECT_EQ(boards.first().first().toString(), QStringLiteral("r1"));
    EXPECT_EQ(state->connectionStatus, ConnectionStatus::online);
    EXPECT_TRUE(state->socket);
    EXPECT_TRUE(closedLines().isEmpty());
}

// A frame larger than the link reads ends the connection before its payload is read; the message it carried
// comes with the catch-up after the reconnection, cut to the record's bounds, and the link goes on.
TEST_F(LinkTest, AnOversizedFrameEndsTheLinkAndTheCatchUpBringsItsMessage) {
    signInOnline();
    const QString r1 = QStringLiteral("r1");
    openQuietly(r1);
    state->close(r1);
    const std::shared_ptr<MessageLog> held = state->logFor(r1);
    const qint64 before = held->newestSeq();

    // The text alone is 1024 characters over the limit, so the frame is too large whatever its
    // JSON wrapping adds.
    const QString huge(qsizetype(AppState::kMaxLinkFrameBytes) + 1024, QLatin1Char('a'));
    server.addMessage(r1, test::kCarol.id, QStringLiteral("text"), huge);
    ASSERT_TRUE(waitFor([&] { return !closedLines().isEmpty(); }));
    EXPECT_EQ(held->newestSeq(), before); // nothing of it was read from the link

    advance(Millis(2000));
    ASSERT_TRUE(waitFor([&] { return held->newestSeq() == before + 1; }));
    // The catch-up comes over HTTP, where the frame limit does not apply, so the message is taken
    // in and shortened instead of being refused.
    const QString& body = held->bySeq.rbegin()->second.body;
    EXPECT_LE(body.size(), kMaxMessageText);
    EXPECT_TRUE(body.startsWith(huge.left(1000)));
    ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::online; }));

    // The next message comes over the link as usual.
    server.addMessage(r1, test::kCarol.id, QStringLiteral("text"), QStringLiteral("after"));
    ASSERT_TRUE(waitFor([&] { return held->bySeq.rbegin()->second.body == u"after"; }));
    // Still one drop in total: neither the catch-up of the huge message nor the next frame has
    // closed the link again.
    EXPECT_EQ(closedLines().size(), 1);
}

TEST_F(LinkTest, RemoteFramesReachOnlyTheProcessesThatRunRemoteSupport) {
    const QJsonObject session{{"id", "s1"},
                              {"requester", QJsonObject{{"id", "u3"}, {"name", "Bob Lee"}}},
                              {"target", QJsonObject{{"id", "u2"}, {"name", "Alice Park"}}},
                              {"status", "pending"},
                              {"control", "none"}};
    const QJsonObject signal{{"session_id", "s1"}, {"sdp", "v=0"}};
    const struct {
        const char* name;
        bool primary;
        bool remoteWindow;
        bool hears;
    } cases[] = {
        {"main window", true, false, true},
        {"remote viewing window", false, true, true},
        {"conversation window", false, false, false},
    };
    signInOnline();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags are changed on the running state with the link left open, so they must be
        // looked at when a frame arrives and not just when the link opens.
        state->isPrimary = c.primary;
        state->isRemoteWindow = c.remoteWindow;
        QSignalSpy events(state.get(), &AppState::remoteEvents);
        QSignalSpy arrived(state->socket.data(), &QWebSocket::textMessageReceived);
        server.pushFrame(kAlice.id, QStringLiteral("remote.session"), session);
        server.pushFrame(kAlice.id, QStringLiteral("remote.signal"), signal);
        // Without this wait, the zero expected for the conversation window could simply mean that
        // the frames had not come yet.
        ASSERT_TRUE(waitFor([&] { return arrived.count() == 2; }));
        settle();
        if (!c.hears) {
            EXPECT_EQ(events.count(), 0);
            continue;
        }
        ASSERT_EQ(events.count(), 2);
        EXPECT_EQ(events[0][0].toString(), QStringLiteral("remote.session"));
        // The session is handed on as a parsed RemoteSession, while the signal below passes
        // through as the JSON it came as.
        EXPECT_EQ(events[0][1].value<RemoteSession>().id, QStringLiteral("s1"));
        EXPECT_EQ(events[1][0].toString(), QStringLiteral("remote.signal"));
        EXPECT_EQ(events[1][1].toJsonObject(), signal);
    }
}

TEST_F(LinkTest, ThreeConversationUpdatesWithinASecondMakeOneRefreshAtTheEarliestMoment) {
    signInOnline();
    // The refreshes that belong to the sign-in and to "hello" must be over before the baseline is
    // taken, or a late one would be counted as the planned refresh.
    ASSERT_TRUE(waitFor(
        [&] { return callsTo("GET", QStringLiteral("/api/v1/conversations")) >= 2; })); // sign-in, hello
    settle(100);
    const qsizetype refreshes = callsTo("GET", QStringLiteral("/api/v1/conversations"));
    QSignalSpy arrived(state->socket.data(), &QWebSocket::textMessageReceived);
    // Random moments: 0.6, 0.2 and 0.9 of 3 s. The second frame has no conversation id (nor data).
    virtualTime.rng.push(600'000);
    server.pushFrame(kAlice.id, QStringLiteral("conversation.updated"),
                     QJsonObject{{"conversation_id", "r1"}});
    // Each frame must have arrived before time moves on, because its moment is reckoned from the
    // virtual time at which it is handled.
    ASSERT_TRUE(waitFor([&] { return arrived.count() == 1; }));
    advance(Millis(300));
    virtualTime.rng.push(200'000);
    server.pushText(kAlice.id, QStringLiteral(R"({"type":"conversation.updated"})"));
    ASSERT_TRUE(waitFor([&] { return arrived.count() == 2; }));
    advance(Millis(300));
    virtualTime.rng.push(900'000);
    // 0.9 of 3 s after 600 ms is later than the planned 900 ms, so this frame must leave the plan
    // as it is.
    server.pushFrame(kAlice.id, QStringLiteral("conversation.updated"),
                     QJsonObject{{"conversation_id", "r2"}});
    ASSERT_TRUE(waitFor([&] { return arrived.count() == 3; }));

    // Planned at 1800, 300 + 600 = 900 and 600 + 2700 = 3300 ms: the one at 900 ms wins.
    advance(Millis(299)); // now 899 ms after the first frame
    EXPECT_EQ(callsTo("GET", QStringLiteral("/api/v1/conversations")), refreshes);
    advance(Millis(1));
    ASSERT_TRUE(
        waitFor([&] { return callsTo("GET", QStringLiteral("/api/v1/conversations")) == refreshes + 1; }));
    // Passes the 1800 and 3300 ms moments as well, to show that the plans that lost do not bring
    // refreshes of their own.
    advance(Millis(5000));
    settle(100);
    EXPECT_EQ(callsTo("GET", QStringLiteral("/api/v1/conversations")), refreshes + 1);
}

TEST_F(LinkTest, ABoardUpdatePlansARefreshAndTellsTheBoards) {
    signInOnline();
    QSignalSpy boards(state.get(), &AppState::boardChanges);
    virtualTime.rng.push(500'000);
    server.pushFrame(kAlice.id, QStringLiteral("board.updated"), QJsonObject{{"conversation_id", "r1"}});
    ASSERT_TRUE(waitFor([&] { return boards.count() == 1; }));
    EXPECT_TRUE(state->refreshTimer.active());
    ASSERT_TRUE(state->refreshDue);
    // 500,000 millionths of 3 s are 1500 ms. The value is exact because virtual time has not moved
    // since the frame was handled.
    EXPECT_EQ(state->refreshDue->toMSecsSinceEpoch() - Clock::current().nowMs(), 1500);
}

TEST_F(LinkTest, DisconnectClosesTheLinkForGood) {
    signInOnline();
    // The state object lives on after this call, so the checks below show that it plans no retry
    // of its own once the link is closed.
    state->dispose();
    ASSERT_TRUE(waitFor([&] { return server.linkCount() == 0; }));
    advance(Millis(120'000));
    settle();
    EXPECT_EQ(server.linkCount(), 0);
    // The sign-in's ticket is the only one: two minutes without a link have not brought another
    // request.
    EXPECT_EQ(ticketCalls(), 1);
    EXPECT_TRUE(closedLines().isEmpty());
}

} // namespace
} // namespace velmora
