// The home screen: its three layouts, where a conversation opens, taps and double taps in virtual time,
// Ctrl+K, the announcement bar, the list's rows and menus, the account card and the profile editor.

#include "app_theme.h"
#include "app_update.h"
#include "icon_views.h"
#include "message_layout.h"
#include "screen_fixture.h"
#include "screens/chat_screen.h"
#include "screens/home_screen.h"
#include "screens/long_press.h"
#include "screens/quick_switcher.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QAccessible>
#include <QDialog>
#include <QImage>
#include <QInputMethodEvent>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidgetAction>

using namespace velmora;
using namespace velmora::test;

namespace {

// Builds a conversation without a server. The member count is 3 for a direct conversation too, so
// a test that finds no count shown there proves the kind was looked at, not the number. The
// preview is derived from the title, so rows differ in their second line as well.
ConversationSummary room(const QString& id, const QString& title,
                         const QString& kind = QStringLiteral("group")) {
    ConversationSummary c;
    c.id = id;
    c.kind = kind;
    c.title = title;
    c.memberCount = 3;
    c.preview = QStringLiteral("preview of ") + title;
    return c;
}

// The id doubles as the login name. The role is written only for an administrator; otherwise it
// keeps the default of User.
User person(const QString& id, const QString& name, bool admin = false) {
    User u;
    u.id = id;
    u.loginId = id;
    u.displayName = name;
    if (admin)
        u.role = QStringLiteral("admin");
    return u;
}

class HomeScreenTest : public ScreenFixture {
protected:
    // Fills the state by hand instead of signing in. The order is part of the contract: tests
    // address the conversations by index, 0 for r1, 1 for r2 and 2 for r3, and the list's rows
    // start out in the same order.
    void SetUp() override {
        ScreenFixture::SetUp();
        state->setMe(person(QStringLiteral("u2"), QStringLiteral("Alice")));
        state->conversations = {room("r1", "Engineering"), room("r2", "Bob", "direct"), room("r3", "Design")};
        // Gives the direct conversation a person on the other side, the same u3 who sends the
        // messages built by arriving().
        state->conversations[1].peerId = QStringLiteral("u3");
        state->connectionStatus = ConnectionStatus::online;
    }

    // The width picks the layout under test: below 480 compact, from 480 with the rail, from 760
    // with the right pane as well. The window is resized after it is shown and then given time to
    // settle, so callers can read geometry at once.
    HomeScreen* showHome(int width, int height = 640) {
        auto* home = show<HomeScreen>();
        window->resize(width, height);
        settle(20);
        return home;
    }
    void resize(int width) {
        window->resize(width, window->height());
        settle(20);
    }
    // Filters with isHidden(), which is true only for a widget that was itself hidden or not yet
    // shown, so a page counts even if one of its ancestors is out of sight.
    QList<QWidget*> pages() const {
        QList<QWidget*> out;
        for (auto* w : window->findChildren<QWidget*>(QStringLiteral("chatPage")))
            if (!w->isHidden())
                out.append(w);
        return out;
    }
    // A null page, or one without a chat, yields an empty string, so a wrong page fails the
    // comparison instead of crashing the test.
    static QString chatIn(QWidget* page) {
        auto* chat = page ? page->findChild<ChatScreen*>() : nullptr;
        return chat ? chat->conversationId() : QString();
    }
    // Looks among the application's top-level widgets rather than below the test window. The
    // visibility check leaves out a switcher that was closed but not yet destroyed. The result is
    // null when none shows.
    QuickSwitcher* switcher() const {
        QuickSwitcher* found = nullptr;
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<QuickSwitcher*>(w); s && s->isVisible())
                found = s;
        return found;
    }
    // Counts instead of returning the first match, because switcher() alone could not tell one
    // open switcher from two.
    int switchersShown() const {
        int n = 0;
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<QuickSwitcher*>(w); s && s->isVisible())
                ++n;
        return n;
    }
    // Picks an entry of the pop-up menu that is showing, as a click would.
    void chooseInMenu(const QString& label) {
        QMenu* menu = shownMenu();
        // A fatal assertion in a helper leaves only the helper. The calling test runs on, so its
        // own expectations must still hold up without a menu.
        ASSERT_NE(menu, nullptr) << "no menu showing";
        for (auto* action : menu->actions()) {
            if (action->text() == label) {
                // The entries are drawn by a widget inside the action, so the click has to go to
                // that widget. The cast is unchecked and relies on an entry with a matching label
                // being a QWidgetAction.
                auto* row = static_cast<QWidgetAction*>(action)->defaultWidget();
                QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
                settle(20);
                // Leaves the loop at once: the click may have closed the menu, and its actions
                // should not be touched after that.
                return;
            }
        }
        FAIL() << "no entry " << label.toStdString();
    }
    // An empty string is what the tests read as "no announcement showing".
    QString bar() const { return SnackBarHost::of(window.get())->currentText(); }
};

// ---- Rows ------------------------------------------------------------------------------------------------

// A message of another person in a conversation, as the realtime link brings it.
Message arriving(const QString& conversationId, qint64 seq, const QString& body) {
    // The id follows from the sequence number, for example "m-5" for 5, so two messages with
    // different numbers are different messages to the state. The sender is u3, never the signed-in
    // u2.
    return Message::fromJson(QJsonObject{{"conversation_id", conversationId},
                                         {"seq", seq},
                                         {"id", QStringLiteral("m-%1").arg(seq)},
                                         {"sender_id", "u3"},
                                         {"sender_name", "Bob"},
                                         {"kind", "text"},
                                         {"body", body},
                                         {"created_at", "2026-03-13T05:00:00Z"}});
}

