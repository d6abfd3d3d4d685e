// Saving bytes already in memory through the save dialog.

#include "file_helpers.h"
#include "file_transfer_io.h"
#include "l10n.h"
#include "save_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::test;

namespace {

class SaveFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        L10n::use("en");
        desktopFiles().saveDialog = [this](SaveDialogOptions o) -> QCoro::Task<std::optional<QString>> {
            asked.append(o);
            co_return std::optional<QString>(answer); // a copy: GCC 12 moves from a co_returned member
        };
    }
    void TearDown() override {
        desktopFiles() = saved;
        L10n::use("ko");
    }

    const DesktopFiles saved = desktopFiles();
    QTemporaryDir dir;
    std::optional<QString> answer;
    QList<SaveDialogOptions> asked;
};

} // namespace

TEST_F(SaveFileTest, CancelledDialogWritesNothing) {
    EXPECT_FALSE(await(saveDownloadedFile("capture.png", "png bytes")));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, "Save file");
    EXPECT_EQ(asked[0].suggestedName, "capture.png");
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(SaveFileTest, ChosenPathGetsTheBytes) {
    answer = dir.filePath("saved.png");
    EXPECT_TRUE(await(saveDownloadedFile("..\\capture.png", "png bytes")));
    EXPECT_EQ(asked.value(0).suggestedName, "capture.png");
    EXPECT_EQ(readFile(*answer), "png bytes");
    EXPECT_TRUE(await(saveDownloadedFile("capture.png", QByteArray())));
    EXPECT_EQ(readFile(*answer), ""); // an empty picture is still a file
    EXPECT_TRUE(await(saveDownloadedFile("capture.png", "x")));
    EXPECT_EQ(readFile(*answer), "x"); // one byte is one byte
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"saved.png"});
}

TEST_F(SaveFileTest, WriteFailureIsAnError) {
    answer = dir.filePath("no/such/folder/x.png");
    EXPECT_THROW(await(saveDownloadedFile("x.png", "bytes")), FileSaveException);
    answer = dir.path(); // a folder
    EXPECT_THROW(await(saveDownloadedFile("x.png", "bytes")), FileSaveException);
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());
}

TEST_F(SaveFileTest, ALongNameIsOfferedCutAndALongChosenNameSaves) {
    // A name from outside is offered cut to what the disk takes, with its extension.
    const QString korean = QString::fromUtf8("임시비밀번호");
    EXPECT_FALSE(await(saveDownloadedFile(korean.repeated(20) + ".csv", "a,b")));
    const QString offered = asked.value(0).suggestedName;
    EXPECT_EQ(offered, korean.repeated(12) + QString::fromUtf8("임시비밀") + ".csv");

    // The user may still pick a name of the full 255 bytes: it saves, with nothing left beside it.
    const QString longest = korean.repeated(13) + QString("x").repeated(17) + ".csv";
    ASSERT_EQ(longest.toUtf8().size(), 255);
    answer = dir.filePath(longest);
    EXPECT_TRUE(await(saveDownloadedFile(offered, "a,b")));
    EXPECT_EQ(readFile(*answer), "a,b");
    EXPECT_TRUE(await(saveDownloadedFile(offered, "c,d"))); // and replaces what it saved before
    EXPECT_EQ(readFile(*answer), "c,d");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{longest});
}
