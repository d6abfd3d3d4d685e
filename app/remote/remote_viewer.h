#pragma once

// The viewing side of remote support: the request to see another user's screen, the session record the
// server announces, the answering connection, the user's input while control is granted, and the end.

#include "clock.h"
#include "models.h"
#include "remote/screen_view.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class ApiClient;

enum class RemoteViewerPhase { idle, waiting, connecting, connected, ended, elsewhere };

// The sharing side's figures from its last "stats" message.
struct RemoteStats {
    int width = 0;
    int height = 0;
    int fps = 0;
    int kbps = 0;
    int frames = 0;
    QString codec;
    QString limit;

    static RemoteStats fromMessage(const QVariantMap& message);
    // "1920x1080 · 30fps · 2.5Mbps · VP8"
    QString toString() const;
    bool operator==(const RemoteStats&) const = default;
};

// The server operations of the viewing side.
class RemoteViewerApi {
public:
    virtual ~RemoteViewerApi() = default;
    virtual QCoro::Task<RemoteSession> requestRemote(QString targetUserId) = 0;
    virtual QCoro::Task<RemoteSession> getRemote(QString sessionId) = 0;
    virtual QCoro::Task<RemoteSession> endRemote(QString sessionId) = 0;
    virtual QCoro::Task<RemoteSession> setRemoteControl(QString sessionId, QString control) = 0;
    virtual QCoro::Task<QList<QJsonObject>> remoteIceServers(QString sessionId) = 0;
    virtual QCoro::Task<> remoteSignal(QString sessionId, QJsonObject signal) = 0;
};

class ApiRemoteViewerApi final : public RemoteViewerApi {
public:
    explicit ApiRemoteViewerApi(ApiClient& client)
        : client(client) {}
    QCoro::Task<RemoteSession> requestRemote(QString targetUserId) override;
    QCoro::Task<RemoteSession> getRemote(QString sessionId) override;
    QCoro::Task<RemoteSession> endRemote(QString sessionId) override;
    QCoro::Task<RemoteSession> setRemoteControl(QString sessionId, QString control) override;
    QCoro::Task<QList<QJsonObject>> remoteIceServers(QString sessionId) override;
    QCoro::Task<> remoteSignal(QString sessionId, QJsonObject signal) override;

    ApiClient& client;
};

class RemoteViewer : public QObject {
    Q_OBJECT
public:
    using EventHandler = std::function<void(const QString& type, const QVariant& payload)>;
    // Connects the handler to the process's remote events for as long as the context lives.
    using EventSource = std::function<QMetaObject::Connection(QObject* context, EventHandler handler)>;

    RemoteViewer(std::shared_ptr<RemoteViewerApi> api, EventSource events,
                 std::function<std::optional<QString>()> myId, QObject* parent = nullptr);
    ~RemoteViewer() override;

    // Builds the connection of each attempt.
    std::function<std::unique_ptr<ScreenView>()> createView;
    // The main process hands an accepted session to a window of its own; answers whether one started.
    std::function<QCoro::Task<bool>(RemoteSession)> openWindow;
    Millis moveInterval{16};
    // A peer connection that does not connect within connectLimit of its start, or from which nothing comes
    // (no picture, no message) for peerSilenceLimit once connected, or whose channel the sharing side closed
    // peerClosedLimit ago without the server saying the session is over, is gone: the session ends.
    Millis connectLimit{60000};
    Millis peerSilenceLimit{10000};
    Millis peerClosedLimit{3000};
    Millis peerCheckInterval{1000};
    // Set by the shown remote screen: sends "up" for every held button and key.
    std::function<void()> releaseInput;
    // Whoever set releaseInput, so that only it clears it.
    const void* releaseInputOwner = nullptr;

    RemoteViewerPhase phase() const { return phase_; }
    const std::optional<RemoteSession>& session() const { return session_; }
    ScreenView* view() const { return view_.get(); }
    bool secure() const { return secure_; }
    const QString& message() const { return message_; }
    int screenCount() const { return screenCount_; }
    int currentScreen() const { return currentScreen_; }
    const std::optional<RemoteStats>& stats() const { return stats_; }
    int pendingSignalCount() const { return int(pendingSignals_.size()); }
    bool controlling() const;

    // None when the request was made; else the text to show.
    QCoro::Task<std::optional<QString>> request(QString targetUserId);
    QCoro::Task<> attach(QString sessionId);
    QCoro::Task<> end(std::optional<QString> message = std::nullopt);
    void close();
    void sendInput(const QJsonObject& message);
    QCoro::Task<> requestControl();
    QCoro::Task<> releaseControl();
    void nextScreen();
    void dispose();

signals:
    void changed();

private:
    void onEvent(const QString& type, const QVariant& payload);
    void onSession(const RemoteSession& s);
    void onPeerMessage(const QVariantMap& m);
    void setPhase(RemoteViewerPhase phase);
    void notify();
    void flushMove();
    QCoro::Task<> accepted(RemoteSession s);
    QCoro::Task<> connectTo(RemoteSession s);
    QCoro::Task<> connectSteps(RemoteSession s);
    QCoro::Task<> finish(QString message);
    QCoro::Task<> control(QString word);
    QCoro::Task<> applySignal(std::shared_ptr<ScreenView> view, QJsonObject signal);
    QCoro::Task<> postReady(QString sessionId);
    void watchPeer();
    void checkPeer();

    std::shared_ptr<RemoteViewerApi> api_;
    std::function<std::optional<QString>()> myId_;
    QMetaObject::Connection events_;
    RemoteViewerPhase phase_ = RemoteViewerPhase::idle;
    std::optional<RemoteSession> session_;
    std::shared_ptr<ScreenView> view_;
    bool secure_ = false;
    QString message_;
    QList<QJsonObject> pendingSignals_;
    std::optional<QJsonObject> pendingMove_;
    TimerHandle moveTimer_;
    qint64 lastMoveAtMs_ = 0;
    // The view's health: when the sharing side was last heard from (a picture or a message), the pictures
    // counted then, and since when its channel has been closed.
    TimerHandle peerTimer_;
    qint64 heardAtMs_ = 0;
    qint64 framesSeen_ = 0;
    std::optional<qint64> closedAtMs_;
    bool disposed_ = false;
    int screenCount_ = 1;
    int currentScreen_ = 0;
    std::optional<RemoteStats> stats_;
    // The session this viewer has already told the server to end: a second end never asks again.
    QString endSentFor_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The end text for a session that is over.
QString remoteEndMessage(const RemoteSession& s);

} // namespace velmora