// Listens to the model's own signals, since a full reset would leave the same rows on screen but
// would not show up in a check of the contents.
TEST_F(HomeScreenTest, OnlyTheRowsThatChangedAreUpdated) {
    // Makes number 5 the last message of Design before the list is built. The replacement with
    // number 5 below therefore changes the preview, while number 6 counts as new.
    state->conversations[2].lastSeq = 5;
    HomeScreen* home = showHome(1100);
    ConversationListModel* model = home->list()->model();
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy moves(model, &QAbstractItemModel::rowsMoved);
    // Keeps the first and last row of each signal, so an update that covers too wide a range is
    // caught as well as one too many.
    QList<std::pair<int, int>> changedRows;
    QObject::connect(model, &QAbstractItemModel::dataChanged, model,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         changedRows.append({from.row(), to.row()});
                     });

    // The last message of Design changed (its preview): that row alone.
    state->replaceMessage(arriving(QStringLiteral("r3"), 5, QStringLiteral("edited")));
    settle(20);
    EXPECT_EQ(changedRows, (QList<std::pair<int, int>>{{2, 2}}));
    EXPECT_EQ(resets.count(), 0);

    // A new message moves Design to the top: one row moves, the others stay as they are.
    changedRows.clear();
    // Design goes from row 2 to row 0, which pushes Engineering to 1 and Bob to 2. Those two shift
    // without a change of their data.
    state->onMessage(arriving(QStringLiteral("r3"), 6, QStringLiteral("news")));
    settle(20);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(moves.count(), 1);
    // The change is reported at the new position, 0, not at the old position, 2.
    EXPECT_EQ(changedRows, (QList<std::pair<int, int>>{{0, 0}}));
    ASSERT_EQ(model->rowCount(), 3);
    // After the move the model must still agree with the state row by row, since a move signal
    // with wrong positions would leave the two apart.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(model->index(row).data(Qt::UserRole).toString(), state->conversations[row].id) << row;
    // Only the first four characters are compared, so the description may go on after the preview.
    EXPECT_EQ(model->index(0).data(Qt::AccessibleDescriptionRole).toString().left(4), "news");
}

// ---- Layout ----------------------------------------------------------------------------------------------

TEST_F(HomeScreenTest, WidthThresholdsPickTheLayout) {
    // The values sit on both sides of the two thresholds, 480 and 760. Between them the list takes
    // what the 60 wide rail leaves, so 480 gives 420 and 759 gives 699; from 760 it is fixed at
    // 300.
    struct Case {
        int width;
        bool wide, desktop;
        int listWidth;
    };
    for (const Case& c :
         {Case{479, false, false, 419}, Case{480, false, true, 420}, Case{759, false, true, 699},
          Case{760, true, true, 300}, Case{1080, true, true, 300}}) {
        const HomeLayout l = HomeLayout::forWidth(c.width);
        EXPECT_EQ(l.wide, c.wide) << c.width;
        EXPECT_EQ(l.desktop, c.desktop) << c.width;
        // The list width is compared only for desktop layouts, so the 419 of the 479 case is not
        // checked.
        if (c.desktop)
            EXPECT_EQ(l.listWidth, c.listWidth) << c.width;
    }

    // The same screen is then taken up across one threshold and down across both, which checks
    // that the widgets switch in place and not just that a fresh screen starts out right.
    auto* home = showHome(759);
    EXPECT_TRUE(child("rail")->isVisible());
    EXPECT_FALSE(child("rightPane")->isVisible());
    EXPECT_EQ(child("listColumn")->width(), 699);
    resize(760);
    EXPECT_TRUE(child("rightPane")->isVisible());
    EXPECT_EQ(child("listColumn")->width(), 300);
    EXPECT_EQ(child("rail")->width(), 60);
    resize(480);
    EXPECT_TRUE(child("rail")->isVisible());
    EXPECT_FALSE(child("bottomBar")->isVisible());
    resize(479);
    EXPECT_FALSE(child("rail")->isVisible());
    EXPECT_TRUE(child("bottomBar")->isVisible());
    EXPECT_EQ(child("bottomBar")->height(), 56);
    EXPECT_TRUE(child("appBar")->isVisible());
    EXPECT_EQ(home->layoutNow().desktop, false);
}

// The counts are 60, 39 and 1. Together they make 100, one over the cap, and leaving out r3 brings
// them to 99, which is shown as it is. One conversation thus decides between "99+" and "99".
TEST_F(HomeScreenTest, UnreadTotalSkipsTheOpenConversationAndCapsAt99) {
    state->conversations[0].unreadCount = 60;
    state->conversations[1].unreadCount = 39;
    state->conversations[2].unreadCount = 1;
    EXPECT_EQ(unreadTotal(state->conversations, std::nullopt), 100);
    EXPECT_EQ(unreadTotal(state->conversations, QStringLiteral("r3")), 99);
    EXPECT_EQ(badgeText(99, 99), "99");
    EXPECT_EQ(badgeText(100, 99), "99+");

    showHome(800);
    auto* nav = child<QAbstractButton>("navChats");
    EXPECT_EQ(nav->accessibleDescription(), "99+");
    // Opening r3 takes its single unread message out of the total, so the navigation item must
    // drop from "99+" to "99" once the listeners are told.
    state->openConversationId = QStringLiteral("r3");
    state->notifyListeners();
    settle(10);
    EXPECT_EQ(nav->accessibleDescription(), "99");
}

