// File upload and download, and the raw fetch of server discovery.

#include "api.h"

#include "clock.h"
#include "delete_later.h"
#include "file_transfer_io.h"
#include "http_client_io.h"
#include "http_request_io.h"
#include "json_kit.h"

#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <coroutine>

namespace velmora {

namespace {

using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

// What a download holds in memory at most; the rest waits in the connection until the disk has taken it.
constexpr qint64 kReadBuffer = 1024 * 1024;
// The most that one read returns. A full read buffer of 1 MiB is therefore handed out in four
// chunks.
constexpr qint64 kChunk = 256 * 1024;

// Resumes a coroutine when a reply has more data, finishes or is destroyed. Keep it as a named local and
// co_await it; the awaiter it hands out is trivially destructible.
class DataWatch {
public:
    // The handlers capture this, so the object has to stay where it was built until they are
    // disconnected.
    explicit DataWatch(QNetworkReply* reply) {
        connections_[0] = QObject::connect(reply, &QIODevice::readyRead, reply, [this] { wake(); });
        connections_[1] = QObject::connect(reply, &QNetworkReply::finished, reply, [this] { wake(); });
        // Covers a reply that is deleted while the coroutine waits. Without it neither of the
        // other signals might come, and the coroutine would stay suspended.
        connections_[2] = QObject::connect(reply, &QObject::destroyed, [this] { wake(); });
    }
    // Runs before the memory goes away, so no later signal can reach a handler whose this pointer
    // is dead.
    ~DataWatch() { disconnectAll(); }
    // A copy would share connections whose handlers still point at the first object. Deleting the
    // copy also rules out an implicit move.
    DataWatch(const DataWatch&) = delete;
    DataWatch& operator=(const DataWatch&) = delete;

    struct Awaiter {
        DataWatch* watch;
        // If a signal came between construction and co_await, wake() found no handle to resume.
        // The flag makes up for that by not suspending at all.
        bool await_ready() const { return watch->fired_; }
        void await_suspend(std::coroutine_handle<> handle) { watch->handle_ = handle; }
        // Does not tell which signal came. The waiting code has to look at the reply again, which
        // is why next() loops.
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    // May run twice, from wake() and again from the destructor; disconnecting a connection that is
    // already gone does nothing.
    void disconnectAll() {
        for (const auto& c : connections_)
            QObject::disconnect(c);
    }
    // Works once only. Resuming must stay the last step: the coroutine may run on and destroy this
    // watch, so no member may be touched afterwards. The handle is emptied before the resume so
    // that it cannot be used a second time.
    void wake() {
        fired_ = true;
        disconnectAll();
        if (handle_)
            std::exchange(handle_, nullptr).resume();
    }

    QMetaObject::Connection connections_[3];
    bool fired_ = false;
    std::coroutine_handle<> handle_;
};

// The body of a reply whose head has arrived, chunk by chunk. Waiting longer than the idle limit for the
// next chunk aborts the reply (TimeoutException); time the reader spends between chunks does not count.
class ReplyStream final : public ByteStream {
public:
    ReplyStream(std::shared_ptr<QNetworkAccessManager> client, ReplyPtr reply, Millis idleLimit,
                std::optional<qint64> announced)
        : client_(std::move(client))
        , reply_(std::move(reply))
        , idleLimit_(idleLimit)
        , announced_(announced) {}
    // Dropping the stream halfway stops the transfer. The members are still alive at this point,
    // so the abort happens while the manager is held.
    ~ReplyStream() override {
        if (reply_ && !reply_->isFinished())
            reply_->abort();
    }

