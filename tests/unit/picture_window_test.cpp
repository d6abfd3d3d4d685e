// Pictures in a window of their own: the payload, the window size, the private picture files and the
// window's views.
#include "picture_window.h"

#include "api.h"
#include "app_state.h"
#include "file_helpers.h"
#include "file_transfer_error.h"
#include "http_client_io.h"
#include "json_kit.h"
#include "l10n.h"
#include "picture_bytes.h"
#include "screens/picture_viewer.h"
#include "screens/snack_bar_host.h"
#include "secure_store.h"
#include "test_support.h"
#include "window_pipes.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
using velmora::test::await;
using velmora::test::readFile;
using velmora::test::runUntil;
using velmora::test::writeFile;

namespace {

QString b64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

const QByteArray kFile = R"({"id":"f1","name":"cat.png","mime_type":"image/png","size_bytes":120})";

// The rest is spliced in right behind the file object, so it has to begin with a comma and leave
// the last brace to this function: ,"path":"/p","w":1,"h":2 becomes a whole payload.
QByteArray payloadJson(const QByteArray& rest) {
    return "{\"file\":" + kFile + rest + "}";
}

// A real PNG rather than filler bytes, because the size test reads its header and the view tests
// wait until the viewer has it on screen. Pictures of different sizes also differ in their bytes.
QByteArray windowPng(int w, int h) {
    return test::pngBytes(w, h, Qt::red);
}

} // namespace

// The expected sizes follow from one scale for both sides, at most 1, that keeps the width and the
// height plus 38 within 85% of the screen. For 4000x3000 the height decides: 1080 * 0.85 = 918,
// less 38 is 880, and 880 / 3000 = 0.2933, smaller than 1632 / 4000 = 0.408. The result is then
// raised to at least 360x260.
TEST(PictureWindow, FitTable) {
    struct Case {
        QSizeF image;
        QSizeF screen;
        QSizeF window;
    };
    // The minimum applies after the scaling and to each side alone. For 500x5000 the scale 880 /
    // 5000 = 0.176 gives a width of 88, raised to 360, while the height stays 880 + 38 = 918. For
    // 3264x400 the scale is 0.5, and 200 + 38 = 238 is raised to 260. The last row meets the
    // minimum exactly, as 222 + 38 = 260.
    const Case cases[] = {
        {{4000, 3000}, {1920, 1080}, {4000 * 0.2933333333333333, 3000 * 0.2933333333333333 + 38}},
        {{200, 100}, {1920, 1080}, {360, 260}},   // never enlarged, never below the minimum
        {{500, 5000}, {1920, 1080}, {360, 918}},  // tall: width held at its minimum
        {{1000, 500}, {1920, 1080}, {1000, 538}}, // fits: shown at its size
        {{3264, 400}, {1920, 1080}, {1632, 260}}, // wide: 85% of the screen's width, height held
        {{360, 222}, {1920, 1080}, {360, 260}},
    };
    for (const Case& c : cases) {
        const QSizeF got = fitPictureWindow(c.image, c.screen);
        // The scale is a quotient that a double cannot hold exactly, so the sides are compared
        // within a tolerance and not for equality.
        EXPECT_NEAR(got.width(), c.window.width(), 1e-6) << c.image.width() << "x" << c.image.height();
        EXPECT_NEAR(got.height(), c.window.height(), 1e-6) << c.image.width() << "x" << c.image.height();
    }
    // The first row again, this time against rounded results: 4000 * 0.29333 = 1173.33 and 880 +
    // 38 = 918. This pins the outcome without using the scale written in the table.
    const QSizeF example = fitPictureWindow({4000, 3000}, {1920, 1080});
    EXPECT_NEAR(example.width(), 1173.3, 0.05);
    EXPECT_NEAR(example.height(), 918.0, 0.05);
}

