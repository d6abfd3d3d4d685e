/*
 * Passes HTTP traffic between local clients and one server, and can refuse a chosen request,
 * discard its answer or keep the answer back. Each accepted client gets its own server connection,
 * joined in a Link. readClient cuts the client's bytes into requests, asks actionFor for an armed
 * action and queues an exchange; readUpstream cuts out the answers, and deliver pairs them with
 * that queue in order. An upgrade or chunked request turns the link into a plain byte pipe.
 * closeLink marks a link at once but frees it later, so the loops test closed on each turn.
 */
#include "http_relay.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <utility>

namespace velmora::fake {

namespace {

// Applies while the blank line that ends a head has not arrived; without it, a peer that never
// sends one would make the buffer grow.
constexpr qsizetype kMaxRelayHead = 64 * 1024;
constexpr qint64 kMaxRelayBody = 256 * 1024 * 1024;

// The value of a header in a head's lines (the first line is the request or status line); none when absent.
std::optional<QByteArray> headerIn(const QList<QByteArray>& lines, const char* name) {
    // Lines were split at '\n' and may still end in '\r', which trimmed() removes. The first match
    // wins when a header is repeated.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

// The length a Content-Length value gives; -1 when it is not a plain decimal number.
qint64 lengthOf(const QByteArray& value) {
    bool ok = false;
    const qint64 length = value.toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

} // namespace

// One client connection and its server connection. The handlers hold raw pointers to it, so it
// must stay in links_ until closeLink has disconnected both sockets.
struct HttpRelay::Link {
    struct Exchange {
        QByteArray method;
        QByteArray path;
        // Empty when the answer passes normally. Fail is never stored here, since such a request
        // is not forwarded.
        std::optional<Action> action;
    };
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    QByteArray fromClient;   // received, not yet a whole request
    QByteArray toUpstream;   // waiting for the connection to the server
    QByteArray fromUpstream; // received, not yet a whole answer
    QList<Exchange> pending; // forwarded, answers awaited, in order
    QList<QByteArray> held;  // answers kept back: a held one and those behind it
    bool holding = false;
    bool upstreamConnected = false;
    // Set when the server closed first; while answers are held, the client side stays open for
    // releaseHeld.
    bool upstreamGone = false;
    bool tunnel = false; // upgraded: the bytes pass untouched both ways
    bool closed = false;
};

HttpRelay::HttpRelay(QObject* parent)
    : QObject(parent) {}

HttpRelay::~HttpRelay() {
    // Sockets can still signal while they are destroyed, and their handlers would then use links
    // that are already gone.
    for (const auto& link : links_) {
        if (link->client)
            link->client->disconnect(this);
        if (link->upstream)
            link->upstream->disconnect(this);
    }
    links_.clear();
}

// Port 0 lets the system choose a free port, which port() then reports. Returns false when
// listening fails.
bool HttpRelay::start(const QUrl& upstream, quint16 port) {
    upstream_ = upstream;
    server_ = std::make_unique<QTcpServer>();
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpRelay::onNewConnection);
    return server_->listen(QHostAddress::LocalHost, port);
}

quint16 HttpRelay::port() const {
    return server_ ? server_->serverPort() : 0;
}

QString HttpRelay::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(port());
}

// nth counts matching requests from now on, across all connections; values below 1 count as 1.
void HttpRelay::arm(Action action, const QByteArray& method, const QString& pathPattern, int nth) {
    rules_.append(Rule{action, method, pathPattern, qMax(1, nth)});
}

// Actions already attached to forwarded requests stay in force, so their answers are still dropped
// or held.
void HttpRelay::disarm() {
    rules_.clear();
}

void HttpRelay::releaseHeld() {
    for (const auto& owned : links_) {
        Link* link = owned.get();
        if (link->closed || !link->holding)
            continue;
        // Cleared first so that later answers go straight to the client again; the kept ones are
        // then written in the order they arrived.
        link->holding = false;
        for (const QByteArray& answer : std::exchange(link->held, {})) {
            if (link->client)
                link->client->write(answer);
        }
        // Closing inside the loop over links_ works because closeLink postpones the removal from
        // the list.
        if (link->upstreamGone)
            closeLink(link);
    }
}

// Counts answers queued behind a held one too: one held answer with two behind it gives 3.
int HttpRelay::heldCount() const {
    int count = 0;
    for (const auto& link : links_) {
        if (!link->closed)
            count += int(link->held.size());
    }
    return count;
}

int HttpRelay::forwardedCount(const QByteArray& method, const QString& pathPattern) const {
    return int(std::count_if(forwarded_.begin(), forwarded_.end(), [&](const auto& request) {
        return request.first == method && matches(pathPattern, request.second);
    }));
}

int HttpRelay::droppedCount(const QByteArray& method, const QString& pathPattern) const {
    return int(std::count_if(dropped_.begin(), dropped_.end(), [&](const auto& request) {
        return request.first == method && matches(pathPattern, request.second);
    }));
}

void HttpRelay::cutConnections() {
    for (const auto& link : links_) {
        if (link->closed)
            continue;
        // abort() discards unsent data and may already run closeLink through the disconnected
        // signal; the call after it then returns at once.
        if (link->client)
            link->client->abort();
        closeLink(link.get());
    }
}

bool HttpRelay::matches(const QString& pathPattern, const QByteArray& path) {
    const QStringList want = pathPattern.split(QLatin1Char('/'));
    const QStringList have = QString::fromLatin1(path).split(QLatin1Char('/'));
    if (want.size() != have.size())
        return false;
    for (qsizetype i = 0; i < want.size(); ++i) {
        if (want[i] == u"*" ? have[i].isEmpty() : want[i] != have[i])
            return false;
    }
    return true;
}

std::optional<HttpRelay::Action> HttpRelay::actionFor(const QByteArray& method, const QByteArray& path) {
    std::optional<Action> taken;
    for (qsizetype i = 0; i < rules_.size();) {
        Rule& rule = rules_[i];
        // The countdown comes last in the condition, so only matching requests lower it. A rule
        // with nth 2 goes from 2 to 1 on the first match and fires on the second.
        if (rule.method == method && matches(rule.pattern, path) && --rule.remaining == 0) {
            // The earliest armed rule wins. The loop goes on so that the other rules count this
            // request as well, and those that reach zero together with it are used up.
            if (!taken)
                taken = rule.action;
            rules_.removeAt(i);
            continue;
        }
        ++i;
    }
    return taken;
}

void HttpRelay::onNewConnection() {
    while (QTcpSocket* client = server_->nextPendingConnection()) {
        auto owned = std::make_unique<Link>();
        Link* link = owned.get();
        links_.push_back(std::move(owned));
        ++connections_;
        link->client = client;
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto* upstream = new QTcpSocket(this);
        link->upstream = upstream;
        connect(client, &QTcpSocket::readyRead, this, [this, link] { readClient(link); });
        connect(client, &QTcpSocket::disconnected, this, [this, link] { closeLink(link); });
        // Requests may arrive before the server connection is ready; they wait in toUpstream and
        // go out here in one write.
        connect(upstream, &QTcpSocket::connected, this, [link] {
            link->upstreamConnected = true;
            link->upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            link->upstream->write(std::exchange(link->toUpstream, {}));
        });
        connect(upstream, &QTcpSocket::readyRead, this, [this, link] { readUpstream(link); });
        connect(upstream, &QTcpSocket::disconnected, this, [this, link] { upstreamClosed(link); });
        connect(upstream, &QAbstractSocket::errorOccurred, this,
                [this, link](QAbstractSocket::SocketError e) {
                    // A failed connection attempt gives no disconnected signal, so it is handled
                    // here; after connecting, upstreamClosed takes over.
                    if (e != QAbstractSocket::RemoteHostClosedError && !link->upstreamConnected)
                        closeLink(link); // the server cannot be reached: neither can it through the relay
                });
        upstream->connectToHost(upstream_.host(), quint16(upstream_.port(80)));
        // Bytes that came in before readyRead was connected might raise no further signal.
        if (client->bytesAvailable() > 0)
            readClient(link);
    }
}

void HttpRelay::readClient(Link* link) {
    if (link->closed || !link->client)
        return;
    link->fromClient += link->client->readAll();
    auto sendUpstream = [link](const QByteArray& bytes) {
        if (link->upstreamConnected)
            link->upstream->write(bytes);
        else
            link->toUpstream += bytes;
    };
    // One read can hold several requests or part of one, so the loop runs until the buffer has no
    // whole request left.
    while (!link->closed) {
        if (link->tunnel) {
            sendUpstream(std::exchange(link->fromClient, {}));
            return;
        }
        const qsizetype headEnd = link->fromClient.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (link->fromClient.size() > kMaxRelayHead)
                closeLink(link);
            return;
        }
        const QList<QByteArray> lines = link->fromClient.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            closeLink(link);
            return;
        }
        const QByteArray method = requestLine[0];
        const QByteArray target = requestLine[1];
        const qsizetype query = target.indexOf('?');
        const QByteArray path = query < 0 ? target : target.left(query);
        const qint64 length = lengthOf(headerIn(lines, "Content-Length").value_or("0"));
        // A body of chunks is not taken apart: from it on, the connection passes untouched.
        const bool chunked = headerIn(lines, "Transfer-Encoding").value_or(QByteArray()).contains("chunked");
        const bool upgrade = headerIn(lines, "Upgrade").has_value();
        if (length < 0 || length > kMaxRelayBody) {
            closeLink(link);
            return;
        }
        // The 4 is the blank line's "\r\n\r\n": a head of 120 bytes with Content-Length 30 makes
        // 154. For chunks just the head is taken here, and the next turn sends the rest through
        // the tunnel.
        const qint64 total = chunked ? headEnd + 4 : headEnd + 4 + length;
        if (link->fromClient.size() < total)
            return;
        const QByteArray request = link->fromClient.left(total);
        link->fromClient.remove(0, total);

