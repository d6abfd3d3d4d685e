// The media screen against the fake server: paging with before_seq, the empty and failed first pages,
// retrying the same page, tabs that keep their state, day groups, tiles that fetch only what can be shown,
// link rows, and saving files once, under a safe name, with the failure notices.
#include "file_helpers.h"
#include "picture_bytes.h"
#include "screen_fixture.h"

#include "app_theme.h"
#include "fake_files.h"
#include "message_layout.h"
#include "rich_content.h"
#include "screens/media_screen.h"
#include "screens/message_items.h"
#include "screens/snack_bar_host.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using namespace velmora::test;

namespace {

// The three tabs ask at this one path and differ only in the kind parameter, so a failure set for
// it hits whichever tab asks next.
const QString kMedia = QStringLiteral("/api/v1/conversations/r1/media");

// Each test puts its files on the fake server first, then opens the screen, since the first page
// is fetched on opening. What was asked is read back from the server's request list, and what was
// saved from the temporary folder.
class MediaScreenTest : public ScreenFixture {
protected:
    // A fatal failure here makes the test framework skip the test body, so no test works with a
    // download folder that could not be made.
    void SetUp() override {
        ScreenFixture::SetUp();
        ASSERT_TRUE(folder.isValid());
    }
    // The openers set by the tests capture local variables by reference. The opener is cleared so
    // that none of them can be called once the test body has returned.
    void TearDown() override {
        setPictureWindowOpener({});
        ScreenFixture::TearDown();
    }

    // A file message in r1 from Carol; `size` overrides the size the record tells.
    QJsonObject addFile(const QString& name, const QByteArray& bytes, std::optional<qint64> size = {}) {
        // The record is a value of its own: a size put into it changes what the message tells, not
        // the stored bytes. A picture of 4 by 4 pixels can so claim 31,457,281 bytes.
        QJsonObject record = fake::storeFile(server.data(), QStringLiteral("r1"), kCarol.id, name, bytes);
        if (size)
            record.insert("size_bytes", *size);
        return server.addMessage(QStringLiteral("r1"), kCarol.id, QStringLiteral("file"), QString(),
                                 QJsonObject{{"file", record}});
    }
    QString fileIdOf(const QJsonObject& message) const {
        return message.value("file").toObject().value("id").toString();
    }
    QString contentPath(const QString& fileId) const {
        return QStringLiteral("/api/v1/files/%1/content").arg(fileId);
    }

    // Signs in, waits for the conversations, shows the screen for r1 and goes to a tab: 0 is
    // pictures, 1 files, 2 links. It returns once that tab's first page has ended, so messages
    // added to the server later are not in it.
    MediaScreen* openMedia(int tab = 0) {
        signInSettled();
        waitFor([&] { return !state->conversations.isEmpty(); });
        auto* screen = show<MediaScreen>(QStringLiteral("r1"));
        screen->tabBar()->setCurrentIndex(tab);
        waitFor([&] { return !screen->list(tab)->loading(); });
        settle(20);
        return screen;
    }
    // Requests are told apart by their kind parameter, as the path is the same for all tabs. The
    // tests index the result, so it keeps the order of the server's list.
    QList<fake::HttpRequest> mediaRequests(const QString& kind) const {
        QList<fake::HttpRequest> found;
        for (const fake::HttpRequest& r : server.requestsTo("GET", kMedia)) {
            if (r.queryValue(QStringLiteral("kind")) == kind)
                found.append(r);
        }
        return found;
    }
    QString snackText() const { return SnackBarHost::of(window.get())->currentText(); }
    // Taps the first laid-out item of a kind.
    static void tapFirst(MediaListView* view, MediaListView::Item::Kind kind, int skip = 0) {
        // The count goes down only on items of the wanted kind, since the right side of the &&
        // runs only for them; headings do not use it up. With skip 2 the first two tiles take it
        // to 1 and 0, and the third is tapped.
        for (const auto& item : view->items()) {
            if (item.kind == kind && skip-- == 0) {
                view->tapAt(item.rect.center());
                return;
            }
        }
        // This failure is not fatal: the test goes on, and a wait that depends on the tap may then
        // fail as well.
        ADD_FAILURE() << "no such item";
    }