TEST(PictureWindow, SizeComesFromTheHeaderAndTheFirstScreen) {
    // The expectation is worked out from the running machine's own first screen, so the test holds
    // at whatever resolution it runs.
    const QSizeF screen = QGuiApplication::screens().first()->size();
    EXPECT_EQ(await(pictureWindowSize(windowPng(3000, 2000))), fitPictureWindow({3000, 2000}, screen));
    // 10x10 with the 38 added is 10x48, below the minimum on both sides, so the minimum itself
    // comes back.
    EXPECT_EQ(await(pictureWindowSize(windowPng(10, 10))), QSizeF(360, 260));
    // Bytes without a readable picture header end in an exception that comes out of await, not in
    // a fallback size.
    EXPECT_THROW(await(pictureWindowSize("not a picture")), FormatException);
}

TEST(PictureWindow, PayloadRoundTripKeepsItsKeysInOrder) {
    ShownPicture picture;
    // The name carries quotes and Korean letters, so the round trip also covers JSON escaping and
    // UTF-8.
    picture.file = FileInfo{"f1", "사진 \"1\".png", "image/png", 120};
    picture.path = "/run/user/1000/velmora-pictures/f1";
    // One side has a fraction and the other is whole: the whole one is what shows whether a size
    // is written as 360.0 or as 360.
    picture.size = {1173.3333, 360};
    picture.forward = true;
    const QString payload = picture.encode();
    // These two characters belong to the standard base64 alphabet; the URL-safe one has '-' and
    // '_' in their place.
    EXPECT_FALSE(payload.contains('+'));
    EXPECT_FALSE(payload.contains('/'));
    EXPECT_EQ(ShownPicture::decode(payload), picture);
    // The payload is unpacked by hand here because decode() would accept the keys in whatever
    // order they came; the order can be seen in the raw text alone.
    const QByteArray text = QByteArray::fromBase64(payload.toLatin1(), QByteArray::Base64UrlEncoding);
    EXPECT_LT(text.indexOf("\"file\""), text.indexOf("\"path\""));
    EXPECT_LT(text.indexOf("\"path\""), text.indexOf("\"w\""));
    EXPECT_LT(text.indexOf("\"w\""), text.indexOf("\"h\""));
    EXPECT_LT(text.indexOf("\"h\""), text.indexOf("\"forward\""));
    EXPECT_TRUE(text.contains("\"h\":360.0")) << text.toStdString(); // sizes keep a decimal point
}

