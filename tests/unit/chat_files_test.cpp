// Files in the conversation screen against the fake server: drops with folders, the paste table, the
// send-files dialog, the upload limit, sends in order with their progress, and downloads (save, save as,
// busy, a saved file deleted on disk).

#include "api_fixture.h"
#include "chat_fixture.h"
#include "file_helpers.h"
#include "picture_bytes.h"

#include "app_icons.h"
#include "desktop_hooks.h"
#include "fake_files.h"
#include "file_transfer_io.h"
#include "screens/chat_screen_files.h"
#include "screens/file_dialogs.h"

#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::test;

namespace {

// Puts the conversation screen through dropping, attaching, pasting, sending and downloading files
// against a fake server, and checks both what the user sees and what the server received. Files to
// send pass through the send-files dialog, which the tests find among the window's children and
// answer by clicking its buttons. Calls that wait for that dialog are started in the background
// and finished after the answer, while the others are awaited directly. The clipboard, file
// dialogs and desktop functions are shared by the whole process, so each test starts with an empty
// clipboard and puts the replaced functions back at its end.
class ChatFilesTest : public ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        // Both are copied before a test can replace their functions, so TearDown has the originals
        // to put back.
        savedDialogs = fileDialogs();
        savedDesktop = desktopFiles();
        // The clipboard outlives a single test, so content left by an earlier one would otherwise
        // be pasted here.
        QGuiApplication::clipboard()->clear();
        // The clipboard's picture as the desktop's hooks read it.
        hooks.onClipboardImage = [] { return DesktopHooks().clipboardImage(); };
    }
    void TearDown() override {
        QGuiApplication::clipboard()->clear();
        // Tests install lambdas that capture their local variables by reference; left in place,
        // these would point at variables that no longer exist.
        fileDialogs() = savedDialogs;
        desktopFiles() = savedDesktop;
        ChatFixture::TearDown();
    }

    // A file of `size` bytes in the test's folder; its path.
    QString fileOf(const QString& name, qsizetype size) {
        const QString path = folder.filePath(name);
        writeFile(path, patternBytes(size));
        return path;
    }
    // Makes a new QFile on each call and hands it over unopened. Nothing touches the disk here, so
    // a path to a missing file is accepted and only fails when the device is opened.
    static std::function<std::unique_ptr<QIODevice>()> opener(const QString& path) {
        return [path]() -> std::unique_ptr<QIODevice> { return std::make_unique<QFile>(path); };
    }

    // The send-files dialog being shown; nullptr when none is.
    SendFilesDialog* sendDialog() const {
        // A closed dialog can remain a child of the window until it is deleted, so being found is
        // not enough and visibility decides.
        for (auto* d : window->findChildren<SendFilesDialog*>()) {
            if (d->isVisible())
                return d;
        }
        return nullptr;
    }
    static QStringList namesIn(const SendFilesDialog* dialog) {
        QStringList names;
        for (const OutgoingFile& f : dialog->files())
            names << f.name;
        return names;
    }
    // Waits for the dialog and answers it with a button of its own ("ok" or "cancel").
    void answer(const QString& buttonName) {
        // ASSERT_TRUE returns from this helper only; the calling test goes on after a failure
        // here.
        ASSERT_TRUE(waitFor([&] { return sendDialog() != nullptr; })) << "no send-files dialog";
        // The button is looked up by object name and the result is used unchecked, so the name
        // must belong to a QPushButton of the dialog.
        sendDialog()->findChild<QPushButton*>(buttonName)->click();
        settle(10);
    }

    // Drags the paths over the screen (through `target`, the screen unless given) and drops them.
    static void drop(ChatScreen* screen, const QStringList& paths, QWidget* target = nullptr) {
        // The events hold only a pointer to this data. sendEvent delivers at once, so a local
        // object lives long enough for both events.
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        // The paths are also offered as text, so a text field that handled the drop itself would
        // have something to insert.
        mime.setText(paths.join(u'\n'));
        QWidget* to = target ? target : screen;
        QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &enter);
        // Expected for every drop, also in a locked conversation or during a transfer: a refusal
        // comes at the drop, not while dragging.
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_TRUE(screen->dragging());
        auto* hint = screen->findChild<FileDropHint*>();
        EXPECT_TRUE(hint && hint->isVisible());
        EXPECT_EQ(hint ? hint->text() : QString(), "Drop here to send files");
        QDropEvent dropped(QPointF(40, 40), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &dropped);
        EXPECT_FALSE(screen->dragging());
        EXPECT_FALSE(hint && hint->isVisible());
    }

    // The file messages of a conversation on the server, by name, in their order.
    QStringList fileMessages(const QString& conversationId) {
        QStringList names;
        for (const QJsonObject& m : server.data().messages.value(conversationId)) {
            if (m.value("kind").toString() == u"file")
                names << m.value("file").toObject().value("name").toString();
        }
        return names;
    }
    // Counts requests, not stored files, so an upload the server refuses is included. Compare with
    // fileMessages, which lists only what was kept.
    qsizetype uploads(const QString& conversationId) const {
        return callsTo("POST", QStringLiteral("/api/v1/conversations/%1/files").arg(conversationId));
    }

    // Counts how often a widget is shown.
    struct ShowCounter : QObject {
        int shown = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show)
                ++shown;
            // Returning false passes the event on, so the widget behaves as if nobody were
            // counting.
            return false;
        }
    };

    // Changes the flag directly in the client's state, without a server call. An id that is not in
    // the list changes nothing.
    void setLocked(const QString& conversationId, bool locked) {
        for (ConversationSummary& c : state->conversations) {
            if (c.id == conversationId)
                c.inputLocked = locked;
        }
    }

    // Must stay declared before folder, whose initialiser reads its path; members are initialised
    // in the order of declaration.
    QTemporaryDir dir;
    QDir folder{dir.path()};
    FileDialogs savedDialogs;
    DesktopFiles savedDesktop;
};

