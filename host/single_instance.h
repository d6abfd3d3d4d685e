#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace velmora::host {

// Keeps the main window to one per user. The first main process holds a lock file in the user's private
// runtime folder and listens on a local socket beside it; a later main start asks it to show its window
// and exits. Nothing else is handed over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Acquired, AnotherRunning, Unavailable };

    explicit SingleInstance(QString folder = defaultFolder());
    ~SingleInstance() override;

    // Takes the lock; a lock left by a process that no longer runs is taken over.
    Outcome acquire();
    // Starts answering later starts. Needs the event loop; call after acquire() returned Acquired.
    bool listen();
    // Asks the running main process to show its window. Plain POSIX, usable before any Qt application.
    bool askRunningToShow() const;

    // The per-user private folder (0700) that holds the lock and the socket.
    static QString defaultFolder();
    // The one request the server accepts: the fixed text, from the same user.
    static bool isAcceptedRequest(uint peerUid, uint ownUid, const QByteArray& data);
    static QByteArray showRequest() { return QByteArrayLiteral("show\n"); }

signals:
    void showRequested();

private:
    void onConnection();

    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

} // namespace velmora::host
