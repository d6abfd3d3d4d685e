// The session's in-memory caches against the fake server: file contents with one shared download and the
// least-recently-used bound, user and conversation pictures by version, groupware sticker packs with their
// reload spacing and sticker pictures with their retry delay, and the clearing on sign-out.

#include "state_fixture.h"

#include "fake_files.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::kAlice;
using test::kBob;

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
const QString kDirect = QStringLiteral("r2"); // alice and bob

// Reaches the steps of the caches that the session code calls.
struct Caches : AppState {
    static void clear(AppState& state) {
        auto step = &Caches::clearCaches;
        (state.*step)();
    }
    static void limitFiles(AppState& state, qint64 bytes) {
        auto field = &Caches::fileCacheLimit;
        state.*field = bytes;
    }
};

// A finished download of nothing, standing for a file whose recorded size the test sets.
SharedFuture<QByteArray> finishedDownload() {
    return SharedFuture<QByteArray>([]() -> QCoro::Task<QByteArray> { co_return QByteArray(); }());
}

// A task left running while the test drives the event loop and virtual time, and what it ended with.
template <typename T> struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T> std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
    auto outcome = std::make_shared<Outcome<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> o) -> QCoro::Task<> {
        try {
            T value = co_await std::move(t);
            o->value.emplace(std::move(value));
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
    }(std::move(task), outcome);
    return outcome;
}

