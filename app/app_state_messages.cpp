// Message logs: opening a conversation, paging back, catch-up after a gap, saving fetched messages and the
// hand-overs between views.

#include "app_state.h"

#include "message_log.h"

namespace velmora {

std::shared_ptr<MessageLog> AppState::logFor(const QString& conversationId) {
    if (auto* held = logs.find(conversationId))
        return *held;
    return logs.insert(conversationId, std::make_shared<MessageLog>());
}

QCoro::Task<> AppState::open(QString conversationId) {
    openConversationId = conversationId;
    logFor(conversationId);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::loadOlder(QString conversationId) {
    Q_UNUSED(conversationId);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::catchUp(QString conversationId) {
    Q_UNUSED(conversationId);
    co_return; // TODO(wip)
}

void AppState::close(const QString& conversationId) {
    if (openConversationId == conversationId)
        openConversationId.reset();
}

void AppState::requestJump(const QString& conversationId, qint64 seq) {
    pendingJump = std::make_pair(conversationId, seq);
    raiseJumpRequest(conversationId, seq);
}

std::optional<qint64> AppState::takePendingJump(const QString& conversationId) {
    if (!pendingJump || pendingJump->first != conversationId)
        return std::nullopt;
    const qint64 seq = pendingJump->second;
    pendingJump.reset();
    return seq;
}

std::optional<QString> AppState::takePendingOpen() {
    return std::exchange(pendingOpen, std::nullopt);
}

void AppState::replaceMessage(const Message& message) {
    Q_UNUSED(message); // TODO(wip)
    notifyListeners();
}

void AppState::remember(const QString& conversationId, const QList<Message>& messages) {
    Q_UNUSED(conversationId);
    Q_UNUSED(messages); // TODO(wip)
}

} // namespace velmora
