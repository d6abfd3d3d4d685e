// Server discovery: the entered address, the discovery document on the groupware host, the health check
// of the API base, and the reason shown for every way it can fail.

#include "api.h"
#include "api_fixture.h"
#include "fake_server.h"
#include "http_client_io.h"
#include "server_discovery.h"
#include "test_support.h"
#include "test_tls.h"
#include "trusted_roots_io.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

const QString kWellKnown = "/.well-known/velmora.json";

// The message of the ServerAddressException a call fails with; "<no failure>" or "<other>" otherwise.
template <typename F> QString reasonOf(F&& call) {
    try {
        call();
    } catch (const ServerAddressException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("<other> ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no failure>");
}

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        L10n::use("en");
        ASSERT_TRUE(gw.start());
        ASSERT_TRUE(apiServer.start());
        // The groupware host names the separate API server.
        setDocument(HttpResponse::json(200, QJsonObject{{"api_base", apiServer.baseUrl()}}));
    }
    void TearDown() override {
        L10n::use("ko");
        QSslConfiguration::setDefaultConfiguration(savedTls);
    }

    void setDocument(const HttpResponse& response) {
        gw.route(
            "GET", kWellKnown, [response](const HttpRequest&, const RouteParams&) { return response; },
            FakeServer::Auth::Public);
    }
    QString gwAddress() const { return "127.0.0.1:" + QString::number(gw.port()); }
    QString discoverReason(const QString& entered, ApiClient* client = nullptr) {
        return reasonOf([&] { await(discoverServer(client ? client : &api, entered)); });
    }
    QStringList discoverLines() const { return log.lines.filter(QRegularExpression("^discover: ")); }

    const QSslConfiguration savedTls = QSslConfiguration::defaultConfiguration();
    LogCapture log;
    FakeServer gw;
    FakeServer apiServer;
    ApiClient api{createHttpClient()};
};

} // namespace

TEST(NormalizeServerAddress, AddressTable) {
    L10n::use("en");
    const QString enter = "Enter the groupware address.";
    const QString bad = L10n::current().discoverBadAddress();
    const QList<std::pair<QString, QString>> table = {
        {"", enter},
        {"   \t ", enter},
        {"gw.example.com", "https://gw.example.com"},
        {"  gw.example.com  ", "https://gw.example.com"},
        {"GW.Example.COM/path?q=1#top", "https://gw.example.com"},
        {"HTTPS://GW.EXAMPLE.COM", "https://gw.example.com"},
        {"https://gw.example.com:443/x", "https://gw.example.com"},
        {"https://gw.example.com:8443/portal", "https://gw.example.com:8443"},
        {"localhost:8080", "http://localhost:8080"},
        {"localhost", "http://localhost"},
        {"127.0.0.1/some/path", "http://127.0.0.1"},
        {"http://127.0.0.1:80/", "http://127.0.0.1"},
        {"https://localhost:9443", "https://localhost:9443"},
        {"localhost.example.com", "https://localhost.example.com"},
        {"127.0.0.10", "https://127.0.0.10"},
        {"http://gw.example.com", bad},
        {"http://localhost.example.com", bad},
        {"ftp://gw.example.com", bad},
        {"gw example.com", bad},
        {"https://gw.example.com /x", bad},
        {"https://", bad},
        {"https://:8443", bad},
        {"https://gw.example.com:99999", bad},
        // User information would be stored, shown and logged with the address: refused.
        {"user:secret@gw.example.com", bad},
        {"https://user:secret@gw.example.com", bad},
        {"https://user@gw.example.com", bad},
        {"http://user:pw@localhost:8080", bad},
        {"https://evil.example.com@gw.example.com", bad},
    };
    for (const auto& [entered, expected] : table) {
        QString got;
        try {
            got = normalizeServerAddress(entered);
        } catch (const ServerAddressException& e) {
            got = e.message();
        }
        EXPECT_EQ(got, expected) << entered.toStdString();
    }
    L10n::use("ko");
    EXPECT_EQ(reasonOf([] { normalizeServerAddress(" "); }), L10n::current().discoverEnterAddress());
    EXPECT_NE(L10n::current().discoverEnterAddress(), enter);
}

TEST_F(DiscoveryTest, FoundDocumentAndHealthyServerGiveTheServer) {
    api.token = "a-session-token";
    api.acceptLanguage = "vi";
    const ServerInfo info = await(discoverServer(&api, gwAddress() + "/portal/index.html?x=1"));
    EXPECT_EQ(info.address, gwAddress());
    EXPECT_EQ(info.apiBase, apiServer.baseUrl());

    // The document is fetched at the root of the host; the health check below the API base.
    ASSERT_EQ(gw.requests().size(), 1);
    EXPECT_EQ(gw.requests()[0].rawPath, kWellKnown.toUtf8());
    ASSERT_EQ(apiServer.requests().size(), 1);
    EXPECT_EQ(apiServer.requests()[0].rawPath, "/healthz");
    // Plain requests: none of the program's own headers, only the user agent.
    for (const HttpRequest& r : {gw.requests()[0], apiServer.requests()[0]}) {
        EXPECT_TRUE(r.header("Authorization").isEmpty());
        EXPECT_TRUE(r.header("X-Velmora-Client").isEmpty());
        EXPECT_EQ(r.header("Accept-Language"), "*"); // neither the program's language nor the system's
        EXPECT_EQ(r.header("User-Agent"), userAgent().toUtf8());
    }
    EXPECT_TRUE(discoverLines().isEmpty());
}

