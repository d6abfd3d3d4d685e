// The backup dialog over the real backup stream and the real atomic file writing, with the save dialog
// answered by the test: ready, running, done; no location; cancelling mid-way; each failure's text.

#include "dialog_fixture.h"

#include "file_transfer_io.h"
#include "screens/backup_dialog.h"

#include <QDir>
#include <QFile>
#include <QLabel>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// Drives the backup dialog from a press of its main button to a file on disk. SetUp puts a hook in
// desktopFiles() that records the suggested name and answers with target, so a test chooses target
// before it presses; an empty target plays the user closing the save dialog. openBackup joins the
// dialog to saveWithDialog, and the tests then wait on the dialog's state and read its labels, the
// server's request counts and the contents of folder.
class BackupDialogTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // desktopFiles() is shared beyond this fixture, and the hook set below captures this. The
        // copy lets TearDown put the former hooks back before the fixture is destroyed.
        saved_ = desktopFiles();
        folder = dataDir.filePath("backups");
        QDir().mkpath(folder);
        desktopFiles().saveDialog = [this](SaveDialogOptions o) {
            suggested.append(o.suggestedName);
            // target is read when the dialog asks, not when it is opened, so one open dialog can
            // get a different answer on each attempt.
            return answerWith(target);
        };
    }
    void TearDown() override {
        desktopFiles() = saved_;
        DialogFixture::TearDown();
    }
    // Without a room the backup covers the whole conversation list; with one it covers that
    // conversation alone.
    BackupDialog* openBackup(std::optional<ConversationSummary> room = std::nullopt) {
        BackupSave save = [](QString name, StreamOpener provider) { return saveWithDialog(name, provider); };
        return dialog = open<BackupDialog>(*state, std::move(room), save);
    }
    ConversationSummary room(const QString& id) const {
        for (const auto& c : state->conversations) {
            if (c.id == id)
                return c;
        }
        // ADD_FAILURE is used because an ASSERT macro can't return from a function that has a
        // return value. The test is marked failed and goes on with an empty summary.
        ADD_FAILURE() << "no conversation " << id.toStdString();
        return {};
    }
    QAbstractButton* mainButton() const { return dialog->findChild<QAbstractButton*>("main"); }
    QAbstractButton* cancelButton() const { return dialog->findChild<QAbstractButton*>("cancel"); }
    // A hidden label reads as an empty string, so one comparison checks both the text and that it
    // is shown. The name must belong to an existing label.
    QString shown(const char* name) const {
        auto* l = dialog->findChild<QLabel*>(name);
        return l->isVisibleTo(dialog) ? l->text() : QString();
    }
    // Hidden files are listed too, so a leftover temporary file whose name begins with a dot would
    // also be noticed.
    QStringList filesInFolder() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }
    // Needs target to be set. A file that can't be opened reads as empty, which then fails the
    // content checks.
    QByteArray written() const {
        QFile f(*target);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString folder;
    std::optional<QString> target;
    QStringList suggested;
    BackupDialog* dialog = nullptr;

private:
    DesktopFiles saved_;
};

