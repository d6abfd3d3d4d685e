// Message logs: opening a conversation, paging back, catch-up after a gap, saving fetched messages and the
// hand-overs between views.

#include "app_state.h"

#include "message_log.h"
#include "message_store.h"

#include <QDebug>

namespace velmora {

std::shared_ptr<MessageLog> AppState::logFor(const QString& conversationId) {
    if (auto* held = logs.find(conversationId))
        return *held;
    return logs.insert(conversationId, std::make_shared<MessageLog>());
}

QCoro::Task<> AppState::open(QString conversationId) {
    QPointer<AppState> self(this);
    openConversationId = conversationId;
    const std::shared_ptr<MessageLog> log = logFor(conversationId);

    if (!log->loaded) {
        const QList<Message> cached = stored([&](MessageStore& s) { return s.latest(conversationId); });
        if (!cached.isEmpty()) {
            log->applyLatestPage(cached, cached.first().seq > 1);
            notifyListeners();
        }
    }

    if (log->loaded) {
        QCoro::Task<> catching = catchUp(conversationId);
        co_await std::move(catching);
    } else {
        QCoro::Task<MessagePage> fetching = api.messages(conversationId);
        const MessagePage page = co_await std::move(fetching);
        if (!self || disposed)
            co_return;
        applyFirstSeq(conversationId, page.firstSeq);
        log->applyLatestPage(page.messages, page.hasMore);
        remember(conversationId, page.messages);
        listTakes(page.messages);
    }
    if (!self || disposed)
        co_return;

    QCoro::Task<> members = loadMembers(conversationId);
    co_await std::move(members);
    if (!self || disposed)
        co_return;
    notifyListeners();

    if (appVisible) {
        QCoro::Task<> reading = markRead(conversationId);
        co_await std::move(reading);
    }
}

QCoro::Task<> AppState::loadOlder(QString conversationId) {
    QPointer<AppState> self(this);
    const std::shared_ptr<MessageLog> log = logFor(conversationId);
    const qint64 oldest = log->oldestSeq();
    if (!log->hasOlder || oldest <= 1) {
        log->hasOlder = false;
        co_return;
    }

    const QList<Message> cached = stored([&](MessageStore& s) { return s.older(conversationId, oldest); });
    if (!cached.isEmpty()) {
        log->applyOlderPage(cached, cached.first().seq > 1);
    } else {
        QCoro::Task<MessagePage> fetching = api.messages(
            conversationId, MessagesQuery{.afterSeq = std::nullopt, .beforeSeq = oldest, .limit = 50});
        const MessagePage page = co_await std::move(fetching);
        if (!self || disposed)
            co_return;
        log->applyOlderPage(page.messages, page.hasMore);
        remember(conversationId, page.messages);
    }
    notifyListeners();
}

QCoro::Task<> AppState::catchUp(QString conversationId) {
    if (catchingUp.contains(conversationId))
        co_return;
    catchingUp.insert(conversationId);
    QPointer<AppState> self(this);
    const std::shared_ptr<MessageLog> log = logFor(conversationId);

    try {
        for (;;) {
            const qint64 from = log->syncedSeq;
            QCoro::Task<MessagePage> fetching = api.messages(
                conversationId,
                MessagesQuery{.afterSeq = from, .beforeSeq = std::nullopt, .limit = kCatchUpPage});
            const MessagePage page = co_await std::move(fetching);
            if (!self || disposed)
                break;
            applyFirstSeq(conversationId, page.firstSeq);
            if (page.messages.isEmpty())
                break;
            log->merge(page.messages);
            remember(conversationId, page.messages);
            listTakes(page.messages);
            if (!page.hasMore)
                break;
            // The run can only grow over consecutive seqs: a server that skips one would answer the same
            // page for ever. What arrived is kept; the next catch-up asks again.
            if (log->syncedSeq <= from) {
                qWarning().noquote()
                    << QStringLiteral("catch-up stopped: no progress after seq %1").arg(from);
                break;
            }
        }
    } catch (...) {
        qWarning().noquote() << QStringLiteral("catch-up failed: ") +
                                    exceptionTypeName(std::current_exception());
    }
    if (!self)
        co_return;
    catchingUp.remove(conversationId);
    notifyListeners();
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
    if (auto* held = logs.find(message.conversationId); held && (*held)->loaded) {
        (*held)->merge({message});
        remember(message.conversationId, {message});
    }
    notifyListeners();
}

void AppState::remember(const QString& conversationId, const QList<Message>& messages) {
    if (messages.isEmpty())
        return;
    const auto* held = logs.find(conversationId);
    if (!held || !(*held)->loaded)
        return;
    const qint64 synced = (*held)->syncedSeq;
    changeStore([&](MessageStore& s) { s.save(conversationId, messages, synced); });
}

} // namespace velmora