// A payload is taken whole or refused with a FormatException: file, path, w and h must be there
// with the right JSON type. Only forward is lenient, and what is not a JSON true counts as false.
TEST(PictureWindow, PayloadDecoderTable) {
    struct Case {
        const char* what;
        QString payload;
        bool fails;
        // Both defaults serve the failing rows, which leave these fields out; they are compared
        // only for rows that decode.
        bool forward = false;
        QSizeF size = {};
    };
    // The rows go from the outside in: first payloads that decode, then broken encoding, text that
    // is not a JSON object, and finally objects with a missing or mistyped key. A w of "1" is
    // refused and not converted, while a forward of "true" or 1 decodes as false.
    const QList<Case> cases = {
        {"complete",
         b64(payloadJson(R"(,"path":"/p/f1","w":400.5,"h":300,"forward":true)")),
         false,
         true,
         {400.5, 300}},
        {"forward false",
         b64(payloadJson(R"(,"path":"/p","w":1,"h":2,"forward":false)")),
         false,
         false,
         {1, 2}},
        {"forward absent", b64(payloadJson(R"(,"path":"/p","w":1,"h":2)")), false, false, {1, 2}},
        {"forward as text",
         b64(payloadJson(R"(,"path":"/p","w":1,"h":2,"forward":"true")")),
         false,
         false,
         {1, 2}},
        {"forward as 1", b64(payloadJson(R"(,"path":"/p","w":1,"h":2,"forward":1)")), false, false, {1, 2}},
        {"not base64url", QStringLiteral("@@@@"), true},
        {"standard alphabet", QStringLiteral("+/+/"), true},
        {"padding left out",
         b64(payloadJson(R"(,"path":"/p","w":1,"h":2})")).remove('=').append(QStringLiteral("x")), true},
        {"empty", QString(), true},
        {"not UTF-8", b64("{\"x\":\"\xff\xfe\"}"), true},
        {"not JSON", b64("hello"), true},
        {"not an object", b64("[1,2]"), true},
        {"no file", b64(R"({"path":"/p","w":1,"h":2})"), true},
        {"file not an object", b64(R"({"file":"f1","path":"/p","w":1,"h":2})"), true},
        {"file without id", b64(R"({"file":{"name":"a"},"path":"/p","w":1,"h":2})"), true},
        {"no path", b64(payloadJson(R"(,"w":1,"h":2)")), true},
        {"path a number", b64(payloadJson(R"(,"path":5,"w":1,"h":2)")), true},
        {"no w", b64(payloadJson(R"(,"path":"/p","h":2)")), true},
        {"w as text", b64(payloadJson(R"(,"path":"/p","w":"1","h":2)")), true},
        {"h null", b64(payloadJson(R"(,"path":"/p","w":1,"h":null)")), true},
    };
    for (const Case& c : cases) {
        if (c.fails) {
            EXPECT_THROW(ShownPicture::decode(c.payload), FormatException) << c.what;
            continue;
        }
        // An exception in one row is caught and reported under that row's name, so that the rows
        // after it still run.
        try {
            const ShownPicture picture = ShownPicture::decode(c.payload);
            EXPECT_EQ(picture.forward, c.forward) << c.what;
            EXPECT_EQ(picture.size, c.size) << c.what;
            EXPECT_EQ(picture.file.name, "cat.png") << c.what;
        } catch (...) {
            ADD_FAILURE() << c.what << ": " << describeException(std::current_exception()).toStdString();
        }
    }
}

// ---- Picture files ----------------------------------------------------------------------------------------

class PictureFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        // Saved before the variable is overwritten below; TearDown puts this value back.
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_); }
    QString folder() { return runtime.path() + "/velmora-pictures"; }
    // lstat looks at the entry itself and not at what a link points to. The number tells a file
    // left alone from one put in its place under the same name.
    static ino_t inode(const QString& path) {
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        return info.st_ino;
    }
    // Holds the file type as well as the permissions, so callers mask it with 0777 for the
    // permissions or hand it to S_ISREG. Since lstat does not follow links, a link is not mistaken
    // for the regular file behind it.
    static mode_t mode(const QString& path) {
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        return info.st_mode;
    }
    QTemporaryDir runtime;
    QTemporaryDir elsewhere;
    QByteArray saved_;
};

TEST_F(PictureFiles, TheFolderIsPrivateAndNeverALink) {
    EXPECT_EQ(pictureFolder(), folder());
    EXPECT_EQ(mode(folder()) & 0777, 0700u);
    ::chmod(QFile::encodeName(folder()).constData(), 0755);
    // The folder now exists with looser permissions. A second call has to tighten them to 0700
    // again, not just accept the folder as it finds it.
    EXPECT_EQ(pictureFolder(), folder());
    EXPECT_EQ(mode(folder()) & 0777, 0700u);

    // The real folder has to go first, as symlink fails when the name is taken.
    QDir(folder()).removeRecursively();
    ASSERT_EQ(
        ::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(folder()).constData()),
        0);
    // The link leads to an existing folder of the same user, so a check that followed it would
    // find nothing wrong.
    EXPECT_THROW(pictureFolder(), FileSystemException);
}

