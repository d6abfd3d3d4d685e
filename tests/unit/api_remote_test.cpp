// Remote-support operations: the request each sends, the session record each reads, and the refusals.

#include "api_operation_table.h"
#include "json_kit.h"

#include <QWebSocket>

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;

namespace {

// A realtime link of a user to the fake server, collecting the frames it receives.
struct Link {
    // The handler is connected before open(), so the first frame cannot be missed. It captures
    // this, so a Link has to stay where it was built.
    Link(FakeServer& server, const QString& userId) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        socket.open(QUrl("ws://127.0.0.1:" + QString::number(server.port()) +
                         "/api/v1/ws?ticket=" + server.issueTicket(userId)));
        // Connecting is asynchronous. Waiting for the first frame means that the server knows the
        // user as online when the constructor returns, and requestRemote to that user is refused
        // as "unavailable" without it.
        EXPECT_TRUE(runUntil([&] { return !frames.isEmpty(); })); // "hello"
    }
    // Picks frames by their type and keeps the order of arrival, so first() on the result is the
    // oldest. The greeting frame stays in the list too, so tests count by type rather than by the
    // size of frames.
    QList<QJsonObject> framesOf(const QString& type) const {
        QList<QJsonObject> out;
        for (const auto& f : frames) {
            if (f.value("type").toString() == type)
                out.append(f);
        }
        return out;
    }
    QWebSocket socket;
    QList<QJsonObject> frames;
};

} // namespace