// The language changes only the word in front; date and time keep their fixed widths. 5 March
// 2026, 9:05:02 becomes 20260305_090502, and the year 987 is padded to 0987.
TEST(ChatFilesRules, APastedPictureIsNamedByItsLocalTime) {
    const QDateTime at(QDate(2026, 3, 5), QTime(9, 5, 2));
    L10n::use(QStringLiteral("en"));
    EXPECT_EQ(pastedImageName(at), "Image_20260305_090502.png");
    L10n::use(QStringLiteral("ko"));
    EXPECT_EQ(pastedImageName(at), "이미지_20260305_090502.png");
    EXPECT_EQ(pastedImageName(QDateTime(QDate(987, 12, 31), QTime(23, 59, 59))),
              "이미지_09871231_235959.png");
}

// Folders are taken out and named in the bar while the files beside them still reach the dialog in
// their order. A refused drop opens no dialog.
TEST_F(ChatFilesTest, ADropSendsItsFilesByNameAndRefusesFolders) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    const QString a = fileOf(QStringLiteral("notes.txt"), 10);
    const QString b = fileOf(QStringLiteral("plan.pdf"), 2000);
    ASSERT_TRUE(folder.mkdir(QStringLiteral("photos")));

    // The folder's path ends in a slash, where simply taking the part after the last slash would
    // give an empty name; the bar must still say photos.
    drop(screen, {a, folder.filePath(QStringLiteral("photos")) + u'/', b});
    EXPECT_EQ(snackText(), "Folders can't be sent: photos");
    ASSERT_TRUE(waitFor([&] { return sendDialog() != nullptr; }));
    // Base names only: the local path would be sent to every member.
    EXPECT_EQ(namesIn(sendDialog()), QStringList({"notes.txt", "plan.pdf"}));
    EXPECT_EQ(sendDialog()->files()[1].size, 2000);
    answer(QStringLiteral("cancel"));
    EXPECT_EQ(uploads(QStringLiteral("r1")), 0);

    // Only a folder: its bar and no dialog.
    drop(screen, {folder.filePath(QStringLiteral("photos"))});
    // There is no event to wait for when a dialog must not appear, so the test gives it some time
    // to show up before checking.
    settle(20);
    EXPECT_EQ(snackText(), "Folders can't be sent: photos");
    EXPECT_EQ(sendDialog(), nullptr);

    // Files dragged onto the composer's field go to the screen, not into the draft as paths.
    drop(screen, {a}, screen->input());
    ASSERT_TRUE(waitFor([&] { return sendDialog() != nullptr; }));
    EXPECT_EQ(namesIn(sendDialog()), QStringList({"notes.txt"}));
    // The drop carried the path as text too, so an empty draft shows that the field did not insert
    // it.
    EXPECT_EQ(screen->input()->toPlainText(), "");
    answer(QStringLiteral("cancel"));

    // Refused in a locked conversation and while a transfer runs.
    setLocked(QStringLiteral("r1"), true);
    drop(screen, {a});
    EXPECT_EQ(snackText(), "The input box is locked.");
    // Unlocked first, so that the next refusal can only come from the running transfer.
    setLocked(QStringLiteral("r1"), false);
    screen->setTransfer(Transfer{QStringLiteral("Sending x"), 10, 0});
    drop(screen, {a});
    EXPECT_EQ(snackText(), "Try again after the current file transfer finishes.");
    // One pause after both refused drops; a dialog opened by either of them would be found here.
    settle(20);
    EXPECT_EQ(sendDialog(), nullptr);
}

