/*
 * Lets one main process per folder hold a lock and answer requests on a local socket beside it.
 * acquire() prepares the folder and tries the lock; its holder calls listen(), and another process
 * can use askRunningToShow() to reach it. An accepted request ends in the showRequested signal.
 * The lock is kept until destruction, and listen() relies on it when it clears an old socket file.
 */
#include "single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::host {

namespace {

const char kLockName[] = "velmora-main.lock";
const char kSocketName[] = "velmora-main.sock";

// Creates only the last path component; an existing folder is accepted if this user owns it.
bool ensurePrivateFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // lstat does not follow links, so a symbolic link at this path is refused even when it leads
    // to a folder.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // Any group or other bit, as in 0755, is removed by setting 0700; if that fails, the folder is
    // not used.
    return (st.st_mode & 0077) == 0 || ::chmod(native.constData(), 0700) == 0;
}

} // namespace

SingleInstance::SingleInstance(QString folder)
    : folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    // Closed before the unlock: closing removes the socket file, which could by then belong to the
    // next holder of the lock.
    server_.close();
    if (lock_)
        lock_->unlock();
}

QString SingleInstance::defaultFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/velmora");
    // The user id keeps the folders of different users apart in the shared temporary directory.
    return QDir::tempPath() + QStringLiteral("/velmora-") + QString::number(::getuid());
}

SingleInstance::Outcome SingleInstance::acquire() {
    if (!ensurePrivateFolder(folder_))
        return Outcome::Unavailable;
    lock_ = std::make_unique<QLockFile>(folder_ + QLatin1Char('/') + QLatin1String(kLockName));
    // Age alone never makes the lock stale: only a holder that no longer runs does.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0))
        return Outcome::Acquired;
    // Read before the reset destroys the lock object. Only LockFailedError means that someone else
    // holds the lock; other errors, such as missing permission, say nothing about another process.
    const auto error = lock_->error();
    lock_.reset();
    return error == QLockFile::LockFailedError ? Outcome::AnotherRunning : Outcome::Unavailable;
}

bool SingleInstance::listen() {
    const QString path = folder_ + QLatin1Char('/') + QLatin1String(kSocketName);
    // Holding the lock makes any socket file left here a leftover of a dead process.
    QLocalServer::removeServer(path);
    // Has to precede listen(), which applies the option when it creates the socket.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    return server_.listen(path);
}

// The match is exact: "show" without its line feed, or with anything after it, is refused.
bool SingleInstance::isAcceptedRequest(uint peerUid, uint ownUid, const QByteArray& data) {
    return peerUid == ownUid && data == showRequest();
}

void SingleInstance::onConnection() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        // Stays at this value when the credentials cannot be read, so the check below refuses the
        // peer.
        uint peerUid = uint(-1);
        struct ucred cred {};
        socklen_t len = sizeof cred;
        if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
            peerUid = cred.uid;
        if (peerUid != ::getuid()) {
            qWarning("single instance: refused a request from another user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A request is one short line; a client that sends nothing is dropped after a moment.
        auto* timeout = new QTimer(socket);
        // The timer is a child of the socket and goes away with it. Its abort() also leads to
        // disconnected, which deletes the socket.
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, peerUid] {
            // Peeking leaves the bytes in place, so a request that arrives as "sh" and "ow\n" is
            // judged once, when complete. Without a line feed, 64 bytes end the wait.
            QByteArray data = socket->peek(64);
            if (!data.contains('\n') && data.size() < 64)
                return;
            data = socket->readAll().left(64);
            if (isAcceptedRequest(peerUid, ::getuid(), data))
                emit showRequested();
            else
                qWarning("single instance: refused an unknown request");
            socket->disconnectFromServer();
        });
        timeout->start(2000);
    }
}

// True means only that the request was sent in full; no answer is read, so it does not show that a
// window appeared.
bool SingleInstance::askRunningToShow() const {
    const QByteArray path = QFile::encodeName(folder_ + QLatin1Char('/') + QLatin1String(kSocketName));
    struct sockaddr_un addr {};
    // Leaves room for the terminating zero, which the zeroed struct supplies after the copy.
    if (path.size() >= int(sizeof addr.sun_path))
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok) {
        const QByteArray request = showRequest();
        // With MSG_NOSIGNAL a peer that has closed makes send() fail instead of ending this
        // process with SIGPIPE.
        ok = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
    }
    ::close(fd);
    return ok;
}

} // namespace velmora::host
