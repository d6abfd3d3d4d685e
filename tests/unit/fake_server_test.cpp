/*
 * Exercises the fake server through Qt's real HTTP and WebSocket clients, so what is checked is
 * what a client would see on the wire. The helpers get and post send one request, run the event
 * loop until the reply has finished, and copy it into a plain Answer. Scripted failures, answers
 * and delays are set on the server before the request they are meant for. The realtime test goes
 * through both protocols: a token buys a ticket over HTTP, and the ticket opens the socket. The
 * last test reads the sample data without starting the server.
 */
#include "fake_server.h"
#include "test_support.h"
#include "test_tls.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QWebSocket>

using namespace velmora;
using namespace velmora::fake;
using velmora::test::runUntil;

namespace {

// The status stays 0 when no HTTP answer came at all, as after a refused TLS handshake; error then
// tells why.
struct Answer {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // A body that is not a JSON object gives an empty object, so a test that looks up a field
    // fails on its value and does not crash.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

Answer get(QNetworkAccessManager& nam, const QString& url, const QByteArray& token = {},
           const QList<QSslCertificate>& roots = {}) {
    QNetworkRequest request{QUrl(url)};
    // An empty token sends no Authorization header, which is how the tests ask without a token.
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    if (!roots.isEmpty()) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // Adds to the default roots for this one request; other requests are not affected.
        config.addCaCertificates(roots);
        request.setSslConfiguration(config);
    }
    QNetworkReply* reply = nam.get(request);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a timeout the code goes on with whatever the reply holds.
    EXPECT_TRUE(runUntil([&] { return reply->isFinished(); }));
    Answer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
             reply->error()};
    // The reply belongs to the caller of the network manager, and its values have been copied out
    // by now. deleteLater leaves the deletion to the event loop.
    reply->deleteLater();
    return a;
}

// Unlike get, this sends the Authorization header even for an empty token. The body is an empty
// JSON object.
Answer post(QNetworkAccessManager& nam, const QString& url, const QByteArray& token) {
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Authorization", "Bearer " + token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = nam.post(request, QByteArray("{}"));
    EXPECT_TRUE(runUntil([&] { return reply->isFinished(); }));
    Answer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
             reply->error()};
    reply->deleteLater();
    return a;
}

} // namespace

TEST(FakeServer, DiscoveryAndHealthArePublic) {
    FakeServer server;
    ASSERT_TRUE(server.start());
    QNetworkAccessManager nam;
    const Answer known = get(nam, server.baseUrl() + "/.well-known/velmora.json");
    EXPECT_EQ(known.status, 200);
    // The address announced has to be the one this server is listening on, port included.
    EXPECT_EQ(known.json().value("api_base").toString(), server.baseUrl());
    EXPECT_EQ(get(nam, server.baseUrl() + "/healthz").status, 200);
}

TEST(FakeServer, RefusesMissingOrUnknownTokensWithTheJsonErrorBody) {
    FakeServer server;
    ASSERT_TRUE(server.start());
    // Registered without an Auth argument, so the route asks for a token. It echoes the user the
    // server found for that token.
    server.route("GET", "/api/v1/whoami", [](const HttpRequest&, const RouteParams& p) {
        return HttpResponse::json(200, QJsonObject{{"id", p.userId}});
    });
    QNetworkAccessManager nam;
    // A missing token and an unknown one must get the same answer, status and body alike.
    for (const QByteArray& token : {QByteArray(), QByteArray("not-a-token")}) {
        const Answer a = get(nam, server.baseUrl() + "/api/v1/whoami", token);
        EXPECT_EQ(a.status, 401);
        const QJsonObject error = a.json().value("error").toObject();
        EXPECT_EQ(error.value("code").toString(), "unauthorized");
        EXPECT_TRUE(error.value("message").isString());
    }
    const QString token = server.issueToken("u2");
    const Answer ok = get(nam, server.baseUrl() + "/api/v1/whoami", token.toUtf8());
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.json().value("id").toString(), "u2");
    // The token is valid here, so an unknown path gives 404 and is not hidden behind a 401.
    EXPECT_EQ(get(nam, server.baseUrl() + "/api/v1/nothing-here", token.toUtf8()).status, 404);
}

TEST(FakeServer, EncodedSlashStaysInsideItsPathSegment) {
    FakeServer server;
    ASSERT_TRUE(server.start());
    server.route(
        "GET", "/stickers/{id}",
        [](const HttpRequest&, const RouteParams& p) {
            return HttpResponse::json(200, QJsonObject{{"id", p.value("id")}});
        },
        FakeServer::Auth::Public);
    QNetworkAccessManager nam;
    // %2F is an encoded slash. The path has to be split before it is decoded: then {id} receives
    // "a/../b" whole. Decoded first, it would be several segments and would not match the route.
    const Answer a = get(nam, server.baseUrl() + "/stickers/a%2F..%2Fb");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.json().value("id").toString(), "a/../b");
}

TEST(FakeServer, FailNextAndAnswerNextApplyOnceEach) {
    FakeServer server;
    ASSERT_TRUE(server.start());
    QNetworkAccessManager nam;
    server.failNext("GET", "/healthz", 503, "maintenance", "Back soon");
    const Answer failed = get(nam, server.baseUrl() + "/healthz");
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(failed.json().value("error").toObject().value("code").toString(), "maintenance");
    // The same request succeeds now, so the scripted failure was used up by the first one.
    EXPECT_EQ(get(nam, server.baseUrl() + "/healthz").status, 200);

    HttpResponse shortBody = HttpResponse::text(200, "12345");
    // Five bytes are sent under an announced length of 100, which the client has to notice as a
    // body cut short.
    shortBody.declaredLength = 100;
    server.answerNext("GET", "/healthz", shortBody);
    const Answer cut = get(nam, server.baseUrl() + "/healthz");
    EXPECT_NE(cut.error, QNetworkReply::NoError); // the body ended before its announced length
    // The failed, the normal and the cut request: scripted answers are recorded like others.
    EXPECT_EQ(server.requestsTo("GET", "/healthz").size(), 3);
}