TEST_F(ChatFilesTest, AttachAsksForOneFileAndSendsItByName) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    const QString path = fileOf(QStringLiteral("budget.xlsx"), 1234);
    QList<OpenDialogOptions> asked;
    std::optional<QString> chosen;
    // Stands in for the system's file picker: it records the options and answers with chosen,
    // where no value plays a cancelled picker. The lambda refers to both locals, so they must
    // outlive each call.
    fileDialogs().openFiles = [&](OpenDialogOptions o) -> QCoro::Task<QStringList> {
        asked << o;
        co_return chosen ? QStringList{*chosen} : QStringList{};
    };

    // Can be awaited directly because a cancelled picker leads to no send-files dialog that would
    // need an answer.
    await(screen->attach()); // cancelled
    ASSERT_EQ(asked.size(), 1);
    EXPECT_FALSE(asked[0].multiple);
    EXPECT_TRUE(asked[0].nameFilters.isEmpty());
    EXPECT_EQ(sendDialog(), nullptr);

    chosen = path;
    // Started in the background: the call stays pending until the dialog is answered, so awaiting
    // it here would leave nobody to click ok.
    auto attaching = startCall(screen->attach());
    answer(QStringLiteral("ok"));
    ASSERT_TRUE(waitFor([&] { return attaching->done; }));
    EXPECT_EQ(fileMessages(QStringLiteral("r1")), QStringList({"budget.xlsx"}));
    const QString fileId = server.data()
                               .messages.value(QStringLiteral("r1"))
                               .last()
                               .value("file")
                               .toObject()
                               .value("id")
                               .toString();
    // Compares the content kept by the server with the file on disk, so a right name with wrong or
    // cut bytes would still fail.
    EXPECT_EQ(server.data().fileContents.value(fileId), readFile(path));
}

