// Free names in a folder, safe names for names from outside, and where saved bytes land.

#include "file_helpers.h"
#include "file_transfer_io.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::test;

namespace {

// The counter goes up when the opener is called, not when the stream is read, so a test can tell
// that a download was never begun.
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
    // The hook runs inside the first next(): the download is already open, but none of its bytes
    // have been handed over.
    HookedStream(QByteArray bytes, std::function<void()> hook)
        : bytes_(std::move(bytes))
        , hook_(std::move(hook)) {}
    QCoro::Task<std::optional<QByteArray>> next() override {
        // The hook is taken out before it is called, so it runs once however often next() is
        // called. It also runs when there are no bytes.
        if (hook_)
            std::exchange(hook_, nullptr)();
        if (bytes_.isEmpty())
            co_return std::nullopt;
        // Leaves `bytes_` empty, which makes the following call report the end.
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
    // Counting starts at 2 and takes the first gap, so a taken "report (3).pdf" does not push the
    // result to 4. The number goes before the last dot, even if nothing follows it, as in "notes
    // (2).". A dot that only starts the name begins no extension: ".bashrc" becomes ".bashrc (2)".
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
    // Each row gets an empty folder, so files from one row cannot take names in the next.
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
    // The target is never created. QFile::exists() follows links and would call this name free, so
    // the link itself has to be looked at.
    ASSERT_TRUE(QFile::link(dir.filePath("gone.txt"), dir.filePath("x.txt")));
    EXPECT_EQ(unusedPath(dir.path(), "x.txt"), dir.filePath("x (2).txt"));
}

TEST(FileNames, NamesFromOutsideAreReducedToOneSafeBaseName) {
    // What follows the last slash or backslash counts. If that is empty, "." or "..", the name
    // becomes "download", while "..hidden" is an ordinary name and stays. Control characters are
    // dropped and blanks at both ends trimmed.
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

// The limit counts UTF-8 bytes, not characters, and is 233 with the extension. That is below the
// 255 a Linux file name may have, so some of these names are cut although the disk would take
// them.
TEST(FileNames, LongNamesAreCutBetweenCharactersToFitTheDiskAndKeepTheirExtension) {
    const QString ga = QString::fromUtf8("가");                  // 3 bytes
    const QString han = QString::fromUtf8("\u1112\u1161\u11ab"); // 한 as three jamo, 9 bytes
    const QString family = QString::fromUtf8("👩\u200d👩\u200d👧"); // one emoji, 18 bytes
    const QString accented = QString::fromUtf8("e\u0301");       // é as e and a mark
    struct Case {
        const char* what;
        QString name;
        QString expected; // the first save; the second adds " (2)" before the extension
    };
    // With a four-byte extension 229 bytes are left. 76 syllables of 3 bytes make 228 and a 77th
    // would not fit; 25 jamo syllables of 9 bytes make 225. After 228 letters the "e" alone would
    // fit, but not with its mark, so both go. The long extension counts as part of the name: 2 +
    // 231 is 233.
    const QList<Case> table = {
        {"83 Korean syllables", ga.repeated(83) + ".pdf", ga.repeated(76) + ".pdf"},
        {"251 ASCII bytes", QString("r").repeated(247) + ".txt", QString("r").repeated(229) + ".txt"},
        {"syllables written as jamo stay whole", han.repeated(30) + ".hwp", han.repeated(25) + ".hwp"},
        {"an emoji sequence across the cut goes whole",
         QString("a").repeated(220) + family + QString("b").repeated(20) + ".png",
         QString("a").repeated(220) + ".png"},
        {"a letter keeps its mark", QString("c").repeated(228) + accented + "zz.doc",
         QString("c").repeated(228) + ".doc"},
        {"a blank before the cut goes", QString("w").repeated(228) + " tail end.txt",
         QString("w").repeated(228) + ".txt"},
        {"an extension too long to keep is cut as the rest", "x." + QString("e").repeated(300),
         "x." + QString("e").repeated(231)},
        {"a name that fits stays", QString("n").repeated(229) + ".txt", QString("n").repeated(229) + ".txt"},
    };
    for (const Case& c : table) {
        QTemporaryDir dir;
        const QString first = await(saveDownloadStream(c.name, openerOf("first"), dir.path()));
        const QString second = await(saveDownloadStream(c.name, openerOf("second"), dir.path()));
        // Each expected name has a dot, so the counter can be put in front of the last one.
        const qsizetype dot = c.expected.lastIndexOf('.');
        const QString again = c.expected.left(dot) + " (2)" + c.expected.mid(dot);
        EXPECT_EQ(QFileInfo(first).fileName(), c.expected) << c.what;
        EXPECT_EQ(QFileInfo(second).fileName(), again) << c.what;
        EXPECT_EQ(readFile(dir.filePath(c.expected)), "first") << c.what;
        EXPECT_EQ(readFile(dir.filePath(again)), "second") << c.what;
        EXPECT_EQ(folderEntries(dir.path()), (QStringList{again, c.expected})) << c.what;
        // The cut is made by safeFileName itself, so the first save had only to use its result.
        EXPECT_EQ(safeFileName(c.name), c.expected) << c.what;
    }
}

TEST(FileNames, ACutNameLeavesRoomForACounterAndTheTemporaryFile) {
    QTemporaryDir dir;
    // Cut to 229 bytes of base: taken, so " (2)" follows, and the plain temporary name is in use too.
    const QString name = "x" + QString::fromUtf8("회의록").repeated(40) + ".pdf";
    // 1 + 25 × 9 + 3 bytes make the 229.
    const QString base = "x" + QString::fromUtf8("회의록").repeated(25) + QString::fromUtf8("회");
    ASSERT_EQ(safeFileName(name), base + ".pdf");
    // 237 bytes with the counter. The temporary name adds a dot, eight hex digits and ".part", 14
    // bytes more, and at 251 still fits into 255.
    const QString expected = base + " (2).pdf";
    writeFile(dir.filePath(base + ".pdf"), "taken");
    writeFile(dir.filePath(expected + ".part"), "someone else's");
    QStringList whileWriting;
    StreamOpener opener = [&]() -> QCoro::Task<std::unique_ptr<ByteStream>> {
        // The listing is taken when the first chunk is asked for, so the temporary file must
        // already exist by then.
        co_return std::make_unique<HookedStream>("ours", [&] { whileWriting = folderEntries(dir.path()); });
    };
    EXPECT_EQ(await(saveDownloadStream(name, opener, dir.path())), dir.filePath(expected));
    // The temporary file took the target's whole name and a random suffix: nothing had to be cut.
    const QStringList temporary = whileWriting.filter(
        QRegularExpression("^" + QRegularExpression::escape(expected) + "\\.[0-9a-f]{8}\\.part$"));
    EXPECT_EQ(temporary.size(), 1) << whileWriting.join(" | ").toStdString();
    EXPECT_EQ(readFile(dir.filePath(expected)), "ours");
    // Another program's ".part" file is neither written over nor cleared away with our own.
    EXPECT_EQ(readFile(dir.filePath(expected + ".part")), "someone else's");
    EXPECT_EQ(folderEntries(dir.path()), (QStringList{expected, expected + ".part", base + ".pdf"}));
}

TEST(FileNames, TraversalNamesLandAsSafeNamesInsideTheFolder) {
    QTemporaryDir root;
    const QString folder = root.filePath("downloads");
    // The rows share one folder and depend on their order: "" takes "download", so ".." gets
    // "download (2)", and the second "../x" finds "x" in use.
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
    // One entry for each row: no save replaced an earlier one, and no temporary file stayed.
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

// The name is free when the save begins and taken before the first chunk arrives. A check at the
// start is not enough: the final step must refuse to replace a file and move on to the next name.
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
    // Two ways to fail: the folder's own name belongs to a file, or a file stands where a parent
    // folder should be.
    for (const QString& folder : {dir.filePath("plain"), dir.filePath("plain/sub")}) {
        int opened = 0;
        try {
            await(saveDownloadStream("x.txt", openerOf("x", &opened), folder));
            ADD_FAILURE() << "saved into " << folder.toStdString();
        } catch (const FileSaveException& e) {
            EXPECT_EQ(e.typeName(), "FileSaveException");
        }
        // The folder is dealt with first, so a save that cannot work costs no request.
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
    // An empty path, a folder and a missing file all count as not saved. A link is followed and
    // counts when it leads to a file.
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
