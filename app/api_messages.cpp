// Messages: pages, sending, recalling, reactions, search, media lists and translation.

#include "api.h"
#include "api_json.h"

#include "json_kit.h"
#include "models_bounds.h"

namespace velmora {

using api_json::answerObject;
using api_json::intArray;

// Each bound goes into the query only when the caller set it. Presence is tested, not the value,
// so a bound of 0 is still sent. The limit always goes along: afterSeq 120 with limit 50 and no
// beforeSeq asks for after_seq=120 and limit=50.
QCoro::Task<MessagePage> ApiClient::messages(QString conversationId, MessagesQuery q) {
    Query query;
    if (q.afterSeq)
        query.append({QStringLiteral("after_seq"), QString::number(*q.afterSeq)});
    if (q.beforeSeq)
        query.append({QStringLiteral("before_seq"), QString::number(*q.beforeSeq)});
    query.append({QStringLiteral("limit"), QString::number(q.limit)});
    // A page can hold thousands of messages: read it straight from the bytes, without a document first.
    QCoro::Task<QByteArray> loading =
        getJsonBytes(conversationPath(conversationId) + "/messages", std::move(query));
    const QByteArray body = co_await std::move(loading);
    co_return MessagePage::fromJsonBytes(body);
}

QCoro::Task<Message> ApiClient::sendMessage(QString conversationId, QString clientMsgId,
                                            MessageContent content) {
    // The client's message id and the text are always in the body, even when the text is empty.
    // The optional parts below add their key only when set, so the server sees a missing key, not
    // a null.
    QJsonObject body{{QLatin1String("client_msg_id"), clientMsgId}, {QLatin1String("body"), content.body}};
    if (content.fileId)
        body.insert(QLatin1String("file_id"), *content.fileId);
    if (content.sticker)
        body.insert(QLatin1String("sticker"), *content.sticker);
    if (content.replyToSeq)
        body.insert(QLatin1String("reply_to_seq"), *content.replyToSeq);
    // An empty mention list leaves the key out altogether instead of sending an empty array.
    if (!content.mentionIds.isEmpty())
        body.insert(QLatin1String("mention_ids"), QJsonArray::fromStringList(content.mentionIds));
    QCoro::Task<QJsonValue> posting = postJson(conversationPath(conversationId) + "/messages", body);
    const QJsonValue v = co_await std::move(posting);
    co_return Message::fromJson(answerObject(v));
}

// The answer to the DELETE is itself read as a message, so the caller gets the recalled message as
// the server now describes it and can replace its own copy with that.
QCoro::Task<Message> ApiClient::recallMessage(QString conversationId, qint64 seq) {
    QCoro::Task<QJsonValue> deleting =
        deleteJson(conversationPath(conversationId) + "/messages/" + segment(seq));
    const QJsonValue v = co_await std::move(deleting);
    co_return Message::fromJson(answerObject(v));
}

// The flag only picks the verb: PUT adds the reaction, DELETE takes it back. Either way the whole
// message comes back, not just its reactions.
QCoro::Task<Message> ApiClient::react(QString conversationId, qint64 seq, QString emoji, bool add) {
    const QByteArray path = conversationPath(conversationId) + "/messages/" + segment(seq) + "/reactions";
    const QJsonObject body{{QLatin1String("emoji"), emoji}};
    // Taking a reaction back sends the same body with DELETE.
    QJsonValue v;
    if (add)
        v = co_await putJson(path, body);
    else
        v = co_await deleteJson(path, body);
    co_return Message::fromJson(answerObject(v));
}

namespace {

// A list of messages from the server is read as a page is: a text that is not valid UTF-8 costs its
// malformed characters and a message that cannot be read costs that message, not the list.
QJsonObject messageList(const QByteArray& body) {
    return json::parseObject(body);
}

} // namespace

QCoro::Task<QList<Message>> ApiClient::searchMessages(QString conversationId, QString query) {
    Query q{{QStringLiteral("q"), query}};
    QCoro::Task<QByteArray> loading =
        getJsonBytes(conversationPath(conversationId) + "/messages/search", std::move(q));
    const QByteArray body = co_await std::move(loading);
    co_return readableMessages(json::array(messageList(body), "messages"));
}

// Same reading as searchMessages, but the path names no conversation.
QCoro::Task<QList<Message>> ApiClient::searchAllMessages(QString query) {
    Query q{{QStringLiteral("q"), query}};
    QCoro::Task<QByteArray> loading = getJsonBytes("/messages/search", std::move(q));
    const QByteArray body = co_await std::move(loading);
    co_return readableMessages(json::array(messageList(body), "messages"));
}

// Leave beforeSeq unset for the first page; the key is then absent from the query.
QCoro::Task<MediaPage> ApiClient::media(QString conversationId, QString kind,
                                        std::optional<qint64> beforeSeq) {
    Query query{{QStringLiteral("kind"), kind}};
    if (beforeSeq)
        query.append({QStringLiteral("before_seq"), QString::number(*beforeSeq)});
    QCoro::Task<QByteArray> loading =
        getJsonBytes(conversationPath(conversationId) + "/media", std::move(query));
    const QByteArray body = co_await std::move(loading);
    const QJsonObject o = messageList(body);
    MediaPage page;
    page.messages = readableMessages(json::array(o, "messages"));
    // This comes from the server and is not worked out from the list. Messages that cannot be read
    // are dropped from the page, so a short or even empty page can still have more behind it.
    page.hasMore = json::boolean(o, "has_more");
    co_return page;
}

// The result is keyed by seq and holds only what the server answered. Asked for 4 and 7 with an
// answer for 7 alone, the map has one entry, so callers must look a seq up and not expect one text
// per request.
QCoro::Task<QMap<qint64, QString>> ApiClient::translate(QString conversationId, QList<qint64> seqs) {
    const QJsonObject body{{QLatin1String("seqs"), intArray(seqs)}};
    QCoro::Task<QJsonValue> posting = postJson(conversationPath(conversationId) + "/translations", body);
    const QJsonValue v = co_await std::move(posting);
    const QJsonObject o = answerObject(v);
    QMap<qint64, QString> out;
    const QJsonArray entries = json::arrayOr(o, "translations");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = json::asObject(entries.at(i), "translations");
        // The text is cut to the message limit before it is stored. Inserting replaces an existing
        // key, so if a seq comes twice the later text stays.
        out.insert(json::integer(entry, "seq"), cutText(json::string(entry, "text"), kMaxMessageText));
    }
    co_return out;
}

// The fallback is false: an answer without the key counts as no translation.
QCoro::Task<bool> ApiClient::translationAvailable() {
    QCoro::Task<QJsonValue> loading = getJson("/translation");
    const QJsonValue v = co_await std::move(loading);
    co_return json::boolOr(answerObject(v), "available", false);
}

} // namespace velmora
