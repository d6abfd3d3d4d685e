#pragma once

#include "clock.h"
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
#include <map>
#include <optional>

class QWebSocket;

namespace velmora::fake {

// The server's data, in memory, as the real server would keep it. Seeded from a JSON file with
// "companies", "departments", "users" (each with a "password" that the server never sends back) and
// "conversations" (each with "member_ids" and optional "owner_id" and "messages"; the seed's messages get
// their "seq", "id", "conversation_id", "sender_name" and "created_at" when read).
struct FakeData {
    QJsonArray companies;
    QJsonArray departments;
    QList<QJsonObject> users;          // records as the server sends them
    QHash<QString, QString> passwords; // login id -> password
    // Conversations: "id", "kind", "title", "owner_id", "member_ids", "input_locked", "share_history",
    // "notice_id", "avatar_version", "first_seq"; per user "settings" {user id: {"pinned", "muted",
    // "notification_sound", "wallpaper"}} and "read" {user id: seq}.
    QList<QJsonObject> conversations;
    QHash<QString, QList<QJsonObject>> messages; // conversation id -> stored messages, by seq
    QHash<QString, QList<QJsonObject>> posts;    // conversation id -> board posts, newest last
    QHash<QString, QByteArray> userAvatars;      // user id -> picture bytes
    QHash<QString, QByteArray> roomAvatars;      // conversation id -> picture bytes
    QList<QJsonObject> remoteSessions;           // as the server sends them
    QHash<QString, QStringList> mutedModules;    // user id -> groupware modules muted
    QJsonArray stickerPacks;                     // empty: the server has no groupware stickers (404)
    QHash<QString, QByteArray> stickerImages;    // sticker id -> picture bytes
    QHash<QString, QJsonObject> files;           // file id -> record with conversation and uploader
    QHash<QString, QByteArray> fileContents;     // file id -> bytes
    QJsonObject config;                          // the answer of "/config"
    bool translationAvailable = true;
    qint64 nextId = 1000; // for new ids of any kind

    static FakeData fromJson(const QJsonObject& seed);
    static FakeData sample(); // the built-in sample organisation (seed.json)

    const QJsonObject* user(const QString& id) const;
    QJsonObject* userMut(const QString& id);
    const QJsonObject* userByLogin(const QString& loginId) const;
    QJsonObject* conversation(const QString& id);
    bool isMember(const QString& conversationId, const QString& userId) const;
    QJsonObject* message(const QString& conversationId, qint64 seq);
    QJsonObject* remoteSession(const QString& id);
    QString newId(const QString& prefix) { return prefix + QString::number(nextId++); }
};

// What a route received as a multipart form.
struct FormPart {
    QString name;
    std::optional<QString> fileName;
    QByteArray contentType;
    QByteArray body;
};
// The parts of a multipart/form-data body, or none when it cannot be read.
std::optional<QList<FormPart>> parseForm(const HttpRequest& request);

// A received diagnostics report.
struct DiagnosticsReport {
    QString userId;
    QList<FormPart> parts;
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
    // Like delayNext, but the answer is the one already on its way when the request arrived: the token it
    // carried counts even when the session ends in between (a sign-out before the answer lands).
    void delayAnswerNext(const QByteArray& method, const QString& path, std::chrono::milliseconds delay);
    // Sends a realtime frame to every link of the user (every link when userId is empty).
    void pushFrame(const QString& userId, const QJsonObject& frame);
    void pushFrame(const QString& userId, const QString& type, const QJsonValue& data);
    // Sends any text as one frame, for tests of frames a real server would not send.
    void pushText(const QString& userId, const QString& text);
    // Cuts every open HTTP connection, as a network failure would (not the realtime links).
    void cutConnections() { http_.abortConnections(); }
    // Closes every realtime link, as a dropped connection would.
    void dropLinks();
    // The user's open realtime links (every link when userId is empty) stop answering pings, as a hung peer
    // would, while frames can still be pushed. Links opened later answer.
    void stopAnsweringPings(const QString& userId = {});
    // Cuts the user's realtime links (every user's when userId is empty) and keeps them cut, as a network
    // that went away would: open links close, and tickets and links asked for meanwhile are refused, until
    // restoreLinks. The HTTP interface goes on answering (other clients of the user, the tests' own calls).
    void cutLinks(const QString& userId = {});
    void restoreLinks(const QString& userId = {});
    bool linksCut(const QString& userId) const { return cutAll_ || cutUsers_.contains(userId); }
    // Whether a new link is greeted with "hello" at once (a slow server greets later, or not before the
    // test pushes it).
    bool greetLinks = true;
    int linkCount(const QString& userId = {}) const;
    // Records as this server sends them to a user.
    // own: the signed-in user's own record, which alone carries its "poll_key".
    QJsonObject userJson(const QJsonObject& stored, bool own = false) const;
    QJsonObject summaryFor(const QJsonObject& conversation, const QString& userId);
    QJsonObject messageFor(const QJsonObject& stored, const QString& userId) const;
    // Stores a new message (next seq, id, sender, time) and sends "message.new" to every member's links.
    QJsonObject addMessage(const QString& conversationId, const QString& senderId, const QString& kind,
                           const QString& body, const QJsonObject& extra = {});
    // Sends a frame of this type with data to every member of a conversation.
    void pushToMembers(const QString& conversationId, const QString& type, const QJsonValue& data);
    // The time the server writes now (virtual in tests), as ISO-8601 UTC text.
    static QString nowText();
    // The stand-in translation the server makes of a text for a language: "[<lang>] " followed by the text.
    static QString translationOf(const QString& text, const QString& language);
    // Sends "message.translated" with the stand-in translation of a stored message to every member.
    void pushTranslation(const QString& conversationId, qint64 seq, const QString& language);
    // Diagnostics reports received, in order.
    const QList<DiagnosticsReport>& diagnostics() const { return diagnostics_; }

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
        bool authAtArrival = false;
    };
    void handle(const HttpRequest& request, Responder responder);
    // arrivedAs: the user the request's token named when it arrived, taken instead of the current one.
    void dispatch(const HttpRequest& request, Responder responder,
                  const std::optional<QString>& arrivedAs = std::nullopt);
    void onWebSocket(QWebSocket* socket);
    // Routes by area, each in its own routes_*.cpp.
    void installCoreRoutes();
    void installAccountRoutes();
    void installConversationRoutes();
    void installMessageRoutes();
    void installBoardRoutes();
    void installRemoteRoutes();
    void installAdminRoutes();
    void installServiceRoutes();
    void installFileRoutes();
    void installTranslateRoutes();

    HttpServer http_;
    FakeData data_;
    QList<Route> routes_;
    QHash<QString, QString> tokens_;            // token -> user id
    QHash<QString, QString> tickets_;           // ticket -> user id
    QHash<QString, QList<Override>> overrides_; // "METHOD path" -> queued overrides
    QList<QPair<QString, QWebSocket*>> links_;
    QSet<QString> cutUsers_; // users whose links are cut (cutLinks)
    bool cutAll_ = false;
    QList<HttpRequest> log_;
    QList<DiagnosticsReport> diagnostics_;
    // Pending remote-support requests expire when nobody answers in time.
    std::map<QString, TimerHandle> remoteExpiries_;
};

} // namespace velmora::fake
