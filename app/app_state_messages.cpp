// Message logs: opening a conversation, paging back, catch-up after a gap, saving fetched messages and the
// hand-overs between views.

#include "app_state.h"

#include "message_log.h"
#include "message_store.h"
#include "spawn.h"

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
            recordLog(conversationId, *log);
            emitChanged();
        }
    }

    if (log->loaded) {
        // The opening marks read itself below, once members are in.
        QCoro::Task<> catching = catchUp(conversationId, false);
        co_await std::move(catching);
    } else {
        ++log->firstPagesAwaited;
        std::optional<MessagePage> page;
        std::exception_ptr failure;
        try {
            QCoro::Task<MessagePage> fetching = api.messages(conversationId);
            page = co_await std::move(fetching);
        } catch (...) {
            failure = std::current_exception();
        }
        if (--log->firstPagesAwaited == 0 && !log->loaded && failure)
            log->pushedWhileLoading.clear(); // the next opening asks the server again
        if (failure)
            std::rethrow_exception(failure);
        if (!self || disposed)
            co_return;
        applyFirstSeq(conversationId, page->firstSeq);
        log->applyLatestPage(page->messages, page->hasMore);
        remember(conversationId, page->messages);
        listTakes(page->messages);
        takePushedWhileLoading(conversationId, *log);
    }
    if (!self || disposed)
        co_return;

    recordLog(conversationId, *log);
    QCoro::Task<> members = loadMembers(conversationId);
    co_await std::move(members);
    if (!self || disposed)
        co_return;
    recordLog(conversationId, *log);
    emitChanged();

    if (appVisible) {
        QCoro::Task<> reading = markRead(conversationId);
        co_await std::move(reading);
    }
}

void AppState::takePushedWhileLoading(const QString& conversationId, MessageLog& log) {
    QList<Message> pushed = std::exchange(log.pushedWhileLoading, {});
    // The page may already hold them; only the ones it does not are new.
    pushed.removeIf([&](const Message& m) { return log.bySeq.count(m.seq) > 0; });
    if (pushed.isEmpty())
        return;
    log.merge(pushed);
    remember(conversationId, pushed);
    // A push beyond the page's end with something between them: fetch what is missing.
    if (log.newestSeq() > log.syncedSeq)
        spawn(catchUp(conversationId), QStringLiteral("catch-up"));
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
        recordLog(conversationId, *log, true);
    } else {
        QCoro::Task<MessagePage> fetching = api.messages(
            conversationId, MessagesQuery{.afterSeq = std::nullopt, .beforeSeq = oldest, .limit = 50});
        const MessagePage page = co_await std::move(fetching);
        if (!self || disposed)
            co_return;
        log->applyOlderPage(page.messages, page.hasMore);
        remember(conversationId, page.messages);
        recordLog(conversationId, *log, true);
    }
    emitChanged();
}

QCoro::Task<> AppState::catchUp(QString conversationId, bool markSeen) {
    if (catchingUp.contains(conversationId))
        co_return;
    catchingUp.insert(conversationId);
    QPointer<AppState> self(this);
    const std::shared_ptr<MessageLog> log = logFor(conversationId);
    const qint64 startedAt = log->syncedSeq;
    // The retention floor of a page records its own change of the log.
    const qint64 oldestBefore = log->oldestSeq();
    const bool olderBefore = log->hasOlder;
    bool listChanged = false;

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
            listChanged = listTakes(page.messages) || listChanged;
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
    // Nothing new after the held run (every opening asks) is no news.
    const bool floorMoved = log->oldestSeq() != oldestBefore || log->hasOlder != olderBefore;
    if ((!disposed && recordLog(conversationId, *log)) || listChanged || floorMoved)
        emitChanged();

    // What came in is read when the conversation is being looked at, as pushed messages are. An opening
    // that found this catch-up running marked only the run's end before it.
    if (markSeen && !disposed && log->syncedSeq > startedAt && appVisible &&
        openConversationId == conversationId) {
        QCoro::Task<> reading = markRead(conversationId);
        co_await std::move(reading);
    }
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
    bool changed = false;
    if (auto* held = logs.find(message.conversationId); held && (*held)->loaded) {
        // Only a held copy is replaced: a message from outside the held run joining it would make paging
        // back start from it and skip everything in between. The cache learns of it all the same.
        (*held)->replaceHeld(message);
        remember(message.conversationId, {message});
        changed = recordLog(message.conversationId, **held);
    }
    // The list's preview, when the changed message is the conversation's last one.
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        if (conversations[i].id == message.conversationId) {
            if (conversations[i].lastSeq == message.seq)
                changed = replaceEntry(conversations[i].withPreviewOf(message)) || changed;
            break;
        }
    }
    // Notifies in every case, as a change reported from elsewhere may concern what a view shows of it;
    // the typed notice says what changed here, if anything.
    Q_UNUSED(changed);
    emitChanged();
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
