/*
 * Accepts HTTP/1.1 connections on loopback, cuts the incoming bytes into requests and passes each
 * to one handler together with a Responder. The handler may answer at once or later. Until the
 * answer is written the connection counts as busy and further requests wait unread in the socket,
 * so answers leave in the order of the requests. A websocket handshake for the configured path is
 * recognised before any byte is consumed and its socket goes to a QWebSocketServer. TLS settings
 * must be in place before listening starts, because they decide which kind of server is created.
 */
#include "http_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslServer>
#include <QSslSocket>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

namespace velmora::fake {

namespace {

// Limits what one connection can make the server buffer: without a blank line after 65536 bytes it
// is aborted, as it is when the announced body exceeds kMaxBody. A body of exactly 67108864 bytes
// is still accepted.
constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qsizetype kMaxBody = 64 * 1024 * 1024;

// The number decides, the phrase is only informative: a status outside the list, such as 418, goes
// out as "418 Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Per-connection parse state; a child of its socket.
class Connection : public QObject {
public:
    explicit Connection(QTcpSocket* socket)
        : QObject(socket) {
        setObjectName(QStringLiteral("velmoraHttpConnection"));
    }
    bool busy = false; // an answer is pending; later requests wait in the buffer
};

// Null once the socket was handed to the websocket server, which callers take as the sign to leave
// it alone.
Connection* connectionOf(QTcpSocket* socket) {
    // Connection has no meta-object of its own, so it is found by name.
    QObject* child =
        socket->findChild<QObject*>(QStringLiteral("velmoraHttpConnection"), Qt::FindDirectChildrenOnly);
    return static_cast<Connection*>(child);
}

// Splits "/a/b%2Fc" into {"a", "b/c"}: each segment decoded on its own, so an encoded slash stays inside.
QStringList splitPath(const QByteArray& rawPath) {
    QStringList out;
    const auto parts = rawPath.split('/');
    // The part before the leading slash is empty, so counting starts at 1.
    for (qsizetype i = 1; i < parts.size(); ++i)
        out.append(QUrl::fromPercentEncoding(parts[i]));
    // A trailing slash is dropped: "/a/b/" gives {"a", "b"}. The bare "/" keeps its single empty
    // segment, so path() joins it to "/" again.
    if (out.size() > 1 && out.last().isEmpty())
        out.removeLast();
    return out;
}

} // namespace

// When a header is repeated, the first one is returned.
QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QJsonValue HttpRequest::json() const {
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    return QJsonValue(QJsonValue::Undefined);
}

QString HttpRequest::queryValue(const QString& key) const {
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

HttpResponse HttpResponse::json(int status, const QJsonValue& value) {
    HttpResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    if (value.isObject())
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        r.body = "null";
    return r;
}

// Without a message the code stands in for it: error(404, "not_found") sends
// {"error":{"code":"not_found","message":"not_found"}}.
HttpResponse HttpResponse::error(int status, const QString& code, const QString& message) {
    return json(status, QJsonObject{{"error", QJsonObject{{"code", code},
                                                          {"message", message.isEmpty() ? code : message}}}});
}

HttpResponse HttpResponse::text(int status, const QByteArray& body, const QByteArray& type) {
    HttpResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), type));
    r.body = body;
    return r;
}

HttpResponse HttpResponse::empty(int status) {
    HttpResponse r;
    r.status = status;
    return r;
}

// Shared by all copies of a Responder, so an answer through one copy uses up the others too. The
// QPointer turns null when the socket is deleted, which lets a delayed answer come to nothing
// instead of touching freed memory.
struct Responder::Target {
    QPointer<QTcpSocket> socket;
    std::function<void()> onDone;
    bool answered = false;
};

bool Responder::valid() const {
    return target_ && target_->socket && !target_->answered;
}

void Responder::respond(const HttpResponse& response) const {
    if (!target_ || target_->answered)
        return;
    // Set before the faults below are looked at, so a stalled answer counts as given and cannot be
    // followed by a second one.
    target_->answered = true;
    QTcpSocket* socket = target_->socket;
    if (!socket)
        return;
    // onDone is not called on this path, so the connection stays busy and later requests on it are
    // not read. The same holds for stallAfterHead.
    if (response.stallBeforeHead)
        return; // the connection stays open and silent
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            hasLength = true;
        head += name + ": " + value + "\r\n";
    }
    // With declaredLength 100 and a body of 40 bytes the head announces 100, 40 are sent and the
    // connection closes. With the default of -1 the real size, 40, is announced.
    const qint64 length = response.declaredLength >= 0 ? response.declaredLength : response.body.size();
    if (!hasLength)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += "\r\n";
    if (response.stallAfterHead) {
        socket->write(head);
        socket->flush();
        return;
    }
    // One write: a head and a body sent apart wait on the peer's delayed acknowledgement.
    socket->write(head + response.body);
    if (response.declaredLength > response.body.size()) {
        socket->flush();
        // Unlike abort(), this still sends what is waiting to be written, so the client gets the
        // head and the partial body before the close.
        socket->disconnectFromHost(); // the body ends short
        return;
    }
    // Comes after the write, because it frees the connection for the next request, whose answer
    // must follow this one.
    if (target_->onDone)
        target_->onDone();
}