TEST_F(HomeScreenTest, AdminTabOnlyForAdministrators) {
    auto* home = showHome(800);
    // The choice of tab 2 is remembered even though it has no effect yet. When the user becomes an
    // administrator below, effectiveTab() turns to 2 without a second selectTab().
    home->selectTab(2);
    EXPECT_EQ(home->effectiveTab(), 0) << "a non-administrator sees the conversations";
    EXPECT_FALSE(child("navAdmin")->isVisible());
    EXPECT_FALSE(child("navGroupware")->isVisible()) << "no groupware address";
    state->setMe(person(QStringLiteral("u1"), QStringLiteral("Admin"), true));
    state->notifyListeners();
    settle(10);
    EXPECT_EQ(home->effectiveTab(), 2);
    EXPECT_TRUE(child("navAdmin")->isVisible());
    EXPECT_FALSE(child("rightPane")->isVisible()) << "administration fills the rest";
}

TEST_F(HomeScreenTest, RailItemsAreAnnouncedAsButtonsThatPressAndSelect) {
    auto* home = showHome(800);
    QAccessibleInterface* org = QAccessible::queryAccessibleInterface(child("navOrg"));
    ASSERT_NE(org, nullptr);
    EXPECT_EQ(org->role(), QAccessible::Button);
    EXPECT_EQ(org->text(QAccessible::Name), L10n::current().homeTabOrg());
    EXPECT_FALSE(org->state().selected);
    ASSERT_NE(org->actionInterface(), nullptr);
    // The list is compared as a whole, so an additional action such as toggling would fail here.
    EXPECT_EQ(org->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    // Pressing it as assistive technology does selects the tab, and the item says so.
    org->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle(10);
    EXPECT_EQ(home->effectiveTab(), 1);
    EXPECT_TRUE(org->state().selected);
    // Selection is exclusive: choosing one item must also take the mark off the item that had it
    // before.
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(child("navChats"))->state().selected);
}

TEST_F(HomeScreenTest, BannersShowOnlyWhenTheirNewsIsComplete) {
    showHome(900);
    EXPECT_FALSE(child("updateBanner")->isVisible());
    EXPECT_FALSE(child("retentionBanner")->isVisible());
    EXPECT_FALSE(child("offlineBanner")->isVisible());

    // Declared before the updater, so the folder is removed only after the updater is gone.
    QTemporaryDir folder;
    AppUpdater updater(folder.path(), QStringLiteral("/usr/bin/true"),
                       QStringLiteral("https://updates.example"), QString());
    state->setUpdater(&updater);
    updater.status = UpdateStatus::downloading;
    RetentionNotice notice;
    // Only the number of days is given at first. Without pendingRetentionAt the notice is
    // incomplete, and the banner has to stay away.
    notice.pendingRetentionDays = 90;
    state->retentionNotice = notice;
    state->connectionStatus = ConnectionStatus::connecting;
    state->notifyListeners();
    settle(10);
    EXPECT_FALSE(child("updateBanner")->isVisible()) << "only a ready update";
    EXPECT_FALSE(child("retentionBanner")->isVisible()) << "the date is missing";
    bool offline = false;
    // More than one widget can carry this name, so it is enough that one of them is visible.
    for (auto* banner : window->findChildren<QLabel*>("offlineBanner"))
        offline = offline || banner->isVisible();
    EXPECT_TRUE(offline);

    updater.status = UpdateStatus::ready;
    updater.version = QStringLiteral("0.3.63");
    notice.pendingRetentionAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0));
    state->retentionNotice = notice;
    state->notifyListeners();
    settle(10);
    EXPECT_TRUE(child("updateBanner")->isVisible());
    EXPECT_EQ(child<QPushButton>("updateBannerAction")->text(), "Update");
    EXPECT_TRUE(child("retentionBanner")->isVisible());
    bool mentionsDate = false;
    // The text must match exactly, with 90 days and the month 3 and day 1 taken from the date set
    // above.
    for (auto* label : child("retentionBanner")->findChildren<QLabel*>())
        mentionsDate = mentionsDate || label->text() == L10n::current().homeRetentionNotice(90, 3, 1);
    EXPECT_TRUE(mentionsDate);
    // The updater lives on this test's stack while the state belongs to the fixture and outlives
    // the body, so the state has to let go of the pointer first.
    state->setUpdater<AppUpdater>(nullptr);
}

// ---- Where a conversation opens
// ----------------------------------------------------------------------------

TEST_F(HomeScreenTest, OpenBringsAnOwnWindowForward) {
    QStringList asked;
    hooks.onOpenChatWindow = [&](const QString& id) { asked.append(id); };
    // Says that r1 already has a window of its own. Opening r1 must then go to onOpenChatWindow
    // and leave the pane empty, while r2 takes the ordinary way into the pane.
    hooks.onIsChatWindowOpen = [](const QString& id) { return id == u"r1"; };
    auto* home = showHome(900);
    home->open(QStringLiteral("r1"));
    settle(10);
    EXPECT_EQ(asked, QStringList{"r1"});
    EXPECT_FALSE(home->chatId());
    home->open(QStringLiteral("r2"));
    settle(10);
    EXPECT_EQ(home->chatId(), "r2");
}

