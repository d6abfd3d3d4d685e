#pragma once

// The message log part of the state: the logs per conversation, paging towards older messages, catch-up
// after a gap, pending opens and jumps, and changed messages.

#include "clock.h"
#include "models.h"

#include <QCoro/QCoroTask>
#include <memory>

#include <optional>

namespace velmora {

class AppState;
class MessageLog;
class StateNotices;

class StateMessages {
public:
    StateMessages(AppState& state, StateNotices& notices);
    StateMessages(const StateMessages&) = delete;
    StateMessages& operator=(const StateMessages&) = delete;

    // The operations AppState hands over (documented there).
    std::shared_ptr<MessageLog> logFor(const QString& conversationId);
    QCoro::Task<> open(QString conversationId);
    QCoro::Task<> loadOlder(QString conversationId);
    QCoro::Task<> catchUp(QString conversationId, bool markSeen = true);
    void close(const QString& conversationId);
    void requestJump(const QString& conversationId, qint64 seq);
    std::optional<qint64> takePendingJump(const QString& conversationId);
    std::optional<QString> takePendingOpen();
    void replaceMessage(const Message& message);

    // Steps that other parts of the state run as well.
    // Saves messages of a loaded log to the cache.
    void remember(const QString& conversationId, const QList<Message>& messages);

    // A catch-up that reads the held messages again (MessageLog::heldUnconfirmed) reads at most this many
    // of the newest, so a long history held in memory does not cost a page per 200 messages at every
    // return of the link.
    static constexpr qint64 kRecheckSpan = 500;

private:
    // The pages of one catch-up: after the held run, or from below its newest kRecheckSpan messages when
    // they are read again. Answers whether the list changed; a failed page throws.
    QCoro::Task<bool> fetchAfterHeld(QString conversationId, std::shared_ptr<MessageLog> log, bool recheck);

    // After an opening's first page: takes in what was pushed while it was on its way.
    void takePushedWhileLoading(const QString& conversationId, MessageLog& log);

    AppState& state_;
    StateNotices& notices_;
};

} // namespace velmora
