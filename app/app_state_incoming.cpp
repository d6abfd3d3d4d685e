// What arrives from others: pushed messages, read marks, typing marks, and the announcements that the
// shell turns into sounds and notifications.

#include "app_state_incoming.h"

#include "app_state.h"
#include "app_state_conversations.h"
#include "app_state_messages.h"
#include "secure_store.h"

#include "json_kit.h"
#include "message_log.h"
#include "spawn.h"

#include <QDebug>

namespace velmora {

namespace {

// The caught exception comes in as a pointer, so a catch block hands over
// std::current_exception(). Only its type name is logged, straight after the phrase, which
// therefore has to end with its own separator.
void logIncomingFailure(const QString& phrase, std::exception_ptr error) {
    qWarning().noquote() << phrase + exceptionTypeName(error);
}

} // namespace

StateIncoming::StateIncoming(AppState& state, StateNotices& notices)
    : state_(state)
    , notices_(notices) {}

// ---- Pushed messages ----------------------------------------------------------------------------------

void StateIncoming::onMessage(const Message& message) {
    const QString& conversationId = message.conversationId;
    // Gathers whether any step below altered something on view, so that one emitChanged() at the
    // end covers them all.
    bool changed = false;
    // A message ends its sender's typing mark at once instead of leaving it to the timer. A
    // message without a sender has no mark to end.
    if (message.senderId)
        changed = stopTyping(conversationId, *message.senderId);

    auto* held = state_.logs.find(conversationId);
    if (held && (*held)->loaded) {
        const std::shared_ptr<MessageLog> log = *held;
        // Read before the merge, which may advance syncedSeq. With 10 held, message 11 follows on
        // (10 + 1 < 11 is false), while message 13 leaves 11 and 12 missing and starts a catch-up.
        const qint64 heldUpTo = log->syncedSeq;
        state_.messages_->remember(conversationId, log->merge({message}));
        // The pushed copy of a message already taken in (the user's own, confirmed first) changes nothing.
        changed = notices_.recordLog(conversationId, *log) || changed;
        // Something is missing between the held run and this message.
        if (heldUpTo + 1 < message.seq)
            spawn(state_.catchUp(conversationId), QStringLiteral("catch-up"));
    } else if (held && (*held)->firstPagesAwaited > 0) {
        // An opening waits for its first page, which may end before this message: taken in after it.
        (*held)->pushedWhileLoading.append(message);
    }

    // Stays empty when nobody is signed in. A message without a sender then compares equal to it
    // and does not count as coming from someone else.
    const std::optional<QString> myId = state_.me() ? std::optional<QString>(state_.me()->id) : std::nullopt;
    const bool fromOther = message.senderId != myId && message.kind != u"system";
    const bool seen = state_.appVisible && state_.openConversationId == conversationId;
    // The call stands left of the || so that it runs even when changed is already true. The
    // message counts as unread only if another user sent it and its conversation is not open in a
    // visible app.
    changed = state_.updateListFor(message, fromOther && !seen) || changed;

    if (fromOther) {
        // A conversation with no entry in the list counts as not muted, so its message is still
        // announced.
        bool muted = false;
        for (const ConversationSummary& entry : std::as_const(state_.conversations)) {
            if (entry.id == conversationId) {
                muted = entry.muted;
                break;
            }
        }
        // A message the user is looking at is marked read and not announced, whether or not the
        // conversation is muted. A muted one that is not in view gets neither.
        if (seen)
            spawn(markRead(conversationId), QStringLiteral("mark read"));
        else if (!muted)
            announce(message);
    }
    if (changed)
        notices_.emitChanged();
}

void StateIncoming::announce(const Message& message) {
    // At once, or held back for its translation for a short while.
    state_.holdForTranslation(message);
}

// ---- Read marks ---------------------------------------------------------------------------------------

QCoro::Task<> StateIncoming::markRead(QString conversationId) {
    // The end of the unbroken run: a conversation with a gap is read only up to the gap.
    const qint64 seq = state_.logFor(conversationId)->syncedSeq;
    // Nothing is held in an unbroken run yet, so there is no position to report and the unread
    // count stays.
    if (seq == 0)
        co_return;

    for (qsizetype i = 0; i < state_.conversations.size(); ++i) {
        if (state_.conversations[i].id == conversationId) {
            if (state_.conversations[i].unreadCount > 0) {
                // The change is made in a copy because takeList compares the new list with the
                // current one to record the changed rows. Edited in place, the two would not
                // differ.
                QList<ConversationSummary> list = state_.conversations;
                list[i] = list[i].read();
                if (state_.conversations_->takeList(std::move(list)))
                    notices_.emitChanged();
            }
            break;
        }
    }

    // The unread count above is cleared before the server answers. If the call fails, that is only
    // logged and the count is not put back here.
    try {
        QCoro::Task<> telling = state_.api.markRead(conversationId, seq);
        co_await std::move(telling);
    } catch (...) {
        logIncomingFailure(QStringLiteral("mark read failed: "), std::current_exception());
    }
}

void StateIncoming::onRead(const QJsonObject& data) {
    const QString conversationId = json::string(data, "conversation_id");
    const QString userId = json::string(data, "user_id");
    const qint64 lastReadSeq = json::integer(data, "last_read_seq");

    // The user's own mark from another window or device: the list's counters come from the server.
    if (state_.me() && userId == state_.me()->id)
        state_.scheduleRefresh(Millis(1000));

    // The user's own mark goes on to here as well, so their entry in a cached member list moves
    // along with the scheduled refresh.
    const auto members = state_.memberLists.find(conversationId);
    if (members == state_.memberLists.end())
        return;
    bool moved = false;
    for (Member& member : *members) {
        // A read mark never moves back.
        if (member.userId == userId && lastReadSeq > member.lastReadSeq) {
            member.lastReadSeq = lastReadSeq;
            moved = true;
        }
    }
    // A repeated or older mark ends here and causes no notice.
    if (!moved)
        return;
    StateChanges what;
    what.in(conversationId).readMarks = true;
    notices_.notify(what);
}

// Counts the members other than the sender whose read mark lies before the message. For message
// 12, with the others at 12 and 9, the result is 1. Without a cached member list it is 0, so 0
// does not prove that everyone has read it.
int StateIncoming::unreadBy(const Message& message) const {
    const auto members = state_.memberLists.constFind(message.conversationId);
    if (members == state_.memberLists.constEnd())
        return 0;
    int count = 0;
    for (const Member& member : *members) {
        if (member.userId != message.senderId && member.lastReadSeq < message.seq)
            ++count;
    }
    return count;
}

// ---- Typing -------------------------------------------------------------------------------------------

void StateIncoming::sendTyping(const QString& conversationId) {
    const QDateTime now = Clock::current().now();
    const auto sent = state_.typingSentAt.constFind(conversationId);
    if (sent != state_.typingSentAt.constEnd() && sent->msecsTo(now) < AppState::kTypingInterval.count())
        return;
    // Recorded before sending: a failed notice also waits out the interval.
    state_.typingSentAt.insert(conversationId, now);
    spawn(notifyTyping(conversationId));
}

// The id is taken by value because the coroutine can outlast the reference that sendTyping was
// given.
QCoro::Task<> StateIncoming::notifyTyping(QString conversationId) {
    try {
        QCoro::Task<> telling = state_.api.typing(conversationId);
        co_await std::move(telling);
    } catch (...) {
        logIncomingFailure(QStringLiteral("typing not sent: "), std::current_exception());
    }
}

// With the entry gone, sendTyping finds no earlier time to compare with and sends straight away.
void StateIncoming::resetTyping(const QString& conversationId) {
    state_.typingSentAt.remove(conversationId);
}

void StateIncoming::onTyping(const QJsonObject& data) {
    const std::optional<QString> conversationId = json::optString(data, "conversation_id");
    const std::optional<QString> userId = json::optString(data, "user_id");
    if (!conversationId || !userId)
        return;
    if (state_.me() && *userId == state_.me()->id)
        return;
    // Marks are shown only where the view has loaded the members.
    if (!state_.memberLists.contains(*conversationId))
        return;
    auto& marks = state_.typingTimers[*conversationId];
    // Looked up before the assignment below, which would make every mark seem known.
    const bool known = marks.find(*userId) != marks.end();
    // The new timer takes the place of the user's earlier one, so a mark lasts kTypingShown from
    // the latest notice. The lambda holds its own copies of both ids, since it runs long after
    // this call.
    marks[*userId] =
        Scheduler::current().singleShot(AppState::kTypingShown, [this, c = *conversationId, u = *userId] {
            if (state_.disposed)
                return;
            if (stopTyping(c, u))
                notices_.emitChanged();
        });
    // A mark renewed shows nothing new.
    if (known)
        return;
    StateChanges what;
    what.in(*conversationId).typing = true;
    notices_.notify(what);
}

// Returns whether a mark was there. The change is only recorded, so the caller has to call
// emitChanged() when the result is true, as onMessage and the timer in onTyping do.
bool StateIncoming::stopTyping(const QString& conversationId, const QString& userId) {
    const auto conversation = state_.typingTimers.find(conversationId);
    if (conversation == state_.typingTimers.end())
        return false;
    const bool marked = conversation->second.erase(userId) > 0; // the handle cancels its timer
    // A conversation without marks keeps no entry in typingTimers.
    if (conversation->second.empty())
        state_.typingTimers.erase(conversation);
    if (marked) {
        StateChanges what;
        what.in(conversationId).typing = true;
        notices_.record(what);
    }
    return marked;
}

// Sends no notice to the views. As the sending times go too, the next sendTyping is not held back
// by an earlier one.
void StateIncoming::clearTyping() {
    for (auto& [conversation, timers] : state_.typingTimers) {
        for (auto& [user, timer] : timers)
            timer.cancel();
    }
    state_.typingTimers.clear();
    state_.typingSentAt.clear();
}

QList<Member> StateIncoming::typingIn(const QString& conversationId) const {
    QList<Member> typing;
    const auto timers = state_.typingTimers.find(conversationId);
    if (timers == state_.typingTimers.end())
        return typing;
    const std::optional<QString> myId = state_.me() ? std::optional<QString>(state_.me()->id) : std::nullopt;
    // Walking the member list gives the result that list's order, not the order in which people
    // began typing. A typing user who is no longer in the list is left out.
    for (const Member& member : state_.memberLists.value(conversationId)) {
        if (member.userId != myId && timers->second.contains(member.userId))
            typing.append(member);
    }
    return typing;
}

// ---- The state's operations of this area ------------------------------------------------------------

QCoro::Task<> AppState::markRead(QString conversationId) {
    return incoming_->markRead(std::move(conversationId));
}

int AppState::unreadBy(const Message& message) const {
    return incoming_->unreadBy(message);
}

void AppState::sendTyping(const QString& conversationId) {
    incoming_->sendTyping(conversationId);
}

QList<Member> AppState::typingIn(const QString& conversationId) const {
    return incoming_->typingIn(conversationId);
}

void AppState::onMessage(const Message& message) {
    incoming_->onMessage(message);
}

void AppState::onRead(const QJsonObject& data) {
    incoming_->onRead(data);
}

void AppState::onTyping(const QJsonObject& data) {
    incoming_->onTyping(data);
}

bool AppState::stopTyping(const QString& conversationId, const QString& userId) {
    return incoming_->stopTyping(conversationId, userId);
}

} // namespace velmora
