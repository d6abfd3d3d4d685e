// What arrives from others: pushed messages, read marks, typing marks, and the announcements that the
// shell turns into sounds and notifications.

#include "app_state.h"

#include "message_log.h"

namespace velmora {

QCoro::Task<> AppState::markRead(QString conversationId) {
    Q_UNUSED(conversationId);
    co_return; // TODO(wip)
}

int AppState::unreadBy(const Message& message) const {
    Q_UNUSED(message);
    return 0; // TODO(wip)
}

void AppState::sendTyping(const QString& conversationId) {
    Q_UNUSED(conversationId); // TODO(wip)
}

QList<Member> AppState::typingIn(const QString& conversationId) const {
    Q_UNUSED(conversationId);
    return {}; // TODO(wip)
}

void AppState::onMessage(const Message& message) {
    Q_UNUSED(message); // TODO(wip)
}

void AppState::onRead(const QJsonObject& data) {
    Q_UNUSED(data); // TODO(wip)
}

void AppState::onTyping(const QJsonObject& data) {
    Q_UNUSED(data); // TODO(wip)
}

void AppState::announce(const Message& message) {
    raiseAnnouncement(message); // TODO(wip)
}

void AppState::resetTyping(const QString& conversationId) {
    typingSentAt.remove(conversationId);
}

void AppState::stopTyping(const QString& conversationId, const QString& userId) {
    Q_UNUSED(conversationId);
    Q_UNUSED(userId); // TODO(wip)
}

} // namespace velmora
