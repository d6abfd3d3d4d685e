// The conversation list (refreshes, per-message upkeep, retention floors), cached member lists and the
// room operations.

#include "app_state_conversations.h"

#include "app_state.h"
#include "secure_store.h"

#include "message_log.h"
#include "message_store.h"
#include "spawn.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>

namespace velmora {

namespace {

// The text of an error, for the one log line that carries it instead of the type name.
QString errorText(std::exception_ptr error) {
    // An exception_ptr can be inspected only by throwing it again, so it must not be null; the
    // caller passes the exception it is just handling. AppException is tried first because its own
    // text is preferred.
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.message().isEmpty() ? e.typeName() : e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

StateConversations::StateConversations(AppState& state, StateNotices& notices)
    : state_(state)
    , notices_(notices) {}

// ---- The list -----------------------------------------------------------------------------------------

QCoro::Task<> StateConversations::refreshConversations() {
    // Without a token there is no session to ask for.
    if (!state_.api.token)
        co_return;
    QPointer<AppState> self(&state_);
    // Kept as a copy, because the token may be replaced or cleared while the request runs;
    // comparing the two afterwards tells whether the answer still fits the session.
    const std::optional<QString> token = state_.api.token;
    // The list as it was before the request. Only entries from this copy can be reported as
    // removed, so a conversation that joined the list during the wait raises no removal event.
    const QList<ConversationSummary> previous = state_.conversations;
    try {
        QList<ConversationSummary> fresh = co_await state_.api.conversations();
        // An answer for a session that ended meanwhile belongs to nobody.
        if (!self || state_.disposed || state_.api.token != token)
            co_return;
        // Records the differences without announcing them, so that list changes, raised floors and
        // removals go out in one notification further down.
        bool changed = takeList(fresh);
        // Each entry carries its retention floor, and applyFirstSeq ignores those that bring
        // nothing new.
        for (const ConversationSummary& entry : std::as_const(fresh))
            applyFirstSeq(entry.id, entry.firstSeq);
        changeStore([&fresh](MessageStore& s) { s.saveConversations(fresh); });

        // A list this long may be cut short by the server, so missing entries prove nothing.
        QStringList removed;
        // Below the limit the answer counts as complete, and whatever it lacks is gone. At or
        // above it nothing is removed, neither from the store nor from memory.
        if (fresh.size() < AppState::kPruneLimit) {
            QSet<QString> ids;
            for (const ConversationSummary& entry : std::as_const(fresh))
                ids.insert(entry.id);
            changeStore([&ids](MessageStore& s) { s.retain(ids); });
            for (const ConversationSummary& entry : previous) {
                // The second test keeps an id from being reported twice.
                if (!ids.contains(entry.id) && !removed.contains(entry.id))
                    removed.append(entry.id);
            }
        }
        for (const QString& id : std::as_const(removed)) {
            // The open conversation is closed before its log and members go, so the state does not
            // point to something that is no longer held.
            if (state_.openConversationId == id)
                state_.openConversationId.reset();
            state_.logs.remove(id);
            state_.memberLists.remove(id);
            changed = true;
        }
        // An answer that changes nothing is no news.
        if (changed)
            notices_.emitChanged();
        // Raised last, when list, logs and members are already without these conversations and the
        // change has been announced.
        for (const QString& id : std::as_const(removed))
            state_.raiseRemovedConversation(id);
    } catch (...) {
        // The failure ends here. Operations that await a refresh as their last step therefore
        // still succeed when only the refresh went wrong, and the list keeps its former content.
        if (self)
            qWarning().noquote() << QStringLiteral("conversation refresh failed: ") +
                                        errorText(std::current_exception());
    }
}

// Plans one refresh at a random moment within the given span. Calls do not pile up: there is a
// single timer, and the earliest planned moment wins.
void StateConversations::scheduleRefresh(Millis within) {
    if (state_.disposed)
        return;
    const qint64 now = Clock::current().nowMs();
    // With a span of 120000 ms and a random value of 0.25 the refresh is due in 30 seconds.
    const qint64 due = now + qint64(double(within.count()) * Random::current().nextDouble());
    // A refresh due in 2 seconds outlasts a new draw of 30 seconds, whereas a new draw of 1 second
    // replaces it.
    if (state_.refreshTimer.active() && state_.refreshDue && state_.refreshDue->toMSecsSinceEpoch() < due)
        return; // the earlier plan stands
    state_.refreshTimer.cancel();
    state_.refreshDue = QDateTime::fromMSecsSinceEpoch(due, Qt::UTC);
    state_.refreshTimer = Scheduler::current().singleShot(Millis(due - now), [this] {
        // The handle is emptied before the refresh starts, so a message arriving while it runs can
        // plan the next one.
        state_.refreshTimer = TimerHandle();
        spawn(refreshConversations(), QStringLiteral("conversation refresh"));
    });
}

// Raises the retention floor of a conversation, the lowest seq that still exists, in the three
// places that keep it: the floor map, the loaded log and the store. The caller has to announce the
// change.
void StateConversations::applyFirstSeq(const QString& conversationId, qint64 firstSeq) {
    // An unknown conversation has floor 1, and a floor never falls: with 40 held, 25 and 40 are
    // ignored and 60 is taken.
    if (firstSeq <= 1 || state_.firstSeqs.value(conversationId, 1) >= firstSeq)
        return;
    state_.firstSeqs.insert(conversationId, firstSeq);
    // A conversation may have no loaded log; its floor is kept in the map all the same.
    if (const std::shared_ptr<MessageLog>* log = state_.logs.find(conversationId); log && *log) {
        (*log)->applyFirstSeq(firstSeq);
        notices_.recordLog(conversationId, **log);
    }
    changeStore([&](MessageStore& s) { s.dropBefore(conversationId, firstSeq); });
}

// Brings the list entry of one conversation up to date with a new message and moves it to the
// front of its group. The result tells whether the list changed; the change is then recorded but
// not yet announced. With reconcile set, a refresh is planned as well, so the server's list can
// correct the local estimate.
bool StateConversations::updateListFor(const Message& message, bool unread, bool reconcile) {
    const bool mentioned =
        message.mentionsUser(state_.me() ? std::optional<QString>(state_.me()->id) : std::nullopt);
    // Stays -1 when the message belongs to a conversation the list does not have.
    qsizetype at = -1;
    for (qsizetype i = 0; i < state_.conversations.size(); ++i) {
        if (state_.conversations[i].id == message.conversationId) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        // Never invent an entry: the server's list will bring it.
        if (reconcile)
            scheduleRefresh(Millis(3000));
        return false;
    }
    // Keeps a message that arrives twice from being counted twice: with lastSeq 12, messages 12
    // and 9 are ignored and 13 is taken.
    if (state_.conversations[at].lastSeq >= message.seq)
        return false; // a late duplicate or an older message
    // Built as a separate value; the list itself stays untouched until takeList has compared old
    // and new.
    const ConversationSummary entry = state_.conversations[at].afterMessage(message, unread, mentioned);

    // Pinned entries stay first; the changed entry leads its group.
    QList<ConversationSummary> list;
    list.reserve(state_.conversations.size());
    // With pinned P1, P2 and unpinned A, B, a message in P2 gives P2, P1, A, B, and one in B gives
    // P1, P2, B, A. The other entries keep their order.
    if (entry.pinned) {
        list.append(entry);
        for (qsizetype i = 0; i < state_.conversations.size(); ++i) {
            if (i != at)
                list.append(state_.conversations[i]);
        }
    } else {
        for (qsizetype i = 0; i < state_.conversations.size(); ++i) {
            if (i != at && state_.conversations[i].pinned)
                list.append(state_.conversations[i]);
        }
        list.append(entry);
        for (qsizetype i = 0; i < state_.conversations.size(); ++i) {
            if (i != at && !state_.conversations[i].pinned)
                list.append(state_.conversations[i]);
        }
    }
    const bool changed = takeList(std::move(list));
    // The entry is already right as far as the client can tell, so this refresh may wait up to two
    // minutes, against three seconds for an unknown conversation.
    if (reconcile)
        scheduleRefresh(Millis(120'000));
    return changed;
}

// Applies a batch of messages to the list and tells whether any of them changed it. No refresh is
// planned from here, so messages of unknown conversations are simply passed over.
bool StateConversations::listTakes(QList<Message> messages) {
    // An open conversation counts as seen only while the app is visible; behind other windows its
    // messages are unread.
    const std::optional<QString> seen = state_.appVisible ? state_.openConversationId : std::nullopt;
    const std::optional<QString> myId = state_.me() ? std::optional<QString>(state_.me()->id) : std::nullopt;
    // Order matters because updateListFor ignores a message that is not newer than the last one.
    // Taken as 7, 5, 6, the messages 5 and 6 would be dropped and never counted.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message& a, const Message& b) { return a.seq < b.seq; });
    bool changed = false;
    for (const Message& m : std::as_const(messages)) {
        // One's own messages, system messages and those in the conversation on screen do not count
        // as unread.
        const bool unread = m.senderId != myId && m.kind != u"system" && m.conversationId != seen;
        // The call stands left of the || on purpose: the other way round, the first change would
        // keep all later messages from being applied.
        changed = updateListFor(m, unread, false) || changed;
    }
    return changed;
}

// Runs a write on the message store, if there is one. A failed write is logged and goes no
// further, so the state in memory carries on without it. The action has finished when this
// returns, which is why callers may capture their locals by reference.
void StateConversations::changeStore(const std::function<void(MessageStore&)>& action) {
    if (!state_.store)
        return;
    try {
        action(*state_.store);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("message store write failed: ") +
                                    exceptionTypeName(std::current_exception());
    }
}

// Swaps one entry for the server's newer version without moving it. An id that is not in the list
// changes nothing, and the result is then false.
bool StateConversations::replaceEntry(const ConversationSummary& summary) {
    QList<ConversationSummary> list = state_.conversations;
    for (ConversationSummary& entry : list) {
        if (entry.id == summary.id)
            entry = summary;
    }
    return takeList(std::move(list));
}

// ---- Members ------------------------------------------------------------------------------------------

QList<Member> StateConversations::membersOf(const QString& conversationId) const {
    // Gives an empty list when the members have not been loaded, which looks the same as a room
    // without members.
    return state_.memberLists.value(conversationId);
}

// Loads the members and announces what changed. A failed load is only logged by loadMembers, so
// the caller then gets the list held before, or an empty one.
QCoro::Task<QList<Member>> StateConversations::freshMembers(QString conversationId) {
    QPointer<AppState> self(&state_);
    co_await loadMembers(conversationId);
    if (!self)
        co_return QList<Member>();
    notices_.emitChanged();
    co_return membersOf(conversationId);
}

// Fetches the members into the cache and records a change, but leaves the announcement to its
// callers. It does not pass on failures of the request.
QCoro::Task<> StateConversations::loadMembers(QString conversationId) {
    QPointer<AppState> self(&state_);
    const std::optional<QString> token = state_.api.token;
    try {
        QList<Member> members = co_await state_.api.members(conversationId);
        if (!self || state_.api.token != token)
            co_return; // the session ended meanwhile
        const auto known = state_.memberLists.constFind(conversationId);
        // The first load counts as a change even if the list is empty, since the room goes from
        // unknown to known. It is compared before the insert below overwrites the old list.
        if (known == state_.memberLists.constEnd() || *known != members)
            notices_.record(StateChanges::ofRoom(conversationId));
        state_.memberLists.insert(conversationId, members);
    } catch (...) {
        if (self)
            qWarning().noquote() << QStringLiteral("member load failed: ") +
                                        exceptionTypeName(std::current_exception());
    }
}

// Plans a reload for a conversation whose members are already cached. Others are skipped, as there
// is no outdated list to correct.
void StateConversations::refreshMembersOf(const std::optional<QString>& conversationId) {
    if (!conversationId || !state_.memberLists.contains(*conversationId))
        return;
    // A random wait of less than 800 ms.
    const Millis delay(qint64(800.0 * Random::current().nextDouble()));
    // Not kept by the state: every frame starts its own reload. The timer holds itself until it fires.
    auto timer = std::make_shared<TimerHandle>();
    QPointer<AppState> self(&state_);
    *timer = Scheduler::current().singleShot(delay, [self, this, id = *conversationId, timer]() mutable {
        // Gives up the callback's own hold, which would otherwise keep timer and callback alive
        // through each other.
        timer.reset();
        // Checked again because the state may have ended or the conversation been left during the
        // wait. self comes first, as nothing else may be touched once it is null.
        if (self && !self->disposed && self->memberLists.contains(id))
            spawn(reloadMembers(id), QStringLiteral("member refresh"));
    });
}

QCoro::Task<> StateConversations::reloadMembers(QString conversationId) {
    QPointer<AppState> self(&state_);
    const std::optional<QString> token = state_.api.token;
    try {
        QList<Member> members = co_await state_.api.members(conversationId);
        // The last test matters when the conversation was left during the request: storing the
        // answer would bring back a member list that has just been dropped.
        if (!self || state_.disposed || state_.api.token != token ||
            !state_.memberLists.contains(conversationId))
            co_return;
        // Must be worked out before the insert, which replaces the list it compares with.
        const bool changed = state_.memberLists.value(conversationId) != members;
        if (changed)
            notices_.record(StateChanges::ofRoom(conversationId));
        state_.memberLists.insert(conversationId, members);
        co_await refreshConversations();
        // The refresh announces only what changed in the list, so a change of members alone still
        // needs its own announcement.
        if (self && !state_.disposed && changed)
            notices_.emitChanged();
    } catch (...) {
        if (self)
            qWarning().noquote() << QStringLiteral("member refresh failed: ") +
                                        exceptionTypeName(std::current_exception());
    }
}

// ---- Room operations ----------------------------------------------------------------------------------

QCoro::Task<ConversationSummary> StateConversations::openDirect(QString userId) {
    // Taken before the first wait, because the state may be destroyed while the server is working;
    // afterwards it is the only thing that may be asked.
    QPointer<AppState> self(&state_);
    ConversationSummary summary = co_await state_.api.createDirect(userId);
    // The refresh comes before the return, so the caller normally finds the conversation in the
    // list already. If the refresh fails, the summary is returned all the same.
    if (self)
        co_await refreshConversations();
    co_return summary;
}

// A self chat is a direct conversation whose other side is the user's own id.
QCoro::Task<ConversationSummary> StateConversations::openSelfChat() {
    // A named value: a temporary inside a co_await expression is not safe with this compiler.
    const QString ownId = state_.me() ? state_.me()->id : QString();
    ConversationSummary summary = co_await openDirect(ownId);
    co_return summary;
}

QCoro::Task<ConversationSummary> StateConversations::createGroup(QString title, QStringList memberIds) {
    QPointer<AppState> self(&state_);
    ConversationSummary summary = co_await state_.api.createGroup(title, memberIds);
    // Even if the state is gone by now, the group exists on the server, so its summary is still
    // returned.
    if (self)
        co_await refreshConversations();
    co_return summary;
}

// Leaves on the server first. If that fails, the exception reaches the caller and the conversation
// stays in list, log and store.
QCoro::Task<> StateConversations::leave(QString conversationId) {
    QPointer<AppState> self(&state_);
    co_await state_.api.leave(conversationId);
    if (!self)
        co_return;
    if (state_.openConversationId == conversationId)
        state_.openConversationId.reset();
    state_.logs.remove(conversationId);
    state_.memberLists.remove(conversationId);
    changeStore([&](MessageStore& s) { s.forget(conversationId); });
    // Gone from the list at once, before the refresh answers; no removal event for the user's own step.
    QList<ConversationSummary> list;
    for (const ConversationSummary& entry : std::as_const(state_.conversations)) {
        if (entry.id != conversationId)
            list.append(entry);
    }
    // With the entry taken out here, the refresh below no longer finds it in its earlier list and
    // so does not report it as removed.
    takeList(std::move(list));
    notices_.notify(StateChanges::ofRoom(conversationId));
    co_await refreshConversations();
}

// Like the other membership changes, it passes a refusal by the server on to the caller before
// anything local is touched.
QCoro::Task<> StateConversations::addMembers(QString conversationId, QStringList userIds) {
    QPointer<AppState> self(&state_);
    co_await state_.api.addMembers(conversationId, userIds);
    if (self)
        co_await afterMembershipChange(conversationId);
}

QCoro::Task<> StateConversations::removeMember(QString conversationId, QString userId) {
    QPointer<AppState> self(&state_);
    co_await state_.api.removeMember(conversationId, userId);
    if (self)
        co_await afterMembershipChange(conversationId);
}

QCoro::Task<> StateConversations::transferOwner(QString conversationId, QString userId) {
    QPointer<AppState> self(&state_);
    co_await state_.api.transferOwner(conversationId, userId);
    if (self)
        co_await afterMembershipChange(conversationId);
}

// Common end of the membership changes: reloads the members, announces them, then refreshes the
// list.
QCoro::Task<> StateConversations::afterMembershipChange(QString conversationId) {
    // The change is made; reloading its members is follow-up work that must not report it as failed.
    QPointer<AppState> self(&state_);
    // Logs its own failure instead of throwing, which keeps the promise above.
    co_await loadMembers(conversationId);
    if (!self)
        co_return;
    notices_.emitChanged();
    co_await refreshConversations();
}

// The title is not changed locally; it arrives with the refreshed list. A failed refresh therefore
// leaves the old title in place until the next one.
QCoro::Task<> StateConversations::renameRoom(QString conversationId, QString title) {
    QPointer<AppState> self(&state_);
    co_await state_.api.renameConversation(conversationId, title);
    if (self)
        co_await refreshConversations();
}

// Only the list is refreshed here; the picture cache is left alone.
QCoro::Task<> StateConversations::setRoomAvatar(QString conversationId, QString fileName, QByteArray bytes) {
    QPointer<AppState> self(&state_);
    co_await state_.api.setRoomAvatar(conversationId, fileName, bytes);
    if (self)
        co_await refreshConversations();
}

// The server answers with the updated summary, which goes straight into the list, so no refresh is
// needed.
QCoro::Task<> StateConversations::setShareHistory(QString conversationId, bool share) {
    QPointer<AppState> self(&state_);
    const ConversationSummary summary = co_await state_.api.setShareHistory(conversationId, share);
    if (!self)
        co_return;
    replaceEntry(summary);
    notices_.notify(StateChanges::ofRoom(conversationId));
}

// Shows the answered settings at once and then refreshes the whole list. The final log line sets
// the two side by side, so a refresh that brought back another muted value can be recognised.
QCoro::Task<> StateConversations::updateRoomSettings(QString conversationId, RoomSettingsChange change) {
    QPointer<AppState> self(&state_);
    const ConversationSummary summary = co_await state_.api.updateRoomSettings(conversationId, change);
    if (!self)
        co_return;
    replaceEntry(summary);
    notices_.notify(StateChanges::ofRoom(conversationId));
    co_await refreshConversations();
    // The refresh was another wait, so the state has to be checked a second time before its list
    // is read.
    if (!self)
        co_return;
    // Stays null in the log when the conversation is not in the list after the refresh.
    QString listed = QStringLiteral("null");
    for (const ConversationSummary& entry : std::as_const(state_.conversations)) {
        if (entry.id == conversationId) {
            listed = entry.muted ? QStringLiteral("true") : QStringLiteral("false");
            break;
        }
    }
    qInfo().noquote() << QStringLiteral("room settings: answered muted=") +
                             (summary.muted ? QStringLiteral("true") : QStringLiteral("false")) +
                             QStringLiteral(", list has muted=") + listed;
}

QCoro::Task<> StateConversations::setNotice(QString conversationId, std::optional<qint64> postId) {
    QPointer<AppState> self(&state_);
    co_await state_.api.setNotice(conversationId, postId);
    // Post and notice changes all end in boardChanged, and only after the server has accepted
    // them.
    if (self)
        co_await boardChanged(conversationId);
}

QCoro::Task<BoardPost> StateConversations::createPost(QString conversationId, QString title, QString body,
                                                      bool notice) {
    QPointer<AppState> self(&state_);
    BoardPost post = co_await state_.api.createPost(conversationId, title, body, notice);
    if (self)
        co_await boardChanged(conversationId);
    // The post is returned even if the state ended meanwhile; just the follow-up work is skipped.
    co_return post;
}

QCoro::Task<BoardPost> StateConversations::updatePost(QString conversationId, qint64 postId, QString title,
                                                      QString body) {
    QPointer<AppState> self(&state_);
    BoardPost post = co_await state_.api.updatePost(conversationId, postId, title, body);
    if (self)
        co_await boardChanged(conversationId);
    co_return post;
}

QCoro::Task<> StateConversations::deletePost(QString conversationId, qint64 postId) {
    QPointer<AppState> self(&state_);
    co_await state_.api.deletePost(conversationId, postId);
    if (self)
        co_await boardChanged(conversationId);
}

// Refreshes the list before raising the board event, so whoever handles the event reads the newer
// list. The event is raised even when the refresh failed or changed nothing.
QCoro::Task<> StateConversations::boardChanged(QString conversationId) {
    QPointer<AppState> self(&state_);
    co_await refreshConversations();
    if (self && !state_.disposed)
        state_.raiseBoardChange(conversationId);
}

// Compares a new list with the current one, stores it if they differ, and records exactly what
// changed. It does not announce anything; that is up to the caller. The result is false when both
// lists are equal.
bool StateConversations::takeList(QList<ConversationSummary> list) {
    StateChanges what;
    // True when both lists have the same ids in the same order; then single rows are enough to
    // describe the change.
    bool sameRows = list.size() == state_.conversations.size();
    for (qsizetype i = 0; sameRows && i < list.size(); ++i)
        sameRows = list[i].id == state_.conversations[i].id;
    if (sameRows) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (!(list[i] == state_.conversations[i]))
                what.rows.insert(list[i].id);
        }
    } else {
        // From A, B, C to B, A, C with a new text in A, the list flag is set and rows holds just
        // A; B, which only moved, is not in it.
        what.list = true;
        // Rows that moved or changed: the views that show one conversation look for their own.
        QHash<QString, const ConversationSummary*> before;
        for (const ConversationSummary& entry : std::as_const(state_.conversations))
            before.insert(entry.id, &entry);
        for (const ConversationSummary& entry : std::as_const(list)) {
            // Null for a conversation that was not in the list before; it counts as changed.
            const ConversationSummary* was = before.value(entry.id);
            if (!was || !(*was == entry))
                what.rows.insert(entry.id);
        }
    }
    if (what.isEmpty())
        return false;
    // Replaced only after the comparison, as the rows above were worked out against the old
    // content.
    state_.conversations = std::move(list);
    notices_.record(what);
    return true;
}

// ---- The state's operations of this area ------------------------------------------------------------

QCoro::Task<> AppState::refreshConversations() {
    // From here on AppState only forwards to StateConversations, which holds the logic; the
    // returned task and its failures are passed through unchanged.
    return conversations_->refreshConversations();
}

QList<Member> AppState::membersOf(const QString& conversationId) const {
    return conversations_->membersOf(conversationId);
}

QCoro::Task<QList<Member>> AppState::freshMembers(QString conversationId) {
    return conversations_->freshMembers(std::move(conversationId));
}

QCoro::Task<ConversationSummary> AppState::openDirect(QString userId) {
    return conversations_->openDirect(std::move(userId));
}

QCoro::Task<ConversationSummary> AppState::openSelfChat() {
    return conversations_->openSelfChat();
}

QCoro::Task<ConversationSummary> AppState::createGroup(QString title, QStringList memberIds) {
    return conversations_->createGroup(std::move(title), std::move(memberIds));
}

QCoro::Task<> AppState::leave(QString conversationId) {
    return conversations_->leave(std::move(conversationId));
}

QCoro::Task<> AppState::addMembers(QString conversationId, QStringList userIds) {
    return conversations_->addMembers(std::move(conversationId), std::move(userIds));
}

QCoro::Task<> AppState::removeMember(QString conversationId, QString userId) {
    return conversations_->removeMember(std::move(conversationId), std::move(userId));
}

QCoro::Task<> AppState::transferOwner(QString conversationId, QString userId) {
    return conversations_->transferOwner(std::move(conversationId), std::move(userId));
}

QCoro::Task<> AppState::renameRoom(QString conversationId, QString title) {
    return conversations_->renameRoom(std::move(conversationId), std::move(title));
}

QCoro::Task<> AppState::setRoomAvatar(QString conversationId, QString fileName, QByteArray bytes) {
    return conversations_->setRoomAvatar(std::move(conversationId), std::move(fileName), std::move(bytes));
}

QCoro::Task<> AppState::setShareHistory(QString conversationId, bool share) {
    return conversations_->setShareHistory(std::move(conversationId), share);
}

QCoro::Task<> AppState::updateRoomSettings(QString conversationId, RoomSettingsChange change) {
    return conversations_->updateRoomSettings(std::move(conversationId), std::move(change));
}

QCoro::Task<> AppState::setNotice(QString conversationId, std::optional<qint64> postId) {
    return conversations_->setNotice(std::move(conversationId), postId);
}

QCoro::Task<BoardPost> AppState::createPost(QString conversationId, QString title, QString body,
                                            bool notice) {
    return conversations_->createPost(std::move(conversationId), std::move(title), std::move(body),
                                      std::move(notice));
}

QCoro::Task<BoardPost> AppState::updatePost(QString conversationId, qint64 postId, QString title,
                                            QString body) {
    return conversations_->updatePost(std::move(conversationId), std::move(postId), std::move(title),
                                      std::move(body));
}

QCoro::Task<> AppState::deletePost(QString conversationId, qint64 postId) {
    return conversations_->deletePost(std::move(conversationId), postId);
}

void AppState::scheduleRefresh(Millis within) {
    conversations_->scheduleRefresh(within);
}

void AppState::applyFirstSeq(const QString& conversationId, qint64 firstSeq) {
    conversations_->applyFirstSeq(conversationId, firstSeq);
}

// A true result means the change is recorded but not yet announced.
bool AppState::listTakes(QList<Message> messages) {
    return conversations_->listTakes(std::move(messages));
}

bool AppState::updateListFor(const Message& message, bool unread, bool reconcile) {
    return conversations_->updateListFor(message, unread, reconcile);
}

} // namespace velmora
