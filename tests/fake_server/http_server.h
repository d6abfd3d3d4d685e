#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QTcpSocket;
class QWebSocketServer;
class QWebSocket;

namespace velmora::fake {

struct HttpRequest {
    QByteArray method;
    QByteArray rawPath;                           // as sent, still percent-encoded
    QStringList segments;                         // the path split at "/", each segment decoded on its own
    QUrlQuery query;                              // decoded with QUrl::FullyDecoded semantics
    QList<QPair<QByteArray, QByteArray>> headers; // in order, names as sent
    QByteArray body;

    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
    QString path() const { return QLatin1Char('/') + segments.join(QLatin1Char('/')); }
    QJsonValue json() const; // undefined when the body is not JSON
    QString queryValue(const QString& key) const;
};

struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Faults for tests of the client: announce more bytes than are sent and then close, or send the head
    // and then nothing more.
    qint64 declaredLength = -1;
    bool stallAfterHead = false;
    bool stallBeforeHead = false;

    static HttpResponse json(int status, const QJsonValue& value);
    static HttpResponse error(int status, const QString& code, const QString& message = {});
    static HttpResponse text(int status, const QByteArray& body, const QByteArray& type = "text/plain");
    static HttpResponse empty(int status = 204);
};

// Hands the answer to a request back to its connection; may be called later (a delayed answer).
class Responder {
public:
    Responder() = default;
    void respond(const HttpResponse& response) const;
    bool valid() const;

private:
    friend class HttpServer;
    struct Target;
    std::shared_ptr<Target> target_;
};

// A small HTTP/1.1 server over TCP or TLS on loopback, with websocket upgrades handed on. Only what the
// tests need: Content-Length bodies, keep-alive, no chunked requests.
class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const HttpRequest&, Responder)>;
    using UpgradeFilter = std::function<bool(const HttpRequest&)>;

    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    void setHandler(Handler handler) { handler_ = std::move(handler); }
    void setTls(const QSslCertificate& certificate, const QSslKey& key);
    // Requests to this path that ask for a websocket become QWebSocket connections (newWebSocket).
    void setWebSocketPath(const QString& path) { webSocketPath_ = path; }

    bool listen(quint16 port = 0);
    quint16 port() const;
    bool isTls() const { return !certificate_.isNull(); }
    void close();
    // Cuts every open HTTP connection at once (not the websockets).
    void abortConnections();

signals:
    void newWebSocket(QWebSocket* socket);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> server_;
    std::unique_ptr<QWebSocketServer> webSockets_;
    Handler handler_;
    QSslCertificate certificate_;
    QSslKey key_;
    QString webSocketPath_;
    QList<QPointer<QTcpSocket>> sockets_;
};

} // namespace velmora::fake