// Each case fills the clipboard and states whether a dialog must follow. Files win over text, text
// wins over a picture, and a web address does not count as a file.
TEST_F(ChatFilesTest, PasteTakesFilesThenTextThenAPicture) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    const QString a = fileOf(QStringLiteral("a.txt"), 5);
    const QString b = fileOf(QStringLiteral("b.txt"), 7);
    QImage picture(80, 40, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);

    struct Case {
        const char* what;
        std::function<void(QMimeData&)> fill;
        QStringList dialog; // names listed; empty: no dialog
    };
    const QList<Case> cases{
        {"text only", [](QMimeData& m) { m.setText(QStringLiteral("hello")); }, {}},
        {"text and a picture",
         [&](QMimeData& m) {
             m.setText(QStringLiteral("hello"));
             m.setImageData(picture);
         },
         {}},
        // A file manager puts the paths as plain text beside the URI list.
        {"copied files with their paths as text",
         [&](QMimeData& m) {
             m.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(folder.path()), QUrl::fromLocalFile(b)});
             m.setText(a + u'\n' + b);
         },
         {"a.txt", "b.txt"}},
        {"a web address with its text",
         [](QMimeData& m) {
             m.setUrls({QUrl(QStringLiteral("https://example.com/x.png"))});
             m.setText(QStringLiteral("https://example.com/x.png"));
         },
         {}},
        {"a picture only", [&](QMimeData& m) { m.setImageData(picture); }, {"<picture>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clipboard takes ownership of the data, so it is created with new and never deleted
        // here.
        auto* mime = new QMimeData;
        c.fill(*mime);
        QGuiApplication::clipboard()->setMimeData(mime);
        auto pasting = startCall(screen->pasteImage());
        settle(20);
        if (c.dialog.isEmpty()) {
            // Without a dialog there is nothing to wait for, so the paste must already have
            // finished.
            EXPECT_TRUE(pasting->done);
            EXPECT_EQ(sendDialog(), nullptr);
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return sendDialog() != nullptr; }));
        SendFilesDialog* dialog = sendDialog();
        // The marker is not a real name. A pasted picture is named by the current time, so its
        // name is matched by pattern instead of compared.
        if (c.dialog == QStringList{"<picture>"}) {
            ASSERT_EQ(dialog->files().size(), 1);
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^Image_\\d{8}_\\d{6}\\.png$"))
                            .match(dialog->files()[0].name)
                            .hasMatch())
                << dialog->files()[0].name.toStdString();
            const auto* preview = dialog->findChild<QLabel*>(QStringLiteral("preview"));
            ASSERT_NE(preview, nullptr);
            // Measured independently of the display's scale factor. An 80 by 40 picture keeps its
            // size and is not enlarged to fill the preview.
            EXPECT_EQ(preview->pixmap().deviceIndependentSize().toSize(), QSize(80, 40));
            EXPECT_EQ(dialog->windowTitle(), "Send files 1");
        } else {
            EXPECT_EQ(namesIn(dialog), c.dialog);
            EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("preview")), nullptr);
        }
        answer(QStringLiteral("cancel"));
        // The paste finishes only once its dialog is answered; waiting here keeps it from running
        // into the next case.
        EXPECT_TRUE(waitFor([&] { return pasting->done; }));
    }
    EXPECT_EQ(uploads(QStringLiteral("r1")), 0);

    // Nothing happens in a locked conversation or during a transfer, not even a bar.
    QGuiApplication::clipboard()->setImage(picture);
    setLocked(QStringLiteral("r1"), true);
    await(screen->pasteImage());
    setLocked(QStringLiteral("r1"), false);
    screen->setTransfer(Transfer{QStringLiteral("Sending x"), 10, 0});
    await(screen->pasteImage());
    // Cleared so that the last part reaches the clipboard instead of stopping at the running
    // transfer.
    screen->setTransfer(std::nullopt);
    settle(20);
    EXPECT_EQ(sendDialog(), nullptr);
    EXPECT_EQ(snackText(), "");

    // A clipboard that cannot be read is logged by the failure's type, without a bar.
    QGuiApplication::clipboard()->clear();
    // The clipboard was emptied just before, so neither files nor text end the paste early and the
    // picture hook is really asked.
    hooks.onClipboardImage = []() -> std::optional<QByteArray> {
        throw FileSystemException(QStringLiteral("clipboard gone"));
    };
    LogCapture log;
    await(screen->pasteImage());
    EXPECT_TRUE(log.mentions(QStringLiteral("clipboard not read: FileSystemException")));
    EXPECT_EQ(sendDialog(), nullptr);
    EXPECT_EQ(snackText(), "");
}