// An id is used as the file name when it has 1 to 128 characters out of letters, digits, '_' and
// '-'; the other ids in the table become the hex SHA-256 of their UTF-8 bytes. The limit shows in
// the pair of 128 letters, kept, and 129 letters, hashed. The dot is not in the set, so neither
// ".." nor "a.png" is kept. The trailing newline row catches a pattern whose end anchor also
// matches before a final line break.
TEST_F(PictureFiles, NamesComeFromSafeIdsOnlyTable) {
    const auto sha = [](const QString& id) {
        return QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex());
    };
    const QString longest(128, 'a');
    const QString tooLong(129, 'a');
    struct Case {
        QString id;
        QString name;
    };
    const QList<Case> cases = {
        {"f1", "f1"},
        {"Ab_9-x", "Ab_9-x"},
        {longest, longest},
        {tooLong, sha(tooLong)},
        {"", sha("")},
        {"../../x", sha("../../x")},
        {"..", sha("..")},
        {"a/b", sha("a/b")},
        {"a.png", sha("a.png")},
        {"사진", sha("사진")},
        {"f1\n", sha("f1\n")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pictureFileName(c.id), c.name) << c.id.toStdString();
}

TEST_F(PictureFiles, AHostileIdStaysInsideTheFolder) {
    // Joined to the folder unchanged, these would climb out of it, name an absolute path or name
    // the parent folder itself.
    for (const QString id : {"../../x", "../escaped", "/abs", ".."}) {
        const QString path = storePictureFile(pictureFolder(), id, "bytes");
        EXPECT_EQ(QFileInfo(path).absolutePath(), folder()) << id.toStdString();
        EXPECT_EQ(readFile(path), "bytes");
    }
    EXPECT_FALSE(QFile::exists(runtime.path() + "/escaped"));
    // The runtime folder holds the picture folder and nothing else, and that one holds a file for
    // each of the four ids: no two ids share a name and nothing extra is left behind.
    EXPECT_EQ(test::folderEntries(runtime.path()), QStringList{"velmora-pictures"});
    EXPECT_EQ(test::folderEntries(folder()).size(), 4);
}

TEST_F(PictureFiles, ALinkUnderThePictureNameIsReplacedNeverWrittenThrough) {
    const QString target = elsewhere.filePath("victim");
    writeFile(target, "keep me");
    const QString path = folder() + "/f1";
    // Called for its effect: the folder must exist before a link can be placed in it.
    pictureFolder();
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_THROW(readPictureFile(path), FileSystemException); // a link is never read through

    // Writing through the link would have changed the target. The target keeps its text and the
    // path is a regular file afterwards, which shows that the link itself was replaced.
    EXPECT_EQ(storePictureFile(folder(), "f1", "picture"), path);
    EXPECT_EQ(readFile(target), "keep me");
    EXPECT_TRUE(S_ISREG(mode(path)));
    EXPECT_EQ(readPictureFile(path), "picture");
    EXPECT_EQ(test::folderEntries(folder()), QStringList{"f1"}); // no temporary file left
}

TEST_F(PictureFiles, AFileIsReusedOnlyWhenItsContentMatches) {
    const QString path = storePictureFile(pictureFolder(), "f1", "abcdef");
    // Kept to tell reuse from rewriting, which the path cannot show because it is the same either
    // way.
    const ino_t first = inode(path);
    EXPECT_EQ(storePictureFile(folder(), "f1", "abcdef"), path);
    EXPECT_EQ(inode(path), first); // the same bytes: not written again

    // With equal lengths a comparison of sizes would take the old file for the right one; the
    // bytes themselves have to be compared.
    EXPECT_EQ(storePictureFile(folder(), "f1", "uvwxyz"), path); // same length, other bytes
    EXPECT_EQ(readFile(path), "uvwxyz");
    EXPECT_EQ(mode(path) & 0777, 0600u);
}

// ---- The window's views -----------------------------------------------------------------------------------