    // Deleted with the fixture, together with what was saved. The tests set a path inside it as
    // the download folder, which lets them look for files that landed beside that folder.
    QTemporaryDir folder;
};

// The limit is 30 × 1024 × 1024 = 31,457,280 bytes and belongs to the allowed sizes; one byte more
// is refused. The type is compared with its case, so IMAGE/PNG is no picture, and an image/ prefix
// alone is not enough, as the SVG row shows.
TEST(MediaRules, WhichFilesAreShownAsPictures) {
    const struct {
        const char* type;
        qint64 size;
        bool picture;
    } cases[] = {{"image/png", 31'457'280, true}, {"image/png", 31'457'281, false},
                 {"image/svg+xml", 10, false},    {"IMAGE/PNG", 10, false},
                 {"Image/jpeg", 10, false},       {"video/mp4", 10, false}};
    for (const auto& c : cases) {
        const FileInfo file{QStringLiteral("f"), QStringLiteral("x"), QString::fromLatin1(c.type), c.size};
        EXPECT_EQ(canShowPicture(file), c.picture) << c.type << " " << c.size;
    }
}

// A new group starts whenever the day differs from that of the message before. March 1, March 1,
// February 28, March 1 gives groups of 2, 1 and 1, and the last has the same heading as the first,
// so a heading does not identify a group.
TEST(MediaRules, GroupsOnlyNeighbouringMessagesOfADay) {
    L10n::use(QStringLiteral("en"));
    // The seq comes from the date, 301 for March 1 and 228 for February 28, so messages of one day
    // share it here. The grouping goes by createdAt.
    const auto at = [](int month, int day) {
        Message m;
        m.createdAt = QDateTime(QDate(2026, month, day), QTime(10, 0));
        m.seq = month * 100 + day;
        return m;
    };
    const QList<MediaDay> days = mediaByDay({at(3, 1), at(3, 1), at(2, 28), at(3, 1)});
    ASSERT_EQ(days.size(), 3);
    EXPECT_EQ(days[0].heading, formatDateHeading(at(3, 1).createdAt));
    EXPECT_EQ(days[1].heading, formatDateHeading(at(2, 28).createdAt));
    EXPECT_EQ(days[2].heading, days[0].heading);
    EXPECT_EQ(days[0].messages.size(), 2);
    EXPECT_EQ(days[1].messages.size(), 1);
    EXPECT_EQ(days[2].messages.size(), 1);
    EXPECT_TRUE(mediaByDay({}).isEmpty());
    // The language set above outlasts this test, so it is changed back for whatever runs next in
    // the process.
    L10n::use(QStringLiteral("ko"));
}

// Only the width is limited, and the height follows in proportion: 600 by 300 is divided by four,
// while 90 by 200 stays as it is although it is higher than 150. Bytes that are no picture give a
// null image rather than an error.
TEST(MediaRules, TilesAreDecodedAtMostOneHundredFiftyWide) {
    EXPECT_EQ(decodeMediaTile(pngBytes(600, 300, Qt::red)).size(), QSize(150, 75));
    EXPECT_EQ(decodeMediaTile(pngBytes(90, 200, Qt::red)).size(), QSize(90, 200)); // never enlarged
    EXPECT_TRUE(decodeMediaTile("not a picture").isNull());
}

// With 35 files the first page holds 30 and the second the other 5. The total of exactly 35 also
// shows that the item named by before_seq is not sent a second time.
TEST_F(MediaScreenTest, PagesWithTheSeqOfTheLastItemAndNoneFirst) {
    for (int i = 0; i < 35; ++i)
        addFile(QStringLiteral("report-%1.pdf").arg(i), "pdf");
    MediaScreen* screen = openMedia(1);
    MediaList* list = screen->list(1);
    ASSERT_EQ(list->messages().size(), 30);
    EXPECT_TRUE(list->hasMore());
    EXPECT_GT(list->messages().first().seq, list->messages().last().seq); // newest first
    ASSERT_EQ(mediaRequests("file").size(), 1);
    // Without before_seq the server starts at the newest item, so the first request has to leave
    // the parameter out.
    EXPECT_FALSE(mediaRequests("file")[0].query.hasQueryItem("before_seq"));
    QPushButton* more = list->view()->button();
    EXPECT_TRUE(more->isVisible());
    EXPECT_EQ(more->text(), "More");

    // Taken before the press, because the arriving page is added to the same list and last() then
    // names another message.
    const qint64 last = list->messages().last().seq;
    press(more);
    waitFor([&] { return !list->loading(); });
    ASSERT_EQ(mediaRequests("file").size(), 2);
    EXPECT_EQ(mediaRequests("file")[1].queryValue("before_seq"), QString::number(last));
    EXPECT_EQ(list->messages().size(), 35);
    EXPECT_FALSE(list->hasMore());
    EXPECT_FALSE(more->isVisible());
    // Only the tab shown asked for anything.
    EXPECT_EQ(mediaRequests("link").size(), 0);
}

// A page that loads with nothing in it switches from the list to the tab's own pane. The single
// request shows that an empty answer is not taken as a reason to ask again.
TEST_F(MediaScreenTest, EmptyFirstPageShowsTheTabsEmptyPane) {
    MediaScreen* screen = openMedia(2);
    EXPECT_EQ(screen->list(2)->page(), MediaList::Page::empty);
    EXPECT_EQ(screen->list(2)->emptyPane()->isVisible(), true);
    EXPECT_EQ(mediaRequests("link").size(), 1);
}

// Covers both places a failure can happen: with nothing held yet, on the pictures tab, and with 30
// items held, on the files tab. In both, the button at the end of the list turns into the retry.
TEST_F(MediaScreenTest, FailedPagesShowRetryThatAsksForTheSamePageAgain) {
    for (int i = 0; i < 32; ++i)
        addFile(QStringLiteral("f%1.zip").arg(i), "zip");
    signInSettled();
    // The failure has to be in place before the screen is shown, because showing it sends the
    // first request. That is why openMedia, which does both steps, is not used here.
    server.failNext("GET", kMedia, 500, QStringLiteral("internal"));
    auto* screen = show<MediaScreen>(QStringLiteral("r1"));
    MediaList* pictures = screen->list(0);
    waitFor([&] { return pictures->failed(); });
    // Nothing held: only the retry button.
    EXPECT_EQ(pictures->page(), MediaList::Page::list);
    // A failed load must not look like an empty conversation, so the page stays the list, without
    // items, and the empty pane is kept for an answer that did arrive.
    EXPECT_TRUE(pictures->view()->items().isEmpty());
    EXPECT_EQ(pictures->view()->button()->text(), "Couldn't load. Retry");
    EXPECT_TRUE(log.mentions(QStringLiteral("media not loaded: ApiException")));
    press(pictures->view()->button());
    waitFor([&] { return !pictures->loading(); });
    ASSERT_EQ(mediaRequests("image").size(), 2);
    EXPECT_FALSE(mediaRequests("image")[1].query.hasQueryItem("before_seq"));
    // The 32 files are zips, so the retry succeeds without a single picture, and only now does the
    // empty pane take over.
    EXPECT_EQ(pictures->page(), MediaList::Page::empty);

    // A later page that fails keeps the items and asks for that page again.
    screen->tabBar()->setCurrentIndex(1);
    MediaList* files = screen->list(1);
    waitFor([&] { return !files->loading(); });
    ASSERT_EQ(files->messages().size(), 30);
    // Set only once the first page has arrived, so it hits the request for the second one.
    server.failNext("GET", kMedia, 503, QStringLiteral("unavailable"));
    press(files->view()->button());
    waitFor([&] { return files->failed(); });
    EXPECT_EQ(files->messages().size(), 30);
    EXPECT_EQ(files->view()->button()->text(), "Couldn't load. Retry");
    press(files->view()->button());
    waitFor([&] { return !files->loading(); });
    // The three requests are the first page, the failed second page and its retry. The last two
    // carry the same before_seq; a retry without it would fetch the first 30 again instead of the
    // 2 that are left, and the total would not be 32.
    const QList<fake::HttpRequest> asked = mediaRequests("file");
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[1].queryValue("before_seq"), asked[2].queryValue("before_seq"));
    EXPECT_EQ(files->messages().size(), 32);
    EXPECT_FALSE(files->failed());
}

