#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <list>
#include <memory>
#include <optional>

class QTcpServer;

namespace velmora::fake {

// A relay on 127.0.0.1 in front of a plain HTTP server on loopback (the fake server): it passes requests and
// answers through unchanged and, when armed, disturbs a chosen exchange as a network would. HTTP/1.1 with
// Content-Length bodies and keep-alive; from a websocket upgrade on, a connection's bytes pass untouched.
// Answers that name the server's own address name the relay's instead, so that discovery announces the relay
// and a client stays behind it. The program velmora-relay runs one and takes its orders on standard input.
class HttpRelay : public QObject {
    Q_OBJECT
public:
    enum class Action {
        // The request reaches the server and is answered there; the client's connection then closes without
        // a byte of the answer, as a connection lost on the way back does.
        DropAnswer,
        // The request reaches the server; its answer waits in the relay until releaseHeld().
        HoldAnswer,
        // The client's connection closes before the request reaches the server.
        Fail,
    };

    explicit HttpRelay(QObject* parent = nullptr);
    ~HttpRelay() override;

    // Listens on 127.0.0.1 (0 picks a free port) and relays to `upstream` ("http://127.0.0.1:<port>").
    bool start(const QUrl& upstream, quint16 port = 0);
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // The nth request from now on (1: the next one) whose method and path match meets the action. The path
    // pattern has no query; "*" stands for one whole segment, as in "/api/v1/conversations/*/messages".
    void arm(Action action, const QByteArray& method, const QString& pathPattern, int nth = 1);
    // Forgets the rules not met yet.
    void disarm();
    // Sends the held answers on to their clients, in order.
    void releaseHeld();
    int heldCount() const;
    // Requests matching method and pattern that went on to the server, and answers of theirs that were
    // dropped, since the start.
    int forwardedCount(const QByteArray& method, const QString& pathPattern) const;
    int droppedCount(const QByteArray& method, const QString& pathPattern) const;
    // Connections the relay accepted from clients since the start.
    int connectionCount() const { return connections_; }
    // Closes every relayed connection at once, as a network failure would.
    void cutConnections();

    // Whether a path (as sent, without query) matches a pattern as arm() reads it.
    static bool matches(const QString& pathPattern, const QByteArray& path);

signals:
    void requestForwarded(const QByteArray& method, const QByteArray& path);
    void answerDropped(const QByteArray& method, const QByteArray& path);
    void answerHeld(const QByteArray& method, const QByteArray& path);
    void requestFailed(const QByteArray& method, const QByteArray& path);

private:
    struct Rule {
        Action action;
        QByteArray method;
        QString pattern;
        int remaining; // matching requests until the one it takes
    };
    struct Link;

    void onNewConnection();
    void readClient(Link* link);
    void readUpstream(Link* link);
    void upstreamClosed(Link* link);
    void deliver(Link* link, QByteArray answer);
    // Closes both sides of a link (the client's after what was written to it) and forgets it.
    void closeLink(Link* link);
    std::optional<Action> actionFor(const QByteArray& method, const QByteArray& path);
    QByteArray rewritten(QByteArray answer) const;

    std::unique_ptr<QTcpServer> server_;
    QUrl upstream_;
    std::list<std::unique_ptr<Link>> links_;
    QList<Rule> rules_;
    QList<QPair<QByteArray, QByteArray>> forwarded_; // method, path
    QList<QPair<QByteArray, QByteArray>> dropped_;
    int connections_ = 0;
};

} // namespace velmora::fake
