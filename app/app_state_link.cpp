// The realtime link: opening with a one-time ticket, keep-alive, frame dispatch, the catch-up after
// "hello", and reconnection with capped exponential back-off.

#include "app_state.h"

#include <QWebSocket>

namespace velmora {

void AppState::reconnectNow() {
    // TODO(wip)
}

void AppState::connectLink() {
    // TODO(wip)
}

QCoro::Task<> AppState::catchUpAll() {
    // TODO(wip)
    co_return;
}

QCoro::Task<> AppState::openSocket() {
    // TODO(wip)
    co_return;
}

void AppState::onSocketData(const QString&) {
    // TODO(wip)
}

void AppState::dispatchFrame(const QString&, const QJsonValue&) {
    // TODO(wip)
}

void AppState::onHello() {
    // TODO(wip)
}

void AppState::onSocketClosed() {
    // TODO(wip)
}

void AppState::disconnect() {
    reconnectTimer.cancel();
    refreshTimer.cancel();
    dropSocket();
    reconnectAttempts = 0;
    connectionStatus = ConnectionStatus::offline;
}

void AppState::dropSocket() {
    pingTimer_.cancel();
    pongTimer_.cancel();
    for (const QMetaObject::Connection& c : std::as_const(socketSubscription))
        QObject::disconnect(c);
    socketSubscription.clear();
    if (socket) {
        // The state owns the link; its end must not come back through the subscription cancelled above.
        QWebSocket* link = socket.data();
        socket = nullptr;
        link->close();
        link->deleteLater();
    }
}

void AppState::startKeepAlive() {
    // TODO(wip)
}

void AppState::sendPing() {
    // TODO(wip)
}

} // namespace velmora
