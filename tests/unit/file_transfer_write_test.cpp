// Atomic writes: nothing under the final name until the whole stream is on disk, never an existing file
// emptied, never an executable download.

#include "file_helpers.h"
#include "file_transfer_io.h"
#include "test_support.h"
#include "transport_error.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Runs writeFileAtomically on real temporary folders and checks the target's bytes, the folder's
// entries and the mode bits afterwards. A ScriptedStream plays the download: the writer pulls
// chunks with next() until it gets nullopt, a proper end, or an exception, which aborts the write.
// failureType awaits the write and turns an AppException into its type name, so success and the
// different failures compare as plain strings. The folder listings count as much as the contents,
// because a temporary file left behind shows up only there.
mode_t modeOf(const QString& path) {
    struct stat st {};
    // lstat reports a symbolic link as itself instead of the file behind it. If the call fails,
    // the test is marked failed and the zeroed struct gives mode 0.
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode;
}

// Hands out its chunks, then fails when a failure is given; runs `onNext` at every call.
class ScriptedStream final : public ByteStream {
public:
    ScriptedStream(QList<QByteArray> chunks, std::exception_ptr failure = nullptr,
                   std::function<void(int)> onNext = {})
        : chunks_(std::move(chunks))
        , failure_(failure)
        , onNext_(std::move(onNext)) {}
    // onNext_ runs before anything is handed out and gets the number of earlier calls, so at call
    // n it sees the disk as the writer left it after n chunks. Three chunks make four calls; the
    // fourth ends the stream.
    QCoro::Task<std::optional<QByteArray>> next() override {
        if (onNext_)
            onNext_(calls_);
        ++calls_;
        if (!chunks_.isEmpty())
            co_return chunks_.takeFirst();
        // The failure comes only once the chunks are used up, so the writer already holds data by
        // then. The null check is needed: rethrowing a null exception_ptr is undefined.
        if (failure_)
            std::rethrow_exception(failure_);
        co_return std::nullopt;
    }

private:
    QList<QByteArray> chunks_;
    std::exception_ptr failure_;
    std::function<void(int)> onNext_;
    int calls_ = 0;
};

// Takes the exception by its concrete type, because make_exception_ptr stores a copy of the static
// type; through a base type the derived part would be cut off.
template <typename E> std::exception_ptr failureOf(E e) {
    return std::make_exception_ptr(std::move(e));
}

// The type name of the failure of a write; empty when it succeeded.
QString failureType(QCoro::Task<> task) {
    try {
        await(std::move(task));
    } catch (const AppException& e) {
        // Caught by reference, so the name is that of the type thrown. An exception that is not an
        // AppException passes through and fails the test.
        return e.typeName();
    }
    return {};
}

} // namespace

TEST(AtomicWrite, WholeStreamReplacesTheTarget) {
    QTemporaryDir dir;
    const QString target = dir.filePath("report.pdf");
    // The target is there beforehand, so the write has to replace a file and not merely create
    // one.
    writeFile(target, "old");
    await(writeFileAtomically(target, std::make_unique<ScriptedStream>(QList<QByteArray>{"ab", "cd", "ef"})));
    EXPECT_EQ(readFile(target), "abcdef");
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"report.pdf"});
}

TEST(AtomicWrite, InterruptedStreamLeavesTheTargetUntouched) {
    QTemporaryDir dir;
    const QString target = dir.filePath("report.pdf");
    writeFile(target, "the user's file");
    const QList<std::pair<std::exception_ptr, QString>> failures = {
        {failureOf(TimeoutException("no data")), "TimeoutException"},
        {failureOf(NetworkException("download ended early")), "NetworkException"},
        {failureOf(CancelledException()), "CancelledException"},
    };
    // Both chunks are taken before the third next() throws, so the writer has received "newer" and
    // must discard it.
    for (const auto& [failure, type] : failures) {
        // The stream's own failure passes unchanged: it is not a failure to save.
        EXPECT_EQ(failureType(writeFileAtomically(
                      target, std::make_unique<ScriptedStream>(QList<QByteArray>{"new", "er"}, failure))),
                  type);
        EXPECT_EQ(readFile(target), "the user's file");
        EXPECT_EQ(folderEntries(dir.path()), QStringList{"report.pdf"}); // the temporary file is gone
    }
    // Also when nothing was there before: no file appears.
    const QString fresh = dir.filePath("fresh.bin");
    EXPECT_EQ(failureType(writeFileAtomically(
                  fresh, std::make_unique<ScriptedStream>(QList<QByteArray>{"x"},
                                                          failureOf(TimeoutException("no data"))))),
              "TimeoutException");
    EXPECT_FALSE(QFile::exists(fresh));
}

TEST(AtomicWrite, EachChunkIsOnDiskBeforeTheNextIsTaken) {
    QTemporaryDir dir;
    const QString target = dir.filePath("big.bin");
    QList<qint64> sizesSeen;
    auto stream = std::make_unique<ScriptedStream>(
        QList<QByteArray>{QByteArray(1000, 'a'), QByteArray(500, 'b'), QByteArray(25, 'c')}, nullptr,
        [&](int call) {
            // Before the first chunk it is left open whether the temporary file has been made yet.
            if (call == 0)
                return;
            // Only the temporary file is there, and it holds every chunk taken so far.
            const QStringList names = folderEntries(dir.path());
            // Inside a lambda ASSERT leaves only the lambda. The missing entry in sizesSeen then
            // fails the comparison after the write.
            ASSERT_EQ(names.size(), 1);
            EXPECT_NE(names.first(), "big.bin");
            sizesSeen.append(QFileInfo(dir.filePath(names.first())).size());
        });
    await(writeFileAtomically(target, std::move(stream)));
    // Running sums: 1000, then 1000 + 500, then 1500 + 25. The last size is seen by the fourth
    // call, so even the final chunk is in the file before the writer learns that the stream has
    // ended. A chunk still waiting in a write buffer would make a size too small.
    EXPECT_EQ(sizesSeen, (QList<qint64>{1000, 1500, 1525}));
    EXPECT_EQ(QFileInfo(target).size(), 1525);
}

