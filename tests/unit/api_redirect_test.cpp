// The HTTP client's redirects and connections: a redirected download, picture or save ends with the final
// answer, the session token stays with the server's origin, transfers never starve the other requests, and
// requests without a language of their own say "*".

#include "api_fixture.h"
#include "fake_files.h"
#include "file_helpers.h"
#include "file_transfer_io.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <vector>

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;

namespace {

HttpResponse redirectTo(int status, const QString& location) {
    HttpResponse r = HttpResponse::empty(status);
    r.headers.append({"Location", location.toUtf8()});
    return r;
}

// Another origin on loopback (another port), such as a storage host: serves "/blob/{name}" from `blobs`,
// anything else with 401, and records what arrived.
class StorageHost {
public:
    QHash<QString, QByteArray> blobs;
    QList<HttpRequest> requests;

    StorageHost() {
        http_.setHandler([this](const HttpRequest& r, Responder responder) {
            requests.append(r);
            const QString name = r.segments.value(1);
            if (r.segments.value(0) == u"blob" && blobs.contains(name))
                responder.respond(HttpResponse::text(200, blobs.value(name), "application/octet-stream"));
            else
                responder.respond(HttpResponse::error(401, QStringLiteral("unauthorized")));
        });
    }
    bool start() { return http_.listen(); }
    QString url(const QString& path) const {
        return "http://127.0.0.1:" + QString::number(http_.port()) + path;
    }

private:
    HttpServer http_;
};

class RedirectTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        ASSERT_TRUE(storage.start());
        signIn("u2");
        api.onSessionLost = [this](const std::optional<QString>& sentToken) { refused.append(sentToken); };
        content = patternBytes(300 * 1024 + 5);
        fileId = storeFile(server.data(), "r1", "u4", "plan.pdf", content).value("id").toString();
        contentPath = "/api/v1/files/" + fileId + "/content";
        storage.blobs.insert("plan", content);
        // A storage route on the server's own origin that wants the session, as the API does.
        server.route(
            "GET", "/store/{name}",
            [this](const HttpRequest& r, const RouteParams& p) {
                const QByteArray auth = r.header("Authorization");
                if (!auth.startsWith("Bearer ") ||
                    server.userForToken(QString::fromUtf8(auth.mid(7))).isEmpty())
                    return HttpResponse::error(401, QStringLiteral("unauthorized"));
                return HttpResponse::text(200, storage.blobs.value(p.value("name")),
                                          "application/octet-stream");
            },
            FakeServer::Auth::Public);
    }

    StorageHost storage;
    QList<std::optional<QString>> refused; // the tokens of the refused requests, as onSessionLost got them
    QByteArray content;
    QString fileId;
    QString contentPath;
};

} // namespace

TEST_F(RedirectTest, RedirectedDownloadsEndWithTheFinalAnswer) {
    struct Case {
        int status;
        QString location; // "storage:" is the other origin
        bool otherOrigin;
    };
    const Case cases[] = {
        {302, "/store/plan", false}, // relative, same origin
        {307, "/store/plan", false},       {301, "/store/plan", false},
        {302, "storage:/blob/plan", true}, {303, "storage:/blob/plan", true},
        {307, "storage:/blob/plan", true}, {308, "storage:/blob/plan", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::number(c.status).toStdString() + " " + c.location.toStdString());
        const QString location =
            c.otherOrigin ? storage.url(c.location.mid(QStringLiteral("storage:").size())) : c.location;
        storage.requests.clear();
        server.clearRequests();

        // The streamed download, read whole.
        server.answerNext("GET", contentPath, redirectTo(c.status, location));
        EXPECT_EQ(run(api.downloadFile(fileId)), content);

        // Saving it into a folder.
        QTemporaryDir dir;
        server.answerNext("GET", contentPath, redirectTo(c.status, location));
        const QString saved = run(saveDownloadStream(
            "plan.pdf",
            [this]() -> QCoro::Task<std::unique_ptr<ByteStream>> { return api.openDownload(fileId); },
            dir.path()));
        EXPECT_EQ(readFile(saved), content);
        EXPECT_EQ(folderEntries(dir.path()), QStringList{"plan.pdf"});

        // A picture.
        server.answerNext("GET", "/api/v1/users/u3/avatar", redirectTo(c.status, location));
        EXPECT_EQ(run(api.userAvatar("u3")), content);

        // Where the token went: to the server's origin only.
        if (c.otherOrigin) {
            ASSERT_EQ(storage.requests.size(), 3);
            for (const HttpRequest& r : storage.requests)
                EXPECT_TRUE(r.header("Authorization").isEmpty()) << r.header("Authorization").constData();
        } else {
            EXPECT_TRUE(storage.requests.isEmpty());
            EXPECT_EQ(server.requestsTo("GET", "/store/plan").size(), 3);
        }
    }
    EXPECT_TRUE(refused.isEmpty());
}

