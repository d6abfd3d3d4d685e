// The conversation list (refreshes, per-message upkeep, retention floors), cached member lists and the
// room operations.

#include "app_state.h"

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

// ---- The list -----------------------------------------------------------------------------------------

QCoro::Task<> AppState::refreshConversations() {
    if (!api.token)
        co_return;
    QPointer<AppState> self(this);
    const std::optional<QString> token = api.token;
    const QList<ConversationSummary> previous = conversations;
    try {
        QList<ConversationSummary> fresh = co_await api.conversations();
        // An answer for a session that ended meanwhile belongs to nobody.
        if (!self || disposed || api.token != token)
            co_return;
        bool changed = takeList(fresh);
        for (const ConversationSummary& entry : std::as_const(fresh))
            applyFirstSeq(entry.id, entry.firstSeq);
        changeStore([&fresh](MessageStore& s) { s.saveConversations(fresh); });

        // A list this long may be cut short by the server, so missing entries prove nothing.
        QStringList removed;
        if (fresh.size() < kPruneLimit) {
            QSet<QString> ids;
            for (const ConversationSummary& entry : std::as_const(fresh))
                ids.insert(entry.id);
            changeStore([&ids](MessageStore& s) { s.retain(ids); });
            for (const ConversationSummary& entry : previous) {
                if (!ids.contains(entry.id) && !removed.contains(entry.id))
                    removed.append(entry.id);
            }
        }
        for (const QString& id : std::as_const(removed)) {
            if (openConversationId == id)
                openConversationId.reset();
            logs.remove(id);
            memberLists.remove(id);
            changed = true;
        }
        // An answer that changes nothing is no news.
        if (changed)
            emitChanged();
        for (const QString& id : std::as_const(removed))
            raiseRemovedConversation(id);
    } catch (...) {
        if (self)
            qWarning().noquote() << QStringLiteral("conversation refresh failed: ") +
                                        errorText(std::current_exception());
    }
}

void AppState::scheduleRefresh(Millis within) {
    if (disposed)
        return;
    const qint64 now = Clock::current().nowMs();
    const qint64 due = now + qint64(double(within.count()) * Random::current().nextDouble());
    if (refreshTimer.active() && refreshDue && refreshDue->toMSecsSinceEpoch() < due)
        return; // the earlier plan stands
    refreshTimer.cancel();
    refreshDue = QDateTime::fromMSecsSinceEpoch(due, Qt::UTC);
    refreshTimer = Scheduler::current().singleShot(Millis(due - now), [this] {
        refreshTimer = TimerHandle();
        spawn(refreshConversations(), QStringLiteral("conversation refresh"));
    });
}

void AppState::applyFirstSeq(const QString& conversationId, qint64 firstSeq) {
    if (firstSeq <= 1 || firstSeqs.value(conversationId, 1) >= firstSeq)
        return;
    firstSeqs.insert(conversationId, firstSeq);
    if (const std::shared_ptr<MessageLog>* log = logs.find(conversationId); log && *log) {
        (*log)->applyFirstSeq(firstSeq);
        recordLog(conversationId, **log);
    }
    changeStore([&](MessageStore& s) { s.dropBefore(conversationId, firstSeq); });
}

