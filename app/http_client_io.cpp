#include "http_client_io.h"

#include "http_request_io.h"
#include "trusted_roots_io.h"

#include <QNetworkRequest>
#include <QPointer>

namespace velmora {

namespace {

// The body of a request that creates or changes something, read through once. Qt sends a request again by
// itself when its kept-alive connection closes before the answer, after rewinding the body (reset); the
// server may have done the request already, so once any of the body went out the rewind fails, and with it
// the request (ContentReSendError). An empty body goes out with the request's head, so it never rewinds
// unanswered. Once the server has answered, a rewind is no resend: Qt rewinds for a 307 or 308 answer, which
// the caller follows itself (http_request_io.h).
class SentOnceBody final : public QIODevice {
public:
    explicit SentOnceBody(QIODevice* source)
        : source_(source)
        , origin_(source ? source->pos() : 0) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return source_ ? qMax<qint64>(0, source_->size() - origin_) : 0; }
    bool reset() override { return seek(0); }
    bool seek(qint64 pos) override {
        const bool stays = pos == this->pos() && pos > 0;
        if (!stays && !rewindable())
            return false;
        if (source_ && !source_->seek(origin_ + pos))
            return false;
        return QIODevice::seek(pos);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        read_ = true;
        return source_ ? source_->read(data, maxSize) : 0;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    bool rewindable() const {
        if (!read_ && size() > 0)
            return true;
        // The reply, whose answer's status arrives on this thread before Qt asks for a rewind after it.
        const auto* reply = qobject_cast<const QNetworkReply*>(parent());
        return reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }

    QPointer<QIODevice> source_;
    qint64 origin_;
    bool read_ = false;
};

QByteArray methodOf(QNetworkAccessManager::Operation op, const QNetworkRequest& request) {
    switch (op) {
    case QNetworkAccessManager::HeadOperation:
        return "HEAD";
    case QNetworkAccessManager::GetOperation:
        return "GET";
    case QNetworkAccessManager::PutOperation:
        return "PUT";
    case QNetworkAccessManager::PostOperation:
        return "POST";
    case QNetworkAccessManager::DeleteOperation:
        return "DELETE";
    default:
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    }
}

// Puts the user agent on every request, whoever builds it (the API client, discovery, downloads), and "*" as
// the language of a request that names none (Qt would send the system's language). Follows no redirect by
// itself: the caller does (http_request_io.h), so the session token stays with its origin. Hands transfers
// (markAsTransfer) to a second client with a connection pool of its own. Completes the process's TLS trust
// before the first https request (trusted_roots_io.h). Sends a request that creates or changes something at
// most once (mayRepeat), over the same kept-alive connections as every other request.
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
        if (mayRepeat(methodOf(op, request)))
            return QNetworkAccessManager::createRequest(op, request, body);
        if (op == DeleteOperation) {
            // Qt gives a DELETE of its own kind no body to read through; as a verb of its own it takes one.
            request.setAttribute(QNetworkRequest::CustomVerbAttribute, QByteArrayLiteral("DELETE"));
            op = CustomOperation;
        }
        auto* once = new SentOnceBody(body);
        QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, once);
        once->setParent(reply);
        return reply;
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