TEST_F(RedirectTest, RefusalFromAnotherOriginNeverEndsTheSession) {
    // The storage host refuses what it is sent (no token reaches it): the call fails, and the refusal names
    // no token, which ends no session (the state ends one only for the token it holds).
    server.answerNext("GET", "/api/v1/users/u3/avatar", redirectTo(302, storage.url("/private/a")));
    const auto picture = apiFailure(api.userAvatar("u3"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status(), 401);
    server.answerNext("GET", contentPath, redirectTo(307, storage.url("/private/b")));
    const auto download = apiFailure(api.downloadFile(fileId));
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status(), 401);
    server.answerNext("GET", "/api/v1/me", redirectTo(302, storage.url("/private/c")));
    EXPECT_EQ(apiFailure(api.me())->status(), 401);
    EXPECT_EQ(refused, QList<std::optional<QString>>(3, std::nullopt));
    ASSERT_EQ(storage.requests.size(), 3);
    for (const HttpRequest& r : storage.requests)
        EXPECT_TRUE(r.header("Authorization").isEmpty());

    // The same refusal from the server's own origin names the token it refused.
    refused.clear();
    server.answerNext("GET", "/api/v1/users/u3/avatar", redirectTo(302, "/store/plan"));
    api.token = "an-old-token";
    EXPECT_EQ(apiFailure(api.userAvatar("u3"))->status(), 401);
    EXPECT_EQ(refused, QList<std::optional<QString>>{QStringLiteral("an-old-token")});
}

TEST_F(RedirectTest, EndlessRedirectsFailAsTransport) {
    for (int i = 0; i < 20; ++i)
        server.answerNext("GET", "/api/v1/me", redirectTo(302, "/api/v1/me"));
    const auto failed = failure<NetworkException>(api.me());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message(), "too many redirects");
    EXPECT_TRUE(log.apiLines().isEmpty());
}

// Six downloads hold their connections open (their bodies never come); requests of the session are not
// queued behind them.
TEST_F(ApiTest, RunningTransfersLeaveRoomForOtherRequests) {
    signIn("u2");
    const QString fileId =
        storeFile(server.data(), "r1", "u4", "big.bin", patternBytes(4096)).value("id").toString();
    HttpResponse stalled = HttpResponse::text(200, patternBytes(4096), "application/octet-stream");
    stalled.stallAfterHead = true;
    std::vector<std::unique_ptr<ByteStream>> open;
    for (int i = 0; i < 6; ++i) {
        server.answerNext("GET", "/api/v1/files/" + fileId + "/content", stalled);
        open.push_back(run(api.openDownload(fileId)));
    }

    const auto me = startCall(api.me());
    const auto mark = startCall(api.markRead("r1", 1));
    EXPECT_TRUE(runUntil([&] { return me->done && mark->done; }, 5000));
    EXPECT_EQ(me->errorType(), "");
    EXPECT_EQ(mark->errorType(), "");
    open.clear();
}

// Requests whose headers name no language say "*", not the language of the operating system.
TEST_F(ApiTest, RequestsWithoutALanguageOfTheirOwnSayAny) {
    signIn("u2");
    api.acceptLanguage = "vi";
    const QByteArray bytes = "a small file";
    auto contents = std::make_unique<QBuffer>();
    contents->setData(bytes);
    run(api.uploadFile("r1", "a.txt", bytes.size(), std::move(contents)));
    EXPECT_EQ(lastRequest().header("Accept-Language"), "*");
    run(api.fetchRaw(QUrl(server.baseUrl() + "/healthz")));
    EXPECT_EQ(lastRequest().header("Accept-Language"), "*");
    try {
        run(api.setMyAvatar("me.png", patternBytes(64))); // not a picture: refused, but sent
    } catch (const ApiException&) {
    }
    EXPECT_EQ(lastRequest().header("Accept-Language"), "*");
    // A JSON request keeps the program's language.
    run(api.me());
    EXPECT_EQ(lastRequest().header("Accept-Language"), "vi");
}
