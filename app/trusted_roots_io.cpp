#include "trusted_roots_io.h"

#include "assets.h"

#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QSslConfiguration>
#include <QStringList>

#include <atomic>
#include <utility>

namespace velmora {

namespace {

// Root files waiting for the first TLS connection. The flag spares the lock on every later request.
struct QueuedRoots {
    QMutex mutex;
    QStringList paths;
    std::atomic<bool> any{false};
};

QueuedRoots& queuedRoots() {
    static QueuedRoots queued;
    return queued;
}

} // namespace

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

void trustRootFileBeforeTls(const QString& path) {
    QueuedRoots& queued = queuedRoots();
    QMutexLocker lock(&queued.mutex);
    queued.paths.append(path);
    queued.any.store(true, std::memory_order_release);
}

void ensureTlsTrust() {
    QueuedRoots& queued = queuedRoots();
    if (!queued.any.load(std::memory_order_acquire))
        return;
    // Held while the roots are added: a second thread waits for them rather than connecting without.
    QMutexLocker lock(&queued.mutex);
    for (const QString& path : std::exchange(queued.paths, {}))
        trustBundledRootFile(path);
    queued.any.store(false, std::memory_order_release);
}

QCoro::Task<> trustBundledRoots() {
    trustRootFileBeforeTls(assetPath(QStringLiteral("isrg_root_x1.pem")));
    co_return;
}

} // namespace velmora