class PictureViews : public PictureFiles {
protected:
    // The window goes first because it was built on the state, then the state is disposed of, and
    // the environment is put back last.
    void TearDown() override {
        app.reset();
        state.dispose();
        PictureFiles::TearDown();
    }
    // Writes the bytes to the picture folder before it describes them, so the path names a file
    // that is there. The size is a fixed 400x300 whatever the picture measures.
    ShownPicture picture(const QString& id, const QByteArray& bytes, bool forward = false) {
        ShownPicture p;
        p.file = FileInfo{id, id + ".png", "image/png", bytes.size()};
        p.path = storePictureFile(pictureFolder(), id, bytes);
        p.size = {400, 300};
        p.forward = forward;
        return p;
    }
    ApiClient api{createHttpClient()};
    AppState state{api, std::make_shared<MemorySecureStore>()};
    // Declared before the app that is built from it: members are destroyed in reverse order, so
    // the holder outlives the app.
    std::unique_ptr<PictureHolder> holder;
    std::unique_ptr<PictureWindowApp> app;
};

TEST_F(PictureViews, TheSamePathKeepsItsViewAnotherPathGetsANewOne) {
    holder = std::make_unique<PictureHolder>(picture("f1", windowPng(40, 30)));
    app = std::make_unique<PictureWindowApp>(state, *holder);
    // A QPointer turns null when its object is deleted, which is how the end of this test sees the
    // old view go.
    QPointer<PictureFromFile> first = app->page();
    ASSERT_TRUE(first);
    // The view starts in the reading phase, and the picture arrives only once the event loop has
    // run.
    EXPECT_EQ(first->phase(), PictureFromFile::Phase::reading);
    ASSERT_TRUE(runUntil([&] { return first->phase() == PictureFromFile::Phase::shown; }));

    ShownPicture resized = holder->picture();
    resized.size = {800, 600};
    holder->set(resized);
    // Gives a mistaken second read time to start before the count is checked.
    QTest::qWait(20);
    EXPECT_EQ(app->page(), first.data());
    EXPECT_EQ(first->reads(), 1);

    holder->set(picture("f2", windowPng(50, 50)));
    // The new view is in place as soon as set() returns; the old one may be deleted later, hence
    // the wait at the end.
    EXPECT_NE(app->page(), first.data());
    ASSERT_TRUE(runUntil([&] { return app->page()->phase() == PictureFromFile::Phase::shown; }));
    EXPECT_TRUE(runUntil([&] { return !first; }));
}

TEST_F(PictureViews, ForwardIsOfferedOnlyWhenTheOpenerHasIt) {
    for (bool forward : {false, true}) {
        holder = std::make_unique<PictureHolder>(picture("f1", windowPng(40, 30), forward));
        app = std::make_unique<PictureWindowApp>(state, *holder);
        ASSERT_TRUE(runUntil([&] { return app->page()->phase() == PictureFromFile::Phase::shown; }));
        auto* viewer = qobject_cast<PictureViewer*>(app->page()->viewer());
        ASSERT_TRUE(viewer);
        // Without the permission the button does not exist at all; it is not merely disabled.
        // Saving is offered in both cases.
        EXPECT_EQ(viewer->forwardButton() != nullptr, forward);
        EXPECT_TRUE(viewer->saveButton());
    }
}

TEST_F(PictureViews, AFileThatCannotBeReadShowsTheFailureText) {
    ShownPicture missing = picture("f1", windowPng(4, 4));
    // The copy of f1 is really there; only the path is turned to a name that was never written, so
    // the read is what fails.
    missing.path = folder() + "/gone";
    holder = std::make_unique<PictureHolder>(missing);
    app = std::make_unique<PictureWindowApp>(state, *holder);
    ASSERT_TRUE(runUntil([&] { return app->page()->phase() == PictureFromFile::Phase::failed; }));
    auto* text = app->page()->findChild<QLabel*>("pictureError");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), L10n::current().unknownError());
}

