// Conversations: the list, new conversations, members, settings, picture, ownership, notice, read marks and
// typing.

#include "api.h"
#include "api_json.h"

#include "json_kit.h"

#include <QHttpMultiPart>

namespace velmora {

using api_json::answerObject;

QCoro::Task<QList<ConversationSummary>> ApiClient::conversations() {
    const QJsonObject o = answerObject(co_await getJson("/conversations"));
    co_return json::requiredRecords<ConversationSummary>(o, "conversations");
}

QCoro::Task<ConversationSummary> ApiClient::createDirect(QString userId) {
    const QJsonObject body{{QLatin1String("kind"), QStringLiteral("direct")},
                           {QLatin1String("user_id"), userId}};
    co_return ConversationSummary::fromJson(answerObject(co_await postJson("/conversations", body)));
}

QCoro::Task<ConversationSummary> ApiClient::createGroup(QString title, QStringList memberIds) {
    const QJsonObject body{{QLatin1String("kind"), QStringLiteral("group")},
                           {QLatin1String("title"), title},
                           {QLatin1String("member_ids"), QJsonArray::fromStringList(memberIds)}};
    co_return ConversationSummary::fromJson(answerObject(co_await postJson("/conversations", body)));
}

QCoro::Task<QList<Member>> ApiClient::members(QString conversationId) {
    const QJsonObject o = answerObject(co_await getJson(conversationPath(conversationId)));
    co_return json::requiredRecords<Member>(o, "members");
}

QCoro::Task<> ApiClient::renameConversation(QString conversationId, QString title) {
    const QJsonObject body{{QLatin1String("title"), title}};
    co_await patchJson(conversationPath(conversationId), body);
}

QCoro::Task<ConversationSummary> ApiClient::updateRoomSettings(QString conversationId,
                                                               RoomSettingsChange change) {
    QJsonObject body;
    if (change.pinned)
        body.insert(QLatin1String("pinned"), *change.pinned);
    if (change.inputLocked)
        body.insert(QLatin1String("input_locked"), *change.inputLocked);
    if (change.notificationSound)
        body.insert(QLatin1String("notification_sound"), *change.notificationSound);
    if (change.wallpaper)
        body.insert(QLatin1String("wallpaper"), *change.wallpaper);
    if (change.muted)
        body.insert(QLatin1String("muted"), *change.muted);
    const QJsonValue v = co_await patchJson(conversationPath(conversationId) + "/settings", body);
    co_return ConversationSummary::fromJson(answerObject(v));
}

QCoro::Task<ConversationSummary> ApiClient::setShareHistory(QString conversationId, bool share) {
    const QJsonObject body{{QLatin1String("share_history"), share}};
    const QJsonValue v = co_await putJson(conversationPath(conversationId) + "/share-history", body);
    co_return ConversationSummary::fromJson(answerObject(v));
}

QCoro::Task<QByteArray> ApiClient::roomAvatar(QString conversationId) {
    co_return co_await getBytes(conversationPath(conversationId) + "/avatar");
}

QCoro::Task<> ApiClient::setRoomAvatar(QString conversationId, QString fileName, QByteArray picture) {
    const QByteArray path = conversationPath(conversationId) + "/avatar";
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setRawHeader("Content-Disposition", formDataDisposition(QStringLiteral("file"), fileName));
    part.setRawHeader("Content-Type", "application/octet-stream");
    part.setBody(picture);
    form->append(part);
    co_await sendForm("PUT", path, form, Limit::UntilHead);
}

QCoro::Task<> ApiClient::leave(QString conversationId) {
    co_await postJson(conversationPath(conversationId) + "/leave");
}

QCoro::Task<> ApiClient::addMembers(QString conversationId, QStringList userIds) {
    const QJsonObject body{{QLatin1String("user_ids"), QJsonArray::fromStringList(userIds)}};
    co_await postJson(conversationPath(conversationId) + "/members", body);
}

QCoro::Task<> ApiClient::removeMember(QString conversationId, QString userId) {
    co_await deleteJson(conversationPath(conversationId) + "/members/" + segment(userId));
}

QCoro::Task<> ApiClient::transferOwner(QString conversationId, QString userId) {
    const QJsonObject body{{QLatin1String("user_id"), userId}};
    co_await putJson(conversationPath(conversationId) + "/owner", body);
}

QCoro::Task<> ApiClient::setNotice(QString conversationId, std::optional<qint64> postId) {
    const QJsonObject body{{QLatin1String("post_id"), json::orNull(postId)}};
    co_await putJson(conversationPath(conversationId) + "/notice", body);
}

QCoro::Task<> ApiClient::markRead(QString conversationId, qint64 seq) {
    const QJsonObject body{{QLatin1String("seq"), seq}};
    co_await postJson(conversationPath(conversationId) + "/read", body);
}

QCoro::Task<> ApiClient::typing(QString conversationId) {
    co_await postJson(conversationPath(conversationId) + "/typing");
}

} // namespace velmora
