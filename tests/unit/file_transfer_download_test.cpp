// Downloads: the streamed body with progress, the limits for the head and for silence, a body that ends
// short, and what saving leaves on disk when a download fails.

#include "api_fixture.h"
#include "fake_files.h"
#include "file_helpers.h"
#include "file_transfer_io.h"
#include "virtual_time.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <list>

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// An HTTP server on loopback that answers every request with a head and then body chunks, one every
// `every` on the process scheduler (virtual in these tests), and then closes or keeps silent.
class TrickleServer {
public:
    // Sent as it stands: it must hold the status line, the headers and the closing blank line. A
    // Content-Length in it is not worked out from `chunks`, so each test keeps the two in step.
    QByteArray head;
    QList<QByteArray> chunks;
    // The wait comes before each chunk and once more before the close. Three chunks at 59 s leave
    // at 59, 118 and 177 s, and the connection closes at 236 s.
    std::chrono::milliseconds every{0};
    bool closeAtEnd = true;

    // Must succeed before baseUrl() is used, because listen() is given no port and the system
    // picks a free one. The socket is also the context of its readyRead handler, so the handler
    // goes away with it.
    bool start() {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { onRequest(socket); });
        });
        return server_.listen(QHostAddress::LocalHost);
    }
    QString baseUrl() const { return "http://127.0.0.1:" + QString::number(server_.serverPort()); }
    bool answered() const { return answered_; } // the head is out, the first chunk is due after `every`

private:
    // The request may come in pieces, so they are gathered until the blank line that ends its
    // head. `buffer_` and `answered_` belong to the server, not to a socket: one server answers a
    // single request, and each test needs its own.
    void onRequest(QTcpSocket* socket) {
        buffer_ += socket->readAll();
        if (!buffer_.contains("\r\n\r\n") || answered_)
            return;
        answered_ = true;
        socket->write(head);
        socket->flush();
        sendNext(socket, 0);
    }
    // Each timer sends one chunk and sets up the next, so the gaps are counted from the last send.
    // An index equal to the number of chunks is the extra step that closes the connection or,
    // without `closeAtEnd`, leaves it open and silent.
    void sendNext(QTcpSocket* socket, int index) {
        // The client may drop the connection while a timer is pending. The QPointer turns null
        // when the socket is destroyed, and the chain then stops instead of writing to a dead
        // object.
        QPointer<QTcpSocket> guard(socket);
        timers_.push_back(Scheduler::current().singleShot(every, [this, guard, index] {
            if (!guard)
                return;
            if (index < chunks.size()) {
                guard->write(chunks[index]);
                guard->flush();
                sendNext(guard, index + 1);
            } else if (closeAtEnd) {
                guard->disconnectFromHost();
            }
        }));
    }

    QTcpServer server_;
    QByteArray buffer_;
    bool answered_ = false;
    // A running timer adds the next handle while its own is still in here. A list leaves its
    // existing elements where they are when it grows. Handles stay until the server goes.
    std::list<TimerHandle> timers_;
};

// Runs a task in the background and keeps its outcome.
template <typename T> struct Pending {
    // Set last, after the value or the error, so whoever sees it true can read the outcome.
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    // Empty means no error so far, which is also the case while the task still runs: wait for
    // `done` first.
    QString errorType() const { return error ? exceptionTypeName(error) : QString(); }
    // The exception is rethrown because an exception_ptr gives no other access to its type.
    // Without an error, or with one that is not an AppException, the text is empty.
    QString errorText() const {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const AppException& e) {
            return e.message();
        } catch (...) {
        }
        return {};
    }
};

