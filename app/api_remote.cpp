// Remote-support sessions and their signalling.

#include "api.h"
#include "api_json.h"

#include "json_kit.h"

namespace velmora {

using api_json::answerObject;

QCoro::Task<RemoteSession> ApiClient::requestRemote(QString userId) {
    const QJsonObject body{{QLatin1String("user_id"), userId}};
    co_return RemoteSession::fromJson(answerObject(co_await postJson("/remote/sessions", body)));
}

QCoro::Task<RemoteSession> ApiClient::getRemote(QString sessionId) {
    co_return RemoteSession::fromJson(answerObject(co_await getJson(remotePath(sessionId))));
}

QCoro::Task<RemoteSession> ApiClient::acceptRemote(QString sessionId) {
    co_return RemoteSession::fromJson(answerObject(co_await postJson(remotePath(sessionId) + "/accept")));
}

QCoro::Task<RemoteSession> ApiClient::rejectRemote(QString sessionId) {
    co_return RemoteSession::fromJson(answerObject(co_await postJson(remotePath(sessionId) + "/reject")));
}

QCoro::Task<RemoteSession> ApiClient::endRemote(QString sessionId) {
    co_return RemoteSession::fromJson(answerObject(co_await postJson(remotePath(sessionId) + "/end")));
}

QCoro::Task<RemoteSession> ApiClient::setRemoteControl(QString sessionId, QString control) {
    const QJsonObject body{{QLatin1String("control"), control}};
    co_return RemoteSession::fromJson(
        answerObject(co_await putJson(remotePath(sessionId) + "/control", body)));
}

QCoro::Task<QList<QJsonObject>> ApiClient::remoteIceServers(QString sessionId) {
    const QJsonObject o = answerObject(co_await getJson(remotePath(sessionId) + "/ice-servers"));
    // Handed on unread to the peer connection; each entry must still be an object.
    co_return json::readEach(json::array(o, "ice_servers"), "ice_servers",
                             [](const QJsonValue& v, json::Key k) { return json::asObject(v, k); });
}

QCoro::Task<> ApiClient::remoteSignal(QString sessionId, QJsonObject data) {
    const QJsonObject body{{QLatin1String("data"), data}};
    co_await postJson(remotePath(sessionId) + "/signal", body);
}

QCoro::Task<QList<RemoteSession>> ApiClient::remoteSessionLog(std::optional<QDateTime> before) {
    Query query{{QStringLiteral("limit"), QStringLiteral("50")}};
    if (before)
        query.append({QStringLiteral("before"), json::formatTime(*before)});
    const QJsonObject o = answerObject(co_await getJson("/admin/remote-sessions", std::move(query)));
    co_return json::requiredRecords<RemoteSession>(o, "sessions");
}

} // namespace velmora
