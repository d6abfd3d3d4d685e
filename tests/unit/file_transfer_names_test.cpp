// Free names in a folder, safe names for names from outside, and where saved bytes land.

#include "file_helpers.h"
#include "file_transfer_io.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::test;

namespace {

StreamOpener openerOf(QByteArray bytes, int* calls = nullptr) {
    return [bytes, calls]() -> QCoro::Task<std::unique_ptr<ByteStream>> {
        if (calls)
            ++*calls;
        co_return bytesStream(bytes);
    };
}

// A stream that runs a step before handing out its only chunk.
class HookedStream final : public ByteStream {
public:
    HookedStream(QByteArray bytes, std::function<void()> hook)
        : bytes_(std::move(bytes))
        , hook_(std::move(hook)) {}
    QCoro::Task<std::optional<QByteArray>> next() override {
        if (hook_)
            std::exchange(hook_, nullptr)();
        if (bytes_.isEmpty())
            co_return std::nullopt;
        co_return std::exchange(bytes_, QByteArray());
    }

private:
    QByteArray bytes_;
    std::function<void()> hook_;
};

} // namespace

TEST(FileNames, FreeNameTable) {
    struct Case {
        QStringList files;
        QStringList folders;
        QString name;
        QString expected;
    };
    const QList<Case> table = {
        {{}, {}, "report.pdf", "report.pdf"},
        {{"report.pdf", "report (2).pdf"}, {}, "report.pdf", "report (3).pdf"},
        {{"report.pdf", "report (3).pdf"}, {}, "report.pdf", "report (2).pdf"},
        {{"archive.tar.gz"}, {}, "archive.tar.gz", "archive.tar (2).gz"},
        {{"README"}, {}, "README", "README (2)"},
        {{".bashrc"}, {}, ".bashrc", ".bashrc (2)"},
        {{".config.json"}, {}, ".config.json", ".config (2).json"},
        {{"notes."}, {}, "notes.", "notes (2)."},
        {{}, {"photo.png"}, "photo.png", "photo (2).png"}, // a folder of that name is taken too
        {{"Report.pdf"}, {}, "report.pdf", "report.pdf"},  // names are compared as the disk does
    };
    for (const Case& c : table) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const QString& f : c.files)
            writeFile(dir.filePath(f), "taken");
        for (const QString& f : c.folders)
            ASSERT_TRUE(QDir(dir.path()).mkdir(f));
        EXPECT_EQ(unusedPath(dir.path(), c.name), dir.filePath(c.expected)) << c.name.toStdString();
    }
}

TEST(FileNames, LinkCountsAsTakenEvenWhenItPointsNowhere) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::link(dir.filePath("gone.txt"), dir.filePath("x.txt")));
    EXPECT_EQ(unusedPath(dir.path(), "x.txt"), dir.filePath("x (2).txt"));
}

TEST(FileNames, NamesFromOutsideAreReducedToOneSafeBaseName) {
    const QList<std::pair<QString, QString>> table = {
        {"report.pdf", "report.pdf"},
        {"../x", "x"},
        {"/etc/passwd", "passwd"},
        {"a\\b", "b"},
        {"..\\..\\boot.ini", "boot.ini"},
        {"sub/../../y.txt", "y.txt"},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {"folder/", "download"},
        {"x/..", "download"},
        {QString("a\x01") + QChar(0x7f) + "b\n.txt", "ab.txt"},
        {"  spaced name.txt  ", "spaced name.txt"},
        {"..hidden", "..hidden"},
        {QString::fromUtf8("보고서 최종.hwp"), QString::fromUtf8("보고서 최종.hwp")},
    };
    for (const auto& [name, expected] : table)
        EXPECT_EQ(safeFileName(name), expected) << name.toStdString();
}