TEST_F(DiscoveryTest, ApiBaseLosesItsTrailingSlashesAndKeepsItsPath) {
    setDocument(HttpResponse::json(200, QJsonObject{{"api_base", apiServer.baseUrl() + "/m//"}}));
    apiServer.answerNext("GET", "/m/healthz", HttpResponse::text(200, "anything at all"));
    const ServerInfo info = await(discoverServer(&api, "http://" + gwAddress()));
    EXPECT_EQ(info.apiBase, apiServer.baseUrl() + "/m");
    EXPECT_EQ(apiServer.requests().last().rawPath, "/m/healthz");
}

TEST_F(DiscoveryTest, DocumentThatNamesNoUsableServerIsNotFound) {
    const QList<QByteArray> documents = {
        "{}",
        "[]",
        "\"https://api.example.com\"",
        "{\"api_base\": 5}",
        "{\"api_base\": null}",
        "{\"api_base\": \"http://api.example.com\"}",
        "{\"api_base\": \"ftp://api.example.com\"}",
        "{\"api_base\": \"https://user:secret@api.example.com\"}",
        "{\"api_base\": \"not an address\"}",
    };
    for (const QByteArray& document : documents) {
        setDocument(HttpResponse::text(200, document, "application/json"));
        EXPECT_EQ(discoverReason(gwAddress()), L10n::current().discoverNotFound()) << document.toStdString();
    }
    EXPECT_TRUE(apiServer.requests().isEmpty());
    EXPECT_FALSE(log.mentions("secret"));
}

TEST_F(DiscoveryTest, ErrorStatusOfTheDocumentIsNotFoundWithTheStatus) {
    setDocument(HttpResponse::error(404, "not_found", "no such file"));
    EXPECT_EQ(discoverReason(gwAddress()), L10n::current().discoverNotFoundStatus(404));
    EXPECT_TRUE(L10n::current().discoverNotFoundStatus(404).endsWith("(Response 404)"));
    setDocument(HttpResponse::text(503, "  Service \n\n Unavailable  "));
    EXPECT_EQ(discoverReason(gwAddress()), L10n::current().discoverNotFoundStatus(503));
    EXPECT_EQ(discoverLines(),
              (QStringList{"discover: 404 from http://" + gwAddress() +
                               ": {\"error\":{\"code\":\"not_found\",\"message\":\"no such file\"}}",
                           "discover: 503 from http://" + gwAddress() + ": Service Unavailable"}));
    EXPECT_TRUE(apiServer.requests().isEmpty());
}

TEST_F(DiscoveryTest, PageThatIsNotJsonIsNotAConfigFile) {
    const QByteArray page = "<!DOCTYPE html>\n<html>\n  <head>\t<title>Groupware</title></head>\n<body>" +
                            QByteArray(300, 'w') + "</body></html>";
    setDocument(HttpResponse::text(200, page, "text/html"));
    EXPECT_EQ(discoverReason(gwAddress()), L10n::current().discoverNotFoundNotConfig());
    const QString expected =
        QString("<!DOCTYPE html> <html> <head> <title>Groupware</title></head> <body>" + QString(300, 'w'))
            .left(160) +
        QChar(0x2026);
    EXPECT_EQ(discoverLines(),
              QStringList{"discover: not JSON from http://" + gwAddress() + ": " + expected});

    // Short and not valid UTF-8: replaced, not refused, and no cut mark.
    log.lines.clear();
    setDocument(HttpResponse::text(200, "oops \xff\xfe!", "text/plain"));
    EXPECT_EQ(discoverReason(gwAddress()), L10n::current().discoverNotFoundNotConfig());
    EXPECT_EQ(discoverLines(), QStringList{"discover: not JSON from http://" + gwAddress() + ": oops " +
                                           QString(QChar(0xfffd)) + QChar(0xfffd) + "!"});
}

TEST_F(DiscoveryTest, HealthCheckOtherThanOkIsNoResponse) {
    apiServer.answerNext("GET", "/healthz", HttpResponse::text(503, "down for maintenance"));
    EXPECT_EQ(discoverReason(gwAddress()), L10n::current().discoverNoResponse(503));
    EXPECT_EQ(discoverLines(), QStringList{"discover: healthz 503 from " + apiServer.baseUrl()});
    apiServer.answerNext("GET", "/healthz", HttpResponse::error(404, "not_found"));
    EXPECT_EQ(discoverReason(gwAddress()), L10n::current().discoverNoResponse(404));
}

