#pragma once

// One HTTP request on its way through the process's HTTP client, and the redirects it meets. The client
// never follows a redirect by itself (Qt would carry every header, the session token included, to whatever
// host a redirect names), so each request follows them here and the token never leaves its first origin.

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace velmora {

// One request: the first one, or one that follows a redirect.
struct RequestHop {
    QByteArray method;
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers; // in order
    std::optional<QByteArray> body;
};

// How many redirects a request follows before it fails.
inline constexpr int kMaxRedirects = 10;

// Marks a request as moving file contents: the process's HTTP client sends it over connections of its own.
// Qt opens at most six connections to a host, and six long downloads or uploads would otherwise leave every
// other request waiting.
void markAsTransfer(QNetworkRequest& request);
bool isTransfer(const QNetworkRequest& request);

// Whether the HTTP client may send a request of this method again by itself, as Qt does when a kept-alive
// connection closes before the answer: only for reading (GET, HEAD, OPTIONS). A request that creates or
// changes something reaches the server at most once; when its answer is lost, it fails.
bool mayRepeat(const QByteArray& method);

// Starts a hop through the client with its headers; `form`, when given, is the body.
QNetworkReply* startRequest(QNetworkAccessManager& client, const RequestHop& hop, QHttpMultiPart* form,
                            bool transfer);

// Whether two addresses have the same origin: scheme, host and port (the scheme's default port when none).
bool sameOrigin(const QUrl& a, const QUrl& b);

// Where a redirect answer (301, 302, 303, 307 or 308 with a "Location") points, resolved against the address
// of the request; none for any other answer.
std::optional<QUrl> redirectTarget(const QNetworkReply& reply);

// The hop that follows a redirect of `from` to `target`. "Authorization" is dropped unless the target has the
// origin of the first request (`origin`). 303, and 301 or 302 of anything but GET and HEAD, become a GET
// without a body, as browsers do. Throws NetworkException for a redirect from https to another scheme and
// once kMaxRedirects redirects were followed.
RequestHop followRedirect(const RequestHop& from, const QUrl& origin, const QUrl& target, int status,
                          int redirectsSoFar);

// What is left of a time limit for a request that started at startedAtMs (the process clock); never negative.
// Redirects do not extend a request's limit.
std::chrono::milliseconds remainingOf(std::chrono::milliseconds limit, qint64 startedAtMs);

// The bearer token that request headers carry, or none.
std::optional<QString> bearerToken(const QList<std::pair<QByteArray, QByteArray>>& headers);

} // namespace velmora
