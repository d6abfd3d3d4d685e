// The realtime link: opening with a one-time ticket, keep-alive, frame dispatch, the catch-up after
// "hello", and reconnection with capped exponential back-off.

#include "app_state_link.h"

#include "app_state.h"
#include "app_state_conversations.h"
#include "secure_store.h"

#include "json_kit.h"
#include "message_log.h"
#include "spawn.h"
#include "transport_error.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QWebSocket>

#include <coroutine>
#include <memory>

namespace velmora {

namespace {

// The base delay of the n-th reconnection in a row (n from 0): 1, 2, 4, 8, 16, then 30 seconds.
qint64 backOffSeconds(int attempts) {
    return qMin<qint64>(qint64(1) << qMin(attempts, 5), 30);
}

// Waits until a websocket is connected (true) or has failed, closed or gone (false). Trivially
// destructible: it holds raw pointers only, and its connections go with the socket.
struct SocketSettled {
    QWebSocket* socket;
    bool connected = false;

    // A socket that failed at once (a bad address) is already unconnected.
    bool await_ready() const noexcept { return socket->state() == QAbstractSocket::UnconnectedState; }
    void await_suspend(std::coroutine_handle<> waiter) {
        auto done = std::make_shared<bool>(false);
        auto finish = [this, waiter, done](bool ok) {
            if (*done)
                return;
            *done = true;
            connected = ok;
            waiter.resume();
        };
        QObject::connect(socket, &QWebSocket::connected, socket, [finish] { finish(true); });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [finish] { finish(false); });
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                         [finish](QAbstractSocket::SocketError) { finish(false); });
        // An opening given up (aborted) before it connected ends in the unconnected state without either.
        QObject::connect(socket, &QWebSocket::stateChanged, socket,
                         [finish](QAbstractSocket::SocketState state) {
                             if (state == QAbstractSocket::UnconnectedState)
                                 finish(false);
                         });
        // A socket destroyed with its owner ends the wait too, so the waiting step is not left behind.
        QObject::connect(socket, &QObject::destroyed, [finish] { finish(false); });
    }
    bool await_resume() const noexcept { return connected; }
};

// Waits until a socket that is being closed has closed (or is gone).
struct SocketClosed {
    QWebSocket* socket;

    bool await_ready() const noexcept { return socket->state() == QAbstractSocket::UnconnectedState; }
    void await_suspend(std::coroutine_handle<> waiter) {
        auto done = std::make_shared<bool>(false);
        auto finish = [waiter, done] {
            if (*done)
                return;
            *done = true;
            waiter.resume();
        };
        QObject::connect(socket, &QWebSocket::disconnected, socket, finish);
        QObject::connect(socket, &QWebSocket::stateChanged, socket,
                         [finish](QAbstractSocket::SocketState state) {
                             if (state == QAbstractSocket::UnconnectedState)
                                 finish();
                         });
        QObject::connect(socket, &QObject::destroyed, finish);
    }
    void await_resume() const noexcept {}
};

QJsonObject dataObject(const QString& type, const QJsonValue& data) {
    if (!data.isObject())
        throw FormatException(QStringLiteral("frame \"%1\" without a data object").arg(type));
    return data.toObject();
}

} // namespace

StateLink::StateLink(AppState& state, StateNotices& notices)
    : state_(state)
    , notices_(notices) {}

// ---- Opening and closing --------------------------------------------------------------------------------

void StateLink::connectLink() {
    // One link at a time: an opening still in flight counts as the link.
    if (state_.disposed || state_.socket || state_.reconnectTimer.active() || linkOpening_)
        return;
    linkOpening_ = true;
    spawn(openSocket(), QStringLiteral("websocket"));
}

void StateLink::reconnectNow() {
    if (!state_.api.token || !state_.me())
        return;
    state_.reconnectTimer.cancel();
    dropSocket();
    ++linkGeneration_; // an opening in flight stops when it wakes
    linkOpening_ = false;
    state_.reconnectAttempts = 0;
    connectLink();
}

void StateLink::disconnect() {
    state_.reconnectTimer.cancel();
    state_.refreshTimer.cancel();
    dropSocket();
    ++linkGeneration_;
    linkOpening_ = false;
    state_.reconnectAttempts = 0;
    state_.connectionStatus = ConnectionStatus::offline;
}

void StateLink::dropSocket() {
    pingTimer_.cancel();
    pongTimer_.cancel();
    for (const QMetaObject::Connection& c : std::as_const(state_.socketSubscription))
        QObject::disconnect(c);
    state_.socketSubscription.clear();
    if (state_.socket) {
        // The state owns the link; its end must not come back through the subscription cancelled above.
        QWebSocket* link = state_.socket.data();
        state_.socket = nullptr;
        link->close();
        link->deleteLater();
    }
}