TEST_F(HomeScreenTest, OpenInAWideWindowShowsThePane) {
    auto* home = showHome(900);
    // Starts from another tab with a person's details showing, so the test can tell that open()
    // returns to the conversations and clears the person, not just that it sets the chat.
    home->selectTab(1);
    home->showPerson(PersonDetails{person(QStringLiteral("u3"), QStringLiteral("Bob")), QString()});
    settle(10);
    ASSERT_TRUE(home->person());
    home->open(QStringLiteral("r1"));
    settle(10);
    EXPECT_EQ(home->chatId(), "r1");
    EXPECT_EQ(home->tab(), 0);
    EXPECT_FALSE(home->person());
    auto* chat = qobject_cast<ChatScreen*>(home->paneView());
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->conversationId(), "r1");
    // In the wide layout the chat sits in the pane, and nothing may be pushed over the list in
    // addition.
    EXPECT_TRUE(pages().isEmpty());
}

TEST_F(HomeScreenTest, OpenInANarrowWindowPushesOnePageAndReplacesIt) {
    // At 600 the window has the rail but no right pane, so a conversation has to open as a page.
    auto* home = showHome(600);
    home->open(QStringLiteral("r1"));
    settle(10);
    ASSERT_EQ(pages().size(), 1);
    EXPECT_EQ(chatIn(pages()[0]), "r1");
    EXPECT_EQ(home->pushedChatId(), "r1");
    home->open(QStringLiteral("r2"));
    settle(20);
    ASSERT_EQ(pages().size(), 1) << "the new conversation replaces the pushed one";
    EXPECT_EQ(chatIn(pages()[0]), "r2");
    EXPECT_EQ(home->pushedChatId(), "r2");
    // Closing the page clears the fields.
    delete home->pushedPage();
    settle(10);
    EXPECT_FALSE(home->pushedChatId());
    EXPECT_EQ(home->pushedPage(), nullptr);
}

TEST_F(HomeScreenTest, WideningMovesThePushedPageBesideTheList) {
    // Starts below 760 and on tab 1, so widening to 800 has to do three things: take the page
    // away, put r3 into the pane and go back to the conversations.
    auto* home = showHome(600);
    home->selectTab(1);
    home->open(QStringLiteral("r3"));
    settle(10);
    ASSERT_EQ(pages().size(), 1);
    resize(800);
    settle(20);
    EXPECT_TRUE(pages().isEmpty());
    EXPECT_EQ(home->pushedPage(), nullptr);
    EXPECT_EQ(home->chatId(), "r3");
    EXPECT_EQ(home->tab(), 0);
    auto* chat = qobject_cast<ChatScreen*>(home->paneView());
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->conversationId(), "r3");
}

