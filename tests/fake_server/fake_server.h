#pragma once

#include "http_server.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>

class QWebSocket;

namespace velmora::fake {

// The server's data, in memory, as the real server would keep it. Seeded from a JSON file with
// "companies", "departments", "users" (each with a "password" that the server never sends back) and
// "conversations" (each with "member_ids" and optional "owner_id" and "messages").
struct FakeData {
    QJsonArray companies;
    QJsonArray departments;
    QList<QJsonObject> users;          // records as the server sends them
    QHash<QString, QString> passwords; // login id -> password
    QList<QJsonObject> conversations;  // with "member_ids", "owner_id", "messages"

    static FakeData fromJson(const QJsonObject& seed);
    static FakeData sample(); // the built-in sample organisation (seed.json)

    const QJsonObject* user(const QString& id) const;
    const QJsonObject* userByLogin(const QString& loginId) const;
    QJsonObject* conversation(const QString& id);
    bool isMember(const QString& conversationId, const QString& userId) const;
};

struct RouteParams {
    QHash<QString, QString> values; // from "{name}" segments of the route
    QString userId;                 // the signed-in caller; empty on public routes
    QString value(const QString& name) const { return values.value(name); }
};

// A stand-in for the Velmora server on loopback: the HTTP interface below "/api/v1", the realtime link,
// discovery and health, plus controls for tests.
class FakeServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&, const RouteParams&)>;
    using AsyncHandler = std::function<void(const HttpRequest&, const RouteParams&, Responder)>;
    enum class Auth { Required, Public };

    explicit FakeServer(FakeData data = FakeData::sample(), QObject* parent = nullptr);
    ~FakeServer() override;

    // Listens on 127.0.0.1; with a certificate and key it speaks HTTPS only.
    bool start(quint16 port = 0);
    bool startTls(const QSslCertificate& certificate, const QSslKey& key, quint16 port = 0);
    quint16 port() const { return http_.port(); }
    // "http://127.0.0.1:<port>" (or https); the API base as discovery would announce it.
    QString baseUrl() const;

    // Routes. A pattern is a path below the root, like "/api/v1/conversations/{id}/messages".
    void route(const QByteArray& method, const QString& pattern, Handler handler, Auth auth = Auth::Required);
    void routeAsync(const QByteArray& method, const QString& pattern, AsyncHandler handler,
                    Auth auth = Auth::Required);

    FakeData& data() { return data_; }

    // Sessions: a bearer token for a user, and the user a token belongs to.
    QString issueToken(const QString& userId);
    void revokeToken(const QString& token);
    QString userForToken(const QString& token) const { return tokens_.value(token); }
    // One-time realtime tickets.
    QString issueTicket(const QString& userId);

    // Test controls.
    // The next call to method+path (path as the client sends it, without query) fails with this status.
    void failNext(const QByteArray& method, const QString& path, int status, const QString& code,
                  const QString& message = {});
    // The next call to method+path is answered with this response instead (faults included).
    void answerNext(const QByteArray& method, const QString& path, const HttpResponse& response);
    // The next call to method+path is answered after a delay on the process scheduler (virtual in tests).
    void delayNext(const QByteArray& method, const QString& path, std::chrono::milliseconds delay);
    // Sends a realtime frame to every link of the user (every link when userId is empty).
    void pushFrame(const QString& userId, const QJsonObject& frame);
    void pushFrame(const QString& userId, const QString& type, const QJsonValue& data);
    // Closes every realtime link, as a dropped connection would.
    void dropLinks();
    int linkCount(const QString& userId = {}) const;
    // Every request received, in order.
    const QList<HttpRequest>& requests() const { return log_; }
    void clearRequests() { log_.clear(); }
    QList<HttpRequest> requestsTo(const QByteArray& method, const QString& path) const;

signals:
    void requestReceived(const HttpRequest& request);
    void linkOpened(const QString& userId);

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        AsyncHandler handler;
        Auth auth;
    };
    struct Override {
        HttpResponse response;
        std::chrono::milliseconds delay{0};
        bool delayOnly = false;
    };
    void handle(const HttpRequest& request, Responder responder);
    void dispatch(const HttpRequest& request, Responder responder);
    void onWebSocket(QWebSocket* socket);
    void installCoreRoutes();

    HttpServer http_;
    FakeData data_;
    QList<Route> routes_;
    QHash<QString, QString> tokens_;            // token -> user id
    QHash<QString, QString> tickets_;           // ticket -> user id
    QHash<QString, QList<Override>> overrides_; // "METHOD path" -> queued overrides
    QList<QPair<QString, QWebSocket*>> links_;
    QList<HttpRequest> log_;
};

} // namespace velmora::fake
