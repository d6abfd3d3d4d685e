// Message logs: opening a conversation, paging back, catch-up after a gap, saving fetched messages and the
// hand-overs between views.

#include "app_state_messages.h"

#include "app_state.h"
#include "app_state_conversations.h"
#include "secure_store.h"

#include "message_log.h"
#include "message_store.h"
#include "spawn.h"

#include <QDebug>

#include <algorithm>
#include <utility>

namespace velmora {

StateMessages::StateMessages(AppState& state, StateNotices& notices)
    : state_(state)
    , notices_(notices) {}

std::shared_ptr<MessageLog> StateMessages::logFor(const QString& conversationId) {
    if (auto* held = state_.logs.find(conversationId))
        return *held;
    return state_.logs.insert(conversationId, std::make_shared<MessageLog>());
}

QCoro::Task<> StateMessages::open(QString conversationId) {
    QPointer<AppState> self(&state_);
    state_.openConversationId = conversationId;
    const std::shared_ptr<MessageLog> log = logFor(conversationId);

    if (!log->loaded) {
        const QList<Message> cached =
            state_.stored([&](MessageStore& s) { return s.latest(conversationId); });
        if (!cached.isEmpty()) {
            log->applyLatestPage(cached, cached.first().seq > 1);
            log->heldUnconfirmed = true; // the catch-up below reads them again
            notices_.recordLog(conversationId, *log);
            notices_.emitChanged();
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
            QCoro::Task<MessagePage> fetching = state_.api.messages(conversationId);
            page = co_await std::move(fetching);
        } catch (...) {
            failure = std::current_exception();
        }
        if (--log->firstPagesAwaited == 0 && !log->loaded && failure)
            log->pushedWhileLoading.clear(); // the next opening asks the server again
        if (failure)
            std::rethrow_exception(failure);
        if (!self || state_.disposed)
            co_return;
        state_.applyFirstSeq(conversationId, page->firstSeq);
        log->applyLatestPage(page->messages, page->hasMore);
        remember(conversationId, page->messages);
        state_.listTakes(page->messages);
        takePushedWhileLoading(conversationId, *log);
    }
    if (!self || state_.disposed)
        co_return;

    notices_.recordLog(conversationId, *log);
    QCoro::Task<> members = state_.conversations_->loadMembers(conversationId);
    co_await std::move(members);
    if (!self || state_.disposed)
        co_return;
    notices_.recordLog(conversationId, *log);
    notices_.emitChanged();

    if (state_.appVisible) {
        QCoro::Task<> reading = state_.markRead(conversationId);
        co_await std::move(reading);
    }
}

void StateMessages::takePushedWhileLoading(const QString& conversationId, MessageLog& log) {
    QList<Message> pushed = std::exchange(log.pushedWhileLoading, {});
    // The page may already hold them; only the ones it does not are new.
    pushed.removeIf([&](const Message& m) { return log.bySeq.count(m.seq) > 0; });
    if (pushed.isEmpty())
        return;
    remember(conversationId, log.merge(pushed));
    // A push beyond the page's end with something between them: fetch what is missing.
    if (log.newestSeq() > log.syncedSeq)
        spawn(catchUp(conversationId), QStringLiteral("catch-up"));
}

QCoro::Task<> StateMessages::loadOlder(QString conversationId) {
    QPointer<AppState> self(&state_);
    const std::shared_ptr<MessageLog> log = logFor(conversationId);
    const qint64 oldest = log->oldestSeq();
    if (!log->hasOlder || oldest <= 1) {
        log->hasOlder = false;
        co_return;
    }

    const QList<Message> cached =
        state_.stored([&](MessageStore& s) { return s.older(conversationId, oldest); });
    if (!cached.isEmpty()) {
        log->applyOlderPage(cached, cached.first().seq > 1);
        log->heldUnconfirmed = true; // read again by the next catch-up
        notices_.recordLog(conversationId, *log, true);
    } else {
        QCoro::Task<MessagePage> fetching = state_.api.messages(
            conversationId, MessagesQuery{.afterSeq = std::nullopt, .beforeSeq = oldest, .limit = 50});
        const MessagePage page = co_await std::move(fetching);
        if (!self || state_.disposed)
            co_return;
        log->applyOlderPage(page.messages, page.hasMore);
        remember(conversationId, page.messages);
        notices_.recordLog(conversationId, *log, true);
    }
    notices_.emitChanged();
}

QCoro::Task<> StateMessages::catchUp(QString conversationId, bool markSeen) {
    if (state_.catchingUp.contains(conversationId))
        co_return;
    state_.catchingUp.insert(conversationId);
    QPointer<AppState> self(&state_);
    const std::shared_ptr<MessageLog> log = logFor(conversationId);
    const qint64 startedAt = log->syncedSeq;
    // The retention floor of a page records its own change of the log.
    const qint64 oldestBefore = log->oldestSeq();
    const bool olderBefore = log->hasOlder;
    bool listChanged = false;

    // A catch-up refused while this one runs may have been asked to read the held messages again (the link
    // came back meanwhile): this one does it before it ends.
    for (bool failed = false; !failed;) {
        const bool recheck = std::exchange(log->heldUnconfirmed, false);
        try {
            QCoro::Task<bool> fetching = fetchAfterHeld(conversationId, log, recheck);
            const bool changedList = co_await std::move(fetching);
            listChanged = changedList || listChanged;
        } catch (...) {
            failed = true;
            if (recheck)
                log->heldUnconfirmed = true; // still to be read again, by the next catch-up
            qWarning().noquote() << QStringLiteral("catch-up failed: ") +
                                        exceptionTypeName(std::current_exception());
        }
        if (!self || state_.disposed || !log->heldUnconfirmed)
            break;
    }
    if (!self)
        co_return;
    state_.catchingUp.remove(conversationId);
    // Nothing new after the held run (every opening asks) is no news.
    const bool floorMoved = log->oldestSeq() != oldestBefore || log->hasOlder != olderBefore;
    if ((!state_.disposed && notices_.recordLog(conversationId, *log)) || listChanged || floorMoved)
        notices_.emitChanged();

    // What came in is read when the conversation is being looked at, as pushed messages are. An opening
    // that found this catch-up running marked only the run's end before it.
    if (markSeen && !state_.disposed && log->syncedSeq > startedAt && state_.appVisible &&
        state_.openConversationId == conversationId) {
        QCoro::Task<> reading = state_.markRead(conversationId);
        co_await std::move(reading);
    }
}

QCoro::Task<bool> StateMessages::fetchAfterHeld(QString conversationId, std::shared_ptr<MessageLog> log,
                                                bool recheck) {
    QPointer<AppState> self(&state_);
    bool listChanged = false;
    // Read again, the newest held messages come with what is new in the same pages; what the server
    // answers for them replaces the held copies (a recalled text goes from the screen and the cache).
    const qint64 runEnd = log->syncedSeq;
    qint64 from = runEnd;
    if (recheck && !log->bySeq.empty())
        from = std::clamp(log->oldestSeq() - 1, runEnd - kRecheckSpan, runEnd);
    for (;;) {
        QCoro::Task<MessagePage> fetching = state_.api.messages(
            conversationId,
            MessagesQuery{.afterSeq = from, .beforeSeq = std::nullopt, .limit = AppState::kCatchUpPage});
        const MessagePage page = co_await std::move(fetching);
        if (!self || state_.disposed)
            break;
        state_.applyFirstSeq(conversationId, page.firstSeq);
        if (page.messages.isEmpty())
            break;
        remember(conversationId, log->merge(page.messages));
        listChanged = state_.listTakes(page.messages) || listChanged;
        if (!page.hasMore)
            break;
        // Within the held run the pages follow one another; after it, they go on from the run's end.
        const qint64 pageEnd =
            std::max_element(page.messages.cbegin(), page.messages.cend(),
                             [](const Message& a, const Message& b) { return a.seq < b.seq; })
                ->seq;
        const qint64 next = pageEnd < runEnd ? pageEnd : log->syncedSeq;
        // The run can only grow over consecutive seqs: a server that skips one would answer the same page
        // for ever. What arrived is kept; the next catch-up asks again.
        if (next <= from) {
            qWarning().noquote() << QStringLiteral("catch-up stopped: no progress after seq %1").arg(from);
            break;
        }
        from = next;
    }
    co_return listChanged;
}

void StateMessages::close(const QString& conversationId) {
    if (state_.openConversationId == conversationId)
        state_.openConversationId.reset();
}

void StateMessages::requestJump(const QString& conversationId, qint64 seq) {
    state_.pendingJump = std::make_pair(conversationId, seq);
    state_.raiseJumpRequest(conversationId, seq);
}

std::optional<qint64> StateMessages::takePendingJump(const QString& conversationId) {
    if (!state_.pendingJump || state_.pendingJump->first != conversationId)
        return std::nullopt;
    const qint64 seq = state_.pendingJump->second;
    state_.pendingJump.reset();
    return seq;
}

std::optional<QString> StateMessages::takePendingOpen() {
    return std::exchange(state_.pendingOpen, std::nullopt);
}

void StateMessages::replaceMessage(const Message& message) {
    bool changed = false;
    if (auto* held = state_.logs.find(message.conversationId); held && (*held)->loaded) {
        // Only a held copy is replaced: a message from outside the held run joining it would make paging
        // back start from it and skip everything in between. The cache learns of it all the same.
        if (const std::optional<Message> now = (*held)->replaceHeld(message))
            remember(message.conversationId, {*now});
        else
            remember(message.conversationId, {message});
        changed = notices_.recordLog(message.conversationId, **held);
    }
    // The list's preview, when the changed message is the conversation's last one.
    for (qsizetype i = 0; i < state_.conversations.size(); ++i) {
        if (state_.conversations[i].id == message.conversationId) {
            if (state_.conversations[i].lastSeq == message.seq)
                changed =
                    state_.conversations_->replaceEntry(state_.conversations[i].withPreviewOf(message)) ||
                    changed;
            break;
        }
    }
    // Notifies in every case, as a change reported from elsewhere may concern what a view shows of it;
    // the typed notice says what changed here, if anything.
    Q_UNUSED(changed);
    notices_.emitChanged();
}

void StateMessages::remember(const QString& conversationId, const QList<Message>& messages) {
    if (messages.isEmpty())
        return;
    const auto* held = state_.logs.find(conversationId);
    if (!held || !(*held)->loaded)
        return;
    const qint64 synced = (*held)->syncedSeq;
    state_.conversations_->changeStore([&](MessageStore& s) { s.save(conversationId, messages, synced); });
}

// ---- The state's operations of this area ------------------------------------------------------------

std::shared_ptr<MessageLog> AppState::logFor(const QString& conversationId) {
    return messages_->logFor(conversationId);
}

QCoro::Task<> AppState::open(QString conversationId) {
    return messages_->open(std::move(conversationId));
}

QCoro::Task<> AppState::loadOlder(QString conversationId) {
    return messages_->loadOlder(std::move(conversationId));
}

QCoro::Task<> AppState::catchUp(QString conversationId, bool markSeen) {
    return messages_->catchUp(std::move(conversationId), markSeen);
}

void AppState::close(const QString& conversationId) {
    messages_->close(conversationId);
}

void AppState::requestJump(const QString& conversationId, qint64 seq) {
    messages_->requestJump(conversationId, seq);
}

std::optional<qint64> AppState::takePendingJump(const QString& conversationId) {
    return messages_->takePendingJump(conversationId);
}

std::optional<QString> AppState::takePendingOpen() {
    return messages_->takePendingOpen();
}

void AppState::replaceMessage(const Message& message) {
    messages_->replaceMessage(message);
}

} // namespace velmora