// Going to the links and back must neither empty the files list nor load it again, so one request
// for files is expected at the end.
TEST_F(MediaScreenTest, TabsKeepTheirItemsWhileAnotherIsShown) {
    addFile(QStringLiteral("a.txt"), "a");
    MediaScreen* screen = openMedia(1);
    ASSERT_EQ(screen->list(1)->messages().size(), 1);
    screen->tabBar()->setCurrentIndex(2);
    waitFor([&] { return !screen->list(2)->loading(); });
    screen->tabBar()->setCurrentIndex(1);
    settle(20);
    EXPECT_EQ(screen->list(1)->messages().size(), 1);
    EXPECT_EQ(mediaRequests("file").size(), 1);
}

// What may be fetched is decided from the record alone: logo.svg is ruled out by its type and
// huge.png by its stated size, one byte over the limit, although its real bytes are few. Those two
// still get tiles, and a tap on the SVG saves it.
TEST_F(MediaScreenTest, TilesFetchOnlyWhatCanBeShownAndOpenOrSave) {
    const QJsonObject svg = addFile(QStringLiteral("logo.svg"), "<svg/>");
    const QJsonObject big = addFile(QStringLiteral("huge.png"), pngBytes(4, 4, Qt::blue), 31'457'281);
    const QJsonObject png = addFile(QStringLiteral("cat.png"), pngBytes(300, 200, Qt::red));
    state->downloadDir = folder.filePath(QStringLiteral("downloads"));
    MediaScreen* screen = openMedia(0);
    MediaListView* view = screen->list(0)->view();
    // Both halves are needed. Looking up a seq that has no tile yet gives a default tile, whose
    // loading flag says nothing about this picture, so the request must have been seen as well.
    waitFor([&] {
        return callsTo("GET", contentPath(fileIdOf(png))) == 1 &&
               !view->tiles().value(png.value("seq").toInteger()).loading;
    });
    // Gives a request for the other two files time to reach the server, so that the zero counts
    // below mean something.
    settle(20);
    EXPECT_EQ(callsTo("GET", contentPath(fileIdOf(svg))), 0);
    EXPECT_EQ(callsTo("GET", contentPath(fileIdOf(big))), 0);
    // A loaded tile keeps the downloaded bytes beside the reduced image, here 300 by 200 brought
    // down to 150 wide.
    const MediaListView::Tile tile = view->tiles().value(png.value("seq").toInteger());
    ASSERT_TRUE(tile.bytes.has_value());
    EXPECT_EQ(tile.image.width(), 150);

    // Newest first: cat.png, huge.png, logo.svg. A picture opens; the others are saved.
    FileInfo handed;
    // Stands in for the picture window and reports success. The file is taken by value, so it
    // stays valid for as long as the coroutine runs. An empty forward function means that a
    // picture opened from this screen comes without a way to forward it.
    setPictureWindowOpener(
        [&](FileInfo file, QByteArray, std::function<void()> forward) -> QCoro::Task<bool> {
            handed = file;
            EXPECT_FALSE(forward);
            co_return true;
        });
    tapFirst(view, MediaListView::Item::Kind::tile, 0);
    waitFor([&] { return !handed.id.isEmpty(); });
    EXPECT_EQ(handed.id, fileIdOf(png));
    tapFirst(view, MediaListView::Item::Kind::tile, 2);
    waitFor([&] { return QFile::exists(folder.filePath(QStringLiteral("downloads/logo.svg"))); });
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("downloads/logo.svg"))), "<svg/>");
}