// A QCoro task starts at once and goes on after its Task object is dropped, so nothing has to hold
// `run`. The lambda captures nothing: the task and the state are parameters and live in the
// coroutine frame. The shared state serves both the test and the coroutine, whichever ends first.
template <typename T> std::shared_ptr<Pending<T>> launch(QCoro::Task<T> task) {
    auto state = std::make_shared<Pending<T>>();
    auto run = [](QCoro::Task<T> t, std::shared_ptr<Pending<T>> s) -> QCoro::Task<> {
        try {
            T value = co_await std::move(t);
            s->value.emplace(std::move(value));
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    }(std::move(task), state);
    Q_UNUSED(run);
    return state;
}

// Reads a whole download through its stream.
QCoro::Task<QByteArray> readAll(ApiClient* api, QString fileId, QList<qint64>* progress = nullptr) {
    // Calls with arguments start in a statement of their own (GCC 12 and temporaries inside co_await).
    QCoro::Task<std::unique_ptr<ByteStream>> opening = api->openDownload(fileId, [progress](qint64 total) {
        if (progress)
            progress->append(total);
    });
    // An error status or a missed head limit throws here, before there is a stream to read.
    std::unique_ptr<ByteStream> stream = co_await std::move(opening);
    QByteArray bytes;
    while (const std::optional<QByteArray> chunk = co_await stream->next())
        bytes += *chunk;
    co_return bytes;
}

// Does not own the stream. When it is launched in the background, the caller keeps the stream
// until the task is done.
QCoro::Task<QByteArray> readStream(ByteStream* stream) {
    QByteArray bytes;
    while (const std::optional<QByteArray> chunk = co_await stream->next())
        bytes += *chunk;
    co_return bytes;
}

// No request goes out until the returned opener is called. Its captures are read before the first
// suspension, but `api` is a plain pointer and must outlive the download.
StreamOpener downloadOf(ApiClient* api, QString fileId) {
    return [api, fileId]() -> QCoro::Task<std::unique_ptr<ByteStream>> {
        QCoro::Task<std::unique_ptr<ByteStream>> opening = api->openDownload(fileId);
        co_return co_await std::move(opening);
    };
}

// Signed in as u2, who may read the file that u4 put in r1. Tests that need a user without access
// switch to u3.
class DownloadTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        signIn("u2");
        content = patternBytes(1536 * 1024 + 17); // more than the reply holds in memory at once
        fileId = storeFile(server.data(), "r1", "u4", "plan.pdf", content).value("id").toString();
    }

    QByteArray content;
    QString fileId;
};

} // namespace

TEST_F(DownloadTest, BodyStreamsInChunksWithProgressAndTheSessionHeaders) {
    QList<qint64> progress;
    EXPECT_EQ(run(readAll(&api, fileId, &progress)), content);
    ASSERT_GT(progress.size(), 1); // streamed, not handed over whole
    EXPECT_EQ(progress.last(), content.size());
    // is_sorted accepts equal neighbours and adjacent_find looks for exactly those. Together they
    // demand totals that rise with each report.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());

    const HttpRequest& r = lastRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.rawPath, "/api/v1/files/" + fileId.toUtf8() + "/content");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + api.token->toUtf8());
    EXPECT_EQ(r.header("Accept-Language"), "ko");
    EXPECT_EQ(r.header("X-Velmora-Client"), "linux/0.3.62");
    EXPECT_EQ(r.header("Content-Type"), "application/json");

    EXPECT_EQ(run(api.downloadFile(fileId)), content);
}

