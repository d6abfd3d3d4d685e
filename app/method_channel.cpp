/*
 * Carries a method call to the handler of a named channel and brings the answer back to the
 * awaiting coroutine. Opening a channel enters it in a process-wide table, where invokeMethod
 * looks it up. The handler gets a MethodResult whose copies share one answer; that answer fills a
 * box the coroutine reads, waking it if it already waits. Errors and unhandled methods then
 * surface as exceptions.
 */
#include "method_channel.h"

#include <QHash>

#include <coroutine>

namespace velmora {

namespace {

enum Kind { Success, Error, NotImplemented };

QHash<QString, MethodChannel*>& channels() {
    static QHash<QString, MethodChannel*> open;
    return open;
}

struct Outcome {
    int kind = NotImplemented;
    QVariant value;
    QString code;
    QString message;
};

} // namespace

PlatformException::PlatformException(QString code, QString message, QVariant details)
    : AppException(message)
    , code_(std::move(code))
    , details_(std::move(details)) {}

struct MethodResult::Shared {
    Sink sink;
    bool answered = false;
    // Only the first answer counts. The flag is set before the sink runs because the sink may
    // resume the caller, and an answer given from there must find it set.
    void answer(int kind, QVariant value, QString code, QString message) {
        if (answered)
            return;
        answered = true;
        // Held in a local, the sink outlives its own call even if the resumed caller releases this
        // object.
        auto fn = std::move(sink);
        fn(kind, std::move(value), std::move(code), std::move(message));
    }
    ~Shared() { answer(NotImplemented, {}, {}, {}); }
};

MethodResult::MethodResult(Sink sink)
    : shared_(std::make_shared<Shared>()) {
    shared_->sink = std::move(sink);
}

void MethodResult::success(const QVariant& value) const {
    shared_->answer(Success, value, {}, {});
}

void MethodResult::error(const QString& code, const QString& message, const QVariant& details) const {
    shared_->answer(Error, details, code, message);
}

void MethodResult::notImplemented() const {
    shared_->answer(NotImplemented, {}, {}, {});
}

MethodChannel::MethodChannel(QString name, QObject* parent)
    : QObject(parent)
    , name_(std::move(name)) {
    channels().insert(name_, this);
}

MethodChannel::~MethodChannel() {
    // A newer channel may have taken over the name; its entry must survive the older one's
    // destruction.
    if (channels().value(name_) == this)
        channels().remove(name_);
}

MethodChannel* MethodChannel::find(const QString& name) {
    return channels().value(name);
}

QCoro::Task<QVariant> MethodChannel::call(const Handler& handler, QString method, QVariant arguments) {
    if (!handler)
        throw MissingPluginException(QStringLiteral("No implementation found for method ") + method);
    struct Box {
        bool done = false;
        Outcome outcome;
        std::coroutine_handle<> waiter;
    };
    auto box = std::make_shared<Box>();
    handler(method, arguments, MethodResult([box](int kind, QVariant value, QString code, QString message) {
                box->outcome = Outcome{kind, std::move(value), std::move(code), std::move(message)};
                box->done = true;
                // Null when the handler answers before returning; await_ready then finds the box
                // done and the coroutine does not suspend.
                if (auto w = std::exchange(box->waiter, nullptr))
                    w.resume();
            }));
    // A named, trivially destructible awaiter: GCC 12 mishandles temporaries with destructors in co_await.
    struct Awaiter {
        Box* box;
        bool await_ready() const noexcept { return box->done; }
        void await_suspend(std::coroutine_handle<> h) { box->waiter = h; }
        void await_resume() const noexcept {}
    };
    Awaiter awaiter{box.get()};
    co_await awaiter;
    const Outcome& o = box->outcome;
    // MethodResult::error sends its details in the value slot, so the value becomes the
    // exception's details here.
    if (o.kind == Error)
        throw PlatformException(o.code, o.message, o.value);
    if (o.kind == NotImplemented)
        throw MissingPluginException(QStringLiteral("No implementation found for method ") + method);
    co_return o.value;
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString channel, QString method, QVariant arguments) {
    auto* open = find(channel);
    if (!open)
        throw MissingPluginException(QStringLiteral("No implementation found for method ") + method +
                                     QStringLiteral(" on channel ") + channel);
    Handler handler = open->handler_; // a copy: the channel may close while the call is pending
    co_return co_await call(handler, std::move(method), std::move(arguments));
}

QCoro::Task<QVariant> MethodChannel::invokeApplication(QString method, QVariant arguments) {
    // A copy in this coroutine's frame, since call keeps only a reference to the handler while it
    // waits for the answer.
    Handler handler = applicationHandler_;
    co_return co_await call(handler, std::move(method), std::move(arguments));
}

} // namespace velmora
