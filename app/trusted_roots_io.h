#pragma once

#include "app_error.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>

namespace velmora {

// A root certificate could not be read or was refused.
class CertificateException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("CertificateException"); }
};

// Has the root certificate shipped as the asset "isrg_root_x1.pem" added to the process-wide TLS trust store
// before the process's first TLS connection (ensureTlsTrust), so that servers chaining to it are trusted also
// where the system store lacks it. Adding it puts the system's roots (some 300 files) into Qt's default
// configuration, and reading a certificate loads the TLS library, so a start that makes no TLS connection
// does neither. Never fails: a failure is logged (when the root is added) as "bundled root not added: "
// followed by the error's type and the trust store stays as it was.
QCoro::Task<> trustBundledRoots();
// Has the certificates of a PEM file added, as trustBundledRootFile does, just before the process's next TLS
// connection.
void trustRootFileBeforeTls(const QString& path);
// Adds what trustRootFileBeforeTls queued, once, on the calling thread; a TLS connection must not start
// before it has returned. Cheap when nothing is queued. The HTTP client calls it for every https request;
// the realtime link's wss address is only opened after a request to the same https server.
void ensureTlsTrust();
// Adds the certificates of a PEM file now; false (after the log line) when they could not be added.
bool trustBundledRootFile(const QString& path);

// Adds root certificates to the process-wide trust store (Qt's default TLS configuration) while keeping
// every root it already trusts, the system's included. Requests started afterwards trust them. Throws
// CertificateException when the list is empty or holds a null certificate.
void addTrustedRoots(const QList<QSslCertificate>& roots);

// The certificates of a PEM file; CertificateException when it cannot be read or holds none.
QList<QSslCertificate> readPemCertificates(const QString& path);

} // namespace velmora