TEST_F(HomeScreenTest, DoubleTapCountsBelow500Ms) {
    QStringList asked;
    hooks.onOpenChatWindow = [&](const QString& id) { asked.append(id); };
    // Double taps matter only where conversation windows exist, hence both hooks are set. Without
    // them a single tap opens the page, as WithoutConversationWindowsOneTapOpensAsAPage checks.
    hooks.onIsChatWindowOpen = [](const QString&) { return false; };
    auto* home = showHome(600);
    home->tapRow(QStringLiteral("r1"));
    EXPECT_TRUE(pages().isEmpty()) << "one tap only highlights";
    EXPECT_EQ(home->list()->selectedId(), "r1");
    // Virtual time makes the limit exact: 499 ms after the first tap the second still completes
    // the pair, whereas 500 ms is too late.
    advance(Millis(499));
    home->tapRow(QStringLiteral("r1"));
    settle(10);
    ASSERT_EQ(pages().size(), 1);
    // The finished pair is forgotten, so a third quick tap would not be taken for the second half
    // of another one.
    EXPECT_FALSE(home->lastTapId());

    delete home->pushedPage();
    home->tapRow(QStringLiteral("r2"));
    advance(Millis(500));
    home->tapRow(QStringLiteral("r2"));
    settle(10);
    EXPECT_TRUE(pages().isEmpty()) << "500 ms is a new first tap";
    // The late tap is not thrown away. It becomes the first tap of a new pair.
    EXPECT_EQ(home->lastTapId(), "r2");
    // Although windows are available, the double tap in a narrow window opened a page and asked
    // for no window.
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(HomeScreenTest, WideTapOpensAtOnceButAnOwnWindowNeedsADoubleTap) {
    QStringList asked;
    hooks.onOpenChatWindow = [&](const QString& id) { asked.append(id); };
    hooks.onIsChatWindowOpen = [](const QString& id) { return id == u"r2"; };
    auto* home = showHome(900);
    // r1 has no window of its own, so one tap puts it into the pane at once.
    home->tapRow(QStringLiteral("r1"));
    EXPECT_EQ(home->chatId(), "r1");
    // The first tap on r2 must not bring its window forward; only the second one, 200 ms later,
    // may.
    home->tapRow(QStringLiteral("r2"));
    EXPECT_TRUE(asked.isEmpty());
    advance(Millis(200));
    home->tapRow(QStringLiteral("r2"));
    EXPECT_EQ(asked, QStringList{"r2"});
    EXPECT_EQ(home->chatId(), "r1") << "the pane stays";
}

TEST_F(HomeScreenTest, WithoutConversationWindowsOneTapOpensAsAPage) {
    auto* home = showHome(600);
    home->tapRow(QStringLiteral("r1"));
    settle(10);
    ASSERT_EQ(pages().size(), 1);
    EXPECT_EQ(chatIn(pages()[0]), "r1");
}

TEST_F(HomeScreenTest, OpenRequestsAndThePendingOpenEndInOpen) {
    // Set before the screen exists, as a request that came too early to be heard. The screen has
    // to pick it up when it is built and clear it, so that it is not carried out twice.
    state->pendingOpen = QStringLiteral("r3");
    auto* home = showHome(900);
    settle(20);
    EXPECT_EQ(home->chatId(), "r3");
    EXPECT_FALSE(state->pendingOpen);
    // A request raised while the screen is showing takes the other route, yet ends in the same
    // open().
    state->raiseOpenRequest(QStringLiteral("r2"));
    settle(20);
    EXPECT_EQ(home->chatId(), "r2");
}

// ---- Ctrl+K
// ------------------------------------------------------------------------------------------------

TEST_F(HomeScreenTest, CtrlKOpensOneSwitcherWhateverElseIsHeld) {
    auto* home = showHome(900);
    struct Case {
        Qt::KeyboardModifiers modifiers;
        bool opens;
    };
    // Control decides alone: Shift or Alt held with it makes no difference, and K without Control
    // opens nothing.
    for (const Case& c :
         {Case{Qt::ControlModifier, true}, Case{Qt::ControlModifier | Qt::ShiftModifier, true},
          Case{Qt::ControlModifier | Qt::AltModifier, true}, Case{Qt::NoModifier, false},
          Case{Qt::ShiftModifier, false}}) {
        // The key goes to the list's view, so the shortcut has to work while the list is receiving
        // the keys.
        QTest::keyClick(home->list()->view(), Qt::Key_K, c.modifiers);
        settle(20);
        EXPECT_EQ(home->switcherOpen(), c.opens) << int(c.modifiers);
        EXPECT_EQ(switchersShown(), c.opens ? 1 : 0);
        if (c.opens) {
            // A second Ctrl+K while it is open does nothing.
            QTest::keyClick(switcher()->field(), Qt::Key_K, Qt::ControlModifier);
            settle(20);
            EXPECT_EQ(switchersShown(), 1);
            // Closes the switcher before the next case, which otherwise would start with one open
            // and prove nothing.
            switcher()->reject();
            settle(20);
            EXPECT_FALSE(home->switcherOpen());
        }
    }
    // The title bar's search field asks through the state.
    state->raiseSwitcherRequest();
    settle(20);
    EXPECT_EQ(switchersShown(), 1);
    switcher()->reject();
    settle(20);
}

TEST_F(HomeScreenTest, SwitcherAnswerOpensTheConversation) {
    auto* home = showHome(900);
    // openSwitcher() finishes only when the user answers, so it is started without waiting and the
    // test goes on to play the user.
    spawn(home->openSwitcher());
    settle(20);
    ASSERT_NE(switcher(), nullptr);
    // Of the three titles only Design contains "desi", so Return has a single candidate, r3.
    QTest::keyClicks(switcher()->field(), "desi");
    QTest::keyClick(switcher()->field(), Qt::Key_Return);
    settle(20);
    EXPECT_EQ(switchersShown(), 0);
    EXPECT_FALSE(home->switcherOpen());
    EXPECT_EQ(home->chatId(), "r3");
}

// ---- Announcements
// ------------------------------------------------------------------------------------------

TEST_F(HomeScreenTest, AnnouncementBarRules) {
    auto* home = showHome(900);
    Message m;
    m.conversationId = QStringLiteral("r2");
    m.senderId = QStringLiteral("u3");
    m.senderName = QStringLiteral("Bob");
    m.kind = QStringLiteral("text");
    m.body = QStringLiteral("lunch?");
    // The signed-in user. The mention wording is used when this id is among those mentioned, as
    // with u2 below.
    const std::optional<QString> me = QStringLiteral("u2");
    EXPECT_EQ(announcementText(m, me), "Bob: lunch?");
    // For a file the body holds the file name, which must not appear; a general phrase takes its
    // place.
    Message file = m;
    file.kind = QStringLiteral("file");
    file.body = QStringLiteral("report.pdf");
    EXPECT_EQ(announcementText(file, me), "Bob: Sent a file");
    Message mention = m;
    mention.mentions = {Mention{QStringLiteral("u2"), QStringLiteral("Alice")}};
    EXPECT_EQ(announcementText(mention, me), "Bob mentioned you: lunch?");

    // The hidden case has to come first. After a bar has been shown, an empty text would no longer
    // prove that this call added nothing.
    state->appVisible = false;
    home->notify(m);
    EXPECT_EQ(bar(), "") << "no bar while the window lacks attention";
    state->appVisible = true;
    home->notify(m);
    EXPECT_EQ(bar(), "Bob: lunch?");
    auto* open = child<QPushButton>("snackBarAction");
    EXPECT_EQ(open->text(), "Open");
    open->click();
    settle(10);
    EXPECT_EQ(home->chatId(), "r2");
}

// ---- Rows
// ---------------------------------------------------------------------------------------------------

TEST_F(HomeScreenTest, RowFacts) {
    // One moment serves both as the time of the update and as the present, so the expected time
    // text cannot change between the two calls.
    const QDateTime now = QDateTime::currentDateTime();
    struct Case {
        const char* what;
        qint64 unread, mentions;
        bool open;
        QString badge;
        bool at;
    };
    // The badge is capped at 999, so 1000 reads "999+". The "@" depends on the badge: with nothing
    // unread, or with the conversation open, two or three mentions still show no mark.
    for (const Case& c :
         {Case{"999", 999, 0, false, "999", false}, Case{"1000", 1000, 2, false, "999+", true},
          Case{"open", 5, 3, true, "", false}, Case{"read with mentions", 0, 2, false, "", false},
          Case{"one", 1, 1, false, "1", true}}) {
        ConversationSummary r = room("r1", "Engineering");
        r.unreadCount = c.unread;
        r.mentionCount = c.mentions;
        r.updatedAt = now;
        const auto f = ConversationRowFacts::of(r, std::nullopt,
                                                c.open ? std::optional<QString>("r1") : std::nullopt, now);
        EXPECT_EQ(f.badge, c.badge) << c.what;
        EXPECT_EQ(f.mention, c.at) << c.what;
        EXPECT_EQ(f.time, formatListTime(now, now)) << c.what;
    }
    ConversationSummary group = room("r1", "Engineering");
    group.pinned = true;
    // The second argument is the selected conversation and the third the open one. Here r1 is
    // selected but not open.
    const auto g = ConversationRowFacts::of(group, QStringLiteral("r1"), std::nullopt, now);
    EXPECT_EQ(g.memberCount, "3");
    EXPECT_TRUE(g.pinMark);
    EXPECT_FALSE(g.muteMark);
    EXPECT_TRUE(g.selected);
    ConversationSummary direct = room("r2", "Bob", "direct");
    direct.muted = true;
    const auto d = ConversationRowFacts::of(direct, QStringLiteral("r1"), std::nullopt, now);
    EXPECT_EQ(d.memberCount, "") << "no member count in a direct conversation";
    EXPECT_TRUE(d.muteMark);
    EXPECT_FALSE(d.selected);
}

TEST_F(HomeScreenTest, RowPaintsItsBadgeAndMarks) {
    ConversationSummary r = room("r1", "Engineering");
    // Everything that can take up room is switched on at once: the capped badge, the "@", the pin
    // and the mute mark. The order checks below are hardest to meet this way.
    r.unreadCount = 1000;
    r.mentionCount = 1;
    r.pinned = true;
    r.muted = true;
    const QDateTime now = QDateTime::currentDateTime();
    r.updatedAt = now;
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        const AppTheme theme = buildTheme(b, QString());
        const auto facts = ConversationRowFacts::of(r, std::nullopt, std::nullopt, now);
        QImage image(300, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        const QRectF row(0, 0, 300, 64);
        paintConversationRow(painter, row, r, facts, theme, 1.0, nullptr);
        painter.end();
        // Uses the same rectangle, facts and theme as the painting, so the rectangles tell where
        // in the image to look.
        const auto g = ConversationRowGeometry::of(row, r, facts, theme, 1.0);
        // The badge is a red pill at the right end of the second line, after the "@".
        EXPECT_GE(g.badge.width(), 20);
        // The row is 300 wide, which leaves a margin of 10 on the right.
        EXPECT_NEAR(g.badge.right(), 290, 0.5);
        EXPECT_LT(g.mention.right(), g.badge.left());
        EXPECT_LT(g.preview.right(), g.mention.left());
        // Samples a point 4 in from the left end at half height, where the pill's rounded end is
        // at its widest and the text has not yet begun.
        const QColor edge = image.pixelColor(QPointF(g.badge.left() + 4, g.badge.center().y()).toPoint());
        EXPECT_GT(edge.red(), 200);
        EXPECT_LT(edge.green(), 90);
        // The marks follow the title, before the time.
        EXPECT_LT(g.title.right(), g.members.left());
        EXPECT_LT(g.members.right(), g.pin.left());
        EXPECT_LT(g.pin.right(), g.mute.left());
        EXPECT_LT(g.mute.right(), g.time.left());
    }
}

TEST_F(HomeScreenTest, EmptyListShowsThePlaceholder) {
    state->conversations.clear();
    showHome(900);
    auto* empty = window->findChild<EmptyPane*>();
    ASSERT_NE(empty, nullptr);
    // The empty right pane is an EmptyPane too, so finding one is not enough; it must be visible
    // and belong to the conversation list.
    bool shown = false;
    for (auto* pane : window->findChildren<EmptyPane*>())
        shown = shown || (pane->isVisible() && pane->parentWidget()->objectName() == u"conversationList");
    EXPECT_TRUE(shown);
    EXPECT_TRUE(L10n::current().homeNoConversations().contains(QLatin1Char('\n')));
    EXPECT_FALSE(child<QListView>("conversations")->isVisible());
}

// ---- Menus
// --------------------------------------------------------------------------------------------------

TEST_F(HomeScreenTest, RowMenuComposition) {
    // Writes a menu as short words for comparison: an entry without a value is a separator and
    // becomes "-", and a dangerous one gets "!", as in "leave!".
    auto ids = [](const QList<std::optional<IconMenuEntry>>& entries) {
        QStringList out;
        for (const auto& e : entries)
            out.append(e ? e->value.toString() + (e->danger ? QStringLiteral("!") : QString())
                         : QStringLiteral("-"));
        return out;
    };
    // A direct conversation without a peer is the one with oneself, and its menu ends after "mute"
    // because there is nobody to leave.
    ConversationSummary self = room("r3", "Alice", "direct");
    ConversationSummary peer = room("r2", "Bob", "direct");
    peer.peerId = QStringLiteral("u3");
    ConversationSummary group = room("r1", "Engineering");
    group.pinned = true;
    group.muted = true;
    struct Case {
        ConversationSummary c;
        bool windows;
        QStringList expected;
    };
    for (const Case& c : {
             Case{self, false, {"open", "-", "pin", "mute"}},
             Case{self, true, {"open", "window", "-", "pin", "mute"}},
             Case{peer, false, {"open", "-", "pin", "mute", "-", "leave!"}},
             Case{group, true, {"open", "window", "-", "pin", "mute", "-", "leave!"}},
         })
        EXPECT_EQ(ids(rowMenuEntries(c.c, c.windows)), c.expected) << c.c.title.toStdString();
    const auto labels = rowMenuEntries(group, false);
    // Without the window entry the order is open, separator, pin, mute, so positions 2 and 3 hold
    // the two entries that change their wording.
    EXPECT_EQ(labels[2]->label, "Unpin");
    EXPECT_EQ(labels[3]->label, "Unmute");
    // The icon shows what the entry will do, not the present state: a bell to unmute, a crossed
    // one to mute.
    EXPECT_EQ(labels[3]->icon, icons::bell);
    const auto plain = rowMenuEntries(peer, false);
    EXPECT_EQ(plain[2]->label, "Pin to top");
    EXPECT_EQ(plain[3]->label, "Mute");
    EXPECT_EQ(plain[3]->icon, icons::bellOff);
}

TEST_F(HomeScreenTest, AccountCardComposition) {
    struct Case {
        bool compact, quit;
        QStringList expected;
    };
    for (const Case& c : {Case{false, false, {"profile", "self", "edit", "logout"}},
                          Case{true, false, {"profile", "self", "edit", "settings", "logout"}},
                          Case{false, true, {"profile", "self", "edit", "logout", "quit"}}})
        EXPECT_EQ(accountCardEntries(c.compact, c.quit), c.expected);

    auto* home = showHome(400);
    Q_UNUSED(home);
    // Set after the screen is built but before the card opens, so the card has to look at the hook
    // when it is shown.
    hooks.onQuit = [] {};
    auto* account = child<AccountMenu>("appBarAccount");
    spawn(account->showCard());
    settle(20);
    auto* card = window->findChild<ProfileCardMenu*>();
    ASSERT_NE(card, nullptr);
    // At 400 the layout is compact, and with the quit hook set the card combines both additions,
    // which the table above tries only one at a time.
    EXPECT_NE(card->findChild<QPushButton*>("settings"), nullptr) << "compact: settings in the card";
    EXPECT_NE(card->findChild<QPushButton*>("quit"), nullptr);
    // Placed under the app bar's button: 56 from the top, 8 from the right.
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(card->y() - origin.y(), 56);
    EXPECT_EQ(origin.x() + window->width() - 8 - card->width(), card->x());
    card->reject();
    settle(20);
}

TEST_F(HomeScreenTest, RowMenuPinFailureShowsTheServerText) {
    signInSettled();
    auto* home = showHome(900);
    ASSERT_FALSE(state->conversations.isEmpty());
    // Works on whichever conversation comes first after signing in and keeps a copy, so the state
    // can be compared with what it was before the refused change.
    const ConversationSummary first = state->conversations.first();
    server.failNext("PATCH", "/api/v1/conversations/" + first.id + "/settings", 403, "forbidden",
                    "Not allowed");
    spawn(home->list()->showMenu(first.id, window->mapToGlobal(QPoint(100, 100))));
    settle(20);
    // The label depends on whether the conversation is already pinned, so it is chosen from the
    // copy.
    chooseInMenu(first.pinned ? "Unpin" : "Pin to top");
    // The refusal arrives with the server's answer, later than the click, so the test waits for
    // the bar instead of reading it at once.
    ASSERT_TRUE(waitFor([&] { return !bar().isEmpty(); }));
    EXPECT_FALSE(bar().isEmpty());
    EXPECT_EQ(state->conversations.first().pinned, first.pinned) << "the list keeps its state";
}

TEST_F(HomeScreenTest, WindowEntryMovesThePaneConversationOut) {
    QStringList asked;
    hooks.onOpenChatWindow = [&](const QString& id) { asked.append(id); };
    auto* home = showHome(900);
    home->open(QStringLiteral("r1"));
    settle(10);
    ASSERT_NE(qobject_cast<ChatScreen*>(home->paneView()), nullptr);
    spawn(home->list()->showMenu(QStringLiteral("r1"), window->mapToGlobal(QPoint(100, 100))));
    settle(20);
    chooseInMenu("Open in new window");
    // The conversation moves rather than being doubled: its window is asked for once, and the pane
    // gives it up.
    EXPECT_EQ(asked, QStringList{"r1"});
    EXPECT_FALSE(home->chatId());
    settle(10);
    EXPECT_NE(qobject_cast<EmptyPane*>(home->paneView()), nullptr);
}

TEST_F(HomeScreenTest, CancelledLeaveChangesNothing) {
    auto* home = showHome(900);
    home->open(QStringLiteral("r1"));
    settle(10);
    spawn(home->list()->showMenu(QStringLiteral("r1"), window->mapToGlobal(QPoint(100, 100))));
    settle(20);
    chooseInMenu("Leave chat room");
    // Leaving asks for confirmation first. The visible dialog is that question.
    QDialog* ask = nullptr;
    for (auto* d : window->findChildren<QDialog*>())
        if (d->isVisible())
            ask = d;
    ASSERT_NE(ask, nullptr);
    ask->reject();
    settle(20);
    EXPECT_EQ(state->conversations.size(), 3);
    EXPECT_EQ(home->chatId(), "r1");
    // The request log shows that cancelling stopped the action before it reached the server; an
    // unchanged list alone would not prove that.
    EXPECT_TRUE(server.requestsTo("POST", "/api/v1/conversations/r1/leave").isEmpty());
}

// ---- Profile editor
// -----------------------------------------------------------------------------------------

TEST_F(HomeScreenTest, FailedSaveKeepsTheTextsAndEnablesSaveAgain) {
    signInSettled();
    showHome(900);
    auto* dialog = new ProfileEditDialog(*state, window.get());
    dialog->show();
    settle(10);
    auto* name = dialog->findChild<QLineEdit*>("name");
    name->setText(QStringLiteral("Alice Park"));
    // Only the next request is refused, so the second click on save below goes through with the
    // same text.
    server.failNext("PATCH", "/api/v1/me", 400, "profile_refused", "Bad email");
    auto* save = dialog->findChild<QPushButton*>("save");
    save->click();
    // Read straight after the click, before events are processed: the button has to be disabled
    // within the click itself, or a quick second click could send the change twice.
    EXPECT_FALSE(save->isEnabled()) << "busy while saving";
    ASSERT_TRUE(waitFor([&] { return save->isEnabled(); }));
    EXPECT_EQ(errorOf(dialog), "Bad email");
    EXPECT_EQ(name->text(), "Alice Park");
    EXPECT_TRUE(dialog->isVisible());

    save->click();
    ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(state->me()->displayName, "Alice Park");
    // Deleted here, ahead of its parent window, which would otherwise delete it when the fixture
    // ends.
    delete dialog;
}

TEST_F(HomeScreenTest, ManagedAccountEditsOnlyThePicture) {
    User me = person(QStringLiteral("u2"), QStringLiteral("Alice"));
    me.managed = true;
    me.jobTitle = QStringLiteral("Engineer");
    state->setMe(me);
    showHome(900);
    // May live on the stack despite its parent, because it is destroyed first and a QObject then
    // removes itself from its parent's children.
    ProfileEditDialog dialog(*state, window.get());
    dialog.show();
    settle(10);
    EXPECT_FALSE(dialog.findChild<QLineEdit*>("name")->isVisible());
    EXPECT_FALSE(dialog.findChild<QPushButton*>("save")->isVisible());
    EXPECT_FALSE(dialog.findChild<QPushButton*>("cancel")->isVisible());
    EXPECT_TRUE(dialog.findChild<QPushButton*>("close")->isVisible());
    EXPECT_TRUE(dialog.findChild<QPushButton*>("changePhoto")->isEnabled());
    EXPECT_EQ(dialog.findChild<QLabel*>("managedJobTitle")->text(), "Engineer");
    // person() sets no picture, so there is nothing to delete even though changing the photo is
    // allowed.
    EXPECT_FALSE(dialog.findChild<QPushButton*>("deletePhoto")->isVisible()) << "no picture of its own";
}

// ---- Long press and the quick switcher's dismissal -------------------------------------------------------

TEST_F(HomeScreenTest, AHeldRowOpensItsMenuAtTheRowsCentreAndIsNoTap) {
    auto* home = showHome(900);
    QListView* view = home->list()->view();
    // A plain index, not a persistent one. It is read again at the end and stays right only while
    // no row moves.
    const QModelIndex second = home->list()->model()->index(1, 0);
    const QRect row = view->visualRect(second);
    // Pressing away from the centre tells the two positions apart: the menu must open at the row's
    // centre, not where the finger is.
    const QPoint at = row.topLeft() + QPoint(30, 12); // away from the centre
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
    // One millisecond short of the holding time nothing may show; the next millisecond completes
    // it.
    advance(LongPress::kTime - Millis(1));
    EXPECT_EQ(shownMenu(), nullptr);
    advance(Millis(1));
    QMenu* menu = shownMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->pos(), view->viewport()->mapToGlobal(row.center()));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    settle(10);
    // In a window this wide a single tap opens the conversation, so an unset chatId() proves that
    // the release was swallowed.
    EXPECT_FALSE(home->chatId()) << "the release of a held press is no tap";
    menu->close();
    settle(20);

    // Moved beyond the slop it is no long press; let go, it is a tap.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
    // One unit more than the slop is enough to give up the long press, yet the pointer is still
    // meant to be on the same row, so the release counts as a tap.
    QTest::mouseMove(view->viewport(), at + QPoint(0, int(LongPress::kSlop) + 1));
    advance(LongPress::kTime);
    EXPECT_EQ(shownMenu(), nullptr);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at + QPoint(0, int(LongPress::kSlop) + 1));
    settle(10);
    EXPECT_EQ(home->chatId(), second.data(Qt::UserRole).toString());
}

