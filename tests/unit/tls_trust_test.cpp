// The process-wide TLS trust: the shipped root is added beside the system's roots (before the first TLS
// connection, not at start), and a server that chains to a root is refused until that root is trusted.

#include "api.h"
#include "api_fixture.h"
#include "assets.h"
#include "fake_server.h"
#include "http_client_io.h"
#include "test_support.h"
#include "test_tls.h"
#include "trusted_roots_io.h"

#include <gtest/gtest.h>

#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;

namespace {

// The trust store is the process's: every test puts it back as it found it.
class TrustTest : public ::testing::Test {
protected:
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(saved); }
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();

    // Starts `server` on loopback with a certificate that chains to the throw-away root `tls->ca`.
    bool startTlsServer() {
        tls = tlsDir.isValid() ? TestTls::make(tlsDir.path()) : std::nullopt;
        return tls && server.startTls(tls->certificate, tls->key);
    }
    QTemporaryDir tlsDir;
    std::optional<TestTls> tls;
    FakeServer server;
};

} // namespace

TEST_F(TrustTest, BundledRootJoinsTheSystemRoots) {
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    ASSERT_FALSE(system.isEmpty());
    const QList<QSslCertificate> bundled = readPemCertificates(assetPath("isrg_root_x1.pem"));
    ASSERT_EQ(bundled.size(), 1);
    EXPECT_EQ(bundled.first().subjectInfo(QSslCertificate::CommonName), QStringList{"ISRG Root X1"});

    const QList<QSslCertificate> before = QSslConfiguration::defaultConfiguration().caCertificates();
    LogCapture log;
    await(trustBundledRoots());
    // Nothing is read or loaded until a TLS connection needs it.
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), before);
    ensureTlsTrust();
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    EXPECT_TRUE(trusted.contains(bundled.first()));
    for (const auto& root : system)
        ASSERT_TRUE(trusted.contains(root)) << root.subjectDisplayName().toStdString();
    // Not added again where the system store has it already.
    EXPECT_EQ(trusted.count(bundled.first()), qMax<qsizetype>(1, system.count(bundled.first())));
    EXPECT_FALSE(log.mentions("bundled root not added"));
}

TEST_F(TrustTest, UnreadableRootIsLoggedAndChangesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile junk(dir.filePath("junk.pem"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    junk.close();

    const QList<QSslCertificate> before = QSslConfiguration::defaultConfiguration().caCertificates();
    LogCapture log;
    EXPECT_FALSE(trustBundledRootFile(dir.filePath("missing.pem")));
    EXPECT_FALSE(trustBundledRootFile(junk.fileName()));
    // Queued for the first TLS connection, the failure shows when it is added.
    trustRootFileBeforeTls(junk.fileName());
    EXPECT_EQ(log.lines.size(), 2);
    ensureTlsTrust();
    EXPECT_EQ(log.lines, (QStringList{"bundled root not added: CertificateException",
                                      "bundled root not added: CertificateException",
                                      "bundled root not added: CertificateException"}));
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), before);
}

TEST_F(TrustTest, ServerChainingToATestRootIsRefusedUntilThatRootIsTrusted) {
    ASSERT_TRUE(startTlsServer());

    ApiClient refused(createHttpClient());
    refused.apiBase = server.baseUrl();
    refused.token = server.issueToken("u2");
    int callbacks = 0;
    refused.onSessionLost = [&](const std::optional<QString>&) { ++callbacks; };
    try {
        await(refused.me());
        ADD_FAILURE() << "an unknown root was trusted";
    } catch (const TlsException& e) {
        EXPECT_EQ(e.typeName(), "TlsException");
    }
    EXPECT_EQ(callbacks, 0);
    EXPECT_TRUE(server.requests().isEmpty());

    ASSERT_TRUE(trustBundledRootFile(tls->caPath));
    // A new client, so that nothing of the refused connection is reused.
    ApiClient trusted(createHttpClient());
    trusted.apiBase = server.baseUrl();
    trusted.token = refused.token;
    EXPECT_EQ(await(trusted.me()).id, "u2");
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(TrustTest, FirstTlsConnectionTrustsTheSystemRootsAndTheQueuedRoot) {
    ASSERT_TRUE(startTlsServer());
    // As at start: no root of the process's own yet, the system's loaded only on demand.
    ASSERT_TRUE(QSslConfiguration::defaultConfiguration().caCertificates().isEmpty());

    trustRootFileBeforeTls(tls->caPath);
    EXPECT_TRUE(QSslConfiguration::defaultConfiguration().caCertificates().isEmpty());

    // The client's first request is the process's first TLS connection.
    ApiClient client(createHttpClient());
    client.apiBase = server.baseUrl();
    client.token = server.issueToken("u2");
    EXPECT_EQ(await(client.me()).id, "u2");

    // What a connection of the client checks against: every system root and the queued one.
    std::unique_ptr<QNetworkReply> reply(
        client.httpClient->get(QNetworkRequest(server.baseUrl() + "/healthz")));
    ASSERT_TRUE(runUntil([&] { return reply->isFinished(); }));
    ASSERT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    const QList<QSslCertificate> used = reply->sslConfiguration().caCertificates();
    EXPECT_TRUE(used.contains(tls->ca));
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    ASSERT_FALSE(system.isEmpty());
    for (const auto& root : system)
        ASSERT_TRUE(used.contains(root)) << root.subjectDisplayName().toStdString();
    EXPECT_EQ(used.size(), system.size() + 1);
}
