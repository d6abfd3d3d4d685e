// Everything the user sends: texts with pending entries, stickers, files, forwards, recalls, reactions,
// polls and games.

#include "app_state.h"

#include "message_log.h"

namespace velmora {

QCoro::Task<> AppState::sendText(QString conversationId, QString text, QStringList mentionIds,
                                 std::optional<ReplyPreview> replyTo) {
    Q_UNUSED(conversationId);
    Q_UNUSED(text);
    Q_UNUSED(mentionIds);
    Q_UNUSED(replyTo);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::retry(QString conversationId, PendingMessage pending) {
    Q_UNUSED(conversationId);
    Q_UNUSED(pending);
    co_return; // TODO(wip)
}

void AppState::discard(const QString& conversationId, const PendingMessage& pending) {
    logFor(conversationId)->removePending(pending.clientMsgId);
    notifyListeners();
}

QCoro::Task<> AppState::sendSticker(QString conversationId, QString sticker,
                                    std::optional<ReplyPreview> replyTo) {
    Q_UNUSED(conversationId);
    Q_UNUSED(sticker);
    Q_UNUSED(replyTo);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::sendFile(QString conversationId, QString fileName, qint64 length,
                                 std::unique_ptr<QIODevice> contents, std::function<void(qint64)> onProgress,
                                 std::optional<qint64> replyToSeq) {
    Q_UNUSED(conversationId);
    Q_UNUSED(fileName);
    Q_UNUSED(length);
    Q_UNUSED(contents);
    Q_UNUSED(onProgress);
    Q_UNUSED(replyToSeq);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::forward(Message message, QString targetConversationId) {
    Q_UNUSED(message);
    Q_UNUSED(targetConversationId);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::recallMessage(Message message) {
    Q_UNUSED(message);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::toggleReaction(Message message, QString emoji) {
    Q_UNUSED(message);
    Q_UNUSED(emoji);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::createPoll(QString conversationId, PollDraft poll) {
    Q_UNUSED(conversationId);
    Q_UNUSED(poll);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::votePoll(Message message, QList<qint64> optionIds) {
    Q_UNUSED(message);
    Q_UNUSED(optionIds);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::addPollOption(Message message, QString label) {
    Q_UNUSED(message);
    Q_UNUSED(label);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::closePoll(Message message) {
    Q_UNUSED(message);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::createGame(QString conversationId, QStringList results, QString type) {
    Q_UNUSED(conversationId);
    Q_UNUSED(results);
    Q_UNUSED(type);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::startGame(Message message, bool skipUndecided) {
    Q_UNUSED(message);
    Q_UNUSED(skipUndecided);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::chooseInGame(Message message, bool join, std::optional<qint64> slot) {
    Q_UNUSED(message);
    Q_UNUSED(join);
    Q_UNUSED(slot);
    co_return; // TODO(wip)
}

QCoro::Task<> AppState::playGameAgain(Message message) {
    Q_UNUSED(message);
    co_return; // TODO(wip)
}

bool AppState::canRecall(const Message& message) const {
    Q_UNUSED(message);
    return false; // TODO(wip)
}

void AppState::takeOwn(const QString& conversationId, const Message& message, bool checkGap) {
    Q_UNUSED(conversationId);
    Q_UNUSED(message);
    Q_UNUSED(checkGap); // TODO(wip)
}

QCoro::Task<> AppState::deliver(QString conversationId, QString clientMsgId) {
    Q_UNUSED(conversationId);
    Q_UNUSED(clientMsgId);
    co_return; // TODO(wip)
}

} // namespace velmora
