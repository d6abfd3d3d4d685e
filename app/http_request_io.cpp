/*
 * Sends one HTTP request hop at a time and works out the next hop when the answer is a redirect.
 * The caller drives the loop: startRequest sends a hop, redirectTarget reads the answer, and
 * followRedirect builds the hop to send next or throws. Nothing is remembered between calls, so
 * the first origin, the redirect count and the start time must come from the caller on each round.
 */
#include "http_request_io.h"

#include "clock.h"
#include "transport_error.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace velmora {

namespace {

// Ids from QNetworkRequest::User up are left to applications; this one must not be reused for
// another attribute.
constexpr auto kTransferAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

// A port named in the address wins; otherwise https and wss give 443 and the rest 80, so an https
// address with and without :443 has one origin.
int portOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == u"https" || scheme == u"wss" ? 443 : 80);
}

bool named(const QByteArray& header, const char* name) {
    return header.compare(name, Qt::CaseInsensitive) == 0;
}

} // namespace

void markAsTransfer(QNetworkRequest& request) {
    request.setAttribute(kTransferAttribute, true);
}

bool isTransfer(const QNetworkRequest& request) {
    return request.attribute(kTransferAttribute).toBool();
}

bool mayRepeat(const QByteArray& method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

QNetworkReply* startRequest(QNetworkAccessManager& client, const RequestHop& hop, QHttpMultiPart* form,
                            bool transfer) {
    QNetworkRequest request(hop.url);
    for (const auto& [name, value] : hop.headers)
        request.setRawHeader(name, value);
    if (transfer)
        markAsTransfer(request);
    const QByteArray& method = hop.method;
    const std::optional<QByteArray>& body = hop.body;
    // A form wins over hop.body and goes out under the hop's own method. Qt does not take
    // ownership of it, so it must outlive the reply.
    if (form)
        return client.sendCustomRequest(request, method, form);
    if (method == "GET" && !body)
        return client.get(request);
    if (method == "DELETE" && !body)
        return client.deleteResource(request);
    if (method == "POST")
        return client.post(request, body.value_or(QByteArray()));
    if (method == "PUT")
        return client.put(request, body.value_or(QByteArray()));
    if (body)
        return client.sendCustomRequest(request, method, *body); // PATCH, and DELETE with a body
    return client.sendCustomRequest(request, method);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

std::optional<QUrl> redirectTarget(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An answer without a status, as after a failed connection, counts as 0 and is no redirect.
    switch (status.isValid() ? status.toInt() : 0) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        break;
    default:
        return std::nullopt;
    }
    const QByteArray location = reply.rawHeader("Location");
    if (location.isEmpty())
        return std::nullopt;
    const QUrl target = reply.url().resolved(QUrl::fromEncoded(location));
    if (!target.isValid() || target.host().isEmpty())
        return std::nullopt;
    return target;
}

RequestHop followRedirect(const RequestHop& from, const QUrl& origin, const QUrl& target, int status,
                          int redirectsSoFar) {
    // With the limit at 10, a call with redirectsSoFar 9 still passes and one with 10 throws.
    if (redirectsSoFar >= kMaxRedirects)
        throw NetworkException(QStringLiteral("too many redirects"));
    if (from.url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 &&
        target.scheme().compare(u"https", Qt::CaseInsensitive) != 0)
        throw NetworkException(QStringLiteral("redirect to an insecure address"));
    RequestHop next{from.method, target, {}, from.body};
    // A POST answered by 302 turns into a GET without its body, while 307 keeps both. HEAD stays
    // HEAD, even after 303.
    const bool keepsMethod = status == 307 || status == 308 || from.method == "GET" || from.method == "HEAD";
    if (status == 303 || !keepsMethod) {
        next.method = from.method == "HEAD" ? QByteArray("HEAD") : QByteArray("GET");
        next.body.reset();
    }
    // Compared with the first origin, not the previous hop. Headers are copied from the hop
    // before, so a token once dropped stays gone even if a later redirect leads back home.
    const bool home = sameOrigin(target, origin);
    for (const auto& header : from.headers) {
        if (!home && named(header.first, "Authorization"))
            continue;
        if (from.body && !next.body && named(header.first, "Content-Type"))
            continue; // the body it described is gone
        next.headers.append(header);
    }
    return next;
}

std::chrono::milliseconds remainingOf(std::chrono::milliseconds limit, qint64 startedAtMs) {
    const std::chrono::milliseconds spent(Clock::current().nowMs() - startedAtMs);
    // 12 s spent of 30 s leaves 18 s; 31 s spent leaves 0.
    return std::max(std::chrono::milliseconds(0), limit - spent);
}

// The header name matches in any case, but the prefix must be exactly "Bearer " with its space.
// Other schemes are passed over.
std::optional<QString> bearerToken(const QList<std::pair<QByteArray, QByteArray>>& headers) {
    static const QByteArray prefix = QByteArrayLiteral("Bearer ");
    for (const auto& [name, value] : headers) {
        if (named(name, "Authorization") && value.startsWith(prefix))
            return QString::fromUtf8(value.mid(prefix.size()));
    }
    return std::nullopt;
}

} // namespace velmora