TEST(AtomicWrite, ChunksOfOneByteAreWrittenLikeAnyOther) {
    QTemporaryDir dir;
    const QString target = dir.filePath("small.bin");
    // The one-byte chunk stands alone, in a row of its kind, at both ends, before a large chunk
    // and after one.
    const QList<QList<QByteArray>> streams = {
        {"x"}, {"a", "b", "c"}, {"a", "bcd", "e"}, {"x", QByteArray(4096, 'y')}, {QByteArray(4096, 'y'), "z"},
    };
    // The target is the same for all streams, so from the second on each write also replaces the
    // previous result.
    for (const QList<QByteArray>& chunks : streams) {
        const QByteArray whole = chunks.join();
        SCOPED_TRACE(whole.left(8).toStdString());
        await(writeFileAtomically(target, std::make_unique<ScriptedStream>(chunks)));
        EXPECT_EQ(readFile(target), whole);
        EXPECT_EQ(folderEntries(dir.path()), QStringList{"small.bin"});
    }
}

TEST(AtomicWrite, AnUnrelatedPartFileIsNeitherEmptiedNorDeleted) {
    QTemporaryDir dir;
    const QString target = dir.filePath("x.bin");
    // Takes the obvious temporary name, target plus ".part", so the writer has to work under
    // another one.
    writeFile(target + ".part", "someone else's");
    await(writeFileAtomically(target, std::make_unique<ScriptedStream>(QList<QByteArray>{"done"})));
    EXPECT_EQ(readFile(target), "done");
    EXPECT_EQ(readFile(target + ".part"), "someone else's");
    EXPECT_EQ(folderEntries(dir.path()), (QStringList{"x.bin", "x.bin.part"}));

    // Nor after a failure.
    EXPECT_EQ(failureType(writeFileAtomically(
                  target, std::make_unique<ScriptedStream>(QList<QByteArray>{"y"},
                                                           failureOf(TimeoutException("no data"))))),
              "TimeoutException");
    // Cleaning up after a failure may remove only the file this write made itself.
    EXPECT_EQ(readFile(target + ".part"), "someone else's");
    EXPECT_EQ(folderEntries(dir.path()), (QStringList{"x.bin", "x.bin.part"}));
}

TEST(AtomicWrite, LinkAtThePartNameIsNotFollowed) {
    QTemporaryDir dir;
    const QString victim = dir.filePath("victim.txt");
    writeFile(victim, "keep");
    const QString target = dir.filePath("x.bin");
    // Opening the link for writing would go through to victim.txt and replace "keep".
    ASSERT_TRUE(QFile::link(victim, target + ".part"));
    await(writeFileAtomically(target, std::make_unique<ScriptedStream>(QList<QByteArray>{"payload"})));
    EXPECT_EQ(readFile(target), "payload");
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_TRUE(QFileInfo(target + ".part").isSymLink());
}

TEST(AtomicWrite, DownloadNeverGetsTheExecutableBit) {
    QTemporaryDir dir;
    const QString replaced = dir.filePath("tool.sh");
    writeFile(replaced, "#!/bin/sh\n");
    // All three execute bits are set, so a writer that copied the old file's mode to the new one
    // would be caught.
    ASSERT_TRUE(QFile::setPermissions(replaced, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ExeGroup | QFile::ExeOther));
    await(
        writeFileAtomically(replaced, std::make_unique<ScriptedStream>(QList<QByteArray>{"#!/bin/sh\nx\n"})));
    // 0111 masks the execute bits of owner, group and others; none may remain.
    EXPECT_EQ(modeOf(replaced) & 0111, 0u);
    const QString fresh = dir.filePath("new.sh");
    await(writeFileAtomically(fresh, std::make_unique<ScriptedStream>(QList<QByteArray>{"#!/bin/sh\n"})));
    EXPECT_EQ(modeOf(fresh) & 0111, 0u);
    EXPECT_TRUE(S_ISREG(modeOf(fresh)));
}

TEST(AtomicWrite, FileSystemFailuresBecomeFileSaveException) {
    QTemporaryDir dir;
    // The target is a folder with contents: the final rename fails.
    const QString folder = dir.filePath("taken");
    // mkpath makes both levels, so "taken" is a folder that is not empty.
    ASSERT_TRUE(QDir(dir.path()).mkpath("taken/inner"));
    EXPECT_EQ(
        failureType(writeFileAtomically(folder, std::make_unique<ScriptedStream>(QList<QByteArray>{"x"}))),
        "FileSaveException");
    EXPECT_TRUE(QFileInfo(folder + "/inner").isDir());
    // The stream itself ended well, so here the temporary file has to go because of the failed
    // rename.
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"taken"});
    // The target's folder does not exist: the temporary file cannot be made.
    EXPECT_EQ(failureType(writeFileAtomically(dir.filePath("missing/x.bin"),
                                              std::make_unique<ScriptedStream>(QList<QByteArray>{"x"}))),
              "FileSaveException");
}
