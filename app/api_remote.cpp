// Remote-support sessions and their signalling.

#include "api.h"
#include "api_json.h"

#include "json_kit.h"

namespace velmora {

using api_json::answerObject;

// The answer carries the session itself, and the other calls here that return one session read it
// the same way. The caller gets the state the server reports, not one assumed from the request.
QCoro::Task<RemoteSession> ApiClient::requestRemote(QString userId) {
    const QJsonObject body{{QLatin1String("user_id"), userId}};
    QCoro::Task<QJsonValue> posting = postJson("/remote/sessions", body);
    const QJsonValue v = co_await std::move(posting);
    co_return RemoteSession::fromJson(answerObject(v));
}

QCoro::Task<RemoteSession> ApiClient::getRemote(QString sessionId) {
    QCoro::Task<QJsonValue> loading = getJson(remotePath(sessionId));
    const QJsonValue v = co_await std::move(loading);
    co_return RemoteSession::fromJson(answerObject(v));
}

// No body is passed: the session id and the last part of the path say everything. Rejecting and
// ending work the same way and differ only in that last part.
QCoro::Task<RemoteSession> ApiClient::acceptRemote(QString sessionId) {
    QCoro::Task<QJsonValue> posting = postJson(remotePath(sessionId) + "/accept");
    const QJsonValue v = co_await std::move(posting);
    co_return RemoteSession::fromJson(answerObject(v));
}

QCoro::Task<RemoteSession> ApiClient::rejectRemote(QString sessionId) {
    QCoro::Task<QJsonValue> posting = postJson(remotePath(sessionId) + "/reject");
    const QJsonValue v = co_await std::move(posting);
    co_return RemoteSession::fromJson(answerObject(v));
}

QCoro::Task<RemoteSession> ApiClient::endRemote(QString sessionId) {
    QCoro::Task<QJsonValue> posting = postJson(remotePath(sessionId) + "/end");
    const QJsonValue v = co_await std::move(posting);
    co_return RemoteSession::fromJson(answerObject(v));
}

// The control value is passed on as given, with no check here against a list of allowed words. It
// is a PUT, so the request states the wanted value and not a change relative to the current one.
QCoro::Task<RemoteSession> ApiClient::setRemoteControl(QString sessionId, QString control) {
    const QJsonObject body{{QLatin1String("control"), control}};
    QCoro::Task<QJsonValue> putting = putJson(remotePath(sessionId) + "/control", body);
    const QJsonValue v = co_await std::move(putting);
    co_return RemoteSession::fromJson(answerObject(v));
}

QCoro::Task<QList<QJsonObject>> ApiClient::remoteIceServers(QString sessionId) {
    QCoro::Task<QJsonValue> loading = getJson(remotePath(sessionId) + "/ice-servers");
    const QJsonValue answer = co_await std::move(loading);
    const QJsonObject o = answerObject(answer);
    // Handed on unread to the peer connection; each entry must still be an object.
    co_return json::readEach(json::array(o, "ice_servers"), "ice_servers",
                             [](const QJsonValue& v, json::Key k) { return json::asObject(v, k); });
}

// The payload is wrapped under "data" and its contents are not looked at.
QCoro::Task<> ApiClient::remoteSignal(QString sessionId, QJsonObject data) {
    const QJsonObject body{{QLatin1String("data"), data}};
    QCoro::Task<QJsonValue> posting = postJson(remotePath(sessionId) + "/signal", body);
    // The answer is dropped, but the await still matters: the caller resumes only when the post is
    // over, and an exception from it is rethrown here.
    co_await std::move(posting);
}

// The page size is fixed at 50 entries. Without a time in before, the key is left out and the
// request sets no upper bound.
QCoro::Task<QList<RemoteSession>> ApiClient::remoteSessionLog(std::optional<QDateTime> before) {
    Query query{{QStringLiteral("limit"), QStringLiteral("50")}};
    if (before)
        query.append({QStringLiteral("before"), json::formatTime(*before)});
    QCoro::Task<QJsonValue> loading = getJson("/admin/remote-sessions", std::move(query));
    const QJsonValue v = co_await std::move(loading);
    const QJsonObject o = answerObject(v);
    co_return json::requiredRecords<RemoteSession>(o, "sessions");
}

} // namespace velmora
