#pragma once

#include "clock.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QString>

#include <coroutine>
#include <memory>

namespace velmora {

// The operating system word of the client tag and the user agent ("linux" on this build).
QString platformWord();
// "Mozilla/5.0 (compatible; Velmora/<version>; <platform>)".
QString userAgent();

// The process's HTTP client: each process role makes one when it builds its ApiClient, and every request of
// the process goes through it. Every request it sends carries the program's user agent, and "*" as its
// language unless it names one (never the system's). It follows no redirect by itself, so that the session
// token never goes to another origin (the caller follows them, see http_request_io.h), and sends transfers
// over connections of their own (markAsTransfer). All other settings are Qt's defaults (the TLS trust is the
// process-wide default configuration, completed before the first https request, see trusted_roots_io.h).
std::shared_ptr<QNetworkAccessManager> createHttpClient();

// Waits for a reply on the event loop, without a nested loop. Keep it as a named local of the coroutine and
// co_await it; the awaiter it hands out is trivially destructible (GCC 12 mishandles awaiter temporaries
// with destructors). Also resumes when the reply is destroyed before it finished.
class ReplyWatch {
public:
    enum Until { Finished, Head }; // Head: the status and headers are in (or the reply finished)

    ReplyWatch(QNetworkReply* reply, Until until);
    ~ReplyWatch();
    ReplyWatch(const ReplyWatch&) = delete;
    ReplyWatch& operator=(const ReplyWatch&) = delete;

    struct Awaiter {
        ReplyWatch* watch;
        bool await_ready() const { return watch->ready(); }
        void await_suspend(std::coroutine_handle<> handle) { watch->suspend(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    bool ready() const;
    void suspend(std::coroutine_handle<> handle);
    void wake();

    QPointer<QNetworkReply> reply_;
    Until until_;
    std::coroutine_handle<> handle_;
    QList<QMetaObject::Connection> connections_;
};

// A whole-answer (or until-head) time limit on the process scheduler: when it runs out the reply is aborted
// and timedOut() holds. Qt's transfer time-out only limits inactivity, so it cannot serve here.
class ReplyDeadline {
public:
    ReplyDeadline(QNetworkReply* reply, Millis limit);
    void cancel() { timer_.cancel(); }
    bool timedOut() const { return *fired_; }

private:
    std::shared_ptr<bool> fired_ = std::make_shared<bool>(false);
    TimerHandle timer_;
};

} // namespace velmora