template <typename T> std::shared_ptr<Outcome<T>> start(SharedFuture<T> future) {
    return start([](SharedFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(std::move(future)));
}

class CachesTest : public test::StateFixture {
protected:
    void SetUp() override {
        StateFixture::SetUp();
        // A session on the server; the caches need nothing else of a sign-in.
        api.token = server.issueToken(kAlice.id);
    }

    // A file of `size` bytes in the direct conversation; its id.
    QString addFile(const QString& name, qint64 size) {
        QByteArray bytes(size, '\0');
        for (qint64 i = 0; i < size; i += 4096)
            bytes[i] = char(name.size() + i / 4096);
        return fake::storeFile(server.data(), kDirect, kBob.id, name, bytes).value("id").toString();
    }
    QString contentPath(const QString& fileId) const {
        return QStringLiteral("/api/v1/files/") + fileId + QStringLiteral("/content");
    }
    qsizetype downloadsOf(const QString& fileId) const { return callsTo("GET", contentPath(fileId)); }
    // A groupware sticker's picture as the server holds it.
    QByteArray picture(const QString& id) { return server.data().stickerImages.value(id); }

    template <typename T> T finish(const std::shared_ptr<Outcome<T>>& outcome) {
        EXPECT_TRUE(waitFor([&] { return outcome->done; }));
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        return outcome->value.value_or(T{});
    }

    QStringList cachedFiles() const { return state->fileDownloads.keys(); }

    // Waits until the server has received `count` requests for method + path (requests travel through the
    // client's own thread, so a held-back answer's delay starts only then).
    void arrived(const QByteArray& method, const QString& path, qsizetype count = 1) {
        EXPECT_TRUE(waitFor([&] { return callsTo(method, path) >= count; })) << path.toStdString();
    }
};

// ---- File contents ------------------------------------------------------------------------------------

// One step of a cache script: get a file and wait for it, start a get whose answer the server holds back,
// or let every held-back answer go and wait for the started gets.
struct Step {
    enum Kind { Get, Start, Release } kind;
    QString file;
};

struct EvictionCase {
    const char* name;
    QList<std::pair<QString, qint64>> files; // name -> size
    QList<Step> steps;
    QStringList cachedAfter;       // least recently used first
    QHash<QString, int> downloads; // per file; 1 when not listed
};

class FileEvictionTest : public CachesTest, public ::testing::WithParamInterface<EvictionCase> {};

// The rule at a thousandth of its scale (files of kibibytes under a bound of 80 KiB), so the files cross
// the loopback quickly; the real bound is tested below with recorded sizes.
TEST_P(FileEvictionTest, KeepsTheCacheWithinItsBoundByRecentUse) {
    const EvictionCase& c = GetParam();
    Caches::limitFiles(*state, AppState::kFileCacheBytes / 1024);
    QHash<QString, QString> ids;
    QHash<QString, QByteArray> contents;
    for (const auto& [name, size] : c.files) {
        ids.insert(name, addFile(name, size));
        contents.insert(name, server.data().fileContents.value(ids.value(name)));
    }
    QList<std::pair<QString, std::shared_ptr<Outcome<QByteArray>>>> running;
    for (const Step& step : c.steps) {
        const QString id = ids.value(step.file);
        switch (step.kind) {
        case Step::Get:
            EXPECT_EQ(finish(start(state->fileBytes(id))), contents.value(step.file))
                << step.file.toStdString();
            break;
        case Step::Start: {
            const qsizetype before = downloadsOf(id);
            server.delayNext("GET", contentPath(id), 1000ms);
            running.append({step.file, start(state->fileBytes(id))});
            arrived("GET", contentPath(id), before + 1);
            break;
        }
        case Step::Release:
            advance(1000ms);
            for (const auto& [name, outcome] : running)
                EXPECT_EQ(finish(outcome), contents.value(name)) << name.toStdString();
            running.clear();
            break;
        }
    }
    QStringList cachedNames;
    for (const QString& id : cachedFiles())
        cachedNames.append(ids.key(id));
    EXPECT_EQ(cachedNames, c.cachedAfter);
    // Every size on record belongs to a held entry, and together they are the cache's size.
    QStringList sized = state->fileSizes.keys();
    QStringList held = cachedFiles();
    sized.sort();
    held.sort();
    EXPECT_EQ(sized, held);
    for (const auto& [name, size] : c.files)
        EXPECT_EQ(downloadsOf(ids.value(name)), c.downloads.value(name, 1)) << name.toStdString();
}

const QList<std::pair<QString, qint64>> kThirties{{"a", 30 * kKiB}, {"b", 30 * kKiB}, {"c", 30 * kKiB}};
const QList<std::pair<QString, qint64>> kHundredAndSmall{{"big", 100 * kKiB}, {"t", 100}};

INSTANTIATE_TEST_SUITE_P(
    Table, FileEvictionTest,
    ::testing::Values(
        EvictionCase{"ThirdOfThreeDropsTheOldest",
                     kThirties,
                     {{Step::Get, "a"}, {Step::Get, "b"}, {Step::Get, "c"}},
                     {"b", "c"},
                     {}},
        EvictionCase{"ADroppedFileIsDownloadedAgain",
                     kThirties,
                     {{Step::Get, "a"}, {Step::Get, "b"}, {Step::Get, "c"}, {Step::Get, "a"}},
                     {"c", "a"},
                     {{"a", 2}}},
        EvictionCase{
            "UsingTheOldestWhileTheThirdRunsDropsTheSecond",
            kThirties,
            {{Step::Get, "a"}, {Step::Get, "b"}, {Step::Start, "c"}, {Step::Get, "a"}, {Step::Release, ""}},
            {"c", "a"},
            {}},
        EvictionCase{
            "AnOversizedFileStaysAlone", kHundredAndSmall, {{Step::Get, "big"}}, {"big"}, {{"t", 0}}},
        EvictionCase{"AnOversizedFileGoesWithTheNextDownload",
                     kHundredAndSmall,
                     {{Step::Get, "big"}, {Step::Get, "t"}},
                     {"t"},
                     {}},
        EvictionCase{"AnOversizedFileUsedAfterTheOtherStays",
                     kHundredAndSmall,
                     {{Step::Get, "big"}, {Step::Start, "t"}, {Step::Get, "big"}, {Step::Release, ""}},
                     {"t", "big"},
                     {}},
        // The running download is dropped by the big one's completion (it counts 0) and, when it ends,
        // leaves no size behind that no entry accounts for.
        EvictionCase{"ARunningDownloadDroppedMeanwhileRecordsNothing",
                     kHundredAndSmall,
                     {{Step::Start, "t"}, {Step::Get, "big"}, {Step::Release, ""}},
                     {"big"},
                     {}}),
    [](const ::testing::TestParamInfo<EvictionCase>& info) { return std::string(info.param.name); });

// At the real bound: files that finished earlier (their recorded sizes stand in for their bytes) and one
// small download whose end tips the sum over 80 MiB or just onto it.
TEST_F(CachesTest, TheRealBoundIsEightyMebibytesAndOnlyExceedingItEvicts) {
    for (const qint64 last : {qint64(1024), qint64(1025)}) {
        Caches::clear(*state);
        state->fileDownloads.insert("old", finishedDownload());
        state->fileSizes.insert("old", 30 * kMiB);
        state->fileDownloads.insert("newer", finishedDownload());
        state->fileSizes.insert("newer", 50 * kMiB - 1024);
        const QString id = addFile(QStringLiteral("small"), last);
        finish(start(state->fileBytes(id)));
        const QStringList expected =
            last == 1024 ? QStringList{"old", "newer", id} : QStringList{"newer", id}; // 80 MiB exactly stays
        EXPECT_EQ(cachedFiles(), expected) << last;
    }
}

TEST_F(CachesTest, TenCallersAtOnceShareOneDownload) {
    const QString id = addFile(QStringLiteral("photo.png"), 200'000);
    server.delayNext("GET", contentPath(id), 500ms);
    QList<std::shared_ptr<Outcome<QByteArray>>> callers;
    for (int i = 0; i < 10; ++i)
        callers.append(start(state->fileBytes(id)));
    arrived("GET", contentPath(id));
    advance(500ms);
    for (const auto& caller : callers)
        EXPECT_EQ(finish(caller), server.data().fileContents.value(id));
    EXPECT_EQ(downloadsOf(id), 1);
    EXPECT_EQ(state->fileSizes.value(id), 200'000);
    // Later callers get the finished download.
    EXPECT_EQ(finish(start(state->fileBytes(id))).size(), 200'000);
    EXPECT_EQ(downloadsOf(id), 1);
}

TEST_F(CachesTest, AFailedDownloadReachesEveryCallerAndIsNotKept) {
    const QString id = addFile(QStringLiteral("doc.pdf"), 1000);
    server.delayNext("GET", contentPath(id), 500ms);
    server.data().files.remove(id); // the held-back answer will be 404
    QList<std::shared_ptr<Outcome<QByteArray>>> callers;
    for (int i = 0; i < 3; ++i)
        callers.append(start(state->fileBytes(id)));
    arrived("GET", contentPath(id));
    advance(500ms);
    for (const auto& caller : callers) {
        ASSERT_TRUE(waitFor([&] { return caller->done; }));
        EXPECT_EQ(exceptionTypeName(caller->error), QStringLiteral("ApiException"));
    }
    EXPECT_TRUE(state->fileDownloads.isEmpty());
    EXPECT_TRUE(state->fileSizes.isEmpty());
    // The next call asks again.
    server.data().files.insert(id, QJsonObject{{"id", id}, {"conversation_id", kDirect}});
    EXPECT_EQ(finish(start(state->fileBytes(id))).size(), 1000);
    EXPECT_EQ(downloadsOf(id), 2);
}

TEST_F(CachesTest, ADownloadFailingBeforeItWaitsIsNotKept) {
    // An id no path can carry fails before any request is sent.
    const auto first = start(state->fileBytes(QStringLiteral("..")));
    ASSERT_TRUE(waitFor([&] { return first->done; }));
    EXPECT_TRUE(first->error);
    EXPECT_TRUE(state->fileDownloads.isEmpty());
}

// ---- Pictures -----------------------------------------------------------------------------------------

// People's pictures are kept under "user:" and their id, conversations' pictures under the conversation id.
struct PictureKind {
    const char* name;
    bool ofUser;
};

class PictureTest : public CachesTest, public ::testing::WithParamInterface<PictureKind> {
protected:
    bool ofUser() const { return GetParam().ofUser; }
    QString id() const { return ofUser() ? kBob.id : kDirect; }
    QString key() const { return ofUser() ? QStringLiteral("user:u3") : kDirect; }
    QString path() const {
        return ofUser() ? QStringLiteral("/api/v1/users/u3/avatar")
                        : QStringLiteral("/api/v1/conversations/r2/avatar");
    }
    void serve(const QByteArray& bytes) {
        (ofUser() ? server.data().userAvatars : server.data().roomAvatars).insert(id(), bytes);
    }
    std::optional<QByteArray> picture(qint64 version) {
        return test::await(ofUser() ? state->userAvatar(id(), version) : state->roomAvatar(id(), version));
    }
};

TEST_P(PictureTest, KeptPerVersionAndFetchedAgainWhenTheVersionChanges) {
    serve("\x89PNG 1");
    for (const qint64 none : {qint64(0), qint64(-1)})
        EXPECT_EQ(picture(none), std::nullopt) << none;
    EXPECT_EQ(callsTo("GET", path()), 0);

    EXPECT_EQ(picture(1), QByteArray("\x89PNG 1"));
    serve("\x89PNG 2");
    EXPECT_EQ(picture(1), QByteArray("\x89PNG 1"));
    EXPECT_EQ(callsTo("GET", path()), 1);

    EXPECT_EQ(picture(2), QByteArray("\x89PNG 2"));
    EXPECT_EQ(callsTo("GET", path()), 2);
    EXPECT_EQ(state->pictureCache.value(key()), std::make_pair(qint64(2), QByteArray("\x89PNG 2")));
    EXPECT_EQ(state->pictureCache.size(), 1);
}

TEST_P(PictureTest, AFailedOrNot200AnswerGivesNoneKeepsNothingAndIsAskedForAgain) {
    EXPECT_EQ(picture(1), std::nullopt); // 404: no picture on the server
    EXPECT_TRUE(log.lines.contains(QStringLiteral("picture not loaded: ApiException")));
    EXPECT_TRUE(state->pictureCache.isEmpty());

    serve("\x89PNG");
    server.answerNext("GET", path(), fake::HttpResponse::text(204, QByteArray()));
    EXPECT_EQ(picture(1), std::nullopt); // only 200 is a picture
    EXPECT_TRUE(state->pictureCache.isEmpty());

    EXPECT_EQ(picture(1), QByteArray("\x89PNG"));
    EXPECT_EQ(callsTo("GET", path()), 3);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PictureTest,
                         ::testing::Values(PictureKind{"User", true}, PictureKind{"Conversation", false}),
                         [](const ::testing::TestParamInfo<PictureKind>& info) {
                             return std::string(info.param.name);
                         });

// ---- Groupware stickers -------------------------------------------------------------------------------

TEST_F(CachesTest, StickerPacksLoadAtMostEveryFiveMinutesUnlessForced) {
    const QString path = QStringLiteral("/api/v1/stickers");
    test::await(state->loadGwStickers());
    ASSERT_EQ(state->gwStickerPacks.size(), 2);
    EXPECT_EQ(state->gwStickerPacks.first().stickers.size(), 2);
    const int notifications = notified->count();
    EXPECT_GE(notifications, 1);

    advance(299'999ms);
    test::await(state->loadGwStickers()); // the panel opened again
    EXPECT_EQ(callsTo("GET", path), 1);

    test::await(state->loadGwStickers(true)); // a "hello"
    EXPECT_EQ(callsTo("GET", path), 2);

    advance(299'999ms);
    test::await(state->loadGwStickers());
    EXPECT_EQ(callsTo("GET", path), 2);
    advance(1ms);
    test::await(state->loadGwStickers());
    EXPECT_EQ(callsTo("GET", path), 3);
}

TEST_F(CachesTest, AFailedPackLoadKeepsThePacksAndStillWaits) {
    test::await(state->loadGwStickers());
    const QList<GwStickerPack> before = state->gwStickerPacks;
    server.failNext("GET", "/api/v1/stickers", 500, "server_busy");
    test::await(state->loadGwStickers(true));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("stickers not loaded: ApiException")));
    EXPECT_EQ(state->gwStickerPacks, before);
    EXPECT_EQ(state->gwStickersLoadedAt, Clock::current().now());
    test::await(state->loadGwStickers());
    EXPECT_EQ(callsTo("GET", "/api/v1/stickers"), 2);
}

TEST_F(CachesTest, AServerWithoutStickersGivesNoPacks) {
    server.data().stickerPacks = QJsonArray();
    test::await(state->loadGwStickers());
    EXPECT_TRUE(state->gwStickerPacks.isEmpty());
    EXPECT_TRUE(state->gwStickersLoadedAt.has_value());
}

TEST_F(CachesTest, AChangedStickerVersionRefetchesOnlyThatPicture) {
    test::await(state->loadGwStickers());
    EXPECT_EQ(finish(start(state->gwStickerImage("s1"))), picture("s1"));
    EXPECT_EQ(finish(start(state->gwStickerImage("s2"))), picture("s2"));

    QJsonArray packs = server.data().stickerPacks;
    QJsonObject pack = packs.at(0).toObject();
    QJsonArray stickers = pack.value("stickers").toArray();
    QJsonObject first = stickers.at(0).toObject();
    first.insert("version", "2");
    stickers.replace(0, first);
    pack.insert("stickers", stickers);
    packs.replace(0, pack);
    server.data().stickerPacks = packs;
    server.data().stickerImages.insert("s1", QByteArray("\x89PNG sticker s1 new"));

    test::await(state->loadGwStickers(true));
    EXPECT_EQ(finish(start(state->gwStickerImage("s1"))), QByteArray("\x89PNG sticker s1 new"));
    EXPECT_EQ(finish(start(state->gwStickerImage("s2"))), picture("s2"));
    EXPECT_EQ(callsTo("GET", "/api/v1/stickers/s1"), 2);
    EXPECT_EQ(callsTo("GET", "/api/v1/stickers/s2"), 1);
}

TEST_F(CachesTest, AFailedStickerPictureIsRetriedOnlyAfterThirtySeconds) {
    const QString path = QStringLiteral("/api/v1/stickers/s1");
    server.failNext("GET", path, 503, "busy");
    EXPECT_EQ(finish(start(state->gwStickerImage("s1"))), std::nullopt);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("sticker picture not loaded: ApiException")));
    const QDateTime failedAt = Clock::current().now();
    EXPECT_EQ(state->gwStickerFailures.value("s1"), failedAt);

    for (const Millis later : {1000ms, 29'000ms}) {
        advance(later);
        EXPECT_EQ(finish(start(state->gwStickerImage("s1"))), std::nullopt);
    }
    EXPECT_EQ(callsTo("GET", path), 1); // exactly 30 seconds later: still the failed load
    advance(1ms);
    EXPECT_EQ(finish(start(state->gwStickerImage("s1"))), picture("s1"));
    EXPECT_EQ(callsTo("GET", path), 2);
    EXPECT_FALSE(state->gwStickerFailures.contains("s1"));
}

TEST_F(CachesTest, OnlyA200AnswerIsAStickerPicture) {
    server.answerNext("GET", "/api/v1/stickers/s2", fake::HttpResponse::text(204, QByteArray()));
    EXPECT_EQ(finish(start(state->gwStickerImage("s2"))), std::nullopt);
    EXPECT_TRUE(state->gwStickerFailures.contains("s2"));
}

TEST_F(CachesTest, ViewsAskingAtOnceShareOneStickerLoad) {
    server.delayNext("GET", "/api/v1/stickers/s2", 200ms);
    const auto a = start(state->gwStickerImage("s2"));
    const auto b = start(state->gwStickerImage("s2"));
    arrived("GET", "/api/v1/stickers/s2");
    advance(200ms);
    EXPECT_EQ(finish(a), picture("s2"));
    EXPECT_EQ(finish(b), picture("s2"));
    EXPECT_EQ(callsTo("GET", "/api/v1/stickers/s2"), 1);
}

// ---- Clearing -----------------------------------------------------------------------------------------

TEST_F(CachesTest, ClearingEmptiesEveryCacheAndLateLoadsStayOut) {
    const QString done = addFile(QStringLiteral("a.bin"), 100);
    const QString late = addFile(QStringLiteral("b.bin"), 100);
    server.data().userAvatars.insert(kBob.id, QByteArray("\x89PNG bob"));
    finish(start(state->fileBytes(done)));
    test::await(state->userAvatar(kBob.id, 1));
    test::await(state->loadGwStickers());
    server.failNext("GET", "/api/v1/stickers/s1", 500, "x");
    finish(start(state->gwStickerImage("s1")));
    finish(start(state->gwStickerImage("s2")));
    // Still running when the session is cleared.
    server.delayNext("GET", contentPath(late), 100ms);
    server.delayNext("GET", "/api/v1/stickers", 100ms);
    const auto running = start(state->fileBytes(late));
    const auto packs = test::startCall(state->loadGwStickers(true));
    arrived("GET", contentPath(late));
    arrived("GET", "/api/v1/stickers", 2);

    Caches::clear(*state);
    EXPECT_TRUE(state->fileDownloads.isEmpty());
    EXPECT_TRUE(state->fileSizes.isEmpty());
    EXPECT_TRUE(state->pictureCache.isEmpty());
    EXPECT_TRUE(state->gwStickerPacks.isEmpty());
    EXPECT_FALSE(state->gwStickersLoadedAt.has_value());
    EXPECT_TRUE(state->gwStickerImages.isEmpty());
    EXPECT_TRUE(state->gwStickerFailures.isEmpty());

    advance(100ms);
    EXPECT_EQ(finish(running).size(), 100); // its caller still gets the bytes
    ASSERT_TRUE(waitFor([&] { return packs->done; }));
    EXPECT_TRUE(state->fileDownloads.isEmpty());
    EXPECT_TRUE(state->fileSizes.isEmpty());
    EXPECT_TRUE(state->gwStickerPacks.isEmpty());
}

} // namespace
} // namespace velmora