    // Each pass tries three things in order: hand out buffered bytes, report the end or a failure,
    // or wait for a signal and look again.
    QCoro::Task<std::optional<QByteArray>> next() override {
        while (true) {
            // Must come before the check for finished: a reply can be finished and still hold
            // unread bytes, and the end of the body would be lost the other way round.
            if (reply_->bytesAvailable() > 0) {
                QByteArray chunk = reply_->read(kChunk);
                received_ += chunk.size();
                co_return chunk;
            }
            if (reply_->isFinished()) {
                // A connection closed before the announced length is a body cut short.
                if (reply_->error() == QNetworkReply::RemoteHostClosedError && announced_ &&
                    received_ < *announced_)
                    throw NetworkException(QStringLiteral("download ended early"));
                // The flag lets a reply aborted by the idle timer be told apart from other
                // transport failures.
                throwIfTransportFailure(*reply_, *idleFired_);
                co_return std::nullopt;
            }
            // The timer's handler captures this guard and the shared flag, not the stream. Should
            // it run after the stream is gone, the flag still exists and the guard reads as null.
            QPointer<QNetworkReply> guard(reply_.get());
            std::shared_ptr<bool> fired = idleFired_;
            // Made anew for each wait, so the limit applies to a single gap and not to the whole
            // body. With a limit of 30 seconds, data arriving every 20 seconds keeps a download
            // going for as long as it takes.
            TimerHandle idle = Scheduler::current().singleShot(idleLimit_, [guard, fired] {
                *fired = true;
                // The flag has to be set before the abort, because abort() emits finished() at
                // once. That can resume next() inside this very call, and next() then reads the
                // flag.
                if (guard && !guard->isFinished())
                    guard->abort();
            });
            // Nothing suspends between the checks above and this line, so a signal cannot slip
            // through before the watch is listening.
            DataWatch watch(reply_.get());
            co_await watch;
        }
    }

private:
    // Declared before reply_ and therefore released after it. A reply is by default a child of its
    // manager and would be deleted along with it.
    std::shared_ptr<QNetworkAccessManager> client_; // held for the whole exchange
    ReplyPtr reply_;
    Millis idleLimit_;
    std::optional<qint64> announced_;
    qint64 received_ = 0;
    std::shared_ptr<bool> idleFired_ = std::make_shared<bool>(false);
};

// Wraps another stream to add a running total and an exact length check at the end. Chunks are
// passed on before the check can be made, so a reader may only treat the data as complete once it
// has received nullopt.
class CompleteStream final : public ByteStream {
public:
    CompleteStream(std::unique_ptr<ByteStream> body, std::optional<qint64> announced,
                   std::function<void(qint64)> progress)
        : body_(std::move(body))
        , announced_(announced)
        , progress_(std::move(progress)) {}

