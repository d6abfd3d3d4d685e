#pragma once

// The incoming part of the state: pushed messages, read marks, typing marks and announcements.

#include "clock.h"
#include "models.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include <optional>

namespace velmora {

class AppState;
class StateNotices;

class StateIncoming {
public:
    StateIncoming(AppState& state, StateNotices& notices);
    StateIncoming(const StateIncoming&) = delete;
    StateIncoming& operator=(const StateIncoming&) = delete;

    // The operations AppState hands over (documented there).
    QCoro::Task<> markRead(QString conversationId);
    int unreadBy(const Message& message) const;
    void sendTyping(const QString& conversationId);
    QList<Member> typingIn(const QString& conversationId) const;
    void onMessage(const Message& message);
    void onRead(const QJsonObject& data);
    void onTyping(const QJsonObject& data);
    bool stopTyping(const QString& conversationId, const QString& userId);

    // Steps that other parts of the state run as well.
    // Lets the next keystroke in the conversation tell the server again at once.
    void resetTyping(const QString& conversationId);
    // Cancels every typing mark and forgets when the user last typed (disposal).
    void clearTyping();

private:
    // Raises the message on `announcements`, waiting up to kTranslationHold for its translation when one
    // is wanted.
    void announce(const Message& message);
    // The sending of one typing notice; a failure is logged.
    QCoro::Task<> notifyTyping(QString conversationId);

    AppState& state_;
    StateNotices& notices_;
};

} // namespace velmora