TEST_F(DownloadTest, ErrorStatusFailsBeforeTheStreamAndLogsNoPath) {
    const auto missing = apiFailure(api.openDownload("f-nope"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status(), 404);
    EXPECT_EQ(missing->code(), "not_found");
    // The line ends in a blank with nothing after it, at the place where the line for a failed
    // upload has its path.
    EXPECT_EQ(log.apiLines(), QStringList{"api: 404 not_found "});

    // Not a member of the file's conversation.
    signIn("u3");
    // Someone outside the conversation gets the same 404 as for an id that does not exist.
    EXPECT_EQ(apiFailure(api.downloadFile(fileId))->status(), 404);

    // Nothing is written for an error answer, and the opener's failure is not a failure to save.
    QTemporaryDir dir;
    // Still signed in as u3, so the opener itself fails. Its ApiException must come through as it
    // is, not turned into a FileSaveException.
    const auto saving = launch(saveDownloadStream("plan.pdf", downloadOf(&api, fileId), dir.path()));
    ASSERT_TRUE(runUntil([&] { return saving->done; }));
    EXPECT_EQ(saving->errorType(), "ApiException");
    EXPECT_TRUE(folderEntries(dir.path()).isEmpty());
}

TEST_F(DownloadTest, ShortBodyIsAFailureNotASuccess) {
    // 900 bytes are sent under an announced length of 1000. Only that difference shows the reader
    // that the body was cut off.
    HttpResponse shortBody = HttpResponse::text(200, QByteArray(900, 'x'), "application/octet-stream");
    shortBody.declaredLength = 1000;
    const QString path = "/api/v1/files/" + fileId + "/content";

    server.answerNext("GET", path, shortBody);
    const auto read = launch(api.downloadFile(fileId));
    ASSERT_TRUE(runUntil([&] { return read->done; }));
    EXPECT_EQ(read->errorType(), "NetworkException");
    EXPECT_EQ(read->errorText(), "download ended early");

    // Saving it leaves neither the final file nor a temporary one.
    QTemporaryDir dir;
    // Each answerNext serves one request. Without this second one the save would get the stored
    // file and succeed.
    server.answerNext("GET", path, shortBody);
    const auto saving = launch(saveDownloadStream("plan.pdf", downloadOf(&api, fileId), dir.path()));
    ASSERT_TRUE(runUntil([&] { return saving->done; }));
    EXPECT_EQ(saving->errorType(), "NetworkException");
    EXPECT_TRUE(folderEntries(dir.path()).isEmpty());
}

TEST_F(DownloadTest, InterruptedDownloadLeavesTheChosenFileUntouched) {
    QTemporaryDir dir;
    const QString target = dir.filePath("plan.pdf");
    {
        // The block closes the file, so the earlier copy is on disk before the save starts.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's earlier copy");
    }
    // The dialog hook is shared by the whole process. The copy puts it back after each use, so
    // that other tests don't get this answer.
    DesktopFiles saved = desktopFiles();
    desktopFiles().saveDialog = [target](SaveDialogOptions) -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(target); // a copy: GCC 12 moves from a co_returned member
    };
    // 5000 of the 1,572,881 announced bytes arrive: enough to have been written somewhere, which
    // must not be the chosen file.
    HttpResponse shortBody = HttpResponse::text(200, content.left(5000), "application/pdf");
    shortBody.declaredLength = content.size();
    server.answerNext("GET", "/api/v1/files/" + fileId + "/content", shortBody);
    const auto saving = launch(saveDownloadAs("plan.pdf", downloadOf(&api, fileId)));
    ASSERT_TRUE(runUntil([&] { return saving->done; }));
    desktopFiles() = saved;
    EXPECT_EQ(saving->errorType(), "NetworkException");
    EXPECT_EQ(readFile(target), "the user's earlier copy");
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"plan.pdf"});

    // The same save without a fault replaces it whole.
    desktopFiles().saveDialog = [target](SaveDialogOptions) -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(target); // a copy: GCC 12 moves from a co_returned member
    };
    // The prepared answer is used up, so the server sends the whole stored file. A path chosen in
    // the dialog is replaced, whereas saving into a folder moves on to a free name such as "plan
    // (2).pdf".
    EXPECT_EQ(run(saveDownloadAs("plan.pdf", downloadOf(&api, fileId))), target);
    desktopFiles() = saved;
    EXPECT_EQ(readFile(target), content);
}

TEST_F(DownloadTest, HeadMustArriveWithinTwentySeconds) {
    ScopedVirtualTime vt;
    HttpResponse silent;
    silent.stallBeforeHead = true;
    server.answerNext("GET", "/api/v1/files/" + fileId + "/content", silent);
    const auto opening = launch(api.openDownload(fileId));
    // The clock may move only once the request is out. Then 19,999 ms must change nothing, and one
    // more makes the 20 s.
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }));
    vt.time.advance(19'999ms);
    // Running the event loop for a while gives a limit that fires too early the chance to show
    // itself.
    EXPECT_FALSE(runUntil([&] { return opening->done; }, 50));
    vt.time.advance(1ms);
    ASSERT_TRUE(runUntil([&] { return opening->done; }));
    EXPECT_EQ(opening->errorType(), "TimeoutException");
    EXPECT_TRUE(log.apiLines().isEmpty());
}