TEST_F(ChatFilesTest, TheDialogAnswersYesOnlyForOk) {
    // The dialog needs only a parent, so no conversation is opened. It has to be the fixture's
    // window because sendDialog searches there.
    window = std::make_unique<QWidget>();
    window->resize(800, 700);
    window->show();
    const QByteArray png = pngBytes(900, 900, Qt::red);
    OutgoingFile pasted{QStringLiteral("Image_20260305_090502.png"), png.size(), {}, png};
    OutgoingFile doc{
        QStringLiteral("a-very-long-document-name-that-does-not-fit-in-one-line-of-the-dialog.pdf"),
        std::nullopt,
        {},
        std::nullopt};

    // Each way of answering, by what it does to the shown dialog.
    const std::pair<const char*, std::function<void(SendFilesDialog*)>> ways[] = {
        {"close",
         [](SendFilesDialog* d) { d->findChild<QAbstractButton*>(QStringLiteral("close"))->click(); }},
        {"cancel", [](SendFilesDialog* d) { d->findChild<QPushButton*>(QStringLiteral("cancel"))->click(); }},
        {"escape", [](SendFilesDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"window closed", [](SendFilesDialog* d) { d->close(); }},
        {"enter", [](SendFilesDialog* d) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }},
        {"ok", [](SendFilesDialog* d) { d->findChild<QPushButton*>(QStringLiteral("ok"))->click(); }},
    };
    for (const auto& [name, act] : ways) {
        SCOPED_TRACE(name);
        // Shared with the coroutine below, so the result has a place to go even if a failed
        // assertion leaves the test early. An empty value means not answered yet, which differs
        // from answered with no.
        auto answered = std::make_shared<std::optional<bool>>();
        // Task and result are passed as parameters, which the coroutine keeps in its own frame.
        // Captures would live in this temporary lambda and be gone once the statement ends, while
        // the coroutine is still waiting.
        [](QCoro::Task<bool> t, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
            const bool sent = co_await std::move(t);
            out->emplace(sent);
        }(SendFilesDialog::ask(window.get(), {pasted}), answered);
        ASSERT_TRUE(waitFor([&] { return sendDialog() != nullptr; }));
        SendFilesDialog* d = sendDialog();
        // Qt reports a focus widget only for an active window; without this the enter case would
        // have no widget to send its key to.
        QApplication::setActiveWindow(d);
        settle(10);
        // The focus starts on ok, which is why Return alone confirms.
        EXPECT_EQ(QApplication::focusWidget(), d->findChild<QPushButton*>(QStringLiteral("ok")));
        act(d);
        ASSERT_TRUE(waitFor([&] { return answered->has_value(); }));
        // The first star reaches the optional and the second its value. Of the six ways only enter
        // and ok may give true.
        EXPECT_EQ(**answered, QString::fromUtf8(name) == u"enter" || QString::fromUtf8(name) == u"ok");
    }

    // One picture: its preview at most 260 high, a camera row; the dialog within 420 × 520.
    auto* one = new SendFilesDialog({pasted}, window.get());
    one->show();
    settle(10);
    EXPECT_LE(one->findChild<QLabel*>(QStringLiteral("preview"))->height(), SendFilesDialog::kPreviewHeight);
    EXPECT_EQ(one->findChild<AppIcon*>()->icon(), icons::camera);
    EXPECT_LE(one->width(), 420);
    EXPECT_LE(one->height(), 520);
    delete one;

    // Many files: documents, sizes where known, the count, still within 420 × 520.
    QList<OutgoingFile> many;
    for (int i = 0; i < 12; ++i)
        many << OutgoingFile{QStringLiteral("file-%1.bin").arg(i), 1'048'576 + i, {}, std::nullopt};
    // The thirteenth file has no known size: it counts in the title and the file count but adds no
    // size label, hence 13 files and 12 sizes.
    many << doc;
    auto* list = new SendFilesDialog(many, window.get());
    list->show();
    settle(10);
    EXPECT_EQ(list->windowTitle(), "Send files 13");
    EXPECT_EQ(list->findChild<QLabel*>(QStringLiteral("fileCount"))->text(), "Files 13");
    EXPECT_EQ(list->findChild<QLabel*>(QStringLiteral("preview")), nullptr);
    EXPECT_EQ(list->findChildren<QLabel*>(QStringLiteral("fileSize")).size(), 12);
    EXPECT_EQ(list->findChildren<QLabel*>(QStringLiteral("fileSize")).first()->text(), "1.0MB");
    for (auto* icon : list->findChildren<AppIcon*>())
        EXPECT_EQ(icon->icon(), icons::file);
    EXPECT_LE(list->width(), 420);
    EXPECT_LE(list->height(), 520);
    delete list;
}

