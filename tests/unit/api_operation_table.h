#pragma once

// A table of server operations for the ApiClient tests: for each, the call (which also checks the record it
// returned) and the request the fake server must have received for it.

#include "api_fixture.h"

#include <functional>

namespace velmora::test {

struct ExpectedRequest {
    enum Kind { Json, Form, Csv };
    QByteArray method;
    QString path; // as sent, percent-encoding included
    QList<std::pair<QString, QString>> query = {};
    std::optional<QJsonValue> body = std::nullopt; // parsed JSON; none: no body at all
    Kind kind = Json;
};

struct OperationCase {
    const char* name;
    std::function<void()> call;
    ExpectedRequest request;
    const ApiClient* by = nullptr; // the client that makes the call, when not the test's own
};

// Runs each call with a cleared request log and checks that exactly one request went out, as expected,
// with the headers of its kind.
inline void checkOperations(ApiTest& test, fake::FakeServer& server, const ApiClient& api,
                            const QList<OperationCase>& cases) {
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        const ApiClient& client = c.by ? *c.by : api;
        const QByteArray token = client.token ? "Bearer " + client.token->toUtf8() : QByteArray();
        try {
            c.call();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "failed: " << e.what();
            continue;
        }
        ASSERT_EQ(server.requests().size(), 1);
        const fake::HttpRequest& r = server.requests().first();
        EXPECT_EQ(r.method, c.request.method);
        EXPECT_EQ(QString::fromUtf8(r.rawPath), c.request.path);
        QList<std::pair<QString, QString>> query;
        for (const auto& [k, v] : r.query.queryItems(QUrl::FullyDecoded))
            query.append({k, v});
        EXPECT_EQ(query, c.request.query);
        if (!c.request.body) {
            EXPECT_TRUE(r.body.isEmpty()) << r.body.constData();
        } else if (c.request.kind == ExpectedRequest::Json) {
            EXPECT_EQ(r.json(), *c.request.body) << r.body.constData();
        }
        EXPECT_EQ(r.header("X-Velmora-Client"), "linux/0.3.62");
        EXPECT_EQ(r.header("Authorization"), token);
        switch (c.request.kind) {
        case ExpectedRequest::Json:
            EXPECT_EQ(r.header("Content-Type"), "application/json");
            EXPECT_EQ(r.header("Accept-Language"), client.acceptLanguage.toUtf8());
            break;
        case ExpectedRequest::Form:
            EXPECT_TRUE(r.header("Content-Type").startsWith("multipart/form-data; boundary="));
            break;
        case ExpectedRequest::Csv:
            EXPECT_EQ(r.header("Content-Type"), "text/csv");
            break;
        }
    }
    Q_UNUSED(test);
}

inline QJsonObject obj(std::initializer_list<std::pair<QString, QJsonValue>> pairs) {
    return QJsonObject(pairs);
}

} // namespace velmora::test