// One message with two addresses gives two rows, in the order of the text, and the words around
// the addresses are left out.
TEST_F(MediaScreenTest, LinkRowsOnePerLinkTarget) {
    server.addMessage(QStringLiteral("r1"), kCarol.id, QStringLiteral("text"),
                      QStringLiteral("see https://a.example/x and http://b.example too"));
    MediaScreen* screen = openMedia(2);
    MediaListView* view = screen->list(2)->view();
    QStringList links;
    for (const auto& item : view->items()) {
        if (item.kind == MediaListView::Item::Kind::link)
            links.append(item.link);
    }
    EXPECT_EQ(links, QStringList({"https://a.example/x", "http://b.example"}));

    // A message without a link target gives no row.
    Message plain;
    plain.seq = 9;
    plain.body = QStringLiteral("no links here");
    plain.senderName = QStringLiteral("Carol Choi");
    plain.createdAt = QDateTime::currentDateTime();
    // Handed straight to the view, past the server and the list, so that the view's own handling
    // of a message without links is what gets tested. Items of other kinds may still be laid out.
    view->setItems({plain}, MediaListView::Button::none, false);
    for (const auto& item : view->items())
        EXPECT_NE(item.kind, MediaListView::Item::Kind::link);
}

// The delayed answer keeps the first save open while the second tap comes. The sender's name is
// shown unchanged in the notices, but on disk only its last part, evil.sh, is used.
TEST_F(MediaScreenTest, TwoQuickSavesMakeOneDownloadUnderTheSafeName) {
    const QByteArray bytes = patternBytes(5000);
    const QJsonObject message = addFile(QStringLiteral("../../evil.sh"), bytes);
    const QString content = contentPath(fileIdOf(message));
    // Two levels deep to match the two steps up in the name: joined unchanged,
    // inner/downloads/../../evil.sh would land in the temporary folder itself. The checks at the
    // end look there and in inner.
    state->downloadDir = folder.filePath(QStringLiteral("inner/downloads"));
    MediaScreen* screen = openMedia(1);
    MediaListView* view = screen->list(1)->view();
    server.delayNext("GET", content, std::chrono::milliseconds(1000));
    tapFirst(view, MediaListView::Item::Kind::file);
    // Lets the save get as far as its mark and its notice while the answer is still held back.
    settle(30);
    EXPECT_TRUE(isSavingFile(fileIdOf(message)));
    EXPECT_EQ(snackText(), "Receiving ../../evil.sh...");
    tapFirst(view, MediaListView::Item::Kind::file);
    // The server holds the download for a second from its arrival.
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", content) == 1; }));
    // Must come after the request has arrived. Moved earlier, the clock would use up the second
    // before the server began to count it.
    advance(Millis(1000));
    ASSERT_TRUE(waitFor([&] { return !isSavingFile(fileIdOf(message)); }, 20000));
    // Counted after the save has ended, so a second download that had merely waited for the first
    // would show here too.
    EXPECT_EQ(callsTo("GET", content), 1);
    const QString path = folder.filePath(QStringLiteral("inner/downloads/evil.sh"));
    EXPECT_EQ(readFile(path), bytes);
    // The .sh ending must not lead to a file that can be run directly.
    EXPECT_FALSE(QFileInfo(path).isExecutable());
    // Only files are listed, so the folder inner does not count, and an empty result means nothing
    // was written beside it.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QDir(folder.filePath("inner")).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(snackText(), "../../evil.sh saved · " + path);
}