QCoro::Task<> StateLink::openSocket() {
    QPointer<AppState> self(&state_);
    const quint64 generation = linkGeneration_;
    auto current = [self, this, generation] {
        return self && !self->disposed && linkGeneration_ == generation;
    };

    state_.connectionStatus = ConnectionStatus::connecting;
    notices_.notify(StateChanges::ofSession());

    QPointer<QWebSocket> link;
    try {
        const QString ticket = co_await state_.api.webSocketTicket();
        if (!current())
            co_return; // disconnected or restarted meanwhile; the newer opening (if any) goes on
        // The ticket is the socket's only credential: no request headers. A "wss" address is checked
        // against the process-wide trust (Qt's default TLS configuration).
        link = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, &state_);
        link->setMaxAllowedIncomingFrameSize(AppState::kMaxLinkFrameBytes);
        link->setMaxAllowedIncomingMessageSize(AppState::kMaxLinkFrameBytes);
        TimerHandle handshakeLimit = Scheduler::current().singleShot(AppState::kHandshakeLimit, [link] {
            if (link)
                link->abort();
        });
        link->open(state_.api.webSocketUri(ticket));
        SocketSettled settled{link.data()};
        const bool connected = co_await settled;
        handshakeLimit.cancel();
        if (!self)
            co_return; // the socket went with its owner
        if (!connected || !link) {
            if (link && link->error() == QAbstractSocket::SslHandshakeFailedError)
                throw TlsException(link->errorString());
            throw NetworkException(link ? link->errorString() : QStringLiteral("websocket closed"));
        }
        if (!current() || !state_.api.token) {
            // Signed out (or restarted) while the socket was opening: close it and leave the rest alone.
            if (current()) {
                linkOpening_ = false;
                state_.connectionStatus = ConnectionStatus::offline;
            }
            TimerHandle closeLimit = Scheduler::current().singleShot(AppState::kHandshakeLimit, [link] {
                if (link)
                    link->abort();
            });
            SocketClosed closed{link.data()};
            link->close();
            co_await closed;
            if (link)
                link->deleteLater();
            co_return;
        }

        linkOpening_ = false;
        state_.socket = link;
        state_.reconnectAttempts = 0;
        qInfo().noquote() << QStringLiteral("websocket: connected");

        QWebSocket* s = link.data();
        state_.socketSubscription.append(
            QObject::connect(s, &QWebSocket::textMessageReceived, &state_,
                             [this](const QString& text) { onSocketData(text); }));
        state_.socketSubscription.append(
            QObject::connect(s, &QWebSocket::binaryMessageReceived, &state_, [](const QByteArray&) {
                qWarning().noquote() << QStringLiteral(
                    "uncaught: FormatException: a binary frame was dropped");
            }));
        state_.socketSubscription.append(
            QObject::connect(s, &QWebSocket::disconnected, &state_, [this] { onSocketClosed(); }));
        state_.socketSubscription.append(
            QObject::connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &state_,
                             [this](QAbstractSocket::SocketError) { onSocketClosed(); }));
        state_.socketSubscription.append(QObject::connect(
            s, &QWebSocket::pong, &state_, [this](quint64, const QByteArray&) { pongTimer_.cancel(); }));
        startKeepAlive();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        QString text;
        try {
            std::rethrow_exception(error);
        } catch (const AppException& e) {
            text = e.message();
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        } catch (...) {
        }
        qWarning().noquote() << QStringLiteral("websocket: connect failed: ") + exceptionTypeName(error) +
                                    QLatin1Char(' ') + text;
        if (link && link != state_.socket)
            link->deleteLater();
        if (current()) {
            linkOpening_ = false;
            onSocketClosed();
        }
    }
}

void StateLink::onSocketClosed() {
    dropSocket();
    if (state_.disposed || !state_.api.token) {
        state_.connectionStatus = ConnectionStatus::offline;
        return;
    }
    state_.connectionStatus = ConnectionStatus::offline;
    notices_.notify(StateChanges::ofSession());

    const int n = state_.reconnectAttempts;
    const qint64 seconds = backOffSeconds(n);
    const Millis delay(seconds * 1000 + qint64(Random::current().bounded(1000)));
    qInfo().noquote()
        << QStringLiteral("websocket: closed, retrying in %1s (attempt %2)").arg(seconds).arg(n + 1);
    ++state_.reconnectAttempts;
    state_.reconnectTimer.cancel();
    state_.reconnectTimer = Scheduler::current().singleShot(delay, [this] {
        state_.reconnectTimer = TimerHandle();
        connectLink();
    });
}

// ---- Keep-alive ---------------------------------------------------------------------------------------

void StateLink::startKeepAlive() {
    pingTimer_ = Scheduler::current().periodic(AppState::kPingInterval, [this] { sendPing(); });
}

void StateLink::sendPing() {
    if (!state_.socket)
        return;
    state_.socket->ping();
    // One deadline for the oldest unanswered ping; any pong clears it.
    if (pongTimer_.active())
        return;
    pongTimer_ = Scheduler::current().singleShot(AppState::kPongTimeout, [this] {
        qWarning().noquote() << QStringLiteral("websocket: no answer to ping, closing");
        onSocketClosed();
    });
}

// ---- Frames -------------------------------------------------------------------------------------------