TEST(FileNames, TraversalNamesLandAsSafeNamesInsideTheFolder) {
    QTemporaryDir root;
    const QString folder = root.filePath("downloads");
    const QList<std::pair<QString, QString>> table = {
        {"../x", "x"},          {"/etc/passwd", "passwd"},        {"a\\b", "b"},     {"", "download"},
        {"..", "download (2)"}, {"sub/../../evil.sh", "evil.sh"}, {"../x", "x (2)"},
    };
    for (const auto& [name, expected] : table) {
        const QString written =
            await(saveDownloadStream(name, openerOf("bytes of " + name.toUtf8()), folder));
        EXPECT_EQ(written, QDir(folder).filePath(expected)) << name.toStdString();
        EXPECT_EQ(readFile(written), "bytes of " + name.toUtf8());
    }
    EXPECT_EQ(folderEntries(root.path()), QStringList{"downloads"}); // nothing beside the folder
    EXPECT_EQ(folderEntries(folder).size(), table.size());
}

TEST(FileNames, SavingTheSameNameTwiceKeepsBoth) {
    QTemporaryDir root;
    const QString folder = root.filePath("a/b/c"); // made with its parents
    EXPECT_EQ(await(saveDownloadStream("report.pdf", openerOf("first"), folder)), folder + "/report.pdf");
    EXPECT_EQ(await(saveDownloadStream("report.pdf", openerOf("second"), folder)),
              folder + "/report (2).pdf");
    EXPECT_EQ(readFile(folder + "/report.pdf"), "first");
    EXPECT_EQ(readFile(folder + "/report (2).pdf"), "second");
    EXPECT_EQ(folderEntries(folder), (QStringList{"report (2).pdf", "report.pdf"}));
}

TEST(FileNames, NameTakenDuringTheDownloadIsNeverReplaced) {
    QTemporaryDir dir;
    const QString theirs = dir.filePath("report.pdf");
    StreamOpener opener = [&]() -> QCoro::Task<std::unique_ptr<ByteStream>> {
        // Another program saves under the same name while the download runs.
        co_return std::make_unique<HookedStream>("ours", [&] { writeFile(theirs, "theirs"); });
    };
    const QString written = await(saveDownloadStream("report.pdf", opener, dir.path()));
    EXPECT_EQ(written, dir.filePath("report (2).pdf"));
    EXPECT_EQ(readFile(theirs), "theirs");
    EXPECT_EQ(readFile(written), "ours");
    EXPECT_EQ(folderEntries(dir.path()), (QStringList{"report (2).pdf", "report.pdf"}));
}

TEST(FileNames, FolderThatCannotBeMadeFailsBeforeTheDownloadIsOpened) {
    QTemporaryDir dir;
    writeFile(dir.filePath("plain"), "a file, not a folder");
    for (const QString& folder : {dir.filePath("plain"), dir.filePath("plain/sub")}) {
        int opened = 0;
        try {
            await(saveDownloadStream("x.txt", openerOf("x", &opened), folder));
            ADD_FAILURE() << "saved into " << folder.toStdString();
        } catch (const FileSaveException& e) {
            EXPECT_EQ(e.typeName(), "FileSaveException");
        }
        EXPECT_EQ(opened, 0);
    }
    EXPECT_EQ(readFile(dir.filePath("plain")), "a file, not a folder");
}

TEST(FileNames, TestingANameThatCannotBeTestedFails) {
    QTemporaryDir dir;
    writeFile(dir.filePath("plain"), "x");
    // A path through a file cannot be tested: not "does not exist", a failure.
    EXPECT_THROW(unusedPath(dir.filePath("plain"), "x.txt"), FileSystemException);
}

TEST(FileNames, SavedFileExistsOnlyForFiles) {
    QTemporaryDir dir;
    writeFile(dir.filePath("a.txt"), "a");
    ASSERT_TRUE(QFile::link(dir.filePath("a.txt"), dir.filePath("link.txt")));
    EXPECT_FALSE(savedFileExists(""));
    EXPECT_TRUE(savedFileExists(dir.filePath("a.txt")));
    EXPECT_TRUE(savedFileExists(dir.filePath("link.txt")));
    EXPECT_FALSE(savedFileExists(dir.path()));
    EXPECT_FALSE(savedFileExists(dir.filePath("missing.txt")));
}

TEST(FileNames, DefaultDownloadFolderIsVelmoraInTheDocuments) {
    EXPECT_EQ(defaultDownloadFolder(),
              QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Velmora");
}
