// The test relay between a client and the fake server: exchanges pass through on kept-alive connections,
// discovery announces the relay, the realtime link passes through its upgrade, and an armed exchange is
// disturbed as asked (its answer dropped or held, or the request cut off before the server), the nth match.

#include "fake_server.h"
#include "http_relay.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QWebSocket>

using namespace velmora;
using namespace velmora::fake;
using velmora::test::runUntil;

namespace {

// Sends requests over local sockets through HttpRelay to a FakeServer and compares what the client
// received, what the relay counted and what the server recorded. SetUp starts the server first,
// because the relay needs its base URL. Undisturbed exchanges go through QNetworkAccessManager,
// while cut or held ones use RawClient, which sends its request once and shows the raw bytes and
// the closing of the connection. The members are destroyed in reverse order, so the relay goes
// before the server it forwards to.
class HttpRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(relay.start(QUrl(server.baseUrl())));
    }

    // One GET through the relay with Qt's client: the status (0 without an answer) and the body.
    std::pair<int, QByteArray> get(const QString& path) {
        QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(relay.baseUrl() + path)));
        EXPECT_TRUE(runUntil([&] { return reply->isFinished(); }));
        // The deletion waits for the event loop, so the status and body can still be read below.
        reply->deleteLater();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    }

    // Counted behind the relay, so a request cut off on the way does not appear here.
    qint64 arrivals(const QString& path) const { return server.requestsTo("GET", path).size(); }

    FakeServer server;
    HttpRelay relay;
    QNetworkAccessManager nam;
};

// A bare client that sends one request and reads what comes back until the relay closes the connection.
struct RawClient {
    QTcpSocket socket;
    QByteArray received;

    explicit RawClient(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    void send(const QByteArray& method, const QByteArray& path) {
        // May be called while the socket is still connecting: QTcpSocket buffers the bytes until
        // it is connected. The blank line ends the headers, and the zero length says that no body
        // follows.
        socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    }
    // The constructor has already begun connecting, so this state means the connection ended or
    // could not be made.
    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }
};

TEST_F(HttpRelayTest, ExchangesPassThroughOnOneKeptAliveConnection) {
    // Each GET is awaited before the next begins, so the client can reuse its connection; parallel
    // requests could open several.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(get(QStringLiteral("/healthz")).first, 200);

    EXPECT_EQ(relay.connectionCount(), 1);
    EXPECT_EQ(relay.forwardedCount("GET", QStringLiteral("/healthz")), 3);
    EXPECT_EQ(arrivals(QStringLiteral("/healthz")), 3);
}

TEST_F(HttpRelayTest, DiscoveryAnnouncesTheRelay) {
    const auto [status, body] = get(QStringLiteral("/.well-known/velmora.json"));

    EXPECT_EQ(status, 200);
    // With the server's own address here, a client that follows discovery would bypass the relay.
    EXPECT_EQ(QJsonDocument::fromJson(body).object().value("api_base").toString(), relay.baseUrl());
}

TEST_F(HttpRelayTest, TheRealtimeLinkPassesThrough) {
    QWebSocket link;
    QStringList frames;
    QObject::connect(&link, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { frames.append(text); });
    const QString address = relay.baseUrl().replace(QLatin1String("http:"), QLatin1String("ws:")) +
                            QStringLiteral("/api/v1/ws?ticket=") + server.issueTicket(QStringLiteral("u2"));
    link.open(QUrl(address));

    // The first frame shows that the link is up before the server pushes; the pushed frame is then
    // the second, at index 1.
    ASSERT_TRUE(runUntil([&] { return !frames.isEmpty(); })) << "no greeting through the relay";
    server.pushFrame(QStringLiteral("u2"), QStringLiteral("test.frame"), QJsonObject{{"n", 1}});
    ASSERT_TRUE(runUntil([&] { return frames.size() == 2; }));
    EXPECT_TRUE(frames[1].contains(QLatin1String("test.frame")));
}

struct ActionCase {
    const char* name;
    HttpRelay::Action action;
    // Kept apart from the answer, since a dropped answer still leaves a request at the server
    // (true, false), while a failed one leaves none (false, false).
    bool reachesServer;
    bool answered; // the client gets the answer (after the release, for a held one)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ActionCase.
void PrintTo(const ActionCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpRelayActionTest : public HttpRelayTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(HttpRelayActionTest, TheArmedExchangeIsDisturbedAsAsked) {
    const ActionCase& c = GetParam();
    relay.arm(c.action, "GET", QStringLiteral("/healthz"));
    int held = 0;
    QObject::connect(&relay, &HttpRelay::answerHeld, [&] { ++held; });
    RawClient client(relay.port());
    client.send("GET", "/healthz");

    // A held exchange is awaited by its signal and then by its body, the others by the closing of
    // the connection.
    if (c.action == HttpRelay::Action::HoldAnswer) {
        ASSERT_TRUE(runUntil([&] { return held == 1; }));
        EXPECT_EQ(relay.heldCount(), 1);
        EXPECT_TRUE(client.received.isEmpty()) << "the held answer arrived";
        relay.releaseHeld();
        ASSERT_TRUE(runUntil([&] { return client.received.contains("\"ok\""); }));
    } else {
        ASSERT_TRUE(runUntil([&] { return client.closed(); })) << "the connection stayed open";
    }

    EXPECT_EQ(arrivals(QStringLiteral("/healthz")), c.reachesServer ? 1 : 0);
    EXPECT_EQ(client.received.startsWith("HTTP/1.1 200"), c.answered) << client.received.constData();
    EXPECT_EQ(relay.droppedCount("GET", QStringLiteral("/healthz")),
              c.action == HttpRelay::Action::DropAnswer ? 1 : 0);
}

// The case names become test name suffixes, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Actions, HttpRelayActionTest,
                         ::testing::Values(ActionCase{"drop", HttpRelay::Action::DropAnswer, true, false},
                                           ActionCase{"hold", HttpRelay::Action::HoldAnswer, true, true},
                                           ActionCase{"fail", HttpRelay::Action::Fail, false, false}),
                         [](const ::testing::TestParamInfo<ActionCase>& info) { return info.param.name; });

TEST_F(HttpRelayTest, OnlyTheNthMatchingRequestIsDisturbed) {
    // Only matching requests count towards the 2: if /healthz counted too, the first config
    // request would be the one cut off.
    relay.arm(HttpRelay::Action::Fail, "GET", QStringLiteral("/api/v1/*"), 2);

    EXPECT_EQ(get(QStringLiteral("/healthz")).first, 200); // does not match
    RawClient first(relay.port());
    first.send("GET", "/api/v1/config");
    // Waiting for the end of the headers settles the first request before the second is sent,
    // which fixes their order. Each client has its own connection, so the count runs across
    // connections.
    ASSERT_TRUE(runUntil([&] { return first.received.contains("\r\n\r\n"); }));
    RawClient second(relay.port());
    second.send("GET", "/api/v1/config");
    ASSERT_TRUE(runUntil([&] { return second.closed(); }));
    RawClient third(relay.port());
    third.send("GET", "/api/v1/config");
    ASSERT_TRUE(runUntil([&] { return third.received.contains("\r\n\r\n"); }));

    EXPECT_TRUE(second.received.isEmpty());
    // The first and third arrived; the third also shows that the armed action is spent after one
    // use.
    EXPECT_EQ(server.requestsTo("GET", QStringLiteral("/api/v1/config")).size(), 2);
}

} // namespace
