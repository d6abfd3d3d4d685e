#pragma once

// The realtime link part of the state: the one receive-only websocket, its frames, keep-alive and
// reconnection with back-off, and the catch-up after each "hello". Owns the link's private timers.

#include "clock.h"
#include "models.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>

#include <optional>

namespace velmora {

class AppState;
class StateNotices;

class StateLink {
public:
    StateLink(AppState& state, StateNotices& notices);
    StateLink(const StateLink&) = delete;
    StateLink& operator=(const StateLink&) = delete;

    // The operations AppState hands over (documented there).
    void reconnectNow();
    void connectLink();
    QCoro::Task<> catchUpAll();

    // Steps that other parts of the state run as well.
    // Cancels the planned reconnection and list refresh, drops the link and sets the status offline without
    // notifying (disposal and the end of a session).
    void disconnect();

private:
    // Cancels the subscription and the keep-alive, then closes and forgets the socket.
    void dropSocket();
    QCoro::Task<> openSocket();
    void onSocketClosed();
    void startKeepAlive();
    void sendPing();
    void onSocketData(const QString& text);
    void dispatchFrame(const QString& type, const QJsonValue& data);
    void onHello();

    AppState& state_;
    StateNotices& notices_;
    TimerHandle pingTimer_;
    TimerHandle pongTimer_;
    // Each opening carries the generation it started in; reconnectNow and disconnect start a new one, so
    // an opening still waiting for its ticket or handshake then closes what it got and stops.
    quint64 linkGeneration_ = 0;
    bool linkOpening_ = false;
};

} // namespace velmora
