#include "trusted_roots_io.h"

#include "assets.h"

#include <QDebug>
#include <QFile>
#include <QSslConfiguration>

namespace velmora {

QList<QSslCertificate> readPemCertificates(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CertificateException(QStringLiteral("cannot read ") + path + QStringLiteral(": ") +
                                   file.errorString());
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        throw CertificateException(QStringLiteral("no certificate in ") + path);
    return certificates;
}

void addTrustedRoots(const QList<QSslCertificate>& roots) {
    if (roots.isEmpty())
        throw CertificateException(QStringLiteral("no certificate to add"));
    for (const auto& root : roots) {
        if (root.isNull())
            throw CertificateException(QStringLiteral("a null certificate cannot be trusted"));
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> trusted = config.caCertificates();
    // With on-demand loading the default list can be empty until the first handshake; setting a list of our
    // own switches that loading off, so the system's roots are put in explicitly.
    if (trusted.isEmpty())
        trusted = QSslConfiguration::systemCaCertificates();
    for (const auto& root : roots) {
        if (!trusted.contains(root))
            trusted.append(root);
    }
    config.setCaCertificates(trusted);
    QSslConfiguration::setDefaultConfiguration(config);
}

bool trustBundledRootFile(const QString& path) {
    try {
        addTrustedRoots(readPemCertificates(path));
        return true;
    } catch (...) {
        qWarning().noquote() << QStringLiteral("bundled root not added: ") +
                                    exceptionTypeName(std::current_exception());
        return false;
    }
}

QCoro::Task<> trustBundledRoots() {
    trustBundledRootFile(assetPath(QStringLiteral("isrg_root_x1.pem")));
    co_return;
}

} // namespace velmora
