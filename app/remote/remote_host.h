/*
 * Declares RemoteHost and what it works through: RemoteHostApi for the server, RemoteNative for
 * input and the bar, and a ScreenShare made by shareFactory for each session. A request stays in
 * request() until it is answered or settled elsewhere; an accepted one becomes session(), and
 * sharing() turns true once its connection has started. Views read these and listen to changed().
 * The destructor tells the server nothing, so call dispose() first to end a running share.
 */
#pragma once

// The sharing side of remote support: the incoming request, the shared screen and its connection, the
// requester's input while control is granted, and the desktop program's sharing bar.

#include "clock.h"
#include "models.h"
#include "remote/remote_native.h"
#include "remote/screen_share.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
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

// The sharing bar of a shared session: its title and buttons by the control word.
struct RemoteBar {
    QString title;
    QList<RemoteBarButton> buttons;
};
RemoteBar remoteBarFor(const RemoteSession& session);

// The server operations of the sharing side.
class RemoteHostApi {
public:
    virtual ~RemoteHostApi() = default;
    // Arguments come by value, because a coroutine may still need them after the caller's own are
    // gone.
    virtual QCoro::Task<RemoteSession> acceptRemote(QString sessionId) = 0;
    virtual QCoro::Task<RemoteSession> rejectRemote(QString sessionId) = 0;
    virtual QCoro::Task<RemoteSession> endRemote(QString sessionId) = 0;
    virtual QCoro::Task<RemoteSession> setRemoteControl(QString sessionId, QString control) = 0;
    virtual QCoro::Task<QList<QJsonObject>> remoteIceServers(QString sessionId) = 0;
    virtual QCoro::Task<> remoteSignal(QString sessionId, QJsonObject signal) = 0;
};

// Hands each call on to the ApiClient, which it does not own and which must outlive the calls.
class ApiRemoteHostApi final : public RemoteHostApi {
public:
    explicit ApiRemoteHostApi(ApiClient& client)
        : client(client) {}
    QCoro::Task<RemoteSession> acceptRemote(QString sessionId) override;
    QCoro::Task<RemoteSession> rejectRemote(QString sessionId) override;
    QCoro::Task<RemoteSession> endRemote(QString sessionId) override;
    QCoro::Task<RemoteSession> setRemoteControl(QString sessionId, QString control) override;
    QCoro::Task<QList<QJsonObject>> remoteIceServers(QString sessionId) override;
    QCoro::Task<> remoteSignal(QString sessionId, QJsonObject signal) override;

    ApiClient& client;
};

class RemoteHost : public QObject {
    Q_OBJECT
public:
    using EventHandler = std::function<void(const QString& type, const QVariant& payload)>;
    // Connects the handler to the process's remote events ("remote.session", "remote.signal") for as long
    // as the context lives.
    using EventSource = std::function<QMetaObject::Connection(QObject* context, EventHandler handler)>;

    // native must be set. events and myId may be empty: then no server event arrives, or no
    // session record is taken as this user's.
    RemoteHost(std::shared_ptr<RemoteHostApi> api, EventSource events,
               std::function<std::optional<QString>()> myId, std::shared_ptr<RemoteNative> native,
               QObject* parent = nullptr);
    ~RemoteHost() override;

    // Makes the connection of each share.
    std::function<std::unique_ptr<ScreenShare>()> shareFactory;
    // Read when the timers are made, so a change to the first or last counts from the next share
    // on.
    Millis secureDesktopPoll{1000};
    Millis monitorMatchDelay{3000};
    Millis statsInterval{2000};

    // Runs once for a request, not again when its record is repeated; onCleared runs after
    // request() has been emptied.
    std::function<void(const RemoteSession& request)> onRequest;
    std::function<void()> onCleared;

    // The incoming request being shown; the session being shared.
    const std::optional<RemoteSession>& request() const { return request_; }
    const std::optional<RemoteSession>& session() const { return session_; }
    bool controlGranted() const;
    bool sharing() const { return share_ != nullptr; }
    int screenIndex() const { return screenIndex_; }

    QCoro::Task<> accept();
    QCoro::Task<> reject();
    QCoro::Task<> end();
    // Ends the share without further changed() signals; a second call does nothing.
    void dispose();

signals:
    void changed();

private:
    void onEvent(const QString& type, const QVariant& payload);
    void onSession(const RemoteSession& record);
    void onSignal(const QJsonObject& event);
    void onBarAction(const QString& id);
    void onPeerMessage(const QVariantMap& message);
    void clearRequest();
    void notify();

    QCoro::Task<> start(RemoteSession s);
    QCoro::Task<> startSteps(RemoteSession s);
    QCoro::Task<> update(RemoteSession r);
    QCoro::Task<> showBar();
    QCoro::Task<> barAction(QString id);
    QCoro::Task<> applySignal(std::shared_ptr<ScreenShare> share, QJsonObject signal);
    QCoro::Task<> sendScreens();
    QCoro::Task<> switchScreen(qint64 index);
    QCoro::Task<> matchMonitor(int index);
    QCoro::Task<> checkSecureDesktop();
    QCoro::Task<> sendStats();
    QCoro::Task<> stop();
    QCoro::Task<> passInput(QVariantMap message);
    void startMatchTimer(int index);

    std::shared_ptr<RemoteHostApi> api_;
    std::function<std::optional<QString>()> myId_;
    std::shared_ptr<RemoteNative> native_;
    QMetaObject::Connection events_;
    std::optional<RemoteSession> request_;
    std::optional<RemoteSession> session_;
    // Set while accept() runs, through the start of the share; it turns away a second accept().
    std::optional<QString> acceptingId_;
    std::shared_ptr<ScreenShare> share_;
    // Taken anew at each start and handed to the bar whenever it is shown.
    QDateTime startedAt_;
    QList<RemoteMonitor> monitors_;
    int screenIndex_ = 0;
    TimerHandle secureTimer_;
    TimerHandle matchTimer_;
    TimerHandle statsTimer_;
    // Last state seen by checkSecureDesktop(); while true, controlGranted() is false.
    bool secure_ = false;
    QList<QJsonObject> pendingSignals_;
    bool disposed_ = false;
    // Coroutines copy this pointer before a wait and read it after, so they can tell that the
    // object is gone without touching it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmora
