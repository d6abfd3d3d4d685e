#pragma once

// The sending part of the state: every outgoing message, pending entries and their delivery.

#include "clock.h"
#include "models.h"

#include <QCoro/QCoroTask>
#include <QIODevice>
#include <functional>
#include <memory>

#include <optional>

namespace velmora {

class AppState;
class StateNotices;
struct PendingMessage;
struct PollDraft;

class StateSending {
public:
    StateSending(AppState& state, StateNotices& notices);
    StateSending(const StateSending&) = delete;
    StateSending& operator=(const StateSending&) = delete;

    // The operations AppState hands over (documented there).
    QCoro::Task<> sendText(QString conversationId, QString text, QStringList mentionIds = {},
                           std::optional<ReplyPreview> replyTo = std::nullopt);
    QCoro::Task<> sendVoice(QString conversationId, QString fileName, QByteArray recording,
                            std::optional<ReplyPreview> replyTo = std::nullopt,
                            std::function<void(qint64)> onProgress = {});
    QCoro::Task<> retry(QString conversationId, PendingMessage pending);
    void discard(const QString& conversationId, const PendingMessage& pending);
    QCoro::Task<> sendSticker(QString conversationId, QString sticker,
                              std::optional<ReplyPreview> replyTo = std::nullopt);
    QCoro::Task<> sendFile(QString conversationId, QString fileName, qint64 length,
                           std::unique_ptr<QIODevice> contents, std::function<void(qint64)> onProgress = {},
                           std::optional<qint64> replyToSeq = std::nullopt);
    QCoro::Task<> forward(Message message, QString targetConversationId);
    QCoro::Task<> recallMessage(Message message);
    QCoro::Task<> toggleReaction(Message message, QString emoji);
    QCoro::Task<> createPoll(QString conversationId, PollDraft poll);
    QCoro::Task<> votePoll(Message message, QList<qint64> optionIds);
    QCoro::Task<> addPollOption(Message message, QString label);
    QCoro::Task<> closePoll(Message message);
    QCoro::Task<> createGame(QString conversationId, QStringList results, QString type);
    QCoro::Task<> startGame(Message message, bool skipUndecided = false);
    QCoro::Task<> chooseInGame(Message message, bool join, std::optional<qint64> slot = std::nullopt);
    QCoro::Task<> playGameAgain(Message message);
    bool canRecall(const Message& message) const;

private:
    // A message the user sent, as the server answered it; a gap before it starts a catch-up. Notifies only
    // when it changed something (the pushed copy may have been taken in first).
    void takeOwn(const QString& conversationId, const Message& message, bool checkGap = true);
    QCoro::Task<> deliver(QString conversationId, QString clientMsgId,
                          std::function<void(qint64)> onProgress = {});

    AppState& state_;
    StateNotices& notices_;
};

} // namespace velmora
