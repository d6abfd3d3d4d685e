// The conversation list (refreshes, per-message upkeep, retention floors), cached member lists and the
// room operations.

#include "app_state.h"

namespace velmora {

QCoro::Task<> AppState::refreshConversations() {
    // TODO(wip)
    co_return;
}

QList<Member> AppState::membersOf(const QString& conversationId) const {
    return memberLists.value(conversationId);
}

QCoro::Task<QList<Member>> AppState::freshMembers(QString conversationId) {
    // TODO(wip)
    co_return membersOf(conversationId);
}

QCoro::Task<ConversationSummary> AppState::openDirect(QString userId) {
    // TODO(wip)
    co_return co_await api.createDirect(userId);
}

QCoro::Task<ConversationSummary> AppState::openSelfChat() {
    // TODO(wip)
    co_return ConversationSummary{};
}

QCoro::Task<ConversationSummary> AppState::createGroup(QString title, QStringList memberIds) {
    // TODO(wip)
    co_return co_await api.createGroup(title, memberIds);
}

QCoro::Task<> AppState::leave(QString) {
    // TODO(wip)
    co_return;
}

QCoro::Task<> AppState::addMembers(QString, QStringList) {
    // TODO(wip)
    co_return;
}

QCoro::Task<> AppState::removeMember(QString, QString) {
    // TODO(wip)
    co_return;
}

QCoro::Task<> AppState::transferOwner(QString, QString) {
    // TODO(wip)
    co_return;
}

QCoro::Task<> AppState::renameRoom(QString, QString) {
    // TODO(wip)
    co_return;
}

QCoro::Task<> AppState::setRoomAvatar(QString, QString, QByteArray) {
    // TODO(wip)
    co_return;
}

QCoro::Task<> AppState::setShareHistory(QString, bool) {
    // TODO(wip)
    co_return;
}

QCoro::Task<> AppState::updateRoomSettings(QString, RoomSettingsChange) {
    // TODO(wip)
    co_return;
}

QCoro::Task<> AppState::setNotice(QString, std::optional<qint64>) {
    // TODO(wip)
    co_return;
}

QCoro::Task<BoardPost> AppState::createPost(QString conversationId, QString title, QString body,
                                            bool notice) {
    // TODO(wip)
    co_return co_await api.createPost(conversationId, title, body, notice);
}

QCoro::Task<BoardPost> AppState::updatePost(QString conversationId, qint64 postId, QString title,
                                            QString body) {
    // TODO(wip)
    co_return co_await api.updatePost(conversationId, postId, title, body);
}

QCoro::Task<> AppState::deletePost(QString, qint64) {
    // TODO(wip)
    co_return;
}

void AppState::scheduleRefresh(Millis) {
    // TODO(wip)
}

void AppState::applyFirstSeq(const QString&, qint64) {
    // TODO(wip)
}

void AppState::listTakes(QList<Message>) {
    // TODO(wip)
}

void AppState::updateListFor(const Message&, bool, bool) {
    // TODO(wip)
}

void AppState::changeStore(const std::function<void(MessageStore&)>&) {
    // TODO(wip)
}

QCoro::Task<> AppState::loadMembers(QString) {
    // TODO(wip)
    co_return;
}

void AppState::refreshMembersOf(const std::optional<QString>&) {
    // TODO(wip)
}

QCoro::Task<> AppState::boardChanged(QString) {
    // TODO(wip)
    co_return;
}

QCoro::Task<> AppState::reloadMembers(QString) {
    // TODO(wip)
    co_return;
}

QCoro::Task<> AppState::afterMembershipChange(QString) {
    // TODO(wip)
    co_return;
}

void AppState::replaceEntry(const ConversationSummary&) {
    // TODO(wip)
}

} // namespace velmora
