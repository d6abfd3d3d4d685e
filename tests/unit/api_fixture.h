#pragma once

// Shared by the ApiClient tests: a fake server on loopback, a client pointed at it, the log lines written
// meanwhile, and small helpers to run a call and to catch its failure.

#include "api.h"
#include "fake_server.h"
#include "http_client_io.h"
#include "l10n.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QStringList>

#include <exception>
#include <optional>

namespace velmora::test {

// Collects the process's log lines for its lifetime.
class LogCapture {
public:
    LogCapture() {
        lines_ = &lines;
        previous_ = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        lines_ = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines;
    QStringList apiLines() const { return lines.filter(QRegularExpression(QStringLiteral("^api: "))); }
    bool mentions(const QString& text) const {
        for (const auto& l : lines) {
            if (l.contains(text))
                return true;
        }
        return false;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (lines_)
            lines_->append(message);
    }
    static inline QStringList* lines_ = nullptr;
    QtMessageHandler previous_ = nullptr;
};

// A call left running while the test drives the event loop and virtual time; its outcome once done.
struct PendingCall {
    bool done = false;
    std::exception_ptr error;
    std::string errorType() const { return error ? exceptionTypeName(error).toStdString() : std::string(); }
};

template <typename T> std::shared_ptr<PendingCall> startCall(QCoro::Task<T> task) {
    auto state = std::make_shared<PendingCall>();
    // Captureless on purpose: the coroutine outlives this expression.
    [](QCoro::Task<T> t, std::shared_ptr<PendingCall> s) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    }(std::move(task), state);
    return state;
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        api.apiBase = server.baseUrl();
    }
    void TearDown() override { L10n::use(QStringLiteral("ko")); }

    // Signs a user in on the server and hands the client that user's token.
    void signIn(const QString& userId) { api.token = server.issueToken(userId); }

    template <typename T> T run(QCoro::Task<T> task) { return test::await(std::move(task)); }

    // The failure of a call that must fail with T; a failed expectation (and a default T) when it does not.
    template <typename E, typename T> std::optional<E> failure(QCoro::Task<T> task) {
        try {
            test::await(std::move(task));
        } catch (const E& e) {
            return e;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "failed with another error: " << e.what();
            return std::nullopt;
        }
        ADD_FAILURE() << "the call did not fail";
        return std::nullopt;
    }
    template <typename T> std::optional<ApiException> apiFailure(QCoro::Task<T> task) {
        return failure<ApiException>(std::move(task));
    }

    const fake::HttpRequest& lastRequest() const { return server.requests().last(); }

    LogCapture log;
    fake::FakeServer server;
    ApiClient api{createHttpClient()};
};

inline QJsonValue parsed(const QByteArray& json) {
    return QJsonDocument::fromJson(json).isObject() ? QJsonValue(QJsonDocument::fromJson(json).object())
                                                    : QJsonValue(QJsonDocument::fromJson(json).array());
}

} // namespace velmora::test