TEST_F(BackupDialogTest, OneConversationIsSavedAndTheCountShown) {
    signInSettled();
    target = folder + "/engineering.txt";
    openBackup(room("r1"));
    EXPECT_EQ(dialog->windowTitle(), "Back up chat history");
    EXPECT_EQ(shown("intro"), "Saves the chat in \"Engineering\" to a text file.");
    EXPECT_EQ(shown("note"), "Attachments are included by name only. The file isn't encrypted, so store it "
                             "carefully.");
    EXPECT_EQ(mainButton()->text(), "Save");
    press(mainButton());
    ASSERT_TRUE(waitFor([&] { return dialog->done(); }));
    EXPECT_EQ(shown("saved"), "2 messages saved.");
    EXPECT_EQ(mainButton()->text(), "Close");
    EXPECT_FALSE(cancelButton()->isVisibleTo(dialog));
    ASSERT_EQ(suggested.size(), 1);
    // The expected day is the local one, which differs from the UTC day around midnight.
    EXPECT_EQ(suggested.first(), "Velmora_ChatBackup_Engineering_" +
                                     Clock::current().now().toLocalTime().toString("yyyyMMdd") + ".txt");
    const QByteArray text = written();
    // These three bytes are the UTF-8 byte order mark.
    EXPECT_TRUE(text.startsWith("\xEF\xBB\xBF")) << text.size();
    for (const auto& m : server.data().messages.value("r1"))
        EXPECT_TRUE(text.contains(m.value("body").toString().toUtf8()))
            << m.value("body").toString().toStdString();
    // Comparing the whole listing also shows that nothing else was left beside the finished file.
    EXPECT_EQ(filesInFolder(), QStringList{"engineering.txt"});
    press(mainButton());
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(BackupDialogTest, AnEmptyListWritesTheHeaderOnly) {
    target = folder + "/all.txt";
    // Nobody has signed in, so the list is empty and the backup must still finish as a success.
    ASSERT_TRUE(state->conversations.isEmpty());
    openBackup();
    EXPECT_EQ(dialog->windowTitle(), "Back up all chats");
    EXPECT_EQ(shown("intro"), "Saves every chat you're in to a single text file.");
    press(mainButton());
    ASSERT_TRUE(waitFor([&] { return dialog->done(); }));
    EXPECT_EQ(dialog->count(), 0);
    EXPECT_EQ(shown("saved"), "0 messages saved.");
    EXPECT_TRUE(suggested.first().startsWith("Velmora_ChatBackup_All_"));
    // Skips the three bytes of the byte order mark, which would otherwise stand before the first
    // word.
    const QString text = QString::fromUtf8(written().mid(3));
    EXPECT_TRUE(text.startsWith("Velmora chat backup\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Chat rooms: 0"));
    EXPECT_EQ(text.count(u'\n'), 3) << text.toStdString();
}

TEST_F(BackupDialogTest, ClosingTheSaveDialogReturnsToReadyWithoutError) {
    signInSettled();
    target.reset();
    openBackup();
    press(mainButton());
    // Nothing is saved here, so the wait is for the run to end and not for done().
    ASSERT_TRUE(waitFor([&] { return !dialog->running(); }));
    EXPECT_FALSE(dialog->done());
    EXPECT_EQ(dialog->count(), 0);
    EXPECT_FALSE(dialog->error().has_value());
    EXPECT_EQ(mainButton()->text(), "Save");
    EXPECT_EQ(errorOf(dialog), "");
    EXPECT_EQ(callsTo("GET", "/api/v1/conversations/r1/messages"), 0) << "nothing was fetched";
}

TEST_F(BackupDialogTest, CancellingMidWayClosesAndLeavesNoFile) {
    signInSettled();
    ASSERT_EQ(state->conversations.size(), 3);
    target = folder + "/all.txt";
    const QString second = state->conversations.at(1).id;
    // Holding the second of three rooms stops the backup mid-way: one room is through, one is in
    // flight and the third can show whether the loop went on.
    server.delayNext("GET", "/api/v1/conversations/" + second + "/messages", 1s);
    openBackup();
    press(mainButton());
    ASSERT_TRUE(
        waitFor([&] { return callsTo("GET", "/api/v1/conversations/" + second + "/messages") == 1; }));
    EXPECT_TRUE(dialog->running());
    EXPECT_FALSE(mainButton()->isVisibleTo(dialog)) << "cancelling is the only action while running";
    EXPECT_EQ(shown("received"), QStringLiteral("%1 messages received.").arg(dialog->count()));
    press(cancelButton());
    EXPECT_FALSE(cancelButton()->isEnabled());
    EXPECT_TRUE(dialog->isVisible()) << "the page in flight completes first";
    // Releases the held page; the cancel takes effect once it has been received.
    advance(1s);
    ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(callsTo("GET", "/api/v1/conversations/" + state->conversations.at(2).id + "/messages"), 0);
    EXPECT_EQ(filesInFolder(), QStringList());
}

TEST_F(BackupDialogTest, EachFailureHasItsTextAndRetryStartsOver) {
    signInSettled();
    const QString path = "/api/v1/conversations/r1/messages";
    fake::HttpResponse cut =
        fake::HttpResponse::json(200, QJsonObject{{"messages", QJsonArray()}, {"has_more", false}});
    // The answer promises 500 bytes more than it sends, so it counts as a broken download although
    // its status is 200 and its JSON is complete.
    cut.declaredLength = cut.body.size() + 500;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString text;
    };
    const QList<Case> table = {
        {"unwritable folder", [&] { target = folder + "/missing/x.txt"; },
         "Couldn't save the file. Check the save location and free space."},
        {"server refused",
         [&] { server.failNext("GET", path, 403, "not_readable", "You can't read this chat."); },
         "You can't read this chat."},
        {"connection cut", [&] { server.answerNext("GET", path, cut); },
         "Couldn't download the chat. Check your connection."},
    };
    openBackup(room("r1"));
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        // Set before arrange runs, so the missing folder of the first case doesn't carry over into
        // the next ones.
        target = folder + "/r1.txt";
        c.arrange();
        press(mainButton());
        // From the second case on, the dialog enters with the previous error. The press has to
        // clear it, or this wait would end on the old error and the text would not match.
        ASSERT_TRUE(waitFor([&] { return dialog->error().has_value(); }));
        EXPECT_EQ(errorOf(dialog), c.text);
        EXPECT_FALSE(dialog->done());
        EXPECT_EQ(mainButton()->text(), "Retry");
        EXPECT_EQ(filesInFolder(), QStringList()) << "no partial file remains";
    }
    target = folder + "/r1.txt";
    press(mainButton());
    ASSERT_TRUE(waitFor([&] { return dialog->done(); }));
    // Still 2 after three failed attempts, so the count starts from zero on a retry.
    EXPECT_EQ(shown("saved"), "2 messages saved.");
    EXPECT_EQ(errorOf(dialog), "");
    EXPECT_EQ(filesInFolder(), QStringList{"r1.txt"});
}

} // namespace