TEST_F(PictureViews, EscapeClosesTheWindowAtOnceEvenWhileReading) {
    holder = std::make_unique<PictureHolder>(picture("f1", windowPng(4, 4)));
    app = std::make_unique<PictureWindowApp>(state, *holder);
    app->show();
    // No wait comes before this, so the key arrives while the read is still going on. The window
    // must be hidden right after the key, without another turn of the event loop.
    ASSERT_EQ(app->page()->phase(), PictureFromFile::Phase::reading);
    QTest::keyClick(app->page(), Qt::Key_Escape);
    EXPECT_FALSE(app->isVisible());
}

TEST_F(PictureViews, APictureWithALongNameIsSavedUnderItsNameCutToFit) {
    const QByteArray bytes = windowPng(40, 30);
    ShownPicture shown = picture("f1", bytes);
    const QString syllables = QString::fromUtf8("여름휴가사진");
    // Each syllable takes 3 bytes in UTF-8, so six make 18 and fifteen repeats 270. With the
    // extension that is 274, more than the 255 bytes common Linux file systems allow for a name.
    shown.file.name = syllables.repeated(15) + ".png"; // 270 bytes and the extension
    holder = std::make_unique<PictureHolder>(shown);
    app = std::make_unique<PictureWindowApp>(state, *holder);
    app->resize(400, 300);
    app->show();
    state.downloadDir = elsewhere.path();
    ASSERT_TRUE(runUntil([&] { return app->page()->phase() == PictureFromFile::Phase::shown; }));
    qobject_cast<PictureViewer*>(app->page()->viewer())->saveButton()->click();
    // 12 * 18 = 216 bytes and four more syllables of 3 make 228, or 232 with the extension. The
    // cut falls between two syllables and the extension stays.
    const QString cut = syllables.repeated(12) + QString::fromUtf8("여름휴가") + ".png";
    const QString said = L10n::current().fileSavedAt(cut, elsewhere.path());
    // Waits for any text, not the expected one, so that another message ends the wait and the next
    // line shows what it said.
    EXPECT_TRUE(runUntil([&] { return !SnackBarHost::of(app.get())->currentText().isEmpty(); }));
    EXPECT_EQ(SnackBarHost::of(app.get())->currentText(), said);
    EXPECT_EQ(readFile(elsewhere.filePath(cut)), bytes);
}

TEST_F(PictureViews, SavingWritesTheBytesIntoTheDownloadFolderAndSaysSo) {
    const QByteArray bytes = windowPng(40, 30);
    holder = std::make_unique<PictureHolder>(picture("f1", bytes));
    app = std::make_unique<PictureWindowApp>(state, *holder);
    app->resize(400, 300);
    app->show();
    state.downloadDir = elsewhere.path();
    ASSERT_TRUE(runUntil([&] { return app->page()->phase() == PictureFromFile::Phase::shown; }));
    auto* viewer = qobject_cast<PictureViewer*>(app->page()->viewer());
    viewer->saveButton()->click();
    // The name comes from the picture's file name, f1.png, and not from its copy in the picture
    // folder, which is called f1.
    EXPECT_TRUE(runUntil([&] { return QFile::exists(elsewhere.filePath("f1.png")); }));
    EXPECT_EQ(readFile(elsewhere.filePath("f1.png")), bytes);
    const QString said = L10n::current().fileSavedAt("f1.png", elsewhere.path());
    EXPECT_TRUE(runUntil([&] { return SnackBarHost::of(app.get())->currentText() == said; }));
}

// ---- The opener's side --------------------------------------------------------------------------------

class PictureOpenerTest : public PictureFiles {
protected:
    // The base comes first so that the runtime folder is already the temporary one; then the
    // opener is pointed at a program that records its arguments and input.
    void SetUp() override {
        PictureFiles::SetUp();
        setWindowProgram(program.path());
    }
    // The window is ended while the recording program and the temporary folder are still in use,
    // and only then are the program and the environment put back.
    void TearDown() override {
        endPictureWindow();
        setWindowProgram(test::kWindowProgram);
        PictureFiles::TearDown();
    }
    test::RecordingWindowProgram program;
};

