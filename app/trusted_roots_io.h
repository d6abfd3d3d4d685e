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

// Adds the root certificate shipped as the asset "isrg_root_x1.pem" to the process-wide TLS trust store, so
// that servers chaining to it are trusted also where the system store lacks it. Never fails: a failure is
// logged as "bundled root not added: " followed by the error's type and the trust store stays as it was.
QCoro::Task<> trustBundledRoots();
// The same for a PEM file at a given path; false (after the log line) when it could not be added.
bool trustBundledRootFile(const QString& path);

// Adds root certificates to the process-wide trust store (Qt's default TLS configuration) while keeping
// every root it already trusts, the system's included. Requests started afterwards trust them. Throws
// CertificateException when the list is empty or holds a null certificate.
void addTrustedRoots(const QList<QSslCertificate>& roots);

// The certificates of a PEM file; CertificateException when it cannot be read or holds none.
QList<QSslCertificate> readPemCertificates(const QString& path);

} // namespace velmora
