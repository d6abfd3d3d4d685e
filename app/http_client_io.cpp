#include "http_client_io.h"

#include <QNetworkRequest>

namespace velmora {

namespace {

// Puts the user agent on every request, whoever builds it (the API client, discovery, downloads).
class UserAgentClient final : public QNetworkAccessManager {
protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& original, QIODevice* body) override {
        QNetworkRequest request(original);
        if (!request.hasRawHeader("User-Agent"))
            request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
        return QNetworkAccessManager::createRequest(op, request, body);
    }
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
    return std::make_shared<UserAgentClient>();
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
