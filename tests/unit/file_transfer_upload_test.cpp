// File upload: one multipart part streamed from its source with progress, the small header set, the error
// mapping and no time limit.

#include "api_fixture.h"
#include "file_helpers.h"
#include "file_transfer_io.h"
#include "virtual_time.h"

#include <QBuffer>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// The buffer is handed over closed, and uploadFile opens it. QBuffer takes its data only while
// closed, so setData() has to come before any open().
std::unique_ptr<QIODevice> bufferOf(const QByteArray& bytes) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    return buffer;
}

// Awaits an upload that the test does not wait for; its state lives in the parameters (a capturing lambda
// would be gone after the first suspension).
QCoro::Task<> uploadInBackground(QCoro::Task<FileInfo> upload, bool* done, std::exception_ptr* error) {
    // `done` and `error` point to locals of the test, which must therefore stay until the upload
    // has ended. `done` is set after the error, so an error is in place once it is seen.
    try {
        co_await std::move(upload);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

class UploadTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        signIn("u2");
    }
    // A body that is no valid form gives an empty list, so a check of the count fails instead of
    // reading through an empty optional.
    QList<FormPart> partsOfLastRequest() const {
        const std::optional<QList<FormPart>> parts = parseForm(lastRequest());
        return parts.value_or(QList<FormPart>{});
    }
};

} // namespace

TEST_F(UploadTest, OneFilePartStreamsWithProgressAndTheSmallHeaderSet) {
    // Set to a value the upload must not pass on, so that the check for "*" below means something.
    api.acceptLanguage = "vi";
    const QByteArray content = patternBytes(200 * 1024 + 3);
    QList<qint64> progress;
    const FileInfo info =
        run(api.uploadFile("r1", QString::fromUtf8("분기 보고서.pdf"), content.size(), bufferOf(content),
                           [&](qint64 total) { progress.append(total); }));

    const HttpRequest& r = lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.rawPath, "/api/v1/conversations/r1/files");
    EXPECT_EQ(r.header("X-Velmora-Client"), "linux/0.3.62");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + api.token->toUtf8());
    EXPECT_EQ(r.header("Accept-Language"), "*"); // neither the program's language nor the system's
    EXPECT_TRUE(r.header("Content-Type").startsWith("multipart/form-data; boundary="));
    const QList<FormPart> parts = partsOfLastRequest();
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].fileName, QString::fromUtf8("분기 보고서.pdf"));
    EXPECT_EQ(parts[0].contentType, "application/octet-stream");
    // EXPECT_EQ would print both bodies of 204,803 bytes if they differed.
    EXPECT_TRUE(parts[0].body == content);

    EXPECT_EQ(info.name, QString::fromUtf8("분기 보고서.pdf"));
    EXPECT_EQ(info.sizeBytes, content.size());
    EXPECT_EQ(info.mimeType, "application/pdf");
    EXPECT_FALSE(info.id.isEmpty());

    ASSERT_GT(progress.size(), 1); // taken in pieces, not read whole first
    EXPECT_EQ(progress.last(), content.size());
    // The test looks for a neighbour that does not rise. Finding none means each report is larger
    // than the one before.
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end(), [](qint64 a, qint64 b) { return b <= a; }),
              progress.end());

    // What was uploaded comes back whole.
    EXPECT_EQ(run(api.downloadFile(info.id)), content);
}

TEST_F(UploadTest, ContentsAreSentUpToTheGivenLengthAndOpenedWhenClosed) {
    QTemporaryDir dir;
    QFile file(dir.filePath("notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0123456789abcdef");
    file.close();
    // The file holds 16 bytes and the length given is 10, so "abcdef" must not be sent. The QFile
    // is passed unopened.
    const FileInfo info =
        run(api.uploadFile("r1", "notes.txt", 10, std::make_unique<QFile>(dir.filePath("notes.txt"))));
    EXPECT_EQ(info.sizeBytes, 10);
    EXPECT_EQ(partsOfLastRequest().value(0).body, "0123456789");

    // A source that cannot be opened fails before any request.
    const qsizetype before = server.requests().size();
    failure<FileSystemException>(
        api.uploadFile("r1", "gone.txt", 10, std::make_unique<QFile>(dir.filePath("gone.txt"))));
    EXPECT_EQ(server.requests().size(), before);
}

// 100,000 bytes are promised and the source ends after 10. The request can never be completed, so
// the upload has to give up by itself, and the server must not keep the piece it got.
TEST_F(UploadTest, SourceShorterThanItsLengthFailsInsteadOfHanging) {
    const qsizetype before = server.data().files.size();
    bool done = false;
    std::exception_ptr error;
    auto task = uploadInBackground(api.uploadFile("r1", "short.bin", 100'000, bufferOf(QByteArray(10, 's'))),
                                   &done, &error);
    ASSERT_TRUE(runUntil([&] { return done; }, 5000));
    ASSERT_TRUE(error);
    EXPECT_EQ(server.data().files.size(), before);
}

TEST_F(UploadTest, ErrorAnswersAreMappedAndNonMembersRefused) {
    // The message is compared in English below. It comes from the program's own texts for the
    // error code, not from the server's "too big".
    L10n::use("en");
    server.failNext("POST", "/api/v1/conversations/r1/files", 413, "file_too_large", "too big");
    const auto tooLarge = apiFailure(api.uploadFile("r1", "big.iso", 4, bufferOf("data")));
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->status(), 413);
    EXPECT_EQ(tooLarge->code(), "file_too_large");
    EXPECT_EQ(tooLarge->message(), "The file is too large.");
    // Unlike a failed download, a failed upload is logged with its path.
    EXPECT_EQ(log.apiLines(), QStringList{"api: 413 file_too_large /api/v1/conversations/r1/files"});

    signIn("u3"); // not a member of r1
    EXPECT_EQ(apiFailure(api.uploadFile("r1", "x.txt", 4, bufferOf("data")))->status(), 404);
}

TEST_F(UploadTest, UploadHasNoTimeLimit) {
    ScopedVirtualTime vt;
    HttpResponse silent;
    silent.stallBeforeHead = true;
    // Twice: the HTTP client sends a request again once when its connection closes before any answer.
    server.answerNext("POST", "/api/v1/conversations/r1/files", silent);
    server.answerNext("POST", "/api/v1/conversations/r1/files", silent);
    bool done = false;
    std::exception_ptr error;
    auto task = uploadInBackground(api.uploadFile("r1", "slow.bin", 5, bufferOf("hello")), &done, &error);
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }));
    // Far beyond the 20 s a download waits for its head: an upload must still be pending.
    vt.time.advance(2h);
    EXPECT_FALSE(runUntil([&] { return done; }, 100));
    // A cut either ends the upload or makes the client send it again, and the second silent answer
    // then holds that request too. Each round waits for one of the two, so the next cut meets a
    // live request.
    for (int cut = 0; cut < 3 && !done; ++cut) {
        const qsizetype sent = server.requests().size();
        server.cutConnections();
        runUntil([&] { return done || server.requests().size() > sent; });
    }
    ASSERT_TRUE(done);
    ASSERT_TRUE(error);
    EXPECT_EQ(exceptionTypeName(error), "NetworkException");
}