TEST_F(HomeScreenTest, APressBeneathTheQuickSwitcherClosesItWithNothing) {
    auto* home = showHome(900);
    // The two levels answer different questions: the outer one whether the switcher has finished,
    // the inner one whether a conversation was chosen. It is shared so that the coroutine can
    // still write to it after the test body has ended.
    auto answer = std::make_shared<std::optional<std::optional<QString>>>();
    // The coroutine gets what it needs as parameters and captures nothing. Parameters are kept in
    // the coroutine's frame, whereas captures would live in the temporary lambda, which is gone
    // after this statement while the coroutine is still suspended.
    spawn([](QWidget* over, AppState& on,
             std::shared_ptr<std::optional<std::optional<QString>>> out) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> showing = showQuickSwitcher(over, on);
        std::optional<QString> chosen = co_await std::move(showing);
        // emplace() fills the outer level even when nothing was chosen, which is how the wait
        // below learns that the switcher has closed.
        out->emplace(std::move(chosen));
    }(home, *state, answer));
    ASSERT_TRUE(waitFor([&] { return switcher() != nullptr; }));
    // Sent to the window's handle and not to a widget, so the press takes Qt's usual route from
    // the window and can be noticed by the switcher above it.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
    EXPECT_FALSE(answer->value().has_value());
    EXPECT_EQ(switcher(), nullptr);
    EXPECT_FALSE(home->chatId());
}

} // namespace