        const std::optional<Action> action = actionFor(method, path);
        // The server never sees this request; the client just finds its connection closed.
        if (action == Action::Fail) {
            closeLink(link);
            emit requestFailed(method, path);
            return;
        }
        forwarded_.append({method, path});
        link->pending.append(Link::Exchange{method, path, action});
        // From here on answers bypass deliver, so a drop or hold action has no effect on this
        // request.
        link->tunnel = upgrade || chunked;
        sendUpstream(request);
        emit requestForwarded(method, path);
    }
}

void HttpRelay::readUpstream(Link* link) {
    if (link->closed || !link->upstream)
        return;
    link->fromUpstream += link->upstream->readAll();
    while (!link->closed) {
        if (link->tunnel) {
            if (!link->fromUpstream.isEmpty() && link->client)
                link->client->write(std::exchange(link->fromUpstream, {}));
            return;
        }
        const qsizetype headEnd = link->fromUpstream.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (link->fromUpstream.size() > kMaxRelayHead)
                closeLink(link);
            return;
        }
        const QList<QByteArray> lines = link->fromUpstream.left(headEnd).split('\n');
        const int status = lines.value(0).trimmed().split(' ').value(1).toInt();
        // An interim answer leaves pending alone, because the exchange still awaits its final
        // answer.
        if (status >= 100 && status < 200) { // an interim answer: the final one follows
            if (link->client)
                link->client->write(link->fromUpstream.left(headEnd + 4));
            link->fromUpstream.remove(0, headEnd + 4);
            continue;
        }
        // An answer to HEAD may state a Content-Length but has no body, so waiting for those bytes
        // would stall the link.
        const bool head = !link->pending.isEmpty() && link->pending.first().method == "HEAD";
        qint64 length = 0;
        if (const std::optional<QByteArray> value = headerIn(lines, "Content-Length"))
            length = lengthOf(*value);
        else if (!head && status != 204 && status != 304)
            return; // the answer ends where the server closes the connection (upstreamClosed)
        if (length < 0 || length > kMaxRelayBody) {
            closeLink(link);
            return;
        }
        const qint64 total = head ? headEnd + 4 : headEnd + 4 + length;
        if (link->fromUpstream.size() < total)
            return;
        QByteArray answer = link->fromUpstream.left(total);
        link->fromUpstream.remove(0, total);
        deliver(link, std::move(answer));
    }
}

