// What arrives from others: pushed messages, read marks, typing marks, and the announcements that the
// shell turns into sounds and notifications.

#include "app_state.h"

#include "json_kit.h"
#include "message_log.h"
#include "spawn.h"

#include <QDebug>

namespace velmora {

namespace {

void logFailure(const QString& phrase, std::exception_ptr error) {
    qWarning().noquote() << phrase + exceptionTypeName(error);
}

} // namespace

// ---- Pushed messages ----------------------------------------------------------------------------------

void AppState::onMessage(const Message& message) {
    const QString& conversationId = message.conversationId;
    bool changed = false;
    if (message.senderId)
        changed = stopTyping(conversationId, *message.senderId);

    auto* held = logs.find(conversationId);
    if (held && (*held)->loaded) {
        const std::shared_ptr<MessageLog> log = *held;
        const qint64 heldUpTo = log->syncedSeq;
        log->merge({message});
        remember(conversationId, {message});
        // The pushed copy of a message already taken in (the user's own, confirmed first) changes nothing.
        changed = recordLog(conversationId, *log) || changed;
        // Something is missing between the held run and this message.
        if (heldUpTo + 1 < message.seq)
            spawn(catchUp(conversationId), QStringLiteral("catch-up"));
    } else if (held && (*held)->firstPagesAwaited > 0) {
        // An opening waits for its first page, which may end before this message: taken in after it.
        (*held)->pushedWhileLoading.append(message);
    }

    const std::optional<QString> myId = me() ? std::optional<QString>(me()->id) : std::nullopt;
    const bool fromOther = message.senderId != myId && message.kind != u"system";
    const bool seen = appVisible && openConversationId == conversationId;
    changed = updateListFor(message, fromOther && !seen) || changed;

    if (fromOther) {
        bool muted = false;
        for (const ConversationSummary& entry : std::as_const(conversations)) {
            if (entry.id == conversationId) {
                muted = entry.muted;
                break;
            }
        }
        if (seen)
            spawn(markRead(conversationId), QStringLiteral("mark read"));
        else if (!muted)
            announce(message);
    }
    if (changed)
        emitChanged();
}

void AppState::announce(const Message& message) {
    // At once, or held back for its translation for a short while.
    holdForTranslation(message);
}

// ---- Read marks ---------------------------------------------------------------------------------------

QCoro::Task<> AppState::markRead(QString conversationId) {
    // The end of the unbroken run: a conversation with a gap is read only up to the gap.
    const qint64 seq = logFor(conversationId)->syncedSeq;
    if (seq == 0)
        co_return;

    for (qsizetype i = 0; i < conversations.size(); ++i) {
        if (conversations[i].id == conversationId) {
            if (conversations[i].unreadCount > 0) {
                QList<ConversationSummary> list = conversations;
                list[i] = list[i].read();
                if (takeList(std::move(list)))
                    emitChanged();
            }
            break;
        }
    }

    try {
        QCoro::Task<> telling = api.markRead(conversationId, seq);
        co_await std::move(telling);
    } catch (...) {
        logFailure(QStringLiteral("mark read failed: "), std::current_exception());
    }
}

void AppState::onRead(const QJsonObject& data) {
    const QString conversationId = json::string(data, "conversation_id");
    const QString userId = json::string(data, "user_id");
    const qint64 lastReadSeq = json::integer(data, "last_read_seq");

    // The user's own mark from another window or device: the list's counters come from the server.
    if (me() && userId == me()->id)
        scheduleRefresh(Millis(1000));

    const auto members = memberLists.find(conversationId);
    if (members == memberLists.end())
        return;
    bool moved = false;
    for (Member& member : *members) {
        // A read mark never moves back.
        if (member.userId == userId && lastReadSeq > member.lastReadSeq) {
            member.lastReadSeq = lastReadSeq;
            moved = true;
        }
    }
    if (!moved)
        return;
    StateChanges what;
    what.in(conversationId).readMarks = true;
    notify(what);
}

int AppState::unreadBy(const Message& message) const {
    const auto members = memberLists.constFind(message.conversationId);
    if (members == memberLists.constEnd())
        return 0;
    int count = 0;
    for (const Member& member : *members) {
        if (member.userId != message.senderId && member.lastReadSeq < message.seq)
            ++count;
    }
    return count;
}

// ---- Typing -------------------------------------------------------------------------------------------

void AppState::sendTyping(const QString& conversationId) {
    const QDateTime now = Clock::current().now();
    const auto sent = typingSentAt.constFind(conversationId);
    if (sent != typingSentAt.constEnd() && sent->msecsTo(now) < kTypingInterval.count())
        return;
    // Recorded before sending: a failed notice also waits out the interval.
    typingSentAt.insert(conversationId, now);
    spawn(notifyTyping(conversationId));
}

QCoro::Task<> AppState::notifyTyping(QString conversationId) {
    try {
        QCoro::Task<> telling = api.typing(conversationId);
        co_await std::move(telling);
    } catch (...) {
        logFailure(QStringLiteral("typing not sent: "), std::current_exception());
    }
}

void AppState::resetTyping(const QString& conversationId) {
    typingSentAt.remove(conversationId);
}

void AppState::onTyping(const QJsonObject& data) {
    const std::optional<QString> conversationId = json::optString(data, "conversation_id");
    const std::optional<QString> userId = json::optString(data, "user_id");
    if (!conversationId || !userId)
        return;
    if (me() && *userId == me()->id)
        return;
    // Marks are shown only where the view has loaded the members.
    if (!memberLists.contains(*conversationId))
        return;
    auto& marks = typingTimers[*conversationId];
    const bool known = marks.find(*userId) != marks.end();
    marks[*userId] = Scheduler::current().singleShot(kTypingShown, [this, c = *conversationId, u = *userId] {
        if (disposed)
            return;
        if (stopTyping(c, u))
            emitChanged();
    });
    // A mark renewed shows nothing new.
    if (known)
        return;
    StateChanges what;
    what.in(*conversationId).typing = true;
    notify(what);
}

bool AppState::stopTyping(const QString& conversationId, const QString& userId) {
    const auto conversation = typingTimers.find(conversationId);
    if (conversation == typingTimers.end())
        return false;
    const bool marked = conversation->second.erase(userId) > 0; // the handle cancels its timer
    if (conversation->second.empty())
        typingTimers.erase(conversation);
    if (marked) {
        StateChanges what;
        what.in(conversationId).typing = true;
        record(what);
    }
    return marked;
}

void AppState::clearTyping() {
    for (auto& [conversation, timers] : typingTimers) {
        for (auto& [user, timer] : timers)
            timer.cancel();
    }
    typingTimers.clear();
    typingSentAt.clear();
}

QList<Member> AppState::typingIn(const QString& conversationId) const {
    QList<Member> typing;
    const auto timers = typingTimers.find(conversationId);
    if (timers == typingTimers.end())
        return typing;
    const std::optional<QString> myId = me() ? std::optional<QString>(me()->id) : std::nullopt;
    for (const Member& member : memberLists.value(conversationId)) {
        if (member.userId != myId && timers->second.contains(member.userId))
            typing.append(member);
    }
    return typing;
}

} // namespace velmora