TEST_F(ApiTest, RemoteSupportOperationsSendWhatTheServerExpects) {
    signIn("u2"); // Alice asks to see Bob's screen
    // Accepting, granting control and rejecting belong to the target, so Bob gets a client with
    // his own token. Both sides can then act in turn without signing api in again.
    ApiClient bob(createHttpClient());
    bob.apiBase = api.apiBase;
    bob.token = server.issueToken("u3");
    Link bobLink(server, "u3");
    // Both are filled when the requestRemote case runs. The expected requests of the later cases
    // copy path while their table is being built, so that table can only be built after the first
    // one has been run; a single table would hold empty paths.
    QString id;
    QString path;
    const QJsonObject offer{{"type", "offer"}, {"sdp", "v=0"}};
    const QList<OperationCase> first = {
        {"requestRemote",
         [&] {
             const RemoteSession s = run(api.requestRemote("u3"));
             id = s.id;
             path = "/api/v1/remote/sessions/" + id;
             EXPECT_TRUE(s.pending());
             EXPECT_EQ(s.requesterId, "u2");
             // The request carries only the user id; the display name comes from the server's
             // record.
             EXPECT_EQ(s.targetName, "Bob Lee");
             EXPECT_EQ(s.control, "none");
             EXPECT_TRUE(s.expiresAt.has_value());
         },
         {"POST", "/api/v1/remote/sessions", {}, obj({{"user_id", "u3"}})}},
    };
    checkOperations(*this, server, api, first);
    // Stops here on an empty id, as every path in the next table is made from it.
    ASSERT_FALSE(id.isEmpty());
    // The frame travels on Bob's socket, apart from the HTTP answer, so it may arrive later and
    // has to be waited for.
    EXPECT_TRUE(runUntil([&] { return bobLink.framesOf("remote.session").size() == 1; }));

    // The order of the cases matters, because each one moves the same session on: pending,
    // accepted, control requested, control granted, ended. Cases that call through bob also name
    // &bob as their last value.
    const QList<OperationCase> rest = {
        {"getRemote", [&] { EXPECT_EQ(run(api.getRemote(id)).id, id); }, {"GET", path}},
        {"acceptRemote",
         [&] {
             const RemoteSession s = run(bob.acceptRemote(id));
             EXPECT_TRUE(s.active());
             EXPECT_TRUE(s.acceptedAt.has_value());
         },
         {"POST", path + "/accept"},
         &bob},
        {"setRemoteControl requested",
         [&] { EXPECT_EQ(run(api.setRemoteControl(id, "requested")).control, "requested"); },
         {"PUT", path + "/control", {}, obj({{"control", "requested"}})}},
        {"setRemoteControl granted",
         [&] {
             // Alice's case before this one only asked for control; the grant comes from Bob, the
             // target, and sets the time of granting.
             const RemoteSession s = run(bob.setRemoteControl(id, "granted"));
             EXPECT_EQ(s.control, "granted");
             EXPECT_TRUE(s.controlGrantedAt.has_value());
         },
         {"PUT", path + "/control", {}, obj({{"control", "granted"}})},
         &bob},
        {"remoteIceServers",
         [&] {
             const QList<QJsonObject> servers = run(api.remoteIceServers(id));
             ASSERT_EQ(servers.size(), 2);
             EXPECT_EQ(servers[1].value("credential").toString(), "turn-secret"); // passed on unread
         },
         {"GET", path + "/ice-servers"}},
        {"remoteSignal",
         [&] {
             run(api.remoteSignal(id, offer));
             // Waits for the frame on the socket, and stops the case if none comes, since first()
             // must not be called on an empty list.
             ASSERT_TRUE(runUntil([&] { return !bobLink.framesOf("remote.signal").isEmpty(); }));
             // The outer "data" is the payload of the frame and the inner one is the field that
             // was posted, so the offer has to come through unchanged.
             EXPECT_EQ(
                 bobLink.framesOf("remote.signal").first().value("data").toObject().value("data").toObject(),
                 offer);
         },
         {"POST", path + "/signal", {}, obj({{"data", offer}})}},
        {"endRemote",
         [&] {
             // Ending the session also frees Bob for the second request below, as a user who is in
             // a session is reported as "busy".
             const RemoteSession s = run(api.endRemote(id));
             EXPECT_TRUE(s.over());
             EXPECT_EQ(s.status, "ended");
         },
         {"POST", path + "/end"}},
    };
    checkOperations(*this, server, api, rest);

    // Asked again and turned down.
    const RemoteSession second = run(api.requestRemote("u3"));
    // Uses a session of its own, because the first one was accepted and can no longer show a
    // rejection.
    checkOperations(*this, server, api,
                    {{"rejectRemote",
                      [&] { EXPECT_EQ(run(bob.rejectRemote(second.id)).status, "rejected"); },
                      {"POST", "/api/v1/remote/sessions/" + second.id + "/reject"},
                      &bob}});

    // The administrators' record, newest first, paged by creation time.
    signIn("u1");
    // Lies after both sessions, so the filter keeps both. The expected query shows the form sent:
    // UTC with milliseconds. The limit of 50 is sent although the caller names none.
    const QDateTime before(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
    checkOperations(*this, server, api,
                    {{"remoteSessionLog",
                      [&] {
                          const QList<RemoteSession> log = run(api.remoteSessionLog(std::nullopt));
                          // One session ended and one rejected: sessions that are over stay in the
                          // record.
                          ASSERT_EQ(log.size(), 2);
                          // Equal times are allowed, as both sessions may be created within the
                          // same instant.
                          EXPECT_GE(log[0].createdAt, log[1].createdAt);
                      },
                      {"GET", "/api/v1/admin/remote-sessions", {{"limit", "50"}}}},
                     {"remoteSessionLog before a time",
                      [&] { EXPECT_EQ(run(api.remoteSessionLog(before)).size(), 2); },
                      {"GET",
                       "/api/v1/admin/remote-sessions",
                       {{"limit", "50"}, {"before", "2030-01-01T00:00:00.000Z"}}}}});
}

// The steps build on each other: the session made here stays pending to the end, which is what
// makes Bob busy and control "not_active".
TEST_F(ApiTest, RemoteSupportRefusalsArriveAsTheirApiException) {
    signIn("u2");
    // Nobody can be asked who is not online.
    EXPECT_EQ(apiFailure(api.requestRemote("u3"))->code(), "unavailable");
    // The same request that was refused above succeeds once Bob has a link.
    Link bobLink(server, "u3");
    const RemoteSession s = run(api.requestRemote("u3"));
    // Someone already in a session is busy.
    signIn("u4");
    EXPECT_EQ(apiFailure(api.requestRemote("u3"))->code(), "busy");
    // Strangers do not see the session; only its target answers it; only the target grants control.
    EXPECT_EQ(apiFailure(api.getRemote(s.id))->code(), "not_found");
    signIn("u2");
    // Alice is the requester, so she can see the session but cannot accept it herself.
    EXPECT_EQ(apiFailure(api.acceptRemote(s.id))->code(), "forbidden");
    // Nobody has accepted the session yet, so even the requester's own step is refused.
    EXPECT_EQ(apiFailure(api.setRemoteControl(s.id, "requested"))->code(), "not_active");
    EXPECT_EQ(apiFailure(api.remoteSessionLog(std::nullopt))->code(), "forbidden");
    // The server may switch the feature off.
    server.data().config.insert("remote_support", false);
    EXPECT_EQ(apiFailure(api.requestRemote("u3"))->status(), 403);

    // An ICE server entry that is not an object fails the call.
    server.answerNext(
        "GET", "/api/v1/remote/sessions/" + s.id + "/ice-servers",
        HttpResponse::json(200, obj({{"ice_servers", QJsonArray{obj({{"urls", "stun:x"}}), "turn:y"}}})));
    // The status is 200 and the first entry is well formed, so the failure comes from reading the
    // second entry, and the good one is not returned alone.
    failure<FormatException>(api.remoteIceServers(s.id));
}