void HttpRelay::upstreamClosed(Link* link) {
    if (link->closed)
        return;
    // Takes in the last bytes first; this may deliver complete answers or close the link.
    readUpstream(link);
    if (link->closed)
        return;
    // What remains is passed on as it is, since the close marks the end of an answer without a
    // length.
    if (!link->tunnel && !link->fromUpstream.isEmpty() && !link->pending.isEmpty())
        deliver(link, std::exchange(link->fromUpstream, {}));
    link->upstreamGone = true;
    if (!link->closed && !link->holding)
        closeLink(link);
}

void HttpRelay::deliver(Link* link, QByteArray answer) {
    // Taken off even if the answer is then dropped or held, so that the next answer meets its own
    // request.
    const Link::Exchange exchange = link->pending.isEmpty() ? Link::Exchange{} : link->pending.takeFirst();
    answer = rewritten(std::move(answer));
    // The server has handled the request by now, but the client loses the connection without
    // learning the result.
    if (exchange.action == Action::DropAnswer) {
        dropped_.append({exchange.method, exchange.path});
        closeLink(link);
        emit answerDropped(exchange.method, exchange.path);
        return;
    }
    if (exchange.action == Action::HoldAnswer) {
        link->holding = true;
        link->held.append(answer);
        emit answerHeld(exchange.method, exchange.path);
        return;
    }
    // HTTP/1.1 answers must keep the order of their requests, so an answer behind a held one waits
    // too.
    if (link->holding)
        link->held.append(answer);
    else if (link->client)
        link->client->write(answer);
}