// With a limit of 1000 bytes, 1000 pass and 1001 do not. The client checks first when it can read
// the limit, and the server's own check remains for when it cannot.
TEST_F(ChatFilesTest, TheUploadLimitHoldsAtItsBoundary) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    server.data().config.insert("max_upload_bytes", 1000);
    const QString exact = fileOf(QStringLiteral("exact.bin"), 1000);
    const QString over = fileOf(QStringLiteral("over.bin"), 1001);
    const Message answered = state->logFor(QStringLiteral("r1"))->messages().last();

    // Exactly the limit is sent, with the reply target.
    screen->setReplyTo(answered);
    // Calls sendFile directly, which skips the dialog, so the await needs no answer.
    await(screen->sendFile(QStringLiteral("exact.bin"), 1000, opener(exact)));
    EXPECT_EQ(fileMessages(QStringLiteral("r1")), QStringList({"exact.bin"}));
    EXPECT_EQ(server.data()
                  .messages.value(QStringLiteral("r1"))
                  .last()
                  .value("reply_to")
                  .toObject()
                  .value("seq")
                  .toInteger(),
              answered.seq);
    EXPECT_FALSE(screen->replyTo().has_value());
    EXPECT_FALSE(screen->transfer().has_value());

    // One byte more is refused with the limit, and the reply target is used up all the same.
    screen->setReplyTo(answered);
    await(screen->sendFile(QStringLiteral("over.bin"), 1001, opener(over)));
    EXPECT_EQ(snackText(), "The file is too large. (Max 1KB)");
    // Still the one upload from before: the client refused the file without sending a request.
    EXPECT_EQ(uploads(QStringLiteral("r1")), 1);
    EXPECT_FALSE(screen->replyTo().has_value());
    EXPECT_FALSE(screen->transfer().has_value());

    // A limit that cannot be read lets the attempt through; the server's refusal shows its message.
    server.failNext("GET", QStringLiteral("/api/v1/config"), 500, QStringLiteral("internal"));
    await(screen->sendFile(QStringLiteral("over.bin"), 1001, opener(over)));
    // This time the request went out and the server refused it. The client never learned the
    // limit, so the message has no maximum in it.
    EXPECT_EQ(uploads(QStringLiteral("r1")), 2);
    EXPECT_EQ(snackText(), "The file is too large.");
    EXPECT_EQ(fileMessages(QStringLiteral("r1")), QStringList({"exact.bin"}));
    EXPECT_FALSE(screen->transfer().has_value());

    // A size that could not be read sends nothing.
    await(screen->sendFile(QStringLiteral("gone.bin"), std::nullopt, opener(folder.filePath("gone.bin"))));
    EXPECT_EQ(snackText(), "Couldn't read the file.");
    // The missing size stops the send before any request, so the count stays at 2.
    EXPECT_EQ(uploads(QStringLiteral("r1")), 2);
}

TEST_F(ChatFilesTest, ProgressRepaintsOncePerWholePercent) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    screen->setTransfer(Transfer{QStringLiteral("Sending a"), 1000, 0});
    // done -> repaints so far: 0.1 %, 0.5 % stay at 0; 1.0 % and 1.9 % are one percent; 100 % at the end.
    const std::pair<qint64, int> steps[] = {{1, 0}, {5, 0}, {10, 1}, {19, 1}, {20, 2}, {999, 3}, {1000, 4}};
    // With a total of 1000, 10 bytes make one percent. 10 gives the first repaint, 19 is still 1
    // %, 20 gives the second, and the jump to 999, or 99 %, costs a single repaint, not one for
    // each percent passed.
    for (const auto& [done, repaints] : steps) {
        screen->progress(done);
        EXPECT_EQ(screen->progressRepaints(), repaints) << done;
        // The amount done is updated on each call, also when nothing is repainted.
        EXPECT_EQ(screen->transfer()->done, done);
    }
    // An unknown total never repaints for progress.
    screen->setTransfer(Transfer{QStringLiteral("Receiving b"), 0, 0});
    screen->progress(500);
    // The count carries over from the steps above, as setting a new transfer does not reset it; 4
    // therefore means that nothing was added. With a total of 0 there is no percentage to compute.
    EXPECT_EQ(screen->progressRepaints(), 4);
}

TEST_F(ChatFilesTest, ConfirmedFilesGoStrictlyInOrderWithTheirOwnRows) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    const QStringList names{"one.bin", "two.bin", "three.bin"};
    QList<OutgoingFile> files;
    for (const QString& n : names) {
        OutgoingFile f;
        f.name = n;
        f.size = 512 * 1024;
        f.open = opener(fileOf(n, *f.size));
        files << f;
    }
    // Each upload must find the one before it finished: count what runs at once.
    int running = 0;
    int mostAtOnce = 0;
    QStringList rows;
    QList<int> repaints;
    auto sending = startCall(screen->confirmAndSend(files));
    answer(QStringLiteral("ok"));
    // The condition also takes the samples: each time it is checked it records the current row and
    // the uploads under way, then reports whether sending has finished.
    ASSERT_TRUE(waitFor(
        [&] {
            const bool busy = screen->transfer().has_value();
            // A new row is recognised by its changed label, so the files need different names.
            if (busy && (rows.isEmpty() || rows.last() != screen->transfer()->label)) {
                rows << screen->transfer()->label;
                repaints << 0;
            }
            // While busy the list has at least one entry, because the first busy sample has just
            // added it; without that, last() would be called on an empty list.
            if (busy)
                repaints.last() = screen->progressRepaints();
            // Requests received minus files stored. With one.bin stored and two.bin under way this
            // is 2 - 1 = 1; a third file started too early would make it 2.
            running = int(uploads(QStringLiteral("r1")) - fileMessages(QStringLiteral("r1")).size());
            mostAtOnce = std::max(mostAtOnce, running);
            return sending->done;
        },
        20000));
    EXPECT_EQ(fileMessages(QStringLiteral("r1")), names);
    EXPECT_EQ(rows, QStringList({"Sending one.bin", "Sending two.bin", "Sending three.bin"}));
    EXPECT_LE(mostAtOnce, 1);
    // Each row repainted for its progress, at most once per whole percent.
    for (int r : repaints) {
        EXPECT_GE(r, 1);
        EXPECT_LE(r, 100);
    }
    EXPECT_FALSE(screen->transfer().has_value());
}

