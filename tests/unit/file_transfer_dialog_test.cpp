// The save and folder dialogs, opening addresses, files and folders, and the files on the clipboard.

#include "file_helpers.h"
#include "file_transfer_io.h"
#include "l10n.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::test;

namespace {

// Replaces the desktop services for one test: the dialogs answer what the test says, and nothing is
// handed to another program.
class DesktopTest : public ::testing::Test {
protected:
    // The replacements are stored in a shared object and capture this fixture, so they must not
    // outlive it; TearDown puts the saved ones back. Being kept there also keeps each lambda, and
    // with it the captured pointer, alive while its coroutine runs.
    void SetUp() override {
        L10n::use("en");
        desktopFiles().saveDialog = [this](SaveDialogOptions o) -> QCoro::Task<std::optional<QString>> {
            saveAsked.append(o);
            co_return std::optional<QString>(saveAnswer); // a copy: GCC 12 moves from a co_returned member
        };
        desktopFiles().folderDialog = [this](FolderDialogOptions o) -> QCoro::Task<std::optional<QString>> {
            folderAsked.append(o);
            co_return std::optional<QString>(folderAnswer); // a copy: GCC 12 moves from a co_returned member
        };
        // Reports success for any address, so when openAddress returns false the refusal came from
        // openAddress itself.
        desktopFiles().openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        desktopFiles().showItem = [this](QString path) -> QCoro::Task<bool> {
            shown.append(path);
            co_return fileManagerAnswers;
        };
    }
    void TearDown() override {
        desktopFiles() = saved;
        L10n::use("ko");
    }

    // Counts how often a download is really opened. The bytes are copied into the lambda, so the
    // caller's array may go away first.
    StreamOpener opener(QByteArray bytes) {
        return [this, bytes]() -> QCoro::Task<std::unique_ptr<ByteStream>> {
            ++openerCalls;
            co_return bytesStream(bytes);
        };
    }

    // Initialised when the fixture is constructed, before SetUp runs, so it holds the services as
    // they were before the replacement.
    const DesktopFiles saved = desktopFiles();
    QTemporaryDir dir;
    // Empty stands for a cancelled dialog, which is what a test gets unless it sets an answer. The
    // same goes for folderAnswer.
    std::optional<QString> saveAnswer;
    std::optional<QString> folderAnswer;
    bool fileManagerAnswers = true;
    QList<SaveDialogOptions> saveAsked;
    QList<FolderDialogOptions> folderAsked;
    QList<QUrl> opened;
    QStringList shown;
    int openerCalls = 0;
};

} // namespace

TEST_F(DesktopTest, CancelledSaveDialogOpensNoDownload) {
    EXPECT_EQ(await(saveDownloadAs("../../evil.txt", opener("x"))), std::nullopt);
    EXPECT_FALSE(await(saveWithDialog("report.pdf", opener("x"))));
    // The dialog is asked first and the opener is called after an answer, so cancelling costs no
    // request.
    EXPECT_EQ(openerCalls, 0);
    ASSERT_EQ(saveAsked.size(), 2);
    EXPECT_EQ(saveAsked[0].suggestedName, "evil.txt"); // a name from outside is only ever a base name
    EXPECT_EQ(saveAsked[0].confirmText, "Save");
    EXPECT_EQ(saveAsked[1].suggestedName, "report.pdf");
}

TEST_F(DesktopTest, ChosenPathReceivesTheDownload) {
    saveAnswer = dir.filePath("chosen name.pdf");
    EXPECT_EQ(await(saveDownloadAs("report.pdf", opener("pdf bytes"))), saveAnswer);
    EXPECT_EQ(readFile(*saveAnswer), "pdf bytes");
    // The user chose to replace it: replaced once the new content is complete.
    EXPECT_TRUE(await(saveWithDialog("report.pdf", opener("newer bytes"))));
    EXPECT_EQ(readFile(*saveAnswer), "newer bytes");
    EXPECT_EQ(openerCalls, 2);
    // Hidden files are listed too, so a partly written file left beside the target would show up,
    // even under a name starting with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"chosen name.pdf"});
}