// Both kinds of slash separate folders, and only the part after the last one is kept. The name
// \"..\" leaves nothing usable and becomes \"download\". The saving function is called directly,
// one file at a time, so no list or tap is involved.
TEST_F(MediaScreenTest, HostileNamesStayInTheDownloadFolder) {
    const struct {
        const char* name;
        const char* saved;
    } cases[] = {
        {"../x.txt", "x.txt"}, {"..\\..\\y.bat", "y.bat"}, {"/etc/passwd", "passwd"}, {"..", "download"}};
    const QString downloads = folder.filePath(QStringLiteral("d"));
    state->downloadDir = downloads;
    signInSettled();
    QWidget context;
    for (const auto& c : cases) {
        const QJsonObject record =
            fake::storeFile(server.data(), QStringLiteral("r1"), kCarol.id, QString::fromUtf8(c.name), "z");
        await(saveSharedFile(&context, *state, FileInfo::fromJson(record)));
        EXPECT_EQ(readFile(downloads + u'/' + QString::fromLatin1(c.saved)), "z") << c.name;
    }
    // This time folders are listed as well, so a stray file and a stray folder would both appear
    // next to d.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"d"}));
}

// The two failures have different notices because they happen at different steps: the target
// folder is tried before anything is fetched, and the download comes after it.
TEST_F(MediaScreenTest, SaveFailuresShowTheirNotices) {
    const QJsonObject message = addFile(QStringLiteral("notes.txt"), "hello");
    MediaScreen* screen = openMedia(1);
    MediaListView* view = screen->list(1)->view();

    // The folder cannot be written (a file stands where it should be): the space text.
    const QString blocked = folder.filePath(QStringLiteral("blocked"));
    writeFile(blocked, "x");
    state->downloadDir = blocked;
    tapFirst(view, MediaListView::Item::Kind::file);
    // A save that has not begun also counts as not saving, so the wait asks for a notice too.
    waitFor([&] { return !isSavingFile(fileIdOf(message)) && !snackText().isEmpty(); });
    EXPECT_EQ(snackText(), "Couldn't save to the selected location. Check your disk space.");
    // No request was sent: a folder that cannot be used ends the save before the download.
    EXPECT_EQ(callsTo("GET", contentPath(fileIdOf(message))), 0);

    // The download fails: the plain failure, logged with its type; nothing is left in the folder.
    state->downloadDir = folder.filePath(QStringLiteral("ok"));
    server.failNext("GET", contentPath(fileIdOf(message)), 404, QStringLiteral("not_found"));
    tapFirst(view, MediaListView::Item::Kind::file);
    // Waits for the exact text, since the notice of the first failure may still be showing and any
    // non-empty text would end the wait too early.
    waitFor([&] { return snackText() == "Couldn't save the file."; });
    EXPECT_TRUE(log.mentions(QStringLiteral("file not saved: ApiException")));
    EXPECT_TRUE(folderEntries(folder.filePath(QStringLiteral("ok"))).isEmpty());
    // The mark must go after a failure as well. While it is set, further taps on this file start
    // no download.
    EXPECT_FALSE(isSavingFile(fileIdOf(message)));
}

// The painted list through the accessibility interface: what a screen reader reads and presses.
class MediaListAccessibleTest : public MediaScreenTest {
protected:
    // The items belong to the viewport, the widget the list is painted on, so the interface is
    // asked of it and not of the view around it.
    static QAccessibleInterface* area(MediaListView* view) {
        return QAccessible::queryAccessibleInterface(view->viewport());
    }
    // The names of the area's children of a role, in order.
    static QStringList namesOf(QAccessibleInterface* area, QAccessible::Role role) {
        QStringList names;
        for (int i = 0; i < area->childCount(); ++i) {
            if (area->child(i)->role() == role)
                names << area->child(i)->text(QAccessible::Name);
        }
        return names;
    }
    // Returns the first match, or null when no child has the name. The press helper checks for
    // null; a caller that reads from the result directly relies on the name being there.
    static QAccessibleInterface* childNamed(QAccessibleInterface* area, const QString& name) {
        for (int i = 0; i < area->childCount(); ++i) {
            if (area->child(i)->text(QAccessible::Name) == name)
                return area->child(i);
        }
        return nullptr;
    }
    // Hides the button version of press inside this class and those derived from it, so only
    // accessible items can be pressed there by this name. The fatal checks leave just this helper,
    // not the test that called it.
    static void press(QAccessibleInterface* item) {
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->actionInterface());
        ASSERT_EQ(item->actionInterface()->actionNames(),
                  QStringList({QAccessibleActionInterface::pressAction()}));
        item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
};

