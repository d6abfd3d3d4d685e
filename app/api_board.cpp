// A conversation's notice board, its polls and its games.

#include "api.h"
#include "api_json.h"

#include "json_kit.h"

namespace velmora {

using api_json::answerObject;
using api_json::intArray;

// Without beforeId the query is empty. To page on, a caller passes an id it already holds, which
// goes out as decimal text: 120 becomes before_id "120". The test is for presence, so an id of 0
// would be sent too.
QCoro::Task<PostPage> ApiClient::posts(QString conversationId, std::optional<qint64> beforeId) {
    Query query;
    if (beforeId)
        query.append({QStringLiteral("before_id"), QString::number(*beforeId)});
    QCoro::Task<QJsonValue> loading = getJson(conversationPath(conversationId) + "/posts", std::move(query));
    const QJsonValue v = co_await std::move(loading);
    const QJsonObject o = answerObject(v);
    // Filled from two separate keys. If reading either one throws, the caller gets no page at all
    // instead of posts without a reliable hasMore.
    PostPage page;
    page.posts = json::requiredRecords<BoardPost>(o, "posts");
    page.hasMore = json::boolean(o, "has_more");
    co_return page;
}

// The answer is the post itself, without the wrapping object that posts() has to unpack.
QCoro::Task<BoardPost> ApiClient::post(QString conversationId, qint64 postId) {
    QCoro::Task<QJsonValue> loading = getJson(conversationPath(conversationId) + "/posts/" + segment(postId));
    const QJsonValue v = co_await std::move(loading);
    co_return BoardPost::fromJson(answerObject(v));
}

// The notice flag is sent for false as well as true. updatePost() has no such field, so this is
// the only one of the two that states it.
QCoro::Task<BoardPost> ApiClient::createPost(QString conversationId, QString title, QString body,
                                             bool notice) {
    const QJsonObject content{
        {QLatin1String("title"), title}, {QLatin1String("body"), body}, {QLatin1String("notice"), notice}};
    QCoro::Task<QJsonValue> posting = postJson(conversationPath(conversationId) + "/posts", content);
    const QJsonValue v = co_await std::move(posting);
    co_return BoardPost::fromJson(answerObject(v));
}

// Title and text always travel together. To change only one of them, the caller passes the other
// unchanged.
QCoro::Task<BoardPost> ApiClient::updatePost(QString conversationId, qint64 postId, QString title,
                                             QString body) {
    const QJsonObject content{{QLatin1String("title"), title}, {QLatin1String("body"), body}};
    QCoro::Task<QJsonValue> patching =
        patchJson(conversationPath(conversationId) + "/posts/" + segment(postId), content);
    const QJsonValue v = co_await std::move(patching);
    co_return BoardPost::fromJson(answerObject(v));
}

// Returns nothing, and any list of posts the caller holds is left for the caller to update.
QCoro::Task<> ApiClient::deletePost(QString conversationId, qint64 postId) {
    QCoro::Task<QJsonValue> deleting =
        deleteJson(conversationPath(conversationId) + "/posts/" + segment(postId));
    co_await std::move(deleting);
}

// The poll comes back as a Message. The calls below address a poll by its conversation and a seq,
// not by an id of its own. The clientMsgId is passed through unchanged and none is made up here,
// so whether a repeated attempt carries the same id is decided by the caller.
QCoro::Task<Message> ApiClient::createPoll(QString conversationId, QString clientMsgId, PollDraft poll) {
    QJsonObject body{{QLatin1String("client_msg_id"), clientMsgId},
                     {QLatin1String("title"), poll.title},
                     {QLatin1String("type"), poll.type},
                     {QLatin1String("options"), QJsonArray::fromStringList(poll.options)},
                     {QLatin1String("anonymous"), poll.anonymous},
                     {QLatin1String("multiple"), poll.multiple},
                     {QLatin1String("allow_add"), poll.allowAdd}};
    // A poll without a closing time has no closes_at key at all; json::formatTime is only called
    // on a time that exists.
    if (poll.closesAt)
        body.insert(QLatin1String("closes_at"), json::formatTime(*poll.closesAt));
    QCoro::Task<QJsonValue> posting = postJson(conversationPath(conversationId) + "/polls", body);
    const QJsonValue v = co_await std::move(posting);
    co_return Message::fromJson(answerObject(v));
}

// Sends the whole selection in one PUT, not one request per option: for options 3 and 7 the array
// holds both. Voting differently means sending the complete new selection, not the difference.
QCoro::Task<Message> ApiClient::votePoll(QString conversationId, qint64 seq, QList<qint64> optionIds) {
    const QJsonObject body{{QLatin1String("options"), intArray(optionIds)}};
    QCoro::Task<QJsonValue> putting =
        putJson(conversationPath(conversationId) + "/polls/" + segment(seq) + "/vote", body);
    const QJsonValue v = co_await std::move(putting);
    co_return Message::fromJson(answerObject(v));
}

// Only the label is sent. The updated Message is returned, so the caller can take the new option
// from there instead of adding it locally.
QCoro::Task<Message> ApiClient::addPollOption(QString conversationId, qint64 seq, QString label) {
    const QJsonObject body{{QLatin1String("label"), label}};
    QCoro::Task<QJsonValue> posting =
        postJson(conversationPath(conversationId) + "/polls/" + segment(seq) + "/options", body);
    const QJsonValue v = co_await std::move(posting);
    co_return Message::fromJson(answerObject(v));
}

// The path says everything, so the request has no body. The returned Message replaces the caller's
// copy.
QCoro::Task<Message> ApiClient::closePoll(QString conversationId, qint64 seq) {
    QCoro::Task<QJsonValue> posting =
        postJson(conversationPath(conversationId) + "/polls/" + segment(seq) + "/close");
    const QJsonValue v = co_await std::move(posting);
    co_return Message::fromJson(answerObject(v));
}

// The possible results are supplied by the caller and sent in the given order, since a JSON array
// keeps it.
QCoro::Task<Message> ApiClient::createGame(QString conversationId, QString clientMsgId, QStringList results,
                                           QString type) {
    const QJsonObject body{{QLatin1String("client_msg_id"), clientMsgId},
                           {QLatin1String("type"), type},
                           {QLatin1String("results"), QJsonArray::fromStringList(results)}};
    QCoro::Task<QJsonValue> posting = postJson(conversationPath(conversationId) + "/games", body);
    const QJsonValue v = co_await std::move(posting);
    co_return Message::fromJson(answerObject(v));
}

// Posts to the same address as createGame(), but with again_of in place of type and results. For a
// game at seq 41 the body is the new clientMsgId and again_of 41, so the caller need not still
// know the earlier setup.
QCoro::Task<Message> ApiClient::playGameAgain(QString conversationId, QString clientMsgId, qint64 seq) {
    const QJsonObject body{{QLatin1String("client_msg_id"), clientMsgId}, {QLatin1String("again_of"), seq}};
    QCoro::Task<QJsonValue> posting = postJson(conversationPath(conversationId) + "/games", body);
    const QJsonValue v = co_await std::move(posting);
    co_return Message::fromJson(answerObject(v));
}

QCoro::Task<Message> ApiClient::startGame(QString conversationId, qint64 seq, bool skipUndecided) {
    // Stays empty unless undecided players are to be skipped: the plain start is sent without a
    // body, not with skip_undecided set to false.
    std::optional<QJsonObject> body;
    if (skipUndecided)
        body = QJsonObject{{QLatin1String("skip_undecided"), true}};
    QCoro::Task<QJsonValue> posting =
        postJson(conversationPath(conversationId) + "/games/" + segment(seq) + "/start", std::move(body));
    const QJsonValue v = co_await std::move(posting);
    co_return Message::fromJson(answerObject(v));
}

// Join and slot are passed on independently. A slot given together with join false is still sent,
// as the combination is not checked here.
QCoro::Task<Message> ApiClient::chooseInGame(QString conversationId, qint64 seq, bool join,
                                             std::optional<qint64> slot) {
    QJsonObject body{{QLatin1String("join"), join}};
    // Tests presence, not value, so slot 0 is sent and differs from having chosen no slot.
    if (slot)
        body.insert(QLatin1String("slot"), *slot);
    QCoro::Task<QJsonValue> putting =
        putJson(conversationPath(conversationId) + "/games/" + segment(seq) + "/choice", body);
    const QJsonValue v = co_await std::move(putting);
    co_return Message::fromJson(answerObject(v));
}

} // namespace velmora