    QCoro::Task<std::optional<QByteArray>> next() override {
        std::optional<QByteArray> chunk = co_await body_->next();
        if (chunk) {
            // Progress is cumulative and reported before the chunk is handed over: chunks of 256
            // and 100 bytes report 256 and then 356.
            total_ += chunk->size();
            if (progress_)
                progress_(total_);
            co_return chunk;
        }
        // Any difference counts, too many bytes as well as too few: with 1000 announced, both 900
        // and 1100 throw. Without an announced length there is nothing to compare.
        if (announced_ && total_ != *announced_)
            throw NetworkException(QStringLiteral("download ended early"));
        co_return std::nullopt;
    }

private:
    std::unique_ptr<ByteStream> body_;
    std::optional<qint64> announced_;
    std::function<void(qint64)> progress_;
    qint64 total_ = 0;
};

// Hands the request at most `length` bytes of the contents, unbuffered, so that "taken" means taken by the
// request. Seekable when the contents are, so the request streams it instead of buffering it whole.
class CountedDevice final : public QIODevice {
public:
    CountedDevice(std::unique_ptr<QIODevice> contents, qint64 length, std::function<void(qint64)> progress)
        : contents_(std::move(contents))
        , length_(length)
        , progress_(std::move(progress)) {
        // Opens only this wrapper. The contents must already be open, which uploadFile() sees to
        // before calling counted().
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return contents_->isSequential(); }
    // Reports the announced length, not the present size of the contents, so the request is sized
    // by what readData() is prepared to deliver.
    qint64 size() const override { return length_; }
    bool atEnd() const override { return offset_ >= length_; }
    qint64 bytesAvailable() const override { return std::max<qint64>(0, length_ - offset_); }
    // Moves the contents first and its own position only if that worked, so the two cannot drift
    // apart. Position length_ itself is allowed and means the end. After a rewind, progress starts
    // again from the lower offset.
    bool seek(qint64 position) override {
        if (contents_->isSequential() || position < 0 || position > length_ || !contents_->seek(position))
            return false;
        QIODevice::seek(position);
        offset_ = position;
        return true;
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Caps the read at the announced length: at offset 900 of 1000, a request for 16384 bytes
        // gets at most 100. Anything added to the file since then is not sent.
        const qint64 wanted = std::min(maxSize, length_ - offset_);
        if (wanted <= 0)
            return isSequential() ? -1 : 0; // the end
        const qint64 n = contents_->read(data, wanted);
        // Zero bytes alone is no failure, since a sequential source may have nothing ready yet. It
        // becomes one only when the contents are also at their end, as bytes are still owed at
        // this point.
        if (n < 0 || (n == 0 && contents_->atEnd())) {
            // Failing here fails the request instead of sending a body shorter than announced.
            setErrorString(n < 0 ? contents_->errorString()
                                 : QStringLiteral("the file ended before its announced length"));
            return -1;
        }
        offset_ += n;
        if (progress_ && n > 0)
            progress_(offset_);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::unique_ptr<QIODevice> contents_;
    qint64 length_;
    std::function<void(qint64)> progress_;
    qint64 offset_ = 0;
};

} // namespace

// Passes an empty header list, so what headers() would supply is not given to this address. The
// status is returned next to the body for the caller to judge; decode() is not involved.
QCoro::Task<ApiClient::RawAnswer> ApiClient::fetchRaw(QUrl address) {
    // Started in a statement of its own: GCC 12 destroys argument temporaries inside co_await twice.
    QCoro::Task<Answer> sending = send("GET", std::move(address), {}, std::nullopt, Limit::WholeAnswer);
    const Answer answer = co_await std::move(sending);
    co_return RawAnswer{answer.status, answer.body};
}

// Hands out a raw pointer that the caller must take over; uploadFile() does so by giving it a
// parent.
QIODevice* ApiClient::counted(std::unique_ptr<QIODevice> contents, qint64 length,
                              std::function<void(qint64)> progress) {
    return new CountedDevice(std::move(contents), length, std::move(progress));
}

std::unique_ptr<ByteStream> ApiClient::complete(std::unique_ptr<ByteStream> body,
                                                std::optional<qint64> announcedLength,
                                                std::function<void(qint64)> progress) {
    return std::make_unique<CompleteStream>(std::move(body), announcedLength, std::move(progress));
}

QCoro::Task<FileInfo> ApiClient::uploadFile(QString conversationId, QString fileName, qint64 length,
                                            std::unique_ptr<QIODevice> contents,
                                            std::function<void(qint64)> onProgress) {
    const QByteArray path = conversationPath(conversationId) + "/files";
    if (!contents)
        throw FileSystemException(QStringLiteral("no contents to upload"));
    // An open device is used from its current position. Both checks come before the form is
    // allocated, so throwing here leaves nothing to clean up.
    if (!contents->isOpen() && !contents->open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("opening the file failed: ") + contents->errorString());
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QIODevice* body = counted(std::move(contents), length, std::move(onProgress));
    // A part does not take ownership of its body device. As a child of the form, the device lives
    // as long as the form and is deleted with it.
    body->setParent(form);
    QHttpPart part;
    part.setRawHeader("Content-Disposition", formDataDisposition(QStringLiteral("file"), fileName));
    part.setRawHeader("Content-Type", "application/octet-stream");
    part.setBodyDevice(body);
    form->append(part);
    QCoro::Task<QJsonValue> sending = sendForm("POST", path, form, Limit::None);
    const QJsonValue answer = co_await std::move(sending);
    co_return FileInfo::fromJson(json::asObject(answer, "answer"));
}

// Takes ownership of the raw reply, which the stream will abort if it is dropped before the end.
std::unique_ptr<ByteStream> replyBodyStream(std::shared_ptr<QNetworkAccessManager> client,
                                            QNetworkReply* reply, Millis idleLimit,
                                            std::optional<qint64> announced) {
    return std::make_unique<ReplyStream>(std::move(client), ReplyPtr(reply), idleLimit, announced);
}

// Completes once the head of the final answer is in. The body is still on its way then and is
// fetched as the caller calls next() on the returned stream.
QCoro::Task<std::unique_ptr<ByteStream>> ApiClient::openDownload(QString fileId,
                                                                 std::function<void(qint64)> onProgress) {
    // Stays the first address through all redirects, while hop changes, so followRedirect() can
    // compare each target with it.
    const QUrl origin = uri("/files/" + segment(fileId) + "/content");
    // Held locally so that the manager outlives this ApiClient if that is destroyed during a wait.
    // The weak pointer below serves to detect just that.
    const std::shared_ptr<QNetworkAccessManager> client = httpClient;
    const std::weak_ptr<const bool> alive = alive_;
    const qint64 startedAt = Clock::current().nowMs();
    RequestHop hop{"GET", origin, headers(), std::nullopt};
    for (int redirects = 0;; ++redirects) {
        ReplyPtr reply(startRequest(*client, hop, nullptr, true));
        reply->setReadBufferSize(kReadBuffer);

        // The head within the limit, counted from the first request: redirects do not extend it.
        ReplyDeadline deadline(reply.get(), remainingOf(requestLimit, startedAt));
        ReplyWatch head(reply.get(), ReplyWatch::Head);
        co_await head;
        // Has to precede any further use of members such as downloadIdleLimit or error(), since
        // the client may have been destroyed during the wait.
        throwIfGone(alive);
        // The limit covers the head only. Left running, it would abort a long download; from here
        // on the idle limit of ReplyStream applies.
        deadline.cancel();
        // A short answer may already be complete at this point. A connection that breaks later is
        // noticed by ReplyStream::next().
        if (reply->isFinished())
            throwIfTransportFailure(*reply, deadline.timedOut());
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            throw NetworkException(QStringLiteral("no HTTP answer"));
        if (const std::optional<QUrl> target = redirectTarget(*reply)) {
            reply->abort(); // its body is of no use
            // The next request is built from the current hop, so changes made for one redirect
            // carry over to the next. The count starts at 0 for the first redirect.
            hop = followRedirect(hop, origin, *target, status.toInt(), redirects);
            continue;
        }
        std::optional<qint64> announced;
        if (const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader); length.isValid())
            announced = length.toLongLong();

        // The reply belongs to the stream from here on and the local pointer is empty, so status
        // and length had to be read before.
        auto body = std::make_unique<ReplyStream>(client, std::move(reply), downloadIdleLimit, announced);
        // Only 200 counts as success. The body of any other answer is collected in full for the
        // error, under the same idle limit as a download.
        if (status.toInt() != 200) {
            QByteArray bytes;
            while (const std::optional<QByteArray> chunk = co_await body->next())
                bytes += *chunk;
            // Reading the body suspended again, so the client has to be checked once more before
            // its error() is used.
            throwIfGone(alive);
            // A refusal names the token this request carried, not whichever one the client holds by then.
            throw error(status.toInt(), bytes, std::nullopt, bearerToken(hop.headers));
        }
        co_return complete(std::move(body), announced, std::move(onProgress));
    }
}

// Keeps the whole file in memory, so openDownload() is the choice for large files. If the stream
// throws, the bytes gathered so far are discarded and no partial file is returned.
QCoro::Task<QByteArray> ApiClient::downloadFile(QString fileId) {
    QCoro::Task<std::unique_ptr<ByteStream>> opening = openDownload(std::move(fileId));
    const std::unique_ptr<ByteStream> stream = co_await std::move(opening);
    QByteArray bytes;
    while (const std::optional<QByteArray> chunk = co_await stream->next())
        bytes += *chunk;
    co_return bytes;
}

} // namespace velmora