TEST_F(DesktopTest, FolderPickerOffersTheSelectText) {
    folderAnswer = dir.path();
    EXPECT_EQ(await(pickFolder("/start/here")), dir.path());
    // Emptied, so the second call sees a cancelled picker.
    folderAnswer.reset();
    EXPECT_EQ(await(pickFolder()), std::nullopt);
    ASSERT_EQ(folderAsked.size(), 2);
    EXPECT_EQ(folderAsked[0].confirmText, "Select");
    EXPECT_EQ(folderAsked[0].initialFolder, "/start/here");
    // Called without a start folder, the picker passes none on and does not make one up.
    EXPECT_EQ(folderAsked[1].initialFolder, std::nullopt);
}

TEST_F(DesktopTest, OnlyWebAddressesAreHandedToAnotherProgram) {
    const QList<std::pair<QString, bool>> table = {
        {"https://gw.example.com/approval?id=3", true},
        {"http://intranet.example.com/", true},
        {"HTTPS://GW.EXAMPLE.COM/", true},
        {"file:///etc/passwd", false},
        {"file:///home/user/run.sh", false},
        {"javascript:alert(1)", false},
        {"smb://host/share", false},
        {"mailto:someone@example.com", false},
        {"ms-settings:privacy", false},
        {"https:///no-host", false},
        {"relative/path", false},
    };
    for (const auto& [address, allowed] : table) {
        // Cleared for each row, so the count below belongs to this address alone. A refused
        // address must give false and also leave the list empty.
        opened.clear();
        EXPECT_EQ(openAddress(QUrl(address)), allowed) << address.toStdString();
        EXPECT_EQ(opened.size(), allowed ? 1 : 0) << address.toStdString();
    }
}

TEST_F(DesktopTest, SavedFilesAndFoldersOpenAsLocalFiles) {
    // The space in the name checks that the path is turned into a URL as a local file and not
    // parsed as an address.
    const QString file = dir.filePath("a b.txt");
    writeFile(file, "x");
    EXPECT_TRUE(openSavedFile(file));
    EXPECT_TRUE(openFolder(dir.path()));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(file));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(dir.path()));
}

TEST_F(DesktopTest, ShowInFolderSelectsTheFileOrFallsBackToItsFolder) {
    const QString file = dir.filePath("report.pdf");
    writeFile(file, "x");

    await(showInFolder(file));
    EXPECT_EQ(shown, QStringList{file});
    // The file manager answered, so the folder must not be opened as well.
    EXPECT_TRUE(opened.isEmpty());

    // No file manager answers: the folder opens instead.
    fileManagerAnswers = false;
    await(showInFolder(file));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});

    // A file that is gone: its folder, without asking the file manager.
    shown.clear();
    // Both lists are emptied so that what follows shows this step alone. The file manager is
    // willing again, so an empty shown list means that it was not asked.
    opened.clear();
    fileManagerAnswers = true;
    await(showInFolder(dir.filePath("gone.pdf")));
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});

    // A file manager that fails is no failure either.
    opened.clear();
    // Replaces the fixture's version for the rest of this test; TearDown restores the original.
    desktopFiles().showItem = [](QString) -> QCoro::Task<bool> {
        throw std::runtime_error("bus gone");
        // Not reached, but it makes the lambda a coroutine. The exception is therefore stored in
        // the task and comes out where the task is awaited, not at the call.
        co_return true;
    };
    await(showInFolder(file));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
}