// Follows one file through a cancelled save as, a normal save, its deletion on disk, a refusal
// while busy and a failed fetch. The request count shows which of the steps asked the server for
// content.
TEST_F(ChatFilesTest, DownloadsSaveRememberAndRefuseWhileBusy) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    const QByteArray bytes = patternBytes(300'000);
    // The stored name contains a path on purpose: it must be shortened wherever it becomes a local
    // file name.
    const FileInfo file = FileInfo::fromJson(fake::storeFile(
        server.data(), QStringLiteral("r1"), QStringLiteral("u4"), QStringLiteral("../run.sh"), bytes));
    // The test does not create this folder, so the download has to make it before saving.
    state->downloadDir = folder.filePath(QStringLiteral("downloads"));
    // Counts show events instead of checking visibility afterwards, as a row that appeared only
    // briefly would be hidden again by then. Qt drops the filter by itself when this object is
    // destroyed.
    ShowCounter rowShown;
    child<QWidget>(QStringLiteral("transferRow"))->installEventFilter(&rowShown);
    const QString content = QStringLiteral("/api/v1/files/%1/content").arg(file.id);

    // Save as, cancelled: no row ever, nothing fetched, nothing remembered.
    int dialogs = 0;
    desktopFiles().saveDialog = [&](SaveDialogOptions o) -> QCoro::Task<std::optional<QString>> {
        ++dialogs;
        EXPECT_EQ(o.suggestedName, "run.sh");
        // No path means that the user cancelled the dialog.
        co_return std::nullopt;
    };
    await(screen->download(file, true));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(rowShown.shown, 0);
    EXPECT_EQ(callsTo("GET", content), 0);
    EXPECT_FALSE(state->savedPathOf(file.id).has_value());
    EXPECT_EQ(snackText(), "");

    // Saved into the download folder under its safe name, never executable; remembered; the notice names it.
    await(screen->download(file));
    // Taken literally, ../run.sh would land one level above the download folder; the file has to
    // be inside it, as run.sh.
    const QString path = folder.filePath(QStringLiteral("downloads/run.sh"));
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_FALSE(QFileInfo(path).isExecutable());
    EXPECT_EQ(state->savedPathOf(file.id), path);
    // The notice begins with the name as it was sent and ends with the path really used, so the
    // two differ here.
    EXPECT_EQ(snackText(), "../run.sh saved · " + path);
    EXPECT_EQ(rowShown.shown, 1);
    EXPECT_FALSE(screen->transfer().has_value());
    EXPECT_EQ(callsTo("GET", content), 1);

    // Deleted on disk: the card offers saving again.
    ASSERT_TRUE(QFile::remove(path));
    // Nobody told the state about the deletion, so an empty answer shows that a remembered path is
    // given out only while its file exists.
    EXPECT_FALSE(state->savedPathOf(file.id).has_value());

    // Refused while a transfer runs.
    screen->setTransfer(Transfer{QStringLiteral("Sending x"), 10, 0});
    await(screen->download(file));
    EXPECT_EQ(snackText(), "Try again after the current file transfer finishes.");
    EXPECT_EQ(callsTo("GET", content), 1);
    // The transfer was set by hand, so it is also cleared by hand; otherwise the next download
    // would be refused as busy and never reach the failing request.
    screen->setTransfer(std::nullopt);

    // A failed download shows the error, clears the row and remembers nothing.
    server.failNext("GET", content, 404, QStringLiteral("not_found"));
    await(screen->download(file));
    EXPECT_NE(snackText(), "");
    EXPECT_FALSE(screen->transfer().has_value());
    EXPECT_FALSE(state->savedPathOf(file.id).has_value());
}

} // namespace