TEST_F(DiscoveryTest, UnreachableHostsCannotBeConnected) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closed = probe.serverPort();
    probe.close();

    // The groupware host itself.
    EXPECT_EQ(discoverReason("127.0.0.1:" + QString::number(closed)), L10n::current().discoverUnreachable());
    ASSERT_EQ(discoverLines().size(), 1);
    EXPECT_TRUE(discoverLines()[0].startsWith("discover: http://127.0.0.1:" + QString::number(closed) +
                                              ": NetworkException: "));

    // The API base it names.
    log.lines.clear();
    const QString deadBase = "http://127.0.0.1:" + QString::number(closed);
    setDocument(HttpResponse::json(200, QJsonObject{{"api_base", deadBase}}));
    EXPECT_EQ(discoverReason(gwAddress()), L10n::current().discoverUnreachable());
    ASSERT_EQ(discoverLines().size(), 1);
    EXPECT_TRUE(discoverLines()[0].startsWith("discover: " + deadBase + ": NetworkException: "));
}

TEST_F(DiscoveryTest, NoAnswerWithinTwentySecondsCannotBeConnected) {
    ScopedVirtualTime vt;
    gw.delayNext("GET", kWellKnown, 25s);
    bool done = false;
    QString reason;
    auto task = [](QCoro::Task<ServerInfo> discovering, bool* done, QString* reason) -> QCoro::Task<> {
        try {
            co_await std::move(discovering);
        } catch (const ServerAddressException& e) {
            *reason = e.message();
        }
        *done = true;
    }(discoverServer(&api, gwAddress()), &done, &reason);
    ASSERT_TRUE(runUntil([&] { return gw.requests().size() == 1; }));
    vt.time.advance(19'999ms);
    EXPECT_FALSE(runUntil([&] { return done; }, 50));
    vt.time.advance(1ms);
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_EQ(reason, L10n::current().discoverUnreachable());
    ASSERT_EQ(discoverLines().size(), 1);
    EXPECT_TRUE(discoverLines()[0].startsWith("discover: http://" + gwAddress() + ": TimeoutException: "));
}

TEST_F(DiscoveryTest, UntrustedCertificateAtEitherStepIsTheCertificateText) {
    QTemporaryDir dir;
    const auto tls = TestTls::make(dir.path());
    ASSERT_TRUE(tls.has_value());
    FakeServer secureGw;
    ASSERT_TRUE(secureGw.startTls(tls->certificate, tls->key));
    FakeServer secureApi;
    ASSERT_TRUE(secureApi.startTls(tls->certificate, tls->key));
    secureGw.route(
        "GET", kWellKnown,
        [&](const HttpRequest&, const RouteParams&) {
            return HttpResponse::json(200, QJsonObject{{"api_base", secureApi.baseUrl()}});
        },
        FakeServer::Auth::Public);
    const QString secureAddress = "https://127.0.0.1:" + QString::number(secureGw.port());

    // The groupware host's certificate.
    EXPECT_EQ(discoverReason(secureAddress), L10n::current().discoverUntrusted());
    ASSERT_EQ(discoverLines().size(), 1);
    EXPECT_TRUE(discoverLines()[0].startsWith("discover: " + secureAddress + ": TlsException: "));

    // The API server's certificate, behind a groupware host on this computer over plain HTTP.
    log.lines.clear();
    setDocument(HttpResponse::json(200, QJsonObject{{"api_base", secureApi.baseUrl()}}));
    EXPECT_EQ(discoverReason(gwAddress()), L10n::current().discoverUntrusted());
    ASSERT_EQ(discoverLines().size(), 1);
    EXPECT_TRUE(discoverLines()[0].startsWith("discover: " + secureApi.baseUrl() + ": TlsException: "));

    // Once the root is trusted (and with a client that has not kept the refused connections), it is found.
    addTrustedRoots({tls->ca});
    ApiClient fresh(createHttpClient());
    const ServerInfo info = await(discoverServer(&fresh, secureAddress + "/ignored"));
    EXPECT_EQ(info.address, "127.0.0.1:" + QString::number(secureGw.port()));
    EXPECT_EQ(info.apiBase, secureApi.baseUrl());
    EXPECT_EQ(secureApi.requests().last().rawPath, "/healthz");
}

TEST_F(DiscoveryTest, UnusableAddressFailsBeforeAnyRequest) {
    EXPECT_EQ(discoverReason("   "), L10n::current().discoverEnterAddress());
    EXPECT_EQ(discoverReason("http://gw.example.com"), L10n::current().discoverBadAddress());
    EXPECT_EQ(discoverReason("http://admin:hunter2@127.0.0.1:" + QString::number(gw.port())),
              L10n::current().discoverBadAddress());
    EXPECT_TRUE(gw.requests().isEmpty());
    EXPECT_FALSE(log.mentions("hunter2"));
}

TEST_F(DiscoveryTest, ReasonsFollowTheCurrentLanguage) {
    const QString english = L10n::current().discoverNotFoundStatus(404);
    L10n::use("ja");
    setDocument(HttpResponse::error(404, "not_found"));
    EXPECT_EQ(discoverReason(gwAddress()), L10n::current().discoverNotFoundStatus(404));
    EXPECT_NE(L10n::current().discoverNotFoundStatus(404), english);
}
