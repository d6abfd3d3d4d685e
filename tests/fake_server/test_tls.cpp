/*
 * Makes a short-lived root certificate and a server certificate signed by it, by running the
 * openssl command three times in one folder. The third run reads the files the first two leave
 * there, so their order is fixed, and the first failure ends the work without a value. The results
 * are then read back into Qt objects, and a TestTls is returned only if all three of them parse.
 */
#include "test_tls.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace velmora::fake {

namespace {

bool runOpenssl(const QString& folder, const QStringList& arguments) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), arguments);
    // A missing openssl program ends up here too, since waitForFinished returns false for a
    // process that did not start. The exit code means something only after a normal exit.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << "openssl failed:" << arguments.join(' ') << p.readAll();
        return false;
    }
    return true;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

std::optional<TestTls> TestTls::make(const QString& folder) {
    QDir().mkpath(folder);
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    if (!runOpenssl(folder,
                    QStringList{"req", "-x509"} + ec +
                        QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "3", "-subj",
                                    "/CN=Velmora Test Root", "-addext", "basicConstraints=critical,CA:TRUE",
                                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"}))
        return std::nullopt;
    if (!runOpenssl(folder,
                    QStringList{"req"} + ec +
                        QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}))
        return std::nullopt;
    {
        // The block closes the file, and so flushes it, before the next openssl run reads it
        // through -extfile.
        QFile ext(folder + "/server.ext");
        if (!ext.open(QIODevice::WriteOnly))
            return std::nullopt;
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\nkeyUsage=digitalSignature,keyEncipherment\n");
    }
    if (!runOpenssl(folder,
                    {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                     "-CAcreateserial", "-out", "server.pem", "-days", "3", "-extfile", "server.ext"}))
        return std::nullopt;
    TestTls tls;
    tls.caPath = folder + "/ca.pem";
    tls.certPath = folder + "/server.pem";
    tls.keyPath = folder + "/server.key";
    tls.ca = QSslCertificate(readAll(tls.caPath), QSsl::Pem);
    tls.certificate = QSslCertificate(readAll(tls.certPath), QSsl::Pem);
    // The algorithm must match the "-newkey ec" above. No passphrase is given because -nodes
    // leaves the key unencrypted.
    tls.key = QSslKey(readAll(tls.keyPath), QSsl::Ec, QSsl::Pem);
    if (tls.ca.isNull() || tls.certificate.isNull() || tls.key.isNull())
        return std::nullopt;
    return tls;
}

} // namespace velmora::fake