// Checks names, places and states of the tiles, then presses two of them: the same picture opens
// and the same SVG is saved as with a tap. The delay on cat.png keeps its tile loading long enough
// to be looked at.
TEST_F(MediaListAccessibleTest, TilesAreNamedItemsThatOpenOrSaveAndTakeNoPressWhileLoading) {
    const QJsonObject svg = addFile(QStringLiteral("logo.svg"), "<svg/>");
    const QJsonObject png = addFile(QStringLiteral("cat.png"), pngBytes(300, 200, Qt::red));
    state->downloadDir = folder.filePath(QStringLiteral("downloads"));
    server.delayNext("GET", contentPath(fileIdOf(png)), std::chrono::milliseconds(1000));
    MediaScreen* screen = openMedia(0);
    MediaListView* view = screen->list(0)->view();
    QAccessibleInterface* list = area(view);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "Photos & videos");
    EXPECT_EQ(namesOf(list, QAccessible::Heading), QStringList({view->items().first().text}));
    EXPECT_EQ(namesOf(list, QAccessible::ListItem), QStringList({"cat.png", "logo.svg"}));
    QAccessibleInterface* cat = childNamed(list, QStringLiteral("cat.png"));
    ASSERT_TRUE(cat);
    // The day heading is child 0, so the newest tile comes at 1.
    EXPECT_EQ(list->indexOfChild(cat), 1);
    EXPECT_EQ(cat->parent(), list);
    // The file has 6 bytes and is told as 1KB: a small file is not announced as having no size.
    EXPECT_EQ(childNamed(list, QStringLiteral("logo.svg"))->text(QAccessible::Description),
              "1KB · Carol Choi");
    // Looks the item up by its own centre, so the place it reports and the place where it is found
    // have to agree.
    EXPECT_EQ(list->childAt(cat->rect().center().x(), cat->rect().center().y()), cat);
    EXPECT_EQ(cat->rect().size(), QSize(MediaListView::kTile, MediaListView::kTile));

    // While its picture is on its way the tile is busy and offers nothing to press.
    ASSERT_TRUE(view->tiles().value(png.value("seq").toInteger()).loading);
    EXPECT_TRUE(cat->state().busy);
    EXPECT_TRUE(cat->state().disabled);
    EXPECT_TRUE(cat->actionInterface()->actionNames().isEmpty());
    // The delay runs from the request's arrival.
    waitFor([&] { return callsTo("GET", contentPath(fileIdOf(png))) == 1; });
    advance(Millis(1000));
    waitFor([&] { return !view->tiles().value(png.value("seq").toInteger()).loading; });
    // Read through the same interface as before the download: its state follows the tile and is
    // not fixed when the item is first asked for.
    EXPECT_FALSE(cat->state().disabled);

    FileInfo handed;
    setPictureWindowOpener([&](FileInfo file, QByteArray, std::function<void()>) -> QCoro::Task<bool> {
        handed = file;
        co_return true;
    });
    press(cat);
    waitFor([&] { return !handed.id.isEmpty(); });
    EXPECT_EQ(handed.id, fileIdOf(png));
    press(childNamed(list, QStringLiteral("logo.svg")));
    waitFor([&] { return QFile::exists(folder.filePath(QStringLiteral("downloads/logo.svg"))); });
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("downloads/logo.svg"))), "<svg/>");
}

