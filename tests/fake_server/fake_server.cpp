#include "fake_server.h"

#include "clock.h"

#include <QFile>
#include <QJsonDocument>
#include <QUuid>
#include <QWebSocket>

namespace velmora::fake {

namespace {

QString overrideKey(const QByteArray& method, const QString& path) {
    return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

QStringList patternSegments(const QString& pattern) {
    QStringList s = pattern.split(QLatin1Char('/'));
    if (!s.isEmpty() && s.first().isEmpty())
        s.removeFirst();
    return s;
}

QString newSecret() {
    return QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

FakeData FakeData::fromJson(const QJsonObject& seed) {
    FakeData d;
    d.companies = seed.value("companies").toArray();
    d.departments = seed.value("departments").toArray();
    for (const auto& v : seed.value("users").toArray()) {
        QJsonObject u = v.toObject();
        d.passwords.insert(u.value("login_id").toString(), u.value("password").toString());
        u.remove("password");
        d.users.append(u);
    }
    for (const auto& v : seed.value("conversations").toArray())
        d.conversations.append(v.toObject());
    return d;
}

FakeData FakeData::sample() {
    QFile file(QStringLiteral(":/velmora/fake/seed.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fake server: the sample organisation is missing");
    return fromJson(QJsonDocument::fromJson(file.readAll()).object());
}

const QJsonObject* FakeData::user(const QString& id) const {
    for (const auto& u : users) {
        if (u.value("id").toString() == id)
            return &u;
    }
    return nullptr;
}

const QJsonObject* FakeData::userByLogin(const QString& loginId) const {
    for (const auto& u : users) {
        if (u.value("login_id").toString() == loginId)
            return &u;
    }
    return nullptr;
}

QJsonObject* FakeData::conversation(const QString& id) {
    for (auto& c : conversations) {
        if (c.value("id").toString() == id)
            return &c;
    }
    return nullptr;
}

bool FakeData::isMember(const QString& conversationId, const QString& userId) const {
    for (const auto& c : conversations) {
        if (c.value("id").toString() == conversationId)
            return c.value("member_ids").toArray().contains(userId);
    }
    return false;
}

FakeServer::FakeServer(FakeData data, QObject* parent)
    : QObject(parent)
    , data_(std::move(data)) {
    http_.setHandler([this](const HttpRequest& r, Responder responder) { handle(r, std::move(responder)); });
    http_.setWebSocketPath(QStringLiteral("/api/v1/ws"));
    connect(&http_, &HttpServer::newWebSocket, this, &FakeServer::onWebSocket);
    installCoreRoutes();
}

FakeServer::~FakeServer() {
    for (auto& [user, socket] : links_) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

bool FakeServer::start(quint16 port) {
    return http_.listen(port);
}

bool FakeServer::startTls(const QSslCertificate& certificate, const QSslKey& key, quint16 port) {
    http_.setTls(certificate, key);
    return http_.listen(port);
}

QString FakeServer::baseUrl() const {
    return (http_.isTls() ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
           QString::number(port());
}

void FakeServer::route(const QByteArray& method, const QString& pattern, Handler handler, Auth auth) {
    routeAsync(
        method, pattern,
        [handler = std::move(handler)](const HttpRequest& r, const RouteParams& p, Responder responder) {
            responder.respond(handler(r, p));
        },
        auth);
}

void FakeServer::routeAsync(const QByteArray& method, const QString& pattern, AsyncHandler handler,
                            Auth auth) {
    // Later routes win, so an issue's test can replace a standard answer.
    routes_.prepend(Route{method.toUpper(), patternSegments(pattern), std::move(handler), auth});
}

QString FakeServer::issueToken(const QString& userId) {
    const QString token = newSecret();
    tokens_.insert(token, userId);
    return token;
}

void FakeServer::revokeToken(const QString& token) {
    tokens_.remove(token);
}

QString FakeServer::issueTicket(const QString& userId) {
    const QString ticket = newSecret();
    tickets_.insert(ticket, userId);
    return ticket;
}

void FakeServer::failNext(const QByteArray& method, const QString& path, int status, const QString& code,
                          const QString& message) {
    answerNext(method, path, HttpResponse::error(status, code, message));
}

void FakeServer::answerNext(const QByteArray& method, const QString& path, const HttpResponse& response) {
    overrides_[overrideKey(method, path)].append(Override{response, {}, false});
}

void FakeServer::delayNext(const QByteArray& method, const QString& path, std::chrono::milliseconds delay) {
    overrides_[overrideKey(method, path)].append(Override{{}, delay, true});
}

QList<HttpRequest> FakeServer::requestsTo(const QByteArray& method, const QString& path) const {
    QList<HttpRequest> out;
    for (const auto& r : log_) {
        if (r.method == method && r.path() == path)
            out.append(r);
    }
    return out;
}

void FakeServer::handle(const HttpRequest& request, Responder responder) {
    log_.append(request);
    emit requestReceived(request);
    const QString key = overrideKey(request.method, request.path());
    auto it = overrides_.find(key);
    if (it != overrides_.end() && !it->isEmpty()) {
        Override o = it->takeFirst();
        if (it->isEmpty())
            overrides_.erase(it);
        if (!o.delayOnly) {
            responder.respond(o.response);
            return;
        }
        // The timer lives as long as the pending answer; the scheduler may be virtual.
        auto timer = std::make_shared<TimerHandle>();
        *timer = Scheduler::current().singleShot(
            o.delay, [this, request, responder, timer]() mutable { dispatch(request, responder); });
        return;
    }
    dispatch(request, std::move(responder));
}

void FakeServer::dispatch(const HttpRequest& request, Responder responder) {
    bool pathMatched = false;
    for (const Route& route : routes_) {
        if (route.segments.size() != request.segments.size())
            continue;
        RouteParams params;
        bool match = true;
        for (qsizetype i = 0; i < route.segments.size() && match; ++i) {
            const QString& want = route.segments[i];
            if (want.startsWith(QLatin1Char('{')) && want.endsWith(QLatin1Char('}')))
                params.values.insert(want.mid(1, want.size() - 2), request.segments[i]);
            else
                match = want == request.segments[i];
        }
        if (!match)
            continue;
        pathMatched = true;
        if (route.method != request.method)
            continue;
        if (route.auth == Auth::Required) {
            const QByteArray auth = request.header("Authorization");
            const QString token = auth.startsWith("Bearer ") ? QString::fromUtf8(auth.mid(7)) : QString();
            params.userId = tokens_.value(token);
            if (token.isEmpty() || params.userId.isEmpty()) {
                responder.respond(HttpResponse::error(401, QStringLiteral("unauthorized"),
                                                      QStringLiteral("Sign in again.")));
                return;
            }
        }
        route.handler(request, params, std::move(responder));
        return;
    }
    responder.respond(pathMatched ? HttpResponse::error(405, QStringLiteral("method_not_allowed"))
                                  : HttpResponse::error(404, QStringLiteral("not_found")));
}

void FakeServer::installCoreRoutes() {
    route(
        "GET", "/.well-known/velmora.json",
        [this](const HttpRequest&, const RouteParams&) {
            return HttpResponse::json(200, QJsonObject{{"api_base", baseUrl()}});
        },
        Auth::Public);
    route(
        "GET", "/healthz",
        [](const HttpRequest&, const RouteParams&) {
            return HttpResponse::json(200, QJsonObject{{"status", "ok"}});
        },
        Auth::Public);
    route("POST", "/api/v1/ws-ticket", [this](const HttpRequest&, const RouteParams& p) {
        return HttpResponse::json(200, QJsonObject{{"ticket", issueTicket(p.userId)}});
    });
}

void FakeServer::onWebSocket(QWebSocket* socket) {
    socket->setParent(this);
    const QUrlQuery query(socket->requestUrl());
    const QString ticket = query.queryItemValue(QStringLiteral("ticket"), QUrl::FullyDecoded);
    const QString userId = tickets_.take(ticket); // one-time
    if (ticket.isEmpty() || userId.isEmpty()) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("bad ticket"));
        socket->deleteLater();
        return;
    }
    links_.append({userId, socket});
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        for (qsizetype i = 0; i < links_.size(); ++i) {
            if (links_[i].second == socket) {
                links_.removeAt(i);
                break;
            }
        }
        socket->deleteLater();
    });
    socket->sendTextMessage(QStringLiteral("{\"type\":\"hello\"}"));
    emit linkOpened(userId);
}

void FakeServer::pushFrame(const QString& userId, const QJsonObject& frame) {
    const QString text = QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
    for (const auto& [user, socket] : links_) {
        if (userId.isEmpty() || user == userId)
            socket->sendTextMessage(text);
    }
}

void FakeServer::pushFrame(const QString& userId, const QString& type, const QJsonValue& data) {
    pushFrame(userId, QJsonObject{{"type", type}, {"data", data}});
}

void FakeServer::dropLinks() {
    const auto links = links_;
    for (const auto& [user, socket] : links)
        socket->abort();
}

int FakeServer::linkCount(const QString& userId) const {
    int n = 0;
    for (const auto& [user, socket] : links_) {
        if (userId.isEmpty() || user == userId)
            ++n;
    }
    return n;
}

} // namespace velmora::fake
