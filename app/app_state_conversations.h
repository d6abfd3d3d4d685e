#pragma once

// The conversation list part of the state: reloading and keeping the list in step, the retention floor,
// cached member lists and the room operations.

#include "clock.h"
#include "models.h"

#include <QCoro/QCoroTask>
#include <functional>

#include <optional>

namespace velmora {

class AppState;
class MessageStore;
class StateNotices;
struct RoomSettingsChange;

class StateConversations {
public:
    StateConversations(AppState& state, StateNotices& notices);
    StateConversations(const StateConversations&) = delete;
    StateConversations& operator=(const StateConversations&) = delete;

    // The operations AppState hands over (documented there).
    QCoro::Task<> refreshConversations();
    QList<Member> membersOf(const QString& conversationId) const;
    QCoro::Task<QList<Member>> freshMembers(QString conversationId);
    QCoro::Task<ConversationSummary> openDirect(QString userId);
    QCoro::Task<ConversationSummary> openSelfChat();
    QCoro::Task<ConversationSummary> createGroup(QString title, QStringList memberIds);
    QCoro::Task<> leave(QString conversationId);
    QCoro::Task<> addMembers(QString conversationId, QStringList userIds);
    QCoro::Task<> removeMember(QString conversationId, QString userId);
    QCoro::Task<> transferOwner(QString conversationId, QString userId);
    QCoro::Task<> renameRoom(QString conversationId, QString title);
    QCoro::Task<> setRoomAvatar(QString conversationId, QString fileName, QByteArray bytes);
    QCoro::Task<> setShareHistory(QString conversationId, bool share);
    QCoro::Task<> updateRoomSettings(QString conversationId, RoomSettingsChange change);
    QCoro::Task<> setNotice(QString conversationId, std::optional<qint64> postId);
    QCoro::Task<BoardPost> createPost(QString conversationId, QString title, QString body, bool notice);
    QCoro::Task<BoardPost> updatePost(QString conversationId, qint64 postId, QString title, QString body);
    QCoro::Task<> deletePost(QString conversationId, qint64 postId);
    void scheduleRefresh(Millis within);
    void applyFirstSeq(const QString& conversationId, qint64 firstSeq);
    bool listTakes(QList<Message> messages);
    bool updateListFor(const Message& message, bool unread, bool reconcile = true);

    // Steps that other parts of the state run as well.
    // Runs a write on the message cache when one is open; a failure is logged and otherwise ignored.
    void changeStore(const std::function<void(MessageStore&)>& action);
    // Loads and caches a conversation's members (a changed list is recorded for the typed notices); a
    // failure is logged and keeps the old list.
    QCoro::Task<> loadMembers(QString conversationId);
    // Reloads a cached member list a short random moment later (after a "conversation.updated" frame).
    void refreshMembersOf(const std::optional<QString>& conversationId);
    // Replaces the list entry of the same conversation; false when there is none or it is unchanged.
    bool replaceEntry(const ConversationSummary& summary);
    // Replaces the conversation list and records which rows changed; false when it is the same list.
    bool takeList(QList<ConversationSummary> list);

private:
    // Refreshes the list, then tells the board views.
    QCoro::Task<> boardChanged(QString conversationId);
    QCoro::Task<> reloadMembers(QString conversationId);
    // Replaces the cached member list after an invite, a removal or a new owner, then refreshes.
    QCoro::Task<> afterMembershipChange(QString conversationId);

    AppState& state_;
    StateNotices& notices_;
};

} // namespace velmora