// Replaces the server's address in the body with the relay's, so that clients following such links
// stay on the relay. Header values keep the server's address.
QByteArray HttpRelay::rewritten(QByteArray answer) const {
    const QByteArray from = upstream_.toString(QUrl::StripTrailingSlash).toUtf8();
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    if (from.isEmpty() || headEnd < 0 || answer.indexOf(from, headEnd + 4) < 0)
        return answer;
    const QByteArray body = answer.mid(headEnd + 4).replace(from, baseUrl().toUtf8());
    QList<QByteArray> lines = answer.left(headEnd).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // The new address may differ in length: two replacements, each one byte longer, turn 100
        // into 102. The head's last line has no '\r', as the cut fell before it, hence the check.
        if (colon > 0 && lines[i].left(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0)
            lines[i] =
                "Content-Length: " + QByteArray::number(body.size()) + (lines[i].endsWith('\r') ? "\r" : "");
    }
    return lines.join('\n') + "\r\n\r\n" + body;
}

void HttpRelay::closeLink(Link* link) {
    if (link->closed)
        return;
    // Set before the sockets are touched, so that a nested call returns at once.
    link->closed = true;
    if (QTcpSocket* client = link->client) {
        client->disconnect(this);
        // An unconnected socket will not signal disconnected again, so waiting for that would put
        // off its deletion.
        if (client->state() == QAbstractSocket::UnconnectedState) {
            client->deleteLater();
        } else {
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            client->disconnectFromHost(); // after what was written to it
        }
    }
    if (QTcpSocket* upstream = link->upstream) {
        upstream->disconnect(this);
        // Drops whatever was not yet sent to the server; no answer could be passed on any more.
        upstream->abort();
        upstream->deleteLater();
    }
    // Forgotten on the next turn of the event loop: the caller may still be reading the link.
    QMetaObject::invokeMethod(
        this, [this, link] { links_.remove_if([link](const auto& owned) { return owned.get() == link; }); },
        Qt::QueuedConnection);
}

} // namespace velmora::fake