// Only rows in view are children of the list, so the children change with the scroll position. The
// window is made small enough that the 30 rows of the first page do not fit.
TEST_F(MediaListAccessibleTest, TheRowsInViewFollowTheScrollAndTheButtonEndsTheList) {
    for (int i = 0; i < 35; ++i)
        addFile(QStringLiteral("report-%1.pdf").arg(i, 2, 10, QLatin1Char('0')), patternBytes(3000));
    state->downloadDir = folder.filePath(QStringLiteral("downloads"));
    MediaScreen* screen = openMedia(1);
    MediaListView* view = screen->list(1)->view();
    view->window()->resize(520, 480);
    settle(20);
    QAccessibleInterface* list = area(view);
    EXPECT_EQ(list->text(QAccessible::Name), "Files");
    const QStringList top = namesOf(list, QAccessible::ListItem);
    ASSERT_FALSE(top.isEmpty());
    EXPECT_LT(top.size(), 30); // only the rows in view
    EXPECT_EQ(top.first(), "report-34.pdf");
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* c = list->child(i);
        if (c->role() == QAccessible::Button)
            continue; // the More button, a widget of its own below the rows
        // Accessible rectangles are in screen coordinates, so the viewport is mapped to the screen
        // before comparing. Touching it is enough, as a row at the edge may be cut off.
        EXPECT_TRUE(
            c->rect().intersects(QRect(view->viewport()->mapToGlobal(QPoint()), view->viewport()->size())));
        EXPECT_FALSE(c->state().invisible) << c->text(QAccessible::Name).toStdString();
    }
    QAccessibleInterface* newest = childNamed(list, QStringLiteral("report-34.pdf"));
    EXPECT_EQ(newest->text(QAccessible::Description), "3KB · Carol Choi");

    // At the end of the list: the oldest rows of the page, then the More button.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    // The page holds 30 of the 35 files, report-34 down to report-05, so the last row is not the
    // oldest file on the server.
    const QStringList bottom = namesOf(list, QAccessible::ListItem);
    ASSERT_FALSE(bottom.isEmpty());
    EXPECT_EQ(bottom.last(), "report-05.pdf");
    EXPECT_FALSE(bottom.contains("report-34.pdf"));
    EXPECT_TRUE(newest->state().invisible); // held by a reader, scrolled away
    QAccessibleInterface* more = list->child(list->childCount() - 1);
    ASSERT_EQ(more->role(), QAccessible::Button);
    EXPECT_EQ(more->text(QAccessible::Name), "More");
    EXPECT_EQ(list->indexOfChild(more), list->childCount() - 1);

    press(childNamed(list, QStringLiteral("report-05.pdf")));
    const QString saved = folder.filePath(QStringLiteral("downloads/report-05.pdf"));
    // Place 29 is the last of the 30 messages, report-05. The wait also needs the save to have
    // ended, because a file may exist before it is complete.
    waitFor([&] { return QFile::exists(saved) && !isSavingFile(view->messages()[29].file->id); });
    EXPECT_EQ(readFile(saved), patternBytes(3000));
}

// A link row describes itself by its sender alone, where file items put the size in front.
TEST_F(MediaListAccessibleTest, LinkRowsAreNamedByTheirTextAndSender) {
    server.addMessage(QStringLiteral("r1"), kCarol.id, QStringLiteral("text"),
                      QStringLiteral("see https://a.example/x and http://b.example too"));
    MediaScreen* screen = openMedia(2);
    QAccessibleInterface* list = area(screen->list(2)->view());
    EXPECT_EQ(list->text(QAccessible::Name), "Links");
    EXPECT_EQ(namesOf(list, QAccessible::ListItem), QStringList({"https://a.example/x", "http://b.example"}));
    EXPECT_EQ(childNamed(list, QStringLiteral("http://b.example"))->text(QAccessible::Description),
              "Carol Choi");
}

// The media from the keyboard: Tab goes from the tabs into the list and on to its button, the arrows walk
// the tiles and rows by their places, Enter and Space open or save, and what has the focus is told.
class MediaKeysTest : public MediaListAccessibleTest {
protected:
    // The names of the list's items that assistive technology reads as focused. (The focus notices
    // themselves go nowhere here: the offscreen platform has no accessibility bridge.)
    static QStringList focusedItems(MediaListView* view) {
        // Goes through the children of the list, so a focused item outside the view would not be
        // found. Returning all names lets a test see that no second item claims the focus.
        QStringList names;
        QAccessibleInterface* list = area(view);
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* item = list->child(i);
            if (item && item->role() == QAccessible::ListItem && item->state().focused)
                names << item->text(QAccessible::Name);
        }
        return names;
    }
    // The key goes to whichever widget has the focus at that moment, so a Tab sent this way
    // changes where the next key arrives. Some widget must have the focus.
    static void key(int which) { QTest::keyClick(QApplication::focusWidget(), Qt::Key(which)); }
    // The name of the current item of a list.
    static QString currentName(MediaListView* view) {
        // A negative place means that no item is current and gives an empty name. For items other
        // than links the name comes from the file of the message the item points to, so that
        // message must have one.
        const qsizetype place = view->current();
        if (place < 0)
            return {};
        const MediaListView::Item& item = view->items()[place];
        return item.kind == MediaListView::Item::Kind::link ? item.text
                                                            : view->messages()[item.message].file->name;
    }

    QAccessible::UpdateHandler previous = nullptr;
};

