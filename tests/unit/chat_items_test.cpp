// The message items on the conversation screen against the fake server: a link's tap reaching the state's
// launcher (and the bar when it is not opened), the translation's switch, a file card following the
// remembered save, and the secondary press choosing the selection menu's message.

#include "chat_fixture.h"

#include "screens/message_list_geometry.h"

#include <QFile>
#include <QTest>

using namespace velmora;
using namespace velmora::test;

namespace {

// Drives real mouse events into a chat room's message list and checks both the list entries and
// the screen state that result. A message enters through the fake server or is merged into the
// room's log. The list then rebuilds its entries, and a test looks one up by seq, asks for the
// point of an action's region and clicks there. Events and rebuilds need the event loop, so each
// step is followed by a settle or wait before its outcome is read.
class ChatItemsTest : public ChatFixture {
protected:
    // The seq must already have a row, because the looked-up index is dereferenced unchecked.
    // Tests call this afresh after each change instead of holding on to an entry.
    const ListEntry& entryOf(MessageList* list, qint64 seq) {
        return list->entries()[*list->indexOfSeq(seq)];
    }
    // Opens r1 without translations (the test server translates every text), then a text arrives.
    std::pair<ChatScreen*, qint64> openWith(const QString& body) {
        ChatScreen* screen = openChat(QStringLiteral("r1"));
        // Has to precede addMessage, so that the new text arrives with translation already off.
        state->translationAvailable = false;
        const qint64 seq =
            server.addMessage(QStringLiteral("r1"), QStringLiteral("u4"), QStringLiteral("text"), body)
                .value("seq")
                .toInteger();
        waitFor([&] { return screen->list()->indexOfSeq(seq).has_value(); });
        settle(10);
        return {screen, seq};
    }
};

TEST_F(ChatItemsTest, ALinkTapReachesTheLauncherOrShowsTheBar) {
    L10n::use(QStringLiteral("en"));
    const auto [screen, seq] = openWith(QStringLiteral("notes at www.example.com/a today"));
    QList<QUrl> launched;
    // The hook captures this by reference, so flipping it later changes the launcher's answer
    // without installing a new hook.
    bool answer = true;
    hooks.onLaunchUrl = [&](const QUrl& url) {
        launched.append(url);
        return answer;
    };
    const auto link = regionOf(screen->list(), seq, HitRegion::Action::openLink);
    ASSERT_TRUE(link.has_value());
    QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, *link);
    settle(10);
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched[0], QUrl(QStringLiteral("https://www.example.com/a")));
    EXPECT_NE(snackText(), "Couldn't open the link.");

    answer = false;
    QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, *link);
    settle(10);
    EXPECT_EQ(launched.size(), 2);
    EXPECT_EQ(snackText(), "Couldn't open the link.");
    L10n::use(QStringLiteral("ko"));
}

TEST_F(ChatItemsTest, TheTranslationSwitchAndTheSecondaryPress) {
    L10n::use(QStringLiteral("en"));
    const auto [screen, seq] = openWith(QStringLiteral("<b>hello</b>"));
    MessageList* list = screen->list();
    // Markup in a body stays literal: all 12 characters are shown, tags included.
    EXPECT_EQ(layoutEntry(entryOf(list, seq), 600, list->style()).part(EntryPart::body)->text,
              "<b>hello</b>");

    // A right press over the text makes it the selection menu's message.
    const auto index = list->indexOfSeq(seq);
    ASSERT_TRUE(index.has_value());
    list->scrollToIndex(*index, 0.5);
    settle(10);
    // Laid out at the list's own width, the viewport less the space on both sides, so that the
    // body's rectangle matches the row on screen.
    const EntryGeometry g =
        layoutEntry(entryOf(list, seq), list->viewport()->width() - 2 * kListSideSpace, list->style());
    // The body's rectangle is relative to its entry. A centre of (100, 20) in an entry at (16,
    // 300) gives (116, 320) in the viewport.
    const QPoint onText =
        (g.part(EntryPart::body)->rect.center() + list->entryRect(*index).topLeft()).toPoint();
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, onText);
    settle(10);
    QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, onText);
    ASSERT_TRUE(screen->selectionMessage().has_value());
    EXPECT_EQ(screen->selectionMessage()->seq, seq);
    // An open popup would take the next click, so Escape goes to it if there is one, otherwise to
    // the list.
    QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : list,
                    Qt::Key_Escape);
    settle(10);

    // A translated message: its switch shows and hides the untranslated text.
    Message translated =
        entryOf(list, seq).layout->message.translatedAs(QStringLiteral("Hello"), QStringLiteral("en"));
    state->logFor(QStringLiteral("r1"))->merge({translated});
    // The merge went straight into the log, so the listeners are told explicitly before the entry
    // is read again.
    state->notifyListeners();
    settle(10);
    ASSERT_TRUE(entryOf(list, seq).layout->message.shownTranslation().has_value());
    const auto toggle = regionOf(list, seq, HitRegion::Action::translation);
    ASSERT_TRUE(toggle.has_value());
    EXPECT_FALSE(screen->showsOriginal(seq));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, *toggle);
    settle(10);
    EXPECT_TRUE(screen->showsOriginal(seq));
    EXPECT_TRUE(entryOf(list, seq).showOriginal);
    L10n::use(QStringLiteral("ko"));
}

TEST_F(ChatItemsTest, AFileCardFollowsTheRememberedSave) {
    const QJsonObject file{
        {"id", "f-77"}, {"name", "plan.txt"}, {"mime_type", "text/plain"}, {"size_bytes", 12}};
    const qint64 seq = server
                           .addMessage(QStringLiteral("r1"), QStringLiteral("u4"), QStringLiteral("file"),
                                       QStringLiteral("plan.txt"), QJsonObject{{"file", file}})
                           .value("seq")
                           .toInteger();
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    MessageList* list = screen->list();
    EXPECT_FALSE(entryOf(list, seq).savedPath.has_value());
    EXPECT_TRUE(regionOf(list, seq, HitRegion::Action::fileSave).has_value());

    const QString path = dataDir.filePath(QStringLiteral("plan.txt"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("twelve bytes");
    out.close();
    // State and path are parameters, not captures: parameters are copied into the coroutine's
    // frame, while captures would die with the temporary lambda at the end of this statement.
    [](AppState* s, QString p) -> QCoro::Task<> {
        QCoro::Task<> remembering = s->rememberSaved(QStringLiteral("f-77"), p);
        co_await std::move(remembering);
    }(state.get(), path);
    settle(20);
    state->notifyListeners();
    settle(10);
    EXPECT_EQ(entryOf(list, seq).savedPath, path);
    EXPECT_TRUE(regionOf(list, seq, HitRegion::Action::fileOpen).has_value());
    EXPECT_FALSE(regionOf(list, seq, HitRegion::Action::fileSave).has_value());

    // Deleted on disk: the card offers to save again.
    QFile::remove(path);
    // The file was removed behind the state's back; this notification makes the card look again,
    // and savedPath becomes empty.
    state->notifyListeners();
    settle(10);
    EXPECT_FALSE(entryOf(list, seq).savedPath.has_value());
    EXPECT_TRUE(regionOf(list, seq, HitRegion::Action::fileSaveAs).has_value());
}

} // namespace