TEST_F(DownloadTest, SixtySecondsWithoutDataEndTheBody) {
    ScopedVirtualTime vt;
    HttpResponse stalled = HttpResponse::text(200, content, "application/pdf");
    stalled.stallAfterHead = true;
    const QString path = "/api/v1/files/" + fileId + "/content";

    // The head is in: no limit while the stream is open but not read, then 60 s of silence while reading.
    server.answerNext("GET", path, stalled);
    std::unique_ptr<ByteStream> stream = run(api.openDownload(fileId));
    vt.time.advance(10min);
    // The stream comes in as a parameter because captures of this temporary lambda would be gone
    // after the first suspension. It returns a bool because launch() stores a value and cannot
    // take a task of void.
    const auto reading = launch([](ByteStream* s) -> QCoro::Task<bool> {
        co_await s->next();
        co_return true;
    }(stream.get()));
    // Still waiting here shows that the ten minutes before the read were not counted as silence.
    EXPECT_FALSE(runUntil([&] { return reading->done; }, 50));
    vt.time.advance(59'999ms);
    EXPECT_FALSE(runUntil([&] { return reading->done; }, 50));
    vt.time.advance(1ms);
    ASSERT_TRUE(runUntil([&] { return reading->done; }));
    EXPECT_EQ(reading->errorType(), "TimeoutException");
    // `reading` has finished, so nothing uses the raw pointer any more.
    stream.reset();

    // Saving: the time-out passes unchanged and nothing stays on disk.
    QTemporaryDir dir;
    server.answerNext("GET", path, stalled);
    const auto saving = launch(saveDownloadStream("plan.pdf", downloadOf(&api, fileId), dir.path()));
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 2; }));
    // Passing the head limit gives a TimeoutException as well. This wait lets the head come in and
    // the reading begin, so that the 60 s below measure the silence in the body.
    EXPECT_FALSE(runUntil([&] { return saving->done; }, 100));
    vt.time.advance(60s);
    ASSERT_TRUE(runUntil([&] { return saving->done; }));
    EXPECT_EQ(saving->errorType(), "TimeoutException");
    EXPECT_TRUE(folderEntries(dir.path()).isEmpty());
}

namespace {

// The tests below use plain TEST without the fixture, and this lets them wait for a task in the
// same words.
template <typename T> T run(QCoro::Task<T> task) {
    return await(std::move(task));
}

} // namespace

// The body takes 177 s, well past 60 s in total, yet no single gap reaches the limit: each chunk
// starts the count again.
TEST(DownloadTrickle, AChunkEveryFiftyNineSecondsKeepsTheDownloadAlive) {
    ScopedVirtualTime vt;
    TrickleServer trickle;
    trickle.chunks = {QByteArray(100, 'a'), QByteArray(100, 'b'), QByteArray(100, 'c')};
    // The length is the three chunks of 100 bytes. The body therefore ends with the last of them
    // at 177 s, and the close due at 236 s is never needed.
    trickle.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 300\r\n\r\n";
    trickle.every = 59s;
    ASSERT_TRUE(trickle.start());
    ApiClient api(createHttpClient());
    api.apiBase = trickle.baseUrl();

    QList<qint64> progress;
    std::unique_ptr<ByteStream> stream =
        run(api.openDownload("f1", [&](qint64 total) { progress.append(total); }));
    const auto reading = launch(readStream(stream.get()));
    // Each chunk must be seen in the progress before the clock moves on. Otherwise two steps could
    // pass as a single silence of 118 s.
    for (int i = 1; i <= 3; ++i) {
        vt.time.advance(59s);
        ASSERT_TRUE(runUntil([&] { return progress.size() == i; })) << i;
    }
    ASSERT_TRUE(runUntil([&] { return reading->done; }));
    EXPECT_EQ(reading->errorType(), "");
    EXPECT_EQ(reading->value, QByteArray(100, 'a') + QByteArray(100, 'b') + QByteArray(100, 'c'));
    EXPECT_EQ(progress, (QList<qint64>{100, 200, 300}));
}