HttpServer::HttpServer(QObject* parent)
    : QObject(parent) {}

HttpServer::~HttpServer() {
    close();
}

// Read only by listen(), so it has to be called first; a certificate that is not null is what
// switches TLS on.
void HttpServer::setTls(const QSslCertificate& certificate, const QSslKey& key) {
    certificate_ = certificate;
    key_ = key;
}

bool HttpServer::listen(quint16 port) {
    if (isTls()) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate_);
        config.setPrivateKey(key_);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(config);
        server_ = std::move(server);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    // QSslServer queues a socket only after its TLS handshake, and this signal follows the queue,
    // so onNewConnection() gets sockets that are ready for plain reads and writes.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpServer::onNewConnection);
    // Never listens itself: it only gets sockets through handleConnection(). Non-secure mode suits
    // TLS as well, since the encryption was already set up by the QSslServer.
    webSockets_ = std::make_unique<QWebSocketServer>(QStringLiteral("fake"), QWebSocketServer::NonSecureMode);
    connect(webSockets_.get(), &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* ws = webSockets_->nextPendingConnection())
            emit newWebSocket(ws);
    });
    return server_->listen(QHostAddress::LocalHost, port);
}

quint16 HttpServer::port() const {
    return server_ ? server_->serverPort() : 0;
}

void HttpServer::close() {
    if (server_)
        server_->close();
    abortConnections();
}

void HttpServer::abortConnections() {
    // abort() emits disconnected while the loop runs, so it walks a copy that slots cannot change.
    // Entries whose socket is already deleted are null and skipped.
    const auto sockets = sockets_;
    sockets_.clear();
    for (const auto& socket : sockets) {
        if (socket)
            socket->abort();
    }
}

void HttpServer::onNewConnection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // Owned by the socket as its child, which is why the pointer is not kept.
        new Connection(socket);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sockets_.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that arrived before readyRead was connected raise no further signal, so they are
        // looked at here.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

// Each pass of the loop handles one complete request. If the head or body is still incomplete it
// returns without consuming anything, and the next readyRead parses again from the start.
void HttpServer::onReadyRead(QTcpSocket* socket) {
    Connection* conn = connectionOf(socket);
    if (!conn)
        return;
    // Bytes stay in the socket until a whole request is there, so that a websocket handshake can be
    // handed on untouched.
    while (!conn->busy) {
        const QByteArray buffer = socket->peek(socket->bytesAvailable());
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (buffer.size() > kMaxHead)
                socket->abort();
            return;
        }
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            socket->abort();
            return;
        }
        HttpRequest request;
        request.method = requestLine[0];
        const QByteArray target = requestLine[1];
        const qsizetype q = target.indexOf('?');
        request.rawPath = q < 0 ? target : target.left(q);
        request.segments = splitPath(request.rawPath);
        if (q >= 0)
            request.query.setQuery(QString::fromLatin1(target.mid(q + 1)));
        qint64 length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // Checked before waiting for the body, so an oversized request is refused on its head
        // alone.
        if (length < 0 || length > kMaxBody) {
            socket->abort();
            return;
        }
        const bool upgrade = request.header("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
        if (upgrade && !webSocketPath_.isEmpty() && request.path() == webSocketPath_) {
            // The hand-over: the socket leaves sockets_, so abortConnections() no longer reaches
            // it, and this server stops listening to its readyRead. The parse state goes too; conn
            // must not be used after this, hence the return below.
            sockets_.removeAll(socket);
            socket->disconnect(this);
            delete conn;
            webSockets_->handleConnection(socket);
            // The handshake is already waiting in the socket; make sure the websocket server looks at it.
            QMetaObject::invokeMethod(
                socket, [socket] { emit socket->readyRead(); }, Qt::QueuedConnection);
            return;
        }
        // With the blank line at offset 60 and a length of 20, 60 + 4 + 20 = 84 bytes are needed.
        // Anything beyond them belongs to the next request and stays in the socket.
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        socket->skip(headEnd + 4 + length);
        // Must precede the handler: an answer given inside it clears the flag again and the loop
        // goes on, while a delayed one leaves it set and ends the loop.
        conn->busy = true;

        Responder responder;
        responder.target_ = std::make_shared<Responder::Target>();
        responder.target_->socket = socket;
        QPointer<QTcpSocket> guard(socket);
        responder.target_->onDone = [this, guard] {
            if (!guard)
                return;
            if (Connection* c = connectionOf(guard)) {
                c->busy = false;
                // Requests that arrived while the connection was busy may bring no new readyRead,
                // so parsing is started again here. It is queued so that it does not run nested
                // inside respond(); the guard is checked again because the socket may be gone by
                // then.
                if (guard->bytesAvailable() > 0)
                    QMetaObject::invokeMethod(
                        this,
                        [this, guard] {
                            if (guard)
                                onReadyRead(guard);
                        },
                        Qt::QueuedConnection);
            }
        };
        if (handler_)
            handler_(request, responder);
        else
            responder.respond(HttpResponse::error(404, QStringLiteral("not_found")));
    }
}

} // namespace velmora::fake