bool AppState::updateListFor(const Message& message, bool unread, bool reconcile) {
    const bool mentioned = message.mentionsUser(me() ? std::optional<QString>(me()->id) : std::nullopt);
    qsizetype at = -1;
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        if (conversations[i].id == message.conversationId) {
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
    if (conversations[at].lastSeq >= message.seq)
        return false; // a late duplicate or an older message
    const ConversationSummary entry = conversations[at].afterMessage(message, unread, mentioned);

    // Pinned entries stay first; the changed entry leads its group.
    QList<ConversationSummary> list;
    list.reserve(conversations.size());
    if (entry.pinned) {
        list.append(entry);
        for (qsizetype i = 0; i < conversations.size(); ++i) {
            if (i != at)
                list.append(conversations[i]);
        }
    } else {
        for (qsizetype i = 0; i < conversations.size(); ++i) {
            if (i != at && conversations[i].pinned)
                list.append(conversations[i]);
        }
        list.append(entry);
        for (qsizetype i = 0; i < conversations.size(); ++i) {
            if (i != at && !conversations[i].pinned)
                list.append(conversations[i]);
        }
    }
    const bool changed = takeList(std::move(list));
    if (reconcile)
        scheduleRefresh(Millis(120'000));
    return changed;
}

bool AppState::listTakes(QList<Message> messages) {
    const std::optional<QString> seen = appVisible ? openConversationId : std::nullopt;
    const std::optional<QString> myId = me() ? std::optional<QString>(me()->id) : std::nullopt;
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message& a, const Message& b) { return a.seq < b.seq; });
    bool changed = false;
    for (const Message& m : std::as_const(messages)) {
        const bool unread = m.senderId != myId && m.kind != u"system" && m.conversationId != seen;
        changed = updateListFor(m, unread, false) || changed;
    }
    return changed;
}

void AppState::changeStore(const std::function<void(MessageStore&)>& action) {
    if (!store)
        return;
    try {
        action(*store);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("message store write failed: ") +
                                    exceptionTypeName(std::current_exception());
    }
}

bool AppState::replaceEntry(const ConversationSummary& summary) {
    QList<ConversationSummary> list = conversations;
    for (ConversationSummary& entry : list) {
        if (entry.id == summary.id)
            entry = summary;
    }
    return takeList(std::move(list));
}

// ---- Members ------------------------------------------------------------------------------------------

QList<Member> AppState::membersOf(const QString& conversationId) const {
    return memberLists.value(conversationId);
}

QCoro::Task<QList<Member>> AppState::freshMembers(QString conversationId) {
    QPointer<AppState> self(this);
    co_await loadMembers(conversationId);
    if (!self)
        co_return QList<Member>();
    emitChanged();
    co_return membersOf(conversationId);
}

QCoro::Task<> AppState::loadMembers(QString conversationId) {
    QPointer<AppState> self(this);
    const std::optional<QString> token = api.token;
    try {
        QList<Member> members = co_await api.members(conversationId);
        if (!self || api.token != token)
            co_return; // the session ended meanwhile
        const auto known = memberLists.constFind(conversationId);
        if (known == memberLists.constEnd() || *known != members)
            record(StateChanges::ofRoom(conversationId));
        memberLists.insert(conversationId, members);
    } catch (...) {
        if (self)
            qWarning().noquote() << QStringLiteral("member load failed: ") +
                                        exceptionTypeName(std::current_exception());
    }
}

void AppState::refreshMembersOf(const std::optional<QString>& conversationId) {
    if (!conversationId || !memberLists.contains(*conversationId))
        return;
    const Millis delay(qint64(800.0 * Random::current().nextDouble()));
    // Not kept by the state: every frame starts its own reload. The timer holds itself until it fires.
    auto timer = std::make_shared<TimerHandle>();
    QPointer<AppState> self(this);
    *timer = Scheduler::current().singleShot(delay, [self, id = *conversationId, timer]() mutable {
        timer.reset();
        if (self && !self->disposed && self->memberLists.contains(id))
            spawn(self->reloadMembers(id), QStringLiteral("member refresh"));
    });
}

QCoro::Task<> AppState::reloadMembers(QString conversationId) {
    QPointer<AppState> self(this);
    const std::optional<QString> token = api.token;
    try {
        QList<Member> members = co_await api.members(conversationId);
        if (!self || disposed || api.token != token || !memberLists.contains(conversationId))
            co_return;
        const bool changed = memberLists.value(conversationId) != members;
        if (changed)
            record(StateChanges::ofRoom(conversationId));
        memberLists.insert(conversationId, members);
        co_await refreshConversations();
        if (self && !disposed && changed)
            emitChanged();
    } catch (...) {
        if (self)
            qWarning().noquote() << QStringLiteral("member refresh failed: ") +
                                        exceptionTypeName(std::current_exception());
    }
}

// ---- Room operations ----------------------------------------------------------------------------------

QCoro::Task<ConversationSummary> AppState::openDirect(QString userId) {
    QPointer<AppState> self(this);
    ConversationSummary summary = co_await api.createDirect(userId);
    if (self)
        co_await refreshConversations();
    co_return summary;
}

QCoro::Task<ConversationSummary> AppState::openSelfChat() {
    // A named value: a temporary inside a co_await expression is not safe with this compiler.
    const QString ownId = me() ? me()->id : QString();
    ConversationSummary summary = co_await openDirect(ownId);
    co_return summary;
}

QCoro::Task<ConversationSummary> AppState::createGroup(QString title, QStringList memberIds) {
    QPointer<AppState> self(this);
    ConversationSummary summary = co_await api.createGroup(title, memberIds);
    if (self)
        co_await refreshConversations();
    co_return summary;
}

QCoro::Task<> AppState::leave(QString conversationId) {
    QPointer<AppState> self(this);
    co_await api.leave(conversationId);
    if (!self)
        co_return;
    if (openConversationId == conversationId)
        openConversationId.reset();
    logs.remove(conversationId);
    memberLists.remove(conversationId);
    changeStore([&](MessageStore& s) { s.forget(conversationId); });
    // Gone from the list at once, before the refresh answers; no removal event for the user's own step.
    QList<ConversationSummary> list;
    for (const ConversationSummary& entry : std::as_const(conversations)) {
        if (entry.id != conversationId)
            list.append(entry);
    }
    takeList(std::move(list));
    notify(StateChanges::ofRoom(conversationId));
    co_await refreshConversations();
}

QCoro::Task<> AppState::addMembers(QString conversationId, QStringList userIds) {
    QPointer<AppState> self(this);
    co_await api.addMembers(conversationId, userIds);
    if (self)
        co_await afterMembershipChange(conversationId);
}

QCoro::Task<> AppState::removeMember(QString conversationId, QString userId) {
    QPointer<AppState> self(this);
    co_await api.removeMember(conversationId, userId);
    if (self)
        co_await afterMembershipChange(conversationId);
}

QCoro::Task<> AppState::transferOwner(QString conversationId, QString userId) {
    QPointer<AppState> self(this);
    co_await api.transferOwner(conversationId, userId);
    if (self)
        co_await afterMembershipChange(conversationId);
}

QCoro::Task<> AppState::afterMembershipChange(QString conversationId) {
    // The change is made; reloading its members is follow-up work that must not report it as failed.
    QPointer<AppState> self(this);
    co_await loadMembers(conversationId);
    if (!self)
        co_return;
    emitChanged();
    co_await refreshConversations();
}

QCoro::Task<> AppState::renameRoom(QString conversationId, QString title) {
    QPointer<AppState> self(this);
    co_await api.renameConversation(conversationId, title);
    if (self)
        co_await refreshConversations();
}

QCoro::Task<> AppState::setRoomAvatar(QString conversationId, QString fileName, QByteArray bytes) {
    QPointer<AppState> self(this);
    co_await api.setRoomAvatar(conversationId, fileName, bytes);
    if (self)
        co_await refreshConversations();
}

QCoro::Task<> AppState::setShareHistory(QString conversationId, bool share) {
    QPointer<AppState> self(this);
    const ConversationSummary summary = co_await api.setShareHistory(conversationId, share);
    if (!self)
        co_return;
    replaceEntry(summary);
    notify(StateChanges::ofRoom(conversationId));
}

QCoro::Task<> AppState::updateRoomSettings(QString conversationId, RoomSettingsChange change) {
    QPointer<AppState> self(this);
    const ConversationSummary summary = co_await api.updateRoomSettings(conversationId, change);
    if (!self)
        co_return;
    replaceEntry(summary);
    notify(StateChanges::ofRoom(conversationId));
    co_await refreshConversations();
    if (!self)
        co_return;
    QString listed = QStringLiteral("null");
    for (const ConversationSummary& entry : std::as_const(conversations)) {
        if (entry.id == conversationId) {
            listed = entry.muted ? QStringLiteral("true") : QStringLiteral("false");
            break;
        }
    }
    qInfo().noquote() << QStringLiteral("room settings: answered muted=") +
                             (summary.muted ? QStringLiteral("true") : QStringLiteral("false")) +
                             QStringLiteral(", list has muted=") + listed;
}

QCoro::Task<> AppState::setNotice(QString conversationId, std::optional<qint64> postId) {
    QPointer<AppState> self(this);
    co_await api.setNotice(conversationId, postId);
    if (self)
        co_await boardChanged(conversationId);
}

QCoro::Task<BoardPost> AppState::createPost(QString conversationId, QString title, QString body,
                                            bool notice) {
    QPointer<AppState> self(this);
    BoardPost post = co_await api.createPost(conversationId, title, body, notice);
    if (self)
        co_await boardChanged(conversationId);
    co_return post;
}

QCoro::Task<BoardPost> AppState::updatePost(QString conversationId, qint64 postId, QString title,
                                            QString body) {
    QPointer<AppState> self(this);
    BoardPost post = co_await api.updatePost(conversationId, postId, title, body);
    if (self)
        co_await boardChanged(conversationId);
    co_return post;
}

QCoro::Task<> AppState::deletePost(QString conversationId, qint64 postId) {
    QPointer<AppState> self(this);
    co_await api.deletePost(conversationId, postId);
    if (self)
        co_await boardChanged(conversationId);
}

QCoro::Task<> AppState::boardChanged(QString conversationId) {
    QPointer<AppState> self(this);
    co_await refreshConversations();
    if (self && !disposed)
        raiseBoardChange(conversationId);
}

} // namespace velmora