TEST(DownloadTrickle, BodyWithoutAnnouncedLengthEndsWithWhateverCame) {
    ScopedVirtualTime vt;
    TrickleServer trickle;
    trickle.chunks = {"first ", "and last"};
    // Without a Content-Length only the close of the connection marks the end, so an early close
    // cannot be told from a complete body.
    trickle.head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
    trickle.every = 1s;
    ASSERT_TRUE(trickle.start());
    ApiClient api(createHttpClient());
    api.apiBase = trickle.baseUrl();

    std::unique_ptr<ByteStream> stream = run(api.openDownload("f1"));
    const auto reading = launch(readStream(stream.get()));
    // The steps bring "first ", then "and last", then the close. The result inside the loop is
    // ignored because the task can finish only after the third.
    for (int i = 0; i < 3; ++i) {
        vt.time.advance(1s);
        runUntil([&] { return reading->done; }, 100);
    }
    ASSERT_TRUE(runUntil([&] { return reading->done; }));
    EXPECT_EQ(reading->errorType(), "");
    EXPECT_EQ(reading->value, "first and last");
}

// A connection that hands over one byte at a time: every byte arrives, in order, and is saved.
TEST(DownloadTrickle, OneByteWritesArriveWholeAndAreSavedWhole) {
    ScopedVirtualTime vt;
    const QByteArray body = "one byte per write";
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "saved" : "read");
        // A new server for each pass, since one answers only a single request.
        TrickleServer trickle;
        for (const char c : body)
            trickle.chunks.append(QByteArray(1, c));
        trickle.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n\r\n";
        trickle.every = 1ms;
        ASSERT_TRUE(trickle.start());
        ApiClient api(createHttpClient());
        api.apiBase = trickle.baseUrl();

        // Declared ahead of the stream, whose callback refers to it, so that it is destroyed after
        // the stream.
        QList<qint64> progress;
        QTemporaryDir dir;
        std::shared_ptr<Pending<QByteArray>> reading;
        std::shared_ptr<Pending<QString>> saving;
        std::unique_ptr<ByteStream> stream;
        const auto onProgress = [&progress](qint64 total) { progress.append(total); };
        if (save) {
            saving = launch(saveDownloadStream(
                "bytes.txt",
                [&api, onProgress]() -> QCoro::Task<std::unique_ptr<ByteStream>> {
                    // Not a coroutine: it passes on the task from openDownload, so its captures
                    // are needed only during the call.
                    return api.openDownload("f1", onProgress);
                },
                dir.path()));
        } else {
            stream = run(api.openDownload("f1", onProgress));
            reading = launch(readStream(stream.get()));
        }
        // The timer for the first byte is set in the same step that makes answered() true. Moving
        // the clock earlier would waste a millisecond and leave every later byte one step behind.
        ASSERT_TRUE(runUntil([&] { return trickle.answered(); }));
        // One byte per step of time: each comes on its own.
        for (int i = 1; i <= body.size(); ++i) {
            vt.time.advance(1ms);
            ASSERT_TRUE(runUntil([&] { return progress.size() == i; })) << i;
        }
        // After the 18 bytes the 19th step is the server's close.
        vt.time.advance(1ms);
        if (save) {
            ASSERT_TRUE(runUntil([&] { return saving->done; }));
            EXPECT_EQ(saving->errorType(), "");
            EXPECT_EQ(readFile(dir.filePath("bytes.txt")), body);
        } else {
            ASSERT_TRUE(runUntil([&] { return reading->done; }));
            EXPECT_EQ(reading->errorType(), "");
            EXPECT_EQ(reading->value, body);
        }
        QList<qint64> oneByOne;
        for (qint64 n = 1; n <= body.size(); ++n)
            oneByOne.append(n);
        EXPECT_EQ(progress, oneByOne);
    }
}
