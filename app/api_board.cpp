// A conversation's notice board, its polls and its games.

#include "api.h"
#include "api_json.h"

#include "json_kit.h"

namespace velmora {

using api_json::answerObject;
using api_json::intArray;

QCoro::Task<PostPage> ApiClient::posts(QString conversationId, std::optional<qint64> beforeId) {
    Query query;
    if (beforeId)
        query.append({QStringLiteral("before_id"), QString::number(*beforeId)});
    const QJsonObject o =
        answerObject(co_await getJson(conversationPath(conversationId) + "/posts", std::move(query)));
    PostPage page;
    page.posts = json::requiredRecords<BoardPost>(o, "posts");
    page.hasMore = json::boolean(o, "has_more");
    co_return page;
}

QCoro::Task<BoardPost> ApiClient::post(QString conversationId, qint64 postId) {
    const QJsonValue v = co_await getJson(conversationPath(conversationId) + "/posts/" + segment(postId));
    co_return BoardPost::fromJson(answerObject(v));
}

QCoro::Task<BoardPost> ApiClient::createPost(QString conversationId, QString title, QString body,
                                             bool notice) {
    const QJsonObject content{
        {QLatin1String("title"), title}, {QLatin1String("body"), body}, {QLatin1String("notice"), notice}};
    const QJsonValue v = co_await postJson(conversationPath(conversationId) + "/posts", content);
    co_return BoardPost::fromJson(answerObject(v));
}

QCoro::Task<BoardPost> ApiClient::updatePost(QString conversationId, qint64 postId, QString title,
                                             QString body) {
    const QJsonObject content{{QLatin1String("title"), title}, {QLatin1String("body"), body}};
    const QJsonValue v =
        co_await patchJson(conversationPath(conversationId) + "/posts/" + segment(postId), content);
    co_return BoardPost::fromJson(answerObject(v));
}

QCoro::Task<> ApiClient::deletePost(QString conversationId, qint64 postId) {
    co_await deleteJson(conversationPath(conversationId) + "/posts/" + segment(postId));
}

QCoro::Task<Message> ApiClient::createPoll(QString conversationId, QString clientMsgId, PollDraft poll) {
    QJsonObject body{{QLatin1String("client_msg_id"), clientMsgId},
                     {QLatin1String("title"), poll.title},
                     {QLatin1String("type"), poll.type},
                     {QLatin1String("options"), QJsonArray::fromStringList(poll.options)},
                     {QLatin1String("anonymous"), poll.anonymous},
                     {QLatin1String("multiple"), poll.multiple},
                     {QLatin1String("allow_add"), poll.allowAdd}};
    if (poll.closesAt)
        body.insert(QLatin1String("closes_at"), json::formatTime(*poll.closesAt));
    const QJsonValue v = co_await postJson(conversationPath(conversationId) + "/polls", body);
    co_return Message::fromJson(answerObject(v));
}

QCoro::Task<Message> ApiClient::votePoll(QString conversationId, qint64 seq, QList<qint64> optionIds) {
    const QJsonObject body{{QLatin1String("options"), intArray(optionIds)}};
    const QJsonValue v =
        co_await putJson(conversationPath(conversationId) + "/polls/" + segment(seq) + "/vote", body);
    co_return Message::fromJson(answerObject(v));
}

QCoro::Task<Message> ApiClient::addPollOption(QString conversationId, qint64 seq, QString label) {
    const QJsonObject body{{QLatin1String("label"), label}};
    const QJsonValue v =
        co_await postJson(conversationPath(conversationId) + "/polls/" + segment(seq) + "/options", body);
    co_return Message::fromJson(answerObject(v));
}

QCoro::Task<Message> ApiClient::closePoll(QString conversationId, qint64 seq) {
    const QJsonValue v =
        co_await postJson(conversationPath(conversationId) + "/polls/" + segment(seq) + "/close");
    co_return Message::fromJson(answerObject(v));
}

QCoro::Task<Message> ApiClient::createGame(QString conversationId, QString clientMsgId, QStringList results,
                                           QString type) {
    const QJsonObject body{{QLatin1String("client_msg_id"), clientMsgId},
                           {QLatin1String("type"), type},
                           {QLatin1String("results"), QJsonArray::fromStringList(results)}};
    const QJsonValue v = co_await postJson(conversationPath(conversationId) + "/games", body);
    co_return Message::fromJson(answerObject(v));
}

QCoro::Task<Message> ApiClient::playGameAgain(QString conversationId, QString clientMsgId, qint64 seq) {
    const QJsonObject body{{QLatin1String("client_msg_id"), clientMsgId}, {QLatin1String("again_of"), seq}};
    const QJsonValue v = co_await postJson(conversationPath(conversationId) + "/games", body);
    co_return Message::fromJson(answerObject(v));
}

QCoro::Task<Message> ApiClient::startGame(QString conversationId, qint64 seq, bool skipUndecided) {
    std::optional<QJsonObject> body;
    if (skipUndecided)
        body = QJsonObject{{QLatin1String("skip_undecided"), true}};
    const QJsonValue v = co_await postJson(
        conversationPath(conversationId) + "/games/" + segment(seq) + "/start", std::move(body));
    co_return Message::fromJson(answerObject(v));
}

QCoro::Task<Message> ApiClient::chooseInGame(QString conversationId, qint64 seq, bool join,
                                             std::optional<qint64> slot) {
    QJsonObject body{{QLatin1String("join"), join}};
    if (slot)
        body.insert(QLatin1String("slot"), *slot);
    const QJsonValue v =
        co_await putJson(conversationPath(conversationId) + "/games/" + segment(seq) + "/choice", body);
    co_return Message::fromJson(answerObject(v));
}

} // namespace velmora
