#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

namespace velmora::fake {

// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost, made with the
// openssl command in a folder of the test's. Never committed: every run makes its own.
struct TestTls {
    QString caPath, certPath, keyPath;
    QSslCertificate ca;
    QSslCertificate certificate;
    QSslKey key;

    static std::optional<TestTls> make(const QString& folder);
};

} // namespace velmora::fake