TEST(FakeServer, DelayedAnswerWaitsForVirtualTime) {
    // Declared before the server, so the virtual clock is in place when the server starts and
    // outlives it.
    ScopedVirtualTime vt;
    FakeServer server;
    ASSERT_TRUE(server.start());
    server.delayNext("GET", "/healthz", std::chrono::seconds(25));
    QNetworkAccessManager nam;
    QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(server.baseUrl() + "/healthz")));
    // The request must have reached the server before the clock moves; otherwise the delay could
    // start after the jump and the answer would never come due.
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }));
    // This wait is meant to run out: real time passes, virtual time does not, and so the answer
    // stays held back.
    EXPECT_FALSE(runUntil([&] { return reply->isFinished(); }, 200));
    vt.time.advance(std::chrono::seconds(25));
    EXPECT_TRUE(runUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    delete reply;
}

TEST(FakeServer, HttpsIsTrustedOnlyWithTheTestRoot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto tls = TestTls::make(dir.path());
    ASSERT_TRUE(tls.has_value());
    FakeServer server;
    ASSERT_TRUE(server.startTls(tls->certificate, tls->key));
    EXPECT_TRUE(server.baseUrl().startsWith("https://127.0.0.1:"));
    QNetworkAccessManager nam;
    const Answer untrusted = get(nam, server.baseUrl() + "/healthz");
    EXPECT_EQ(untrusted.error, QNetworkReply::SslHandshakeFailedError);
    QNetworkAccessManager fresh; // a new client: no connection of the refused attempt is reused
    // The same address as before, now with the test's own root added, so the root alone turns
    // refusal into success.
    const Answer trusted = get(fresh, server.baseUrl() + "/healthz", {}, {tls->ca});
    EXPECT_EQ(trusted.error, QNetworkReply::NoError);
    EXPECT_EQ(trusted.status, 200);
}

TEST(FakeServer, RealtimeLinkTakesAOneTimeTicketAndCarriesFrames) {
    FakeServer server;
    ASSERT_TRUE(server.start());
    QNetworkAccessManager nam;
    const QString token = server.issueToken("u2");
    const QString ticket =
        post(nam, server.baseUrl() + "/api/v1/ws-ticket", token.toUtf8()).json().value("ticket").toString();
    ASSERT_FALSE(ticket.isEmpty());

    // The socket carries no token; the ticket in the address is what ties the link to u2.
    const QString wsBase = "ws://127.0.0.1:" + QString::number(server.port()) + "/api/v1/ws?ticket=";
    QWebSocket ws;
    QStringList frames;
    // Connected before open, so that the server's first frame cannot be missed.
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& m) { frames << m; });
    ws.open(QUrl(wsBase + ticket));
    ASSERT_TRUE(runUntil([&] { return !frames.isEmpty(); }));
    EXPECT_EQ(QJsonDocument::fromJson(frames[0].toUtf8()).object().value("type").toString(), "hello");
    EXPECT_EQ(server.linkCount("u2"), 1);

    server.pushFrame("u2", "typing", QJsonObject{{"conversation_id", "r1"}});
    // Sent to a user without a link here. The wait for a third frame below has to run out, which
    // shows that this one did not reach u2.
    server.pushFrame("u3", "typing", QJsonObject{{"conversation_id", "r9"}}); // someone else's
    ASSERT_TRUE(runUntil([&] { return frames.size() == 2; }));
    EXPECT_FALSE(runUntil([&] { return frames.size() > 2; }, 100));
    EXPECT_TRUE(frames[1].contains("r1"));

    // The same ticket again is refused.
    QWebSocket again;
    bool closed = false;
    QObject::connect(&again, &QWebSocket::disconnected, [&] { closed = true; });
    again.open(QUrl(wsBase + ticket));
    EXPECT_TRUE(runUntil([&] { return closed; }));
    // Still one: the refused socket is not counted, and the first link was not disturbed by it.
    EXPECT_EQ(server.linkCount("u2"), 1);

    bool dropped = false;
    QObject::connect(&ws, &QWebSocket::disconnected, [&] { dropped = true; });
    server.dropLinks();
    EXPECT_TRUE(runUntil([&] { return dropped; }));
    // The client may see the end of the link before the server has updated its count, so the count
    // is waited for and not read once.
    EXPECT_TRUE(runUntil([&] { return server.linkCount() == 0; }));
}

TEST(FakeServer, SampleOrganisationIsSeeded) {
    FakeServer server;
    const FakeData& d = server.data();
    // ASSERT, because the pointer is dereferenced on the next line.
    ASSERT_NE(d.userByLogin("alice"), nullptr);
    EXPECT_FALSE(d.userByLogin("alice")->contains("password")); // never sent back
    EXPECT_EQ(d.passwords.value("alice"), "alice-pass-1");
    // r1 has u2 as a member but not u3, so tests have a user on either side of the membership
    // rule.
    EXPECT_TRUE(d.isMember("r1", "u2"));
    EXPECT_FALSE(d.isMember("r1", "u3"));
}