TEST_F(DesktopTest, ClipboardGivesOnlyTheCopiedFiles) {
    const QString file = dir.filePath("photo.jpg");
    writeFile(file, "jpeg bytes");
    const QString other = dir.filePath("memo.txt");
    writeFile(other, "memo");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    auto* data = new QMimeData;
    // Of the five entries, the folder, the missing file and the web address have to be dropped.
    // The two real files stay in the order they were copied: memo.txt, then photo.jpg.
    data->setUrls({QUrl::fromLocalFile(other), QUrl::fromLocalFile(dir.filePath("folder")),
                   QUrl::fromLocalFile(dir.filePath("vanished.txt")), QUrl("https://example.com/x.png"),
                   QUrl::fromLocalFile(file)});
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);

    const QList<OutgoingFile> files = clipboardFiles();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].name, "memo.txt");
    EXPECT_EQ(files[0].size, 4);
    EXPECT_EQ(files[1].name, "photo.jpg");
    EXPECT_EQ(files[1].size, 10);
    // The content is not read in advance: bytes stays unset, and open hands out a device that the
    // caller still has to open for reading.
    EXPECT_FALSE(files[1].bytes.has_value());
    std::unique_ptr<QIODevice> stream = files[1].open();
    ASSERT_TRUE(stream->open(QIODevice::ReadOnly));
    EXPECT_EQ(stream->readAll(), "jpeg bytes");

    // Replaces the copied files, so nothing from before may be reported.
    QGuiApplication::clipboard()->setText("just text");
    EXPECT_TRUE(clipboardFiles().isEmpty());
}

// The platform's dialog itself: it is answered while the event loop runs, without a nested loop.
TEST(PlatformDialogs, SaveDialogIsAnsweredOnTheRunningEventLoop) {
    // A plain TEST without the fixture, so the desktop services are not replaced and a real
    // QFileDialog appears.
    L10n::use("en");
    QTemporaryDir dir;
    const QString target = dir.filePath("answer.txt");
    // Finds the dialog through the application's windows, as the code under test does not hand it
    // out. Hidden ones are skipped, so the second search cannot pick up the first dialog after it
    // has closed.
    auto findDialog = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                return d;
        }
        return static_cast<QFileDialog*>(nullptr);
    };

    // The coroutine keeps what it needs in its parameters: a capturing lambda would be gone after the
    // first suspension.
    auto save = [](StreamOpener opener, bool* written, bool* done) -> QCoro::Task<> {
        // The opener is moved on from the coroutine's own parameter. The two pointers lead to
        // locals of the test, which waits for done before it ends.
        QCoro::Task<bool> saving = saveWithDialog("report.pdf", std::move(opener));
        *written = co_await std::move(saving);
        *done = true;
    };
    bool done = false;
    bool written = false;
    auto task =
        save([]() -> QCoro::Task<std::unique_ptr<ByteStream>> { co_return bytesStream("from the dialog"); },
             &written, &done);
    ASSERT_TRUE(runUntil([&] { return findDialog() != nullptr; }));
    QFileDialog* dialog = findDialog();
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Save");
    // The dialog is on screen and control is back in the test, so the save is suspended and not
    // sitting in a loop of its own.
    EXPECT_FALSE(done);
    dialog->selectFile(target);
    // QFileDialog makes accept protected, while QDialog has it public. Calling through the base
    // still runs the file dialog's version, since accept is virtual.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_TRUE(written);
    EXPECT_EQ(readFile(target), "from the dialog");

    // Cancelled.
    done = false;
    // written is still true from the first save, so finding it false at the end proves that the
    // cancelled save reported its own result.
    auto cancelled = save(
        []() -> QCoro::Task<std::unique_ptr<ByteStream>> {
            // Reports a failure if the download is opened at all; the co_return after it gives the
            // coroutine a valid stream to end with.
            ADD_FAILURE() << "opened after a cancel";
            co_return bytesStream("x");
        },
        &written, &done);
    ASSERT_TRUE(runUntil([&] { return findDialog() != nullptr; }));
    findDialog()->reject();
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_FALSE(written);
    L10n::use("ko");
}