void StateLink::onSocketData(const QString& text) {
    // A bad frame costs only itself: the error is logged as uncaught and the link stays open.
    try {
        const QByteArray bytes = text.toUtf8();
        // A message, the largest of frames, is read from its bytes as a page's messages are: what lies beyond
        // the record's bounds (a list of 100,000 mentions, say) is passed over, never built into a document.
        if (const auto parts = detail::framePartsFast(bytes);
            parts && parts->data.startsWith('{') &&
            (parts->type == u"message.new" || parts->type == u"message.updated")) {
            const Message m =
                Message::fromJsonBytes(QByteArray::fromRawData(parts->data.data(), parts->data.size()));
            if (parts->type == u"message.new")
                state_.onMessage(m);
            else
                state_.replaceMessage(m);
            return;
        }
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject())
            throw FormatException(QStringLiteral("frame is not a JSON object"));
        const QJsonObject frame = doc.object();
        const QJsonValue type = frame.value(QLatin1String("type"));
        if (!type.isString())
            return; // a frame without a type is no event
        dispatchFrame(type.toString(), frame.value(QLatin1String("data")));
    } catch (...) {
        qWarning().noquote() << QStringLiteral("uncaught:") << describeException(std::current_exception());
    }
}

void StateLink::dispatchFrame(const QString& type, const QJsonValue& data) {
    if (type == u"hello") {
        onHello();
    } else if (type == u"message.new") {
        state_.onMessage(Message::fromJson(dataObject(type, data)));
    } else if (type == u"message.updated") {
        state_.replaceMessage(Message::fromJson(dataObject(type, data)));
    } else if (type == u"message.translated") {
        state_.onTranslated(dataObject(type, data));
    } else if (type == u"read.updated") {
        state_.onRead(dataObject(type, data));
    } else if (type == u"typing") {
        state_.onTyping(dataObject(type, data));
    } else if (type == u"conversation.updated") {
        // The id is optional, and so is the data that would carry it.
        const QJsonObject d = data.isUndefined() || data.isNull() ? QJsonObject() : dataObject(type, data);
        const std::optional<QString> id = json::optString(d, "conversation_id");
        state_.scheduleRefresh(Millis(3000));
        state_.conversations_->refreshMembersOf(id);
    } else if (type == u"board.updated") {
        const QString id = json::string(dataObject(type, data), "conversation_id");
        state_.scheduleRefresh(Millis(3000));
        state_.raiseBoardChange(id);
    } else if (type == u"remote.session") {
        // Only the processes that run remote support hear of it.
        if (state_.isPrimary || state_.isRemoteWindow)
            state_.raiseRemoteEvent(type,
                                    QVariant::fromValue(RemoteSession::fromJson(dataObject(type, data))));
    } else if (type == u"remote.signal") {
        if (state_.isPrimary || state_.isRemoteWindow)
            state_.raiseRemoteEvent(type, QVariant(dataObject(type, data)));
    }
    // Any other type is an event this client does not know: ignored.
}

void StateLink::onHello() {
    state_.reconnectAttempts = 0;
    state_.connectionStatus = ConnectionStatus::online;
    notices_.notify(StateChanges::ofSession());
    spawn(state_.checkTranslation(), QStringLiteral("translation check"));
    if (state_.remoteViewer)
        spawn(state_.checkRemoteSupport(), QStringLiteral("remote support check"));
    spawn(state_.loadGwStickers(true), QStringLiteral("sticker load"));
    spawn(state_.refreshUser(), QStringLiteral("profile refresh"));
    // What changed in the held messages while the link was down (a recall, a reaction, a vote) came in no
    // frame: every catch-up from now on reads them again, the one below first.
    for (const auto& [id, log] : state_.logs) {
        if (log && log->loaded)
            log->heldUnconfirmed = true;
    }
    spawn(catchUpAll(), QStringLiteral("catch-up"));
}

// ---- Catch-up -----------------------------------------------------------------------------------------

QCoro::Task<> StateLink::catchUpAll() {
    QPointer<AppState> self(&state_);
    co_await state_.refreshConversations();
    if (!self || state_.disposed || !state_.api.token)
        co_return;
    spawn(state_.refreshRetentionNotice(), QStringLiteral("retention notice"));
    // One conversation after another, in the order their logs were made.
    const QStringList ids = state_.logs.keys();
    for (const QString& id : ids) {
        if (!self || state_.disposed || !state_.api.token)
            co_return;
        const std::shared_ptr<MessageLog>* log = state_.logs.find(id);
        if (log && *log && (*log)->loaded) {
            co_await state_.catchUp(id);
            if (!self || state_.disposed)
                co_return;
        }
        if (state_.memberLists.contains(id))
            co_await state_.conversations_->loadMembers(id);
    }
}

// ---- The state's operations of this area ------------------------------------------------------------

void AppState::reconnectNow() {
    link_->reconnectNow();
}

void AppState::connectLink() {
    link_->connectLink();
}

QCoro::Task<> AppState::catchUpAll() {
    return link_->catchUpAll();
}

} // namespace velmora