TEST_F(PictureOpenerTest, ThePictureTravelsOverThePipeNeverOnTheCommandLine) {
    const QByteArray bytes = windowPng(40, 30);
    const FileInfo file{"f1", "salary-2026.png", "image/png", bytes.size()};
    ASSERT_TRUE(await(openPictureWindow(file, bytes)));
    // The process reads its input in its own time; the newline shows that the first line is
    // complete before it is taken apart.
    ASSERT_TRUE(runUntil([&] { return program.input().contains('\n'); }));

    // What every local user can read: the role and nothing of the picture.
    EXPECT_EQ(program.arguments(), QStringList{"--picture="});
    // The first line the window reads is the picture.
    const QByteArray first = program.input().split('\n').first();
    ASSERT_TRUE(first.startsWith("show:")) << first.toStdString();
    // Skips the five characters of "show:"; what remains is the payload in the form encode()
    // writes.
    const ShownPicture shown = ShownPicture::decode(QString::fromLatin1(first.mid(5)));
    EXPECT_EQ(shown.file, file);
    EXPECT_EQ(shown.path, folder() + "/f1");
    EXPECT_EQ(readFile(shown.path), bytes);
}

TEST_F(PictureOpenerTest, EndingThePictureWindowEndsItsProcessAndRemovingTheCopiesLeavesNoneInEitherFolder) {
    QTemporaryDir cache;
    // qgetenv gives an empty array both for an unset and for an empty variable, so whether it was
    // set is noted separately.
    const bool hadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    // Runs on each way out, a failed ASSERT included. It is declared after the cache folder, so
    // the variable is put back before that folder is deleted.
    const auto restore = qScopeGuard([&] {
        if (hadCache)
            qputenv("XDG_CACHE_HOME", savedCache);
        else
            qunsetenv("XDG_CACHE_HOME");
    });
    // The cache folder stands in for the runtime folder where there is none: an earlier run's copies there
    // go too; a link there is removed, never followed.
    ASSERT_TRUE(QDir().mkpath(cache.path() + "/velmora-pictures"));
    writeFile(cache.path() + "/velmora-pictures/old", "old picture");
    writeFile(elsewhere.filePath("kept"), "not a picture");
    ASSERT_TRUE(QFile::link(elsewhere.filePath("kept"), cache.path() + "/velmora-pictures/link"));

    const QByteArray bytes = windowPng(40, 30);
    ASSERT_TRUE(await(openPictureWindow(FileInfo{"f1", "a.png", "image/png", bytes.size()}, bytes)));
    // The process has to be seen running first, otherwise its end further down would prove
    // nothing.
    ASSERT_TRUE(runUntil([&] { return program.running(); }));
    ASSERT_TRUE(QFile::exists(folder() + "/f1"));

    endPictureWindow();
    EXPECT_TRUE(runUntil([&] { return !program.running(); }));
    removePictureFiles();
    EXPECT_FALSE(QFileInfo::exists(folder()));
    EXPECT_FALSE(QFileInfo::exists(cache.path() + "/velmora-pictures"));
    // The link went with its folder, but the file it pointed to keeps its content.
    EXPECT_EQ(readFile(elsewhere.filePath("kept")), "not a picture");

    // The next picture gets a new window and a new copy.
    const qint64 before = program.pid();
    ASSERT_TRUE(await(openPictureWindow(FileInfo{"f1", "a.png", "image/png", bytes.size()}, bytes)));
    // Running alone is not enough: the process id must differ from the ended one to show that a
    // new process was started.
    EXPECT_TRUE(runUntil([&] { return program.running() && program.pid() != before; }));
    EXPECT_EQ(readFile(folder() + "/f1"), bytes);
}
