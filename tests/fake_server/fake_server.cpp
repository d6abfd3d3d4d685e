/*
 * Serves HTTP requests and websocket links from data held in memory, so tests can drive a client
 * and script what goes wrong. Seed JSON is turned into a FakeData, which the server takes over and
 * its route handlers read and change. A request is logged, then meets an override queued for its
 * method and path, or goes to the first route that fits, where its bearer token becomes the user
 * id. A websocket is admitted by a one-time ticket and kept in links_, the list through which new
 * messages and other frames are pushed.
 */
#include "fake_server.h"

#include "clock.h"

#include <cmath>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QPainter>
#include <QPointer>
#include <QPolygonF>
#include <QUuid>
#include <QWebSocket>

namespace velmora::fake {

namespace {

// A groupware sticker's picture as the groupware would serve it: a 96 pixel badge in a colour of its own,
// encoded as PNG, or as WebP when the seed asks for it.
QByteArray stickerPicture(const QString& id, const QString& format) {
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so the area around the badge has to be cleared before
    // painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The remainder is taken before the cast to int, so a large hash still gives a hue from 0 to
    // 359, and the same id gets the same colour.
    const QColor colour = QColor::fromHsv(int(qHash(id) % 360), 170, 235);
    p.setPen(QPen(colour.darker(150), 4));
    p.setBrush(colour);
    // The circle spans 6 to 90 and its 4 pixel outline adds 2 on either side, so it stays within
    // the 96 pixels.
    p.drawEllipse(QRectF(6, 6, 84, 84));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        // Ten corners, 36 degrees apart, alternate between the outer radius 32 and the inner 14.
        // Corner 0 points straight up at (48, 16), corner 5 straight down at (48, 62).
        const qreal r = i % 2 ? 14 : 32;
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(48 + r * std::cos(a), 48 + r * std::sin(a));
    }
    p.drawPolygon(star);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const bool webp = format == u"webp";
    // Qt writes WebP through an image format plugin, so this can fail on a machine where PNG
    // works.
    if (!image.save(&buffer, webp ? "WEBP" : "PNG"))
        qFatal("fake server: cannot encode a sticker picture");
    return bytes;
}

// Forms the key that queuing and lookup share: "get" and "/healthz" become "GET /healthz".
QString overrideKey(const QByteArray& method, const QString& path) {
    return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

// The session token a request carries ("Authorization: Bearer <token>"), empty when none.
QString bearerToken(const HttpRequest& request) {
    const QByteArray auth = request.header("Authorization");
    return auth.startsWith("Bearer ") ? QString::fromUtf8(auth.mid(7)) : QString();
}

// Splits a pattern the way dispatch compares it: "/api/v1/ws-ticket" gives "api", "v1" and
// "ws-ticket", without the empty piece before the first slash.
QStringList patternSegments(const QString& pattern) {
    QStringList s = pattern.split(QLatin1Char('/'));
    if (!s.isEmpty() && s.first().isEmpty())
        s.removeFirst();
    return s;
}

// Two UUIDs of 32 hex digits each make a 64 character secret.
QString newSecret() {
    return QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

// Users are read before conversations because each message looks up its sender's display name
// among them.
FakeData FakeData::fromJson(const QJsonObject& seed) {
    FakeData d;
    d.companies = seed.value("companies").toArray();
    d.departments = seed.value("departments").toArray();
    for (const auto& v : seed.value("users").toArray()) {
        QJsonObject u = v.toObject();
        // The password moves to a map keyed by login id, so the stored user record, from which
        // answers are built, no longer holds it.
        d.passwords.insert(u.value("login_id").toString(), u.value("password").toString());
        u.remove("password");
        // Each user's key for anonymous polls; only the user's own record shows it.
        if (!u.contains("poll_key"))
            u.insert("poll_key", QStringLiteral("pk-") + u.value("id").toString());
        d.users.append(u);
    }
    const QString seededAt = QStringLiteral("2026-01-05T09:00:00.000Z");
    for (const auto& v : seed.value("conversations").toArray()) {
        QJsonObject c = v.toObject();
        const QString id = c.value("id").toString();
        // The subscript creates the list even for a conversation without messages. The reference
        // stays valid in the loop below, which adds nothing to d.messages itself.
        QList<QJsonObject>& stored = d.messages[id];
        for (const auto& m : c.value("messages").toArray()) {
            QJsonObject message = m.toObject();
            const QString sender = message.value("sender_id").toString();
            message.insert("conversation_id", id);
            // Numbers run from 1 without gaps and replace any the seed gives: the first message of
            // "r2" gets seq 1 and id "r2-m1".
            message.insert("seq", qint64(stored.size() + 1));
            message.insert("id", id + QStringLiteral("-m") + QString::number(stored.size() + 1));
            if (const QJsonObject* u = d.user(sender))
                message.insert("sender_name", u->value("display_name"));
            if (!message.contains("created_at"))
                message.insert("created_at", seededAt);
            stored.append(message);
        }
        // The messages now live in d.messages; a second copy left in the conversation would go
        // stale with the first new message.
        c.remove("messages");
        if (!c.contains("created_at"))
            c.insert("created_at", seededAt);
        d.conversations.append(c);
    }
    d.stickerPacks = seed.value("sticker_packs").toArray();
    for (const auto& pack : std::as_const(d.stickerPacks)) {
        for (const auto& sticker : pack.toObject().value("stickers").toArray()) {
            const QString id = sticker.toObject().value("id").toString();
            d.stickerImages.insert(id, stickerPicture(id, sticker.toObject().value("format").toString()));
        }
    }
    d.config = seed.value("config").toObject();
    for (const auto& v : seed.value("remote_sessions").toArray())
        d.remoteSessions.append(v.toObject());
    return d;
}

FakeData FakeData::sample() {
    QFile file(QStringLiteral(":/velmora/fake/seed.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fake server: the sample organisation is missing");
    // Text that is not valid JSON yields an empty object here, and so an organisation without
    // users or conversations.
    return fromJson(QJsonDocument::fromJson(file.readAll()).object());
}

// The pointer leads into the users list, so it must not be kept across a change to that list. An
// unknown id gives null.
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

// Gives the stored record itself, so edits through it show in later answers.
QJsonObject* FakeData::userMut(const QString& id) {
    for (auto& u : users) {
        if (u.value("id").toString() == id)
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

// An unknown conversation gives false, the same as one the user is not in.
bool FakeData::isMember(const QString& conversationId, const QString& userId) const {
    for (const auto& c : conversations) {
        if (c.value("id").toString() == conversationId)
            return c.value("member_ids").toArray().contains(userId);
    }
    return false;
}

QJsonObject* FakeData::message(const QString& conversationId, qint64 seq) {
    // Looks up with find, since a subscript would add an empty list for an unknown conversation.
    auto it = messages.find(conversationId);
    if (it == messages.end())
        return nullptr;
    for (auto& m : *it) {
        // The number is compared rather than used as an index, so the search still works when the
        // list has gaps.
        if (m.value("seq").toInteger() == seq)
            return &m;
    }
    return nullptr;
}

QJsonObject* FakeData::remoteSession(const QString& id) {
    for (auto& r : remoteSessions) {
        if (r.value("id").toString() == id)
            return &r;
    }
    return nullptr;
}

// Splits a multipart body into its parts. Null means the request is not a readable form; an empty
// list means a form whose first delimiter is already the closing one.
std::optional<QList<FormPart>> parseForm(const HttpRequest& request) {
    const QByteArray type = request.header("Content-Type");
    const qsizetype at = type.indexOf("boundary=");
    if (!type.startsWith("multipart/form-data") || at < 0)
        return std::nullopt;
    // Takes all that follows "boundary=", nine characters long, up to the end of the header, so
    // the boundary has to be the last parameter.
    QByteArray boundary = type.mid(at + 9);
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    QList<FormPart> parts;
    // Bytes before the first delimiter are skipped.
    qsizetype pos = request.body.indexOf(delimiter);
    if (pos < 0)
        return std::nullopt;
    // At the top of each pass, pos is at the first dash of a delimiter.
    while (true) {
        pos += delimiter.size();
        if (request.body.mid(pos, 2) == "--")
            return parts; // the closing delimiter
        if (request.body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        const qsizetype headEnd = request.body.indexOf("\r\n\r\n", pos);
        // The line break before a delimiter belongs to the delimiter, so it is searched for along
        // with it and kept out of the part's body.
        const qsizetype next = request.body.indexOf("\r\n" + delimiter, pos);
        if (headEnd < 0 || next < 0 || headEnd > next)
            return std::nullopt;
        FormPart part;
        for (const QByteArray& line : request.body.mid(pos, headEnd - pos).split('\n')) {
            // Splitting at the line feed leaves a carriage return at the end of each line, which
            // trimming removes.
            const QByteArray l = line.trimmed();
            const qsizetype colon = l.indexOf(':');
            if (colon <= 0)
                continue;
            // Header names are lowered because they may come in any case; the value keeps its own.
            const QByteArray name = l.left(colon).trimmed().toLower();
            const QByteArray value = l.mid(colon + 1).trimmed();
            if (name == "content-type") {
                part.contentType = value;
            } else if (name == "content-disposition") {
                // Parameters as a browser-facing server reads them: quoted values end at the next quote.
                qsizetype i = value.indexOf(';');
                // Each pass starts with i at a semicolon. For form-data; name="file";
                // filename="a.txt" the first pass reads name and stops at the second semicolon,
                // the next reads filename, finds no further semicolon and ends with i at -1.
                while (i >= 0 && i < value.size()) {
                    ++i;
                    while (i < value.size() && value[i] == ' ')
                        ++i;
                    const qsizetype eq = value.indexOf('=', i);
                    if (eq < 0)
                        break;
                    const QByteArray key = value.mid(i, eq - i).trimmed();
                    QByteArray v;
                    i = eq + 1;
                    if (i < value.size() && value[i] == '"') {
                        // The closing quote is sought before the next semicolon, so filename="a;b"
                        // keeps its semicolon.
                        const qsizetype close = value.indexOf('"', i + 1);
                        // An unclosed quote rejects the whole form, not just this parameter.
                        if (close < 0)
                            return std::nullopt;
                        v = value.mid(i + 1, close - i - 1);
                        i = value.indexOf(';', close);
                    } else {
                        // An unquoted value runs to the next semicolon or, with length -1, to the
                        // end of the line.
                        const qsizetype semi = value.indexOf(';', i);
                        v = value.mid(i, semi < 0 ? -1 : semi - i).trimmed();
                        i = semi;
                    }
                    if (key == "name")
                        part.name = QString::fromUtf8(v);
                    else if (key == "filename")
                        part.fileName = QString::fromUtf8(v);
                }
            }
        }
        // The blank line takes four bytes: with headEnd at 100 and next at 110, the body is the
        // six bytes from 104.
        part.body = request.body.mid(headEnd + 4, next - headEnd - 4);
        parts.append(part);
        // Steps over the line break so that pos is at the delimiter again for the next pass.
        pos = next + 2;
    }
}

FakeServer::FakeServer(FakeData data, QObject* parent)
    : QObject(parent)
    , data_(std::move(data)) {
    http_.setHandler([this](const HttpRequest& r, Responder responder) { handle(r, std::move(responder)); });
    http_.setWebSocketPath(QStringLiteral("/api/v1/ws"));
    connect(&http_, &HttpServer::newWebSocket, this, &FakeServer::onWebSocket);
    // Routes are tried newest first, so what a later installer or a test adds goes ahead of what
    // these put in place.
    installCoreRoutes();
    installAccountRoutes();
    installConversationRoutes();
    installMessageRoutes();
    installBoardRoutes();
    installRemoteRoutes();
    installAdminRoutes();
    installServiceRoutes();
    installFileRoutes();
    installTranslateRoutes();
}

FakeServer::~FakeServer() {
    for (auto& [user, socket] : links_) {
        // Aborting a socket can emit disconnected at once, and the slot from onWebSocket would
        // then remove the entry from links_ during this loop. It is therefore cut off first, which
        // leaves the deletion to be done here.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

bool FakeServer::start(quint16 port) {
    return http_.listen(port);
}

bool FakeServer::startTls(const QSslCertificate& certificate, const QSslKey& key, quint16 port) {
    // Set before listening, so the first connection already meets TLS.
    http_.setTls(certificate, key);
    return http_.listen(port);
}

// Reads scheme and port at each call, so it should be asked only once the server has started.
QString FakeServer::baseUrl() const {
    return (http_.isTls() ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
           QString::number(port());
}

void FakeServer::route(const QByteArray& method, const QString& pattern, Handler handler, Auth auth) {
    routeAsync(
        method, pattern,
        [handler = std::move(handler)](const HttpRequest& r, const RouteParams& p, Responder responder) {
            // A plain handler's result is sent before the call returns; a handler that answers
            // later has to use routeAsync.
            responder.respond(handler(r, p));
        },
        auth);
}

void FakeServer::routeAsync(const QByteArray& method, const QString& pattern, AsyncHandler handler,
                            Auth auth) {
    // Later routes win, so an issue's test can replace a standard answer.
    routes_.prepend(Route{method.toUpper(), patternSegments(pattern), std::move(handler), auth});
}

// Each call adds a token beside those the user already has, so one user can hold several sessions.
QString FakeServer::issueToken(const QString& userId) {
    const QString token = newSecret();
    tokens_.insert(token, userId);
    return token;
}

void FakeServer::revokeToken(const QString& token) {
    tokens_.remove(token);
}

// Good for one websocket: onWebSocket removes the ticket when it is presented.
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
    // Overrides for one method and path form a queue, and each serves a single request. The path
    // is the one actually requested, such as "/api/v1/ws-ticket", not a pattern with braces.
    overrides_[overrideKey(method, path)].append(Override{response, {}, false});
}

void FakeServer::delayNext(const QByteArray& method, const QString& path, std::chrono::milliseconds delay) {
    // The request still goes to its route after the delay, and its token is checked only then: one
    // revoked in the meantime gets a 401.
    overrides_[overrideKey(method, path)].append(Override{{}, delay, true});
}

void FakeServer::delayAnswerNext(const QByteArray& method, const QString& path,
                                 std::chrono::milliseconds delay) {
    // The last flag has the token resolved when the request arrives, so a revocation during the
    // delay does not change who is answered.
    overrides_[overrideKey(method, path)].append(Override{{}, delay, true, true});
}

QList<HttpRequest> FakeServer::requestsTo(const QByteArray& method, const QString& path) const {
    QList<HttpRequest> out;
    for (const auto& r : log_) {
        // The log also holds requests that an override answered or that were refused. The method
        // is compared as written, without the upper-casing of overrideKey.
        if (r.method == method && r.path() == path)
            out.append(r);
    }
    return out;
}

void FakeServer::handle(const HttpRequest& request, Responder responder) {
    log_.append(request);
    // Emitted before the overrides are looked up, so a directly connected slot can still queue one
    // for this very request.
    emit requestReceived(request);
    const QString key = overrideKey(request.method, request.path());
    auto it = overrides_.find(key);
    if (it != overrides_.end() && !it->isEmpty()) {
        // The override is moved out before its queue may be erased, as erasing ends the life of
        // what the iterator points to.
        Override o = it->takeFirst();
        if (it->isEmpty())
            overrides_.erase(it);
        // A ready answer bypasses the routes and so the sign-in check too: failNext works on a
        // request without a token.
        if (!o.delayOnly) {
            responder.respond(o.response);
            return;
        }
        // The timer lives as long as the pending answer; the scheduler may be virtual.
        std::optional<QString> arrivedAs;
        // An unknown token stores an empty user id, not a missing one, so the request is refused
        // later even if that token has become valid by then.
        if (o.authAtArrival)
            arrivedAs = tokens_.value(bearerToken(request));
        // A server ended before the delay is up answers nothing (the gallery ends its servers with the view).
        auto timer = std::make_shared<TimerHandle>();
        QPointer<FakeServer> self(this);
        *timer =
            Scheduler::current().singleShot(o.delay, [self, request, responder, timer, arrivedAs]() mutable {
                // Goes on to dispatch rather than back to handle, which would log the request
                // twice and use up the next override.
                if (self)
                    self->dispatch(request, responder, arrivedAs);
            });
        return;
    }
    dispatch(request, std::move(responder));
}

void FakeServer::dispatch(const HttpRequest& request, Responder responder,
                          const std::optional<QString>& arrivedAs) {
    // Remembers that some route had this path, which tells a wrong method (405) from an unknown
    // path (404).
    bool pathMatched = false;
    for (const Route& route : routes_) {
        // Equal lengths are required, so a placeholder stands for exactly one segment.
        if (route.segments.size() != request.segments.size())
            continue;
        RouteParams params;
        bool match = true;
        for (qsizetype i = 0; i < route.segments.size() && match; ++i) {
            const QString& want = route.segments[i];
            // A segment in braces accepts any text and stores it under the name inside: "{id}"
            // against "r2" sets id to "r2".
            if (want.startsWith(QLatin1Char('{')) && want.endsWith(QLatin1Char('}')))
                params.values.insert(want.mid(1, want.size() - 2), request.segments[i]);
            else
                match = want == request.segments[i];
        }
        if (!match)
            continue;
        pathMatched = true;
        // The search goes on, since another route may have the same path with the right method.
        if (route.method != request.method)
            continue;
        if (route.auth == Auth::Required) {
            const QString token = bearerToken(request);
            // The user found at arrival takes precedence over the token's present owner.
            params.userId = arrivedAs.value_or(tokens_.value(token));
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
            // The address is worked out per request because the routes are installed in the
            // constructor, before the port is open.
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
        // While a user's links are cut, the ticket is refused as well, so a reconnecting client
        // fails at this step already.
        if (linksCut(p.userId))
            return HttpResponse::error(503, QStringLiteral("unavailable"));
        return HttpResponse::json(200, QJsonObject{{"ticket", issueTicket(p.userId)}});
    });
}

void FakeServer::onWebSocket(QWebSocket* socket) {
    socket->setParent(this);
    const QUrlQuery query(socket->requestUrl());
    const QString ticket = query.queryItemValue(QStringLiteral("ticket"), QUrl::FullyDecoded);
    // The ticket is used up even if the link is then refused. An unknown one gives an empty user
    // id.
    const QString userId = tickets_.take(ticket); // one-time
    // The cut is checked again here, for a ticket that was issued before it.
    if (ticket.isEmpty() || userId.isEmpty() || linksCut(userId)) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("bad ticket"));
        socket->deleteLater();
        return;
    }
    links_.append({userId, socket});
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        for (qsizetype i = 0; i < links_.size(); ++i) {
            // The entry is found by its socket, as one user may have several links.
            if (links_[i].second == socket) {
                links_.removeAt(i);
                break;
            }
        }
        socket->deleteLater();
    });
    if (greetLinks)
        socket->sendTextMessage(QStringLiteral("{\"type\":\"hello\"}"));
    // Comes last, so a slot that pushes a frame finds the link in the list, and its frame follows
    // the greeting.
    emit linkOpened(userId);
}

void FakeServer::pushFrame(const QString& userId, const QJsonObject& frame) {
    pushText(userId, QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void FakeServer::pushText(const QString& userId, const QString& text) {
    // An empty user id addresses every link. A user without one misses the text, as nothing is
    // kept for later.
    for (const auto& [user, socket] : links_) {
        if (userId.isEmpty() || user == userId)
            socket->sendTextMessage(text);
    }
}

void FakeServer::pushFrame(const QString& userId, const QString& type, const QJsonValue& data) {
    // Wraps the payload as {"type": ..., "data": ...}, the shape pushToMembers sends.
    pushFrame(userId, QJsonObject{{"type", type}, {"data", data}});
}

void FakeServer::dropLinks() {
    // Walks a copy, because an aborted socket may take itself out of links_ during the loop.
    // Clients may reconnect at once, unlike after cutLinks.
    const auto links = links_;
    for (const auto& [user, socket] : links)
        socket->abort();
}

void FakeServer::cutLinks(const QString& userId) {
    // The cut is recorded before the sockets are aborted, so a client that reconnects immediately
    // is already refused.
    if (userId.isEmpty())
        cutAll_ = true;
    else
        cutUsers_.insert(userId);
    const auto links = links_;
    for (const auto& [user, socket] : links) {
        if (userId.isEmpty() || user == userId)
            socket->abort();
    }
}

void FakeServer::restoreLinks(const QString& userId) {
    // Restoring everyone also clears the cuts of single users. Restoring one user leaves a cut of
    // all links in force.
    if (userId.isEmpty()) {
        cutAll_ = false;
        cutUsers_.clear();
    } else {
        cutUsers_.remove(userId);
    }
}

void FakeServer::stopAnsweringPings(const QString& userId) {
    for (const auto& [user, socket] : links_) {
        if (!userId.isEmpty() && user != userId)
            continue;
        // The websocket answers a ping from its frame reader's signal; without that connection the ping is
        // read and ignored, as by a peer that hangs.
        for (QObject* part : socket->children()) {
            // The frame reader is a private class of Qt, so it is recognised among the socket's
            // children by the signature of its signal; -1 means this child is another object.
            const int ping = part->metaObject()->indexOfSignal("pingReceived(QByteArray)");
            if (ping >= 0)
                QObject::disconnect(part, part->metaObject()->method(ping), nullptr, QMetaMethod());
        }
    }
}

// Counts links, not users: someone connected twice counts as two.
int FakeServer::linkCount(const QString& userId) const {
    int n = 0;
    for (const auto& [user, socket] : links_) {
        if (userId.isEmpty() || user == userId)
            ++n;
    }
    return n;
}

QString FakeServer::nowText() {
    // Uses the replaceable clock, so a test with a virtual one gets predictable times, in UTC with
    // milliseconds like the seed's.
    return Clock::current().now().toUTC().toString(Qt::ISODateWithMs);
}

QJsonObject FakeServer::userJson(const QJsonObject& stored, bool own) const {
    // Works on a copy, so the defaults filled in below never reach the stored record.
    QJsonObject u = stored;
    if (!own)
        u.remove("poll_key");
    if (!u.contains("status"))
        u.insert("status", "active");
    if (!u.contains("avatar_version"))
        u.insert("avatar_version", 0);
    return u;
}

QJsonObject FakeServer::messageFor(const QJsonObject& stored, const QString&) const {
    QJsonObject m;
    // Keys beginning with "_" are the server's own book-keeping.
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (!it.key().startsWith(QLatin1Char('_')))
            m.insert(it.key(), it.value());
    }
    return m;
}

QJsonObject FakeServer::summaryFor(const QJsonObject& c, const QString& userId) {
    const QString id = c.value("id").toString();
    const QJsonArray members = c.value("member_ids").toArray();
    // An unknown conversation gives an empty list, and the summary then reports no last message.
    const QList<QJsonObject>& stored = data_.messages.value(id);
    const QJsonObject settings = c.value("settings").toObject().value(userId).toObject();
    const qint64 readSeq = c.value("read").toObject().value(userId).toInteger();
    qint64 unread = 0, mentions = 0;
    for (const auto& m : stored) {
        // Own and system messages never count as unread. With 3 read, an own message 4, a system
        // message 5 and a message 6 from someone else give an unread count of 1.
        if (m.value("seq").toInteger() <= readSeq || m.value("sender_id").toString() == userId ||
            m.value("kind").toString() == u"system")
            continue;
        ++unread;
        for (const auto& mention : m.value("mentions").toArray()) {
            if (mention.toObject().value("user_id").toString() == userId)
                ++mentions;
        }
    }
    const bool direct = c.value("kind").toString() == u"direct";
    QJsonObject s{
        {"id", id},
        {"kind", c.value("kind")},
        {"title", c.value("title").toString()},
        {"last_seq", stored.isEmpty() ? 0 : stored.last().value("seq").toInteger()},
        {"first_seq", c.value("first_seq").toInteger(1)},
        {"last_read_seq", readSeq},
        {"unread_count", unread},
        {"unread_mention_count", mentions},
        {"member_count", members.size()},
        {"last_message", stored.isEmpty() ? QJsonValue()
                                          : QJsonObject{{"kind", stored.last().value("kind")},
                                                        {"body", stored.last().value("body")}}},
        {"updated_at", stored.isEmpty() ? c.value("created_at") : stored.last().value("created_at")},
        {"avatar_version", c.value("avatar_version").toInteger()},
        {"pinned", settings.value("pinned").toBool()},
        {"input_locked", c.value("input_locked").toBool()},
        {"notification_sound", settings.value("notification_sound").toString("default")},
        {"wallpaper", settings.value("wallpaper").toString()},
        {"muted", settings.value("muted").toBool()},
        {"share_history", c.value("share_history").toBool(true)}};
    // Each side of a direct conversation sees the other's name as its title. If no other member is
    // listed, the stored title stays and there is no peer_id.
    if (direct) {
        for (const auto& m : members) {
            if (m.toString() != userId) {
                s.insert("peer_id", m.toString());
                const QJsonObject* peer = data_.user(m.toString());
                if (peer) {
                    s.insert("title", peer->value("display_name"));
                    s.insert("peer_avatar_version", peer->value("avatar_version").toInteger());
                }
            }
        }
    }
    const qint64 noticeId = c.value("notice_id").toInteger(0);
    // Stays null unless the post is found, so the summary carries the notice key either way.
    QJsonValue notice;
    for (const auto& p : data_.posts.value(id)) {
        // A missing notice_id reads as 0, and so does a post without an id; the test for a
        // positive number keeps these two from matching.
        if (noticeId > 0 && p.value("id").toInteger() == noticeId)
            notice = QJsonObject{{"id", noticeId}, {"title", p.value("title")}, {"preview", p.value("body")}};
    }
    s.insert("notice", notice);
    // Either person may set the notice in a direct conversation, elsewhere only the owner.
    s.insert("can_set_notice", direct || c.value("owner_id").toString() == userId);
    return s;
}

QJsonObject FakeServer::addMessage(const QString& conversationId, const QString& senderId,
                                   const QString& kind, const QString& body, const QJsonObject& extra) {
    QList<QJsonObject>& stored = data_.messages[conversationId];
    // Counts on from the last number, not the list's size: with five messages left and the last
    // numbered 7, the new one gets 8.
    const qint64 seq = stored.isEmpty() ? 1 : stored.last().value("seq").toInteger() + 1;
    // Starts from the extra fields, so the kind, body, number and time set below win over entries
    // of the same name.
    QJsonObject m = extra;
    m.insert("conversation_id", conversationId);
    m.insert("seq", seq);
    m.insert("id", data_.newId(QStringLiteral("m")));
    // A message without a sender, such as a system message, gets neither sender field from here.
    if (!senderId.isEmpty()) {
        m.insert("sender_id", senderId);
        if (const QJsonObject* u = data_.user(senderId))
            m.insert("sender_name", u->value("display_name"));
    }
    m.insert("kind", kind);
    m.insert("body", body);
    m.insert("created_at", nowText());
    stored.append(m);
    // Pushed once it is stored, so a client that fetches on receiving the frame finds it. Members
    // get the copy without book-keeping keys, while the caller gets the full record.
    pushToMembers(conversationId, QStringLiteral("message.new"), messageFor(m, {}));
    return m;
}

void FakeServer::pushToMembers(const QString& conversationId, const QString& type,
                               const QJsonValue& payload) {
    const QJsonObject* c = data_.conversation(conversationId);
    if (!c)
        return;
    // The sender is a member too, so the sender's own links receive the frame as well.
    for (const auto& member : c->value("member_ids").toArray())
        pushFrame(member.toString(), type, payload);
}

} // namespace velmora::fake
