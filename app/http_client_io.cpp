#include "http_client_io.h"

#include "http_request_io.h"
#include "trusted_roots_io.h"

#include <QNetworkRequest>

namespace velmora {

namespace {

// Puts the user agent on every request, whoever builds it (the API client, discovery, downloads), and "*" as
// the language of a request that names none (Qt would send the system's language). Follows no redirect by
// itself: the caller does (http_request_io.h), so the session token stays with its origin. Hands transfers
// (markAsTransfer) to a second client with a connection pool of its own. Completes the process's TLS trust
// before the first https request (trusted_roots_io.h).
class UserAgentClient final : public QNetworkAccessManager {
public:
    explicit UserAgentClient(bool withTransferPool) {
        setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        if (withTransferPool) {
            transfers_ = new UserAgentClient(false);
            transfers_->setParent(this);
        }
    }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& original, QIODevice* body) override {
        // The request takes its TLS configuration from the default one when it is first asked for it.
        if (original.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
            ensureTlsTrust();
        QNetworkRequest request(original);
        if (!request.hasRawHeader("User-Agent"))
            request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
        if (!request.hasRawHeader("Accept-Language"))
            request.setRawHeader("Accept-Language", "*");
        if (transfers_ && isTransfer(request))
            return transfers_->createRequest(op, request, body);
        return QNetworkAccessManager::createRequest(op, request, body);
    }

private:
    UserAgentClient* transfers_ = nullptr; // a child
};

} // namespace

QString platformWord() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

QString userAgent() {
    return QStringLiteral("Mozilla/5.0 (compatible; Velmora/" VELMORA_VERSION "; ") + platformWord() +
           QLatin1Char(')');
}

std::shared_ptr<QNetworkAccessManager> createHttpClient() {
    return std::make_shared<UserAgentClient>(true);
}

ReplyWatch::ReplyWatch(QNetworkReply* reply, Until until)
    : reply_(reply)
    , until_(until) {}

ReplyWatch::~ReplyWatch() {
    for (const auto& c : connections_)
        QObject::disconnect(c);
}

bool ReplyWatch::ready() const {
    if (!reply_ || reply_->isFinished())
        return true;
    if (until_ == Head)
        return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    return false;
}

void ReplyWatch::suspend(std::coroutine_handle<> handle) {
    handle_ = handle;
    QNetworkReply* reply = reply_;
    connections_.append(QObject::connect(reply, &QNetworkReply::finished, reply, [this] { wake(); }));
    connections_.append(QObject::connect(reply, &QObject::destroyed, [this] { wake(); }));
    if (until_ == Head)
        connections_.append(
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { wake(); }));
}

void ReplyWatch::wake() {
    if (!handle_)
        return;
    if (reply_ && !reply_->isFinished() && until_ == Head &&
        !reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return; // metadata without a status yet (never seen, but cheap to guard)
    for (const auto& c : connections_)
        QObject::disconnect(c);
    connections_.clear();
    // The coroutine may finish and free this watch while it runs: nothing of it is touched afterwards.
    std::exchange(handle_, nullptr).resume();
}

ReplyDeadline::ReplyDeadline(QNetworkReply* reply, Millis limit) {
    QPointer<QNetworkReply> guard(reply);
    std::weak_ptr<bool> fired = fired_;
    timer_ = Scheduler::current().singleShot(limit, [guard, fired] {
        if (auto f = fired.lock())
            *f = true;
        if (guard && !guard->isFinished())
            guard->abort();
    });
}

} // namespace velmora
