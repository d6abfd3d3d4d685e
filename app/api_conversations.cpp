// Conversations: the list, new conversations, members, settings, picture, ownership, notice, read marks and
// typing.

#include "api.h"
#include "api_json.h"

#include "json_kit.h"

#include <QHttpMultiPart>

namespace velmora {

using api_json::answerObject;

// Returns the complete list from one request; there is no offset or limit as in users().
QCoro::Task<QList<ConversationSummary>> ApiClient::conversations() {
    QCoro::Task<QJsonValue> loading = getJson("/conversations");
    const QJsonValue v = co_await std::move(loading);
    const QJsonObject o = answerObject(v);
    co_return json::requiredRecords<ConversationSummary>(o, "conversations");
}

// Shares its address with createGroup(); the kind field tells the two apart. Only the other
// person's id is sent.
QCoro::Task<ConversationSummary> ApiClient::createDirect(QString userId) {
    const QJsonObject body{{QLatin1String("kind"), QStringLiteral("direct")},
                           {QLatin1String("user_id"), userId}};
    QCoro::Task<QJsonValue> posting = postJson("/conversations", body);
    const QJsonValue v = co_await std::move(posting);
    co_return ConversationSummary::fromJson(answerObject(v));
}

// The member ids are sent as given: duplicates are not removed, the signed-in user is not added,
// and an empty list goes out as an empty array.
QCoro::Task<ConversationSummary> ApiClient::createGroup(QString title, QStringList memberIds) {
    const QJsonObject body{{QLatin1String("kind"), QStringLiteral("group")},
                           {QLatin1String("title"), title},
                           {QLatin1String("member_ids"), QJsonArray::fromStringList(memberIds)}};
    QCoro::Task<QJsonValue> posting = postJson("/conversations", body);
    const QJsonValue v = co_await std::move(posting);
    co_return ConversationSummary::fromJson(answerObject(v));
}

// Loads the whole conversation and keeps only its members. The address ending in /members is used
// below for adding and removing, not for reading.
QCoro::Task<QList<Member>> ApiClient::members(QString conversationId) {
    QCoro::Task<QJsonValue> loading = getJson(conversationPath(conversationId));
    const QJsonValue v = co_await std::move(loading);
    const QJsonObject o = answerObject(v);
    co_return json::requiredRecords<Member>(o, "members");
}

// The answer is dropped, so unlike after updateRoomSettings() the caller gets no fresh summary and
// has to bring the title up to date itself.
QCoro::Task<> ApiClient::renameConversation(QString conversationId, QString title) {
    const QJsonObject body{{QLatin1String("title"), title}};
    QCoro::Task<QJsonValue> patching = patchJson(conversationPath(conversationId), body);
    co_await std::move(patching);
}

QCoro::Task<ConversationSummary> ApiClient::updateRoomSettings(QString conversationId,
                                                               RoomSettingsChange change) {
    // Holds just the settings that are to change. Each test below asks whether a value is present,
    // not whether it is true: pinned false and muted true, with the rest unset, give a body with
    // exactly those two keys. Testing the value instead would make it impossible to switch a
    // setting off. With nothing set, an empty object is still sent.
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
    QCoro::Task<QJsonValue> patching = patchJson(conversationPath(conversationId) + "/settings", body);
    const QJsonValue v = co_await std::move(patching);
    co_return ConversationSummary::fromJson(answerObject(v));
}

// Has an address of its own and is not one of the fields of RoomSettingsChange.
QCoro::Task<ConversationSummary> ApiClient::setShareHistory(QString conversationId, bool share) {
    const QJsonObject body{{QLatin1String("share_history"), share}};
    QCoro::Task<QJsonValue> putting = putJson(conversationPath(conversationId) + "/share-history", body);
    const QJsonValue v = co_await std::move(putting);
    co_return ConversationSummary::fromJson(answerObject(v));
}

// Returns undecoded picture bytes, as userAvatar() does for a person.
QCoro::Task<QByteArray> ApiClient::roomAvatar(QString conversationId) {
    QCoro::Task<QByteArray> loading = getBytes(conversationPath(conversationId) + "/avatar");
    co_return co_await std::move(loading);
}

QCoro::Task<> ApiClient::setRoomAvatar(QString conversationId, QString fileName, QByteArray picture) {
    // Built before the form is allocated, so trouble while making the path cannot leave a form
    // behind that has no owner yet.
    const QByteArray path = conversationPath(conversationId) + "/avatar";
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setRawHeader("Content-Disposition", formDataDisposition(QStringLiteral("file"), fileName));
    part.setRawHeader("Content-Type", "application/octet-stream");
    part.setBody(picture);
    form->append(part);
    // The form is created without a parent and not deleted in this method, so its release rests
    // with sendForm(). Do not use it after this call.
    QCoro::Task<QJsonValue> uploading = sendForm("PUT", path, form, Limit::UntilHead);
    co_await std::move(uploading);
}

// Names no user in the request, whereas removeMember() puts the person concerned into the path.
QCoro::Task<> ApiClient::leave(QString conversationId) {
    QCoro::Task<QJsonValue> posting = postJson(conversationPath(conversationId) + "/leave");
    co_await std::move(posting);
}

// Takes several people in one request, while removal goes one person at a time.
QCoro::Task<> ApiClient::addMembers(QString conversationId, QStringList userIds) {
    const QJsonObject body{{QLatin1String("user_ids"), QJsonArray::fromStringList(userIds)}};
    QCoro::Task<QJsonValue> posting = postJson(conversationPath(conversationId) + "/members", body);
    co_await std::move(posting);
}

QCoro::Task<> ApiClient::removeMember(QString conversationId, QString userId) {
    QCoro::Task<QJsonValue> deleting =
        deleteJson(conversationPath(conversationId) + "/members/" + segment(userId));
    co_await std::move(deleting);
}

// Sends only the new owner's id; leaving the conversation is a separate call to leave().
QCoro::Task<> ApiClient::transferOwner(QString conversationId, QString userId) {
    const QJsonObject body{{QLatin1String("user_id"), userId}};
    QCoro::Task<QJsonValue> putting = putJson(conversationPath(conversationId) + "/owner", body);
    co_await std::move(putting);
}

// The key is present in both cases: post 12 gives post_id 12, and no post gives post_id null.
// Omitting it, as updateRoomSettings() does with unset fields, would not state that there is to be
// no notice.
QCoro::Task<> ApiClient::setNotice(QString conversationId, std::optional<qint64> postId) {
    const QJsonObject body{{QLatin1String("post_id"), json::orNull(postId)}};
    QCoro::Task<QJsonValue> putting = putJson(conversationPath(conversationId) + "/notice", body);
    co_await std::move(putting);
}

// The position is sent as given. Nothing here remembers an earlier mark, so a caller that must not
// move backwards has to compare before calling.
QCoro::Task<> ApiClient::markRead(QString conversationId, qint64 seq) {
    const QJsonObject body{{QLatin1String("seq"), seq}};
    QCoro::Task<QJsonValue> posting = postJson(conversationPath(conversationId) + "/read", body);
    co_await std::move(posting);
}

// A single signal without a body. Nothing here repeats it or takes it back.
QCoro::Task<> ApiClient::typing(QString conversationId) {
    QCoro::Task<QJsonValue> posting = postJson(conversationPath(conversationId) + "/typing");
    co_await std::move(posting);
}

} // namespace velmora