TEST_F(MediaKeysTest, TabReachesTheTilesTheArrowsWalkThemAndEnterOpensAPicture) {
    // Seven pictures of one day, newest first: p6 .. p0, three to a line in a 520-pixel window.
    for (int i = 0; i < 7; ++i)
        addFile(QStringLiteral("p%1.png").arg(i), pngBytes(40, 30, Qt::red));
    MediaScreen* screen = openMedia(0);
    window->resize(520, 600);
    MediaListView* view = screen->list(0)->view();
    // Checks the number of tiles too, since an empty set has none loading. The tiles must be ready
    // because one that is still loading takes no press, and Enter is tried below.
    waitFor([&] {
        for (const MediaListView::Tile& t : view->tiles())
            if (t.loading)
                return false;
        return view->tiles().size() == 7;
    });
    settle(20);

    screen->tabBar()->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Tab);
    ASSERT_TRUE(view->hasFocus()) << QApplication::focusWidget()->objectName().toStdString();
    EXPECT_EQ(currentName(view), "p6.png");
    // Told as the focused item of the list, and the only one.
    QAccessibleInterface* list = area(view);
    EXPECT_TRUE(childNamed(list, QStringLiteral("p6.png"))->state().focusable);
    EXPECT_EQ(focusedItems(view), QStringList{"p6.png"});

    // The lines are p6 p5 p4, p3 p2 p1 and p0. Down from p2 finds nothing straight below and takes
    // p0 on the short last line; a further Down stays there. Up goes to p3 in the same column, and
    // Left from there wraps to p4, the end of the line above. Left on the first tile stays.
    const struct {
        int key;
        const char* to;
    } walk[] = {{Qt::Key_Right, "p5.png"}, {Qt::Key_Down, "p2.png"}, {Qt::Key_Down, "p0.png"},
                {Qt::Key_Down, "p0.png"},  {Qt::Key_Up, "p3.png"},   {Qt::Key_Left, "p4.png"},
                {Qt::Key_End, "p0.png"},   {Qt::Key_Home, "p6.png"}, {Qt::Key_Left, "p6.png"}};
    for (const auto& step : walk) {
        key(step.key);
        EXPECT_EQ(currentName(view), step.to) << QKeySequence(step.key).toString().toStdString();
    }
    key(Qt::Key_Right);
    EXPECT_EQ(focusedItems(view), QStringList{"p5.png"});

    FileInfo handed;
    setPictureWindowOpener([&](FileInfo file, QByteArray, std::function<void()>) -> QCoro::Task<bool> {
        handed = file;
        co_return true;
    });
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !handed.id.isEmpty(); }));
    EXPECT_EQ(handed.name, "p5.png");
    // Emptied so that the next wait can be ended only by the picture that Space opens.
    handed = {};
    key(Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return !handed.id.isEmpty(); }));
    EXPECT_EQ(handed.name, "p5.png");

    // Tab leaves the list; Shift+Tab comes back to the same tile.
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_FALSE(view->hasFocus());
    // Shift+Tab reaches a widget as the Backtab key with Shift held, so both are sent. The list
    // keeps its current tile while the focus is elsewhere.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(view->hasFocus());
    EXPECT_EQ(currentName(view), "p5.png");
}

TEST_F(MediaKeysTest, TheRowsFromTheKeyboardSaveAFileAndPageOnWithMore) {
    // Each file has its own length, 1000 plus its number, so the saved bytes tell which one was
    // taken: 1032 for report-32. The two-digit numbers make the names sort as text in the order of
    // their age.
    for (int i = 0; i < 35; ++i)
        addFile(QStringLiteral("report-%1.pdf").arg(i, 2, 10, QLatin1Char('0')), patternBytes(1000 + i));
    state->downloadDir = folder.filePath(QStringLiteral("downloads"));
    MediaScreen* screen = openMedia(1);
    window->resize(520, 480);
    settle(20);
    MediaListView* view = screen->list(1)->view();
    view->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(currentName(view), "report-34.pdf");
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(currentName(view), "report-32.pdf");
    key(Qt::Key_Enter);
    const QString saved = folder.filePath(QStringLiteral("downloads/report-32.pdf"));
    // The newest file, 34, is at place 0, so two steps down lead to place 2 and report-32.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(saved) && !isSavingFile(view->messages()[2].file->id); }));
    EXPECT_EQ(readFile(saved), patternBytes(1032));

    // Page Down goes a view further and keeps the row in view; End reaches the last row of the page.
    const int top = view->verticalScrollBar()->value();
    key(Qt::Key_PageDown);
    // Newer files come first, so a smaller name is further down the list.
    EXPECT_LT(currentName(view), QStringLiteral("report-32.pdf"));
    EXPECT_GT(view->verticalScrollBar()->value(), top);
    key(Qt::Key_End);
    EXPECT_EQ(currentName(view), "report-05.pdf");
    // The item's own rectangle is in the coordinates of the whole list; viewRect gives it as seen
    // in the viewport, so the check proves that End also scrolled.
    EXPECT_TRUE(view->viewRect(view->items()[view->current()]).intersects(view->viewport()->rect()));

    // Tab goes on to More; Enter presses it and the page arrives; the row stays current.
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), view->button());
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return view->messages().size() == 35 && !screen->list(1)->loading(); }));
    // The five new rows are added below, so the row at place 29 is still report-05 and the current
    // place needs no change.
    EXPECT_EQ(currentName(view), "report-05.pdf");
}

} // namespace
