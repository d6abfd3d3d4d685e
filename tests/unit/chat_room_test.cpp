// The members panel and the room actions of the conversation screen against the fake server: the owner's
// controls, inviting (into a group, and from a direct conversation into a new group), the owner's actions
// and the server's refusal, the profile dialog and leaving.

#include "chat_fixture.h"

#include "app_theme.h"
#include "desktop_style.h"
#include "screens/chat_screen_parts.h"
#include "screens/chat_screen_room.h"
#include "screens/chat_settings.h"
#include "screens/file_dialogs.h"
#include "screens/org_screen.h"
#include "screens/profile_dialog.h"
#include "spawn.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>

namespace velmora::test {
namespace {

int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

// Helpers for driving the room's dialogs and members panel and for reading back what reached the
// fake server. The drawer tests further down derive from this class, so a change to a helper
// touches both groups.
class ChatRoomTest : public ChatFixture {
protected:
    // The shown dialog of this object name (or window title), waiting for it.
    QDialog* dialog(const QString& name) {
        // Filled in from inside the wait below, which looks again on each poll, because dialogs
        // are opened by coroutines and may appear only after the event loop has run.
        QDialog* found = nullptr;
        waitFor([&] {
            for (QDialog* d : window->findChildren<QDialog*>()) {
                // The visibility test matters because a dismissed dialog can still be a child of
                // the window. Titles are matched as well as object names, so callers that pass a
                // title such as "Leave chat room" depend on the English texts.
                if (d->isVisible() && (d->objectName() == name || d->windowTitle() == name))
                    found = d;
            }
            return found != nullptr;
        });
        // This has to be an EXPECT: the ASSERT macros return without a value, which a function
        // returning a pointer cannot do. After a failure the caller receives null.
        EXPECT_NE(found, nullptr) << "no dialog " << name.toStdString();
        return found;
    }
    static QStringList buttonTexts(const QWidget* scope) {
        QStringList texts;
        for (const QPushButton* b : scope->findChildren<QPushButton*>())
            texts.append(b->text());
        return texts;
    }
    // Presses a button through QAbstractButton::click(), which does nothing on a disabled button.
    // A failed ASSERT here leaves only this helper, and the test body carries on after it.
    static void click(QWidget* scope, const QString& name) {
        auto* b = scope->findChild<QAbstractButton*>(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        b->click();
    }
    // The ids of the members whose row carries the member button. Rows are named "member:" plus
    // the id, so dropping the first 7 characters turns "member:u4" into "u4". Sorting makes the
    // comparison independent of the order in which the rows are shown.
    QStringList managedRows(ChatScreen* screen) const {
        QStringList ids;
        for (QWidget* row : screen->membersPanel()->findChildren<QWidget*>()) {
            if (row->objectName().startsWith(u"member:") && row->findChild<QWidget*>("manageMember"))
                ids.append(row->objectName().mid(7));
        }
        ids.sort();
        return ids;
    }
    // The JSON body of the latest request to this path. With no request yet the result is an empty
    // object, so a comparison in the caller fails normally and last() is not called on an empty
    // list.
    QJsonObject lastBody(const QByteArray& method, const QString& path) const {
        const auto requests = server.requestsTo(method, path);
        return requests.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(requests.last().body).object();
    }
};

// The counts are in characters while the strings are longer in UTF-16 units. The family takes 8
// units (three surrogate pairs and two joiners), so three of them cut to 2 must leave 16 units;
// four accented letters cut to 3 leave 6 of 8. A text shorter than the count comes back whole.
TEST(ChatRoomText, SuggestedNamesAreCutBetweenCharacters) {
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character
    const QString accented = QStringLiteral("e\u0301");
    const QString hangul = QString::fromUtf8("\u1100\u1161\u11A8"); // jamo forming one syllable
    struct Case {
        QString text;
        int count;
        QString expected;
    } cases[] = {
        {QString(60, u'a'), 50, QString(50, u'a')},
        {QStringLiteral("short"), 50, QStringLiteral("short")},
        {family.repeated(3), 2, family.repeated(2)},
        {accented.repeated(4), 3, accented.repeated(3)},
        {hangul + hangul, 1, hangul},
        {QString(), 50, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(leadingGraphemes(c.text, c.count), c.expected) << c.text.toStdString();
}

// A path is built by following parents from the given department and is written root first. A
// parent missing from the list ends the path, as for "orphan", and an unknown or absent starting
// id gives an empty text.
TEST(ChatRoomText, DepartmentPathsStopAtTwentyNamesInALoop) {
    auto dept = [](const char* id, std::optional<QString> parent, const char* name) {
        return Department{QString::fromUtf8(id), std::move(parent), QString::fromUtf8(name), std::nullopt};
    };
    const QList<Department> tree{dept("d1", std::nullopt, "Management"),
                                 dept("d2", "d1", "Engineering"),
                                 dept("d3", "d2", "Tools"),
                                 dept("a", "b", "A"),
                                 dept("b", "a", "B"),
                                 dept("orphan", "gone", "Orphan")};
    EXPECT_EQ(departmentChain(tree, QStringLiteral("d3")), "Management > Engineering > Tools");
    EXPECT_EQ(departmentChain(tree, QStringLiteral("orphan")), "Orphan");
    EXPECT_EQ(departmentChain(tree, QStringLiteral("nowhere")), "");
    EXPECT_EQ(departmentChain(tree, std::nullopt), "");
    // "a" and "b" are each other's parent, so the walk has no root to stop at and only the limit
    // on names ends it. Since the path is root first, the department asked for is still the last
    // name after the cut.
    const QStringList loop = departmentChain(tree, QStringLiteral("a")).split(QStringLiteral(" > "));
    EXPECT_EQ(loop.size(), kMaxDepartmentNames);
    EXPECT_EQ(loop.last(), "A");

    // The main department gives the first line and each further position one more. The three
    // positions cover the cases: with a title it stands after "concurrent", with an empty title
    // the comma goes too, and a position in an unknown department gets no line.
    User person;
    person.departmentId = QStringLiteral("d2");
    person.positions = {Position{QStringLiteral("d3"), QStringLiteral("Advisor")},
                        Position{QStringLiteral("d1"), QString()},
                        Position{QStringLiteral("nowhere"), QStringLiteral("Ghost")}};
    // This test has no fixture to choose or restore a language, so it switches to English for the
    // expected text and sets Korean again at the end. The check between is an EXPECT, so a
    // mismatch does not skip the second switch.
    L10n::use(QStringLiteral("en"));
    EXPECT_EQ(profilePosts(person, tree), "Management > Engineering\n"
                                          "Management > Engineering > Tools (concurrent, Advisor)\n"
                                          "Management (concurrent)");
    L10n::use(QStringLiteral("ko"));
}

TEST_F(ChatRoomTest, ThePanelShowsMembersAndOffersTheOwnerTheirActions) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    // Members are loaded after the chat opens. The rows and their buttons checked below depend on
    // that list, so the panel is opened only when all three are there.
    waitFor([&] { return state->membersOf("r1").size() == 3; });
    screen->setMembersOpen(true);
    settle(20);
    MembersPanel* panel = screen->membersPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    // The left edge at 12 and a width 24 less than the message area's belong together: they leave
    // a margin of 12 on both sides, so a change to one needs the other.
    EXPECT_EQ(panel->geometry().topLeft(), QPoint(12, 6));
    EXPECT_EQ(panel->width(), child<QWidget>("messageArea")->width() - 24);
    EXPECT_LE(panel->height(), MembersPanel::kMaxHeight);

    // Alice owns the room: every row but her own has the member button.
    EXPECT_EQ(managedRows(screen), QStringList({"u1", "u4"}));
    QWidget* me = panel->findChild<QWidget*>("member:u2");
    ASSERT_NE(me, nullptr);
    EXPECT_NE(me->findChild<QLabel*>("meTag"), nullptr);
    EXPECT_NE(me->findChild<QLabel*>("ownerTag"), nullptr);
    // The full text is compared because an ElidedLabel may paint a shortened one when the row is
    // narrow.
    EXPECT_EQ(panel->findChild<QWidget*>("member:u4")->findChild<ElidedLabel*>("away")->fullText(),
              "Away: On leave");
    EXPECT_EQ(panel->findChild<QWidget*>("member:u1")->findChild<QLabel*>("meTag"), nullptr);
    EXPECT_TRUE(panel->canInvite());
    EXPECT_TRUE(panel->findChild<QPushButton*>("inviteButton")->isVisible());

    // A press on the header's member line leaves it open; a press on the conversation closes it.
    QWidget* line = screen->findChild<ChatHeader*>()->subtitleRow();
    // Press and release are sent separately because they meet different handling. If the press
    // already closed the panel as a press outside it, the toggle on release would open it again
    // and the line could not be used to close it.
    QTest::mousePress(line, Qt::LeftButton);
    EXPECT_TRUE(screen->membersOpen());
    QTest::mouseRelease(line, Qt::LeftButton); // the line itself toggles
    EXPECT_FALSE(screen->membersOpen());
    screen->setMembersOpen(true);
    QTest::mousePress(screen->list()->viewport(), Qt::LeftButton, {}, QPoint(40, 300));
    EXPECT_FALSE(screen->membersOpen());
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(ChatRoomTest, AfterAHandoverTheFormerOwnerManagesNobodyAndTheServerRefuses) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    waitFor([&] { return state->membersOf("r1").size() == 3; });
    screen->setMembersOpen(true);
    settle(20);
    // Opening a member's actions closes the panel, so it has to be opened again before its rows
    // can be inspected later on.
    click(screen->membersPanel()->findChild<QWidget*>("member:u4"), "manageMember");
    EXPECT_FALSE(screen->membersOpen());
    click(dialog("memberActions"), "transfer");
    QDialog* ask = dialog("Transfer ownership");
    EXPECT_TRUE(buttonTexts(ask).contains("Transfer"));
    click(ask, "filled");
    waitFor([&] { return server.data().conversation("r1")->value("owner_id").toString() == u"u4"; });
    // The server's data changes first and the client's member list follows. The panel shows the
    // client's list, so waiting for the server alone would let the checks below run on the old
    // owner.
    waitFor([&] {
        for (const Member& m : state->membersOf("r1"))
            if (m.userId == u"u4")
                return m.isOwner;
        return false;
    });
    screen->setMembersOpen(true);
    settle(20);
    EXPECT_TRUE(managedRows(screen).isEmpty());
    EXPECT_NE(screen->membersPanel()->findChild<QWidget*>("member:u4")->findChild<QLabel*>("ownerTag"),
              nullptr);

    // Asked anyway, the server refuses and its message is shown.
    Member kim;
    // Copied out of the member list, so the value does not depend on that list while the dialog is
    // open and the request runs.
    for (const Member& m : state->membersOf("r1"))
        if (m.userId == u"u1")
            kim = m;
    // No row offers the member button any more, so the action is started directly. This gets the
    // request to the server from someone who is no longer the owner.
    spawn(screen->manageMember(kim));
    click(dialog("memberActions"), "remove");
    QDialog* confirmRemoval = dialog("Remove");
    EXPECT_TRUE(buttonTexts(confirmRemoval).contains("Remove"));
    click(confirmRemoval, "filled");
    waitFor([&] { return !snackText().isEmpty(); });
    EXPECT_EQ(snackText(), "Administrator permission is required."); // the refusal's text
    // One request was sent and u1 is still in the room, which shows that the refusal came from the
    // server and that the client did not merely hold the action back.
    EXPECT_EQ(server.requestsTo("DELETE", "/api/v1/conversations/r1/members/u1").size(), 1);
    EXPECT_TRUE(server.data().conversation("r1")->value("member_ids").toArray().contains("u1"));
}

TEST_F(ChatRoomTest, InvitingIntoAGroupAddsTheChosenPeople) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    waitFor([&] { return state->membersOf("r1").size() == 3; });
    // invite() is a coroutine that goes on while its dialog is open. It is spawned and not
    // awaited, because this test has to operate the dialog for it to finish.
    spawn(screen->invite());
    QDialog* invite = dialog("Invite people");
    ASSERT_TRUE(qobject_cast<InviteDialog*>(invite));
    // The people to choose from appear after the dialog does. Waiting for u3 first gives the next
    // check its meaning: u4 is missing because it was left out, not because the list was still
    // empty.
    waitFor([&] { return invite->findChild<QCheckBox*>("pick:u3") != nullptr; });
    EXPECT_EQ(invite->findChild<QCheckBox*>("pick:u4"), nullptr); // already a member
    invite->findChild<QCheckBox*>("pick:u3")->click();
    click(invite, "invite");
    waitFor([&] { return callsTo("POST", "/api/v1/conversations/r1/members") == 1; });
    EXPECT_EQ(lastBody("POST", "/api/v1/conversations/r1/members").value("user_ids").toArray(),
              QJsonArray({"u3"}));
    waitFor([&] { return state->membersOf("r1").size() == 4; });
    // Adding people to an existing group shows no message on success; creating a new group from a
    // direct conversation does.
    EXPECT_TRUE(snackText().isEmpty());
}

// The full name has 68 characters: "Alice Park, " is 12, Bob's name 4 + 40 and ", Carol Choi" 12.
// The first 50 are 16 plain ones and 34 accented ones, which makes 16 + 68 = 84 UTF-16 units,
// still within the field's maximum length of 100.
TEST_F(ChatRoomTest, InvitingFromADirectConversationCreatesAGroupUnderTheSuggestedName) {
    const QString accented = QStringLiteral("e\u0301"); // one character of two units
    // Changed on the server before the chat is opened, so that the members loaded for it carry the
    // long name.
    server.data().userMut("u3")->insert("display_name", "Bob " + accented.repeated(40));
    ChatScreen* screen = openChat(QStringLiteral("r2"));
    waitFor([&] { return state->membersOf("r2").size() == 2; });
    QSignalSpy opened(state.get(), &AppState::openRequests);
    spawn(screen->invite());
    QDialog* invite = dialog("Invite people");
    waitFor([&] { return invite->findChild<QCheckBox*>("pick:u4") != nullptr; });
    invite->findChild<QCheckBox*>("pick:u4")->click();
    click(invite, "invite");

    QDialog* naming = dialog("roomNameDialog");
    auto* field = naming->findChild<QLineEdit*>("name");
    const QString suggestion = field->placeholderText();
    const QString full = "Alice Park, Bob " + accented.repeated(40) + ", Carol Choi";
    EXPECT_EQ(graphemeCount(suggestion), 50);
    EXPECT_TRUE(full.startsWith(suggestion));
    // The prefix check alone would accept a cut between the "e" and its accent. Asking for a
    // boundary at the suggestion's length within the full name rules that out.
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, full);
    boundaries.setPosition(suggestion.size());
    EXPECT_TRUE(boundaries.isAtBoundary()); // never half a character
    EXPECT_GT(suggestion.size(), 50);       // the characters are longer than one unit
    EXPECT_EQ(field->maxLength(), 100);
    // The suggestion is only a placeholder, so the field's own text is empty here. Confirming must
    // send the placeholder as the title, which the request body is checked for below.
    click(naming, "filled"); // the field left empty: the suggestion

    waitFor([&] { return opened.size() == 1; });
    // The message on screen is printed with a failure because a refused creation would give its
    // reason there.
    ASSERT_EQ(opened.size(), 1) << snackText().toStdString();
    const QJsonObject sent = lastBody("POST", "/api/v1/conversations");
    EXPECT_EQ(sent.value("title").toString(), suggestion);
    // The new group is requested with the other person of the direct conversation and the one
    // picked. Alice, who creates it, is not listed.
    EXPECT_EQ(sent.value("member_ids").toArray(), QJsonArray({"u3", "u4"}));
    const QString created = opened.first().first().toString();
    EXPECT_EQ(server.data().conversation(created)->value("kind"), "group");
    EXPECT_EQ(snackText(), "New group chat created.");
}

// The panel itself still opens here and keeps its invite button as a hidden child, so the button
// is looked up and tested for visibility, not for absence.
TEST_F(ChatRoomTest, TheConversationWithOneselfOffersNoInvitation) {
    ChatScreen* screen = openChat(QStringLiteral("r3"));
    screen->setMembersOpen(true);
    settle(20);
    EXPECT_FALSE(screen->membersPanel()->canInvite());
    EXPECT_FALSE(screen->membersPanel()->findChild<QPushButton*>("inviteButton")->isVisible());
}

TEST_F(ChatRoomTest, TheProfileDialogShowsPostsAndStartsAChatWithOthersOnly) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    spawn(screen->showProfile(kAlice.id));
    QDialog* mine = dialog("profileDialog");
    EXPECT_EQ(mine->size(), QSize(360, 440));
    auto* card = mine->findChild<ProfileCard*>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->details().posts, "Management > Engineering\nManagement > Sales (concurrent, Advisor)");
    EXPECT_EQ(mine->findChild<QPushButton*>("startChat"), nullptr);
    // Both profile dialogs have the same object name. The first must be gone from view before the
    // second is looked up, or the lookup could return the wrong one.
    mine->reject();
    settle(20);

    QSignalSpy opened(state.get(), &AppState::openRequests);
    spawn(screen->showProfile(kBob.id));
    // Starting a chat closes the dialog and may delete it while the test waits. The QPointer
    // becomes null in that case, so the check below can accept a deleted dialog as well as a
    // hidden one.
    QPointer<QDialog> bob = dialog("profileDialog");
    click(bob, "startChat");
    waitFor([&] { return opened.size() == 1; });
    EXPECT_TRUE(!bob || !bob->isVisible());
    // Bob already has a direct conversation with Alice, and that one is opened.
    EXPECT_EQ(opened.first().first().toString(), "r2");

    // The profile is requested from the server when it is shown, so a failure of this one call is
    // enough. The user sees a general message in place of the server's "boom", and the log names
    // the kind of exception.
    server.failNext("GET", "/api/v1/users/u3", 500, "boom");
    spawn(screen->showProfile(kBob.id));
    waitFor([&] { return !snackText().isEmpty(); });
    EXPECT_EQ(snackText(), "Couldn't load the profile.");
    EXPECT_TRUE(log.mentions("profile not loaded: ApiException"));
}

TEST_F(ChatRoomTest, LeavingAsksFirstAndAFailureKeepsTheScreen) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    spawn(screen->leave());
    QDialog* ask = dialog("Leave chat room");
    ask->reject();
    // Gives a request sent by mistake time to reach the server before the count is checked;
    // without the pause a count of 0 would prove little.
    settle(50);
    EXPECT_EQ(callsTo("POST", "/api/v1/conversations/r1/leave"), 0);
    EXPECT_EQ(closed, 0);

    // While leaving is under way, the loss of the conversation is expected and gets no notice. A
    // failed attempt has to end that state, or a later removal by someone else would pass without
    // closing the screen.
    server.failNext("POST", "/api/v1/conversations/r1/leave", 500, "busy", "Try again later.");
    spawn(screen->leave());
    click(dialog("Leave chat room"), "filled");
    waitFor([&] { return !snackText().isEmpty(); });
    EXPECT_EQ(snackText(), "Try again later.");
    EXPECT_EQ(closed, 0);
    // It reacts to losing the conversation again.
    state->raiseRemovedConversation(QStringLiteral("r1"));
    settle(20);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(snackText(), "You are no longer a member of this chat room.");
}

TEST_F(ChatRoomTest, LeavingClosesTheScreenWithoutTheLostNotice) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    spawn(screen->leave());
    click(dialog("Leave chat room"), "filled");
    waitFor([&] { return closed == 1; });
    // The pause after the first close leaves time for a second close or a late notice to show up,
    // since the removal can also reach the screen as a lost conversation.
    settle(50);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(server.data().conversation("r1")->value("member_ids").toArray().contains(kAlice.id));
    EXPECT_NE(snackText(), "You are no longer a member of this chat room.");
}

// ---- The settings drawer

class ChatSettingsTest : public ChatRoomTest {
protected:
    // The file dialogs are shared by the whole process, so a picker replaced by one test would
    // stay in place for the next. They are put back before the base class takes its own parts
    // down.
    void TearDown() override {
        fileDialogs() = savedDialogs_;
        ChatRoomTest::TearDown();
    }
    ChatSettingsPanel* openSettings(ChatScreen* screen) {
        button("settingsButton")->click();
        settle(20);
        ChatSettingsPanel* panel = screen->settingsPanel();
        EXPECT_NE(panel, nullptr);
        return panel;
    }
    template <typename T> static T* part(ChatSettingsPanel* panel, const char* name) {
        T* found = panel->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // isVisibleTo() asks whether the part would be visible if the panel were, so the answer does
    // not depend on the drawer or window being on screen. A part that does not exist counts as not
    // shown.
    static bool shown(ChatSettingsPanel* panel, const char* name) {
        QWidget* w = panel->findChild<QWidget*>(QString::fromUtf8(name));
        return w && w->isVisibleTo(panel);
    }
    // QComboBox emits activated() when the user picks an entry, not when the index is set from
    // code, so the signal is emitted directly. It leaves the box's current index alone; a value
    // that changes afterwards was set by the panel.
    static void choose(SmallDropdown* dropdown, int index) { emit dropdown->comboBox()->activated(index); }
    // A copy of the client's own entry for the conversation, taken at the time of the call.
    // Callers that wait for a change have to call it again on each poll.
    std::optional<ConversationSummary> summary(const QString& id) const {
        for (const ConversationSummary& c : state->conversations)
            if (c.id == id)
                return c;
        return std::nullopt;
    }
    // Initialised when the fixture is built, before the test body can replace a dialog. GoogleTest
    // builds a new fixture for each test.
    const FileDialogs savedDialogs_ = fileDialogs();
};

TEST_F(ChatSettingsTest, SwitchesMoveWithTheServerAndKeepTheSettingInForceOnFailure) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    ChatSettingsPanel* panel = openSettings(screen);
    auto* pin = part<SmallSwitch>(panel, "pin");
    EXPECT_FALSE(pin->value());
    pin->click();
    EXPECT_FALSE(pin->value()); // until the server has answered
    waitFor([&] { return pin->value(); });
    EXPECT_EQ(lastBody("PATCH", "/api/v1/conversations/r1/settings"), QJsonObject({{"pinned", true}}));
    EXPECT_TRUE(summary("r1")->pinned);

    // The switch is on at this point, so the refused request was one to turn it off. Both the
    // switch and the client's summary must still say pinned afterwards.
    server.failNext("PATCH", "/api/v1/conversations/r1/settings", 400, "rejected", "Not now.");
    pin->click();
    waitFor([&] { return !snackText().isEmpty(); });
    EXPECT_EQ(snackText(), "Not now.");
    EXPECT_TRUE(pin->value());
    EXPECT_TRUE(summary("r1")->pinned);

    // The wallpaper is sent alone, and shown once answered.
    auto* wallpaper = part<SmallDropdown>(panel, "wallpaper");
    choose(wallpaper, 2);
    // The old value must still be there right after the choice; "sky" may appear only with the
    // answer. The exact body comparison also shows that the pin setting is not sent along.
    EXPECT_EQ(wallpaper->value().toString(), "");
    waitFor([&] { return wallpaper->value().toString() == u"sky"; });
    EXPECT_EQ(lastBody("PATCH", "/api/v1/conversations/r1/settings"), QJsonObject({{"wallpaper", "sky"}}));
}

TEST_F(ChatSettingsTest, ASoundIsPreviewedBeforeItsRequestAndNoneIsSilent) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    ChatSettingsPanel* panel = openSettings(screen);
    QList<std::pair<QString, qsizetype>> played; // the sound and the requests sent by then
    panel->playSound = [&](const QString& sound) {
        // Recording the number of requests at the moment of playing is what proves the order: the
        // pair "rising", 0 means that the sound was heard before any request had gone out.
        played.append({sound, callsTo("PATCH", "/api/v1/conversations/r1/settings")});
    };
    auto* sound = part<SmallDropdown>(panel, "sound");
    EXPECT_EQ(sound->value().toString(), "default");

    server.failNext("PATCH", "/api/v1/conversations/r1/settings", 503, "busy", "Server busy.");
    choose(sound, 1); // rising
    waitFor([&] { return !snackText().isEmpty(); });
    EXPECT_EQ(played, (QList<std::pair<QString, qsizetype>>{{"rising", 0}}));
    EXPECT_EQ(snackText(), "Server busy.");
    // The preview has been played although the request failed, but the dropdown goes back to the
    // setting in force.
    EXPECT_EQ(sound->value().toString(), "default");

    choose(sound, 3); // none
    waitFor([&] { return summary("r1")->notificationSound == u"none"; });
    // Still only the "rising" preview: choosing "none" sends its request without playing anything.
    EXPECT_EQ(played.size(), 1);
    EXPECT_EQ(lastBody("PATCH", "/api/v1/conversations/r1/settings"),
              QJsonObject({{"notification_sound", "none"}}));
    EXPECT_EQ(sound->value().toString(), "none");
}

TEST_F(ChatSettingsTest, TheOwnerOfAGroupAloneSharesHistory) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    waitFor([&] { return state->membersOf("r1").size() == 3; });
    ChatSettingsPanel* panel = openSettings(screen);
    EXPECT_TRUE(shown(panel, "rename"));
    EXPECT_EQ(part<QWidget>(panel, "roomPicture")->toolTip(), "Change room picture");
    EXPECT_TRUE(shown(panel, "shareHistory"));
    EXPECT_TRUE(shown(panel, "leaveRoom"));
    EXPECT_FALSE(shown(panel, "boardShortcut")); // the header has them in a wide window
    auto* share = part<SmallSwitch>(panel, "shareHistory");
    // An ASSERT, because the click below toggles. Starting from off it would turn sharing on, and
    // the rest of the test would check the wrong direction.
    ASSERT_TRUE(share->value());
    share->click();
    waitFor([&] { return !share->value(); });
    EXPECT_EQ(lastBody("PUT", "/api/v1/conversations/r1/share-history"),
              QJsonObject({{"share_history", false}}));
    EXPECT_EQ(part<QLabel>(panel, "shareHistoryNote")->text(),
              "People invited later see only what comes after.");

    // Once Kim owns the room, Alice sees no such row.
    test::await(state->transferOwner(QStringLiteral("r1"), kAdmin.id));
    settle(20);
    EXPECT_FALSE(shown(panel, "shareHistory"));
}

TEST_F(ChatSettingsTest, ADirectConversationOffersNeitherPictureNorNameAndOneselfNoLeaving) {
    ChatScreen* screen = openChat(QStringLiteral("r2"), {420, 560});
    ChatSettingsPanel* panel = openSettings(screen);
    EXPECT_FALSE(shown(panel, "rename"));
    EXPECT_TRUE(part<QWidget>(panel, "roomPicture")->toolTip().isEmpty());
    EXPECT_FALSE(shown(panel, "shareHistory"));
    EXPECT_TRUE(shown(panel, "leaveRoom"));
    // A narrow window: the board and media rows stand in for the header's buttons.
    EXPECT_TRUE(shown(panel, "boardShortcut"));
    EXPECT_TRUE(shown(panel, "mediaShortcut"));
    // Choosing a shortcut also closes the drawer, so the panel pointer must not be used after this
    // point.
    part<QAbstractButton>(panel, "mediaShortcut")->click();
    settle(20);
    EXPECT_EQ(screen->settingsPanel(), nullptr);

    // Destroying the window takes the first screen and its panel with it. Both pointers are set
    // anew below before they are used again.
    window.reset();
    settle(20);
    screen = show<ChatScreen>(QStringLiteral("r3"), std::function<void()>());
    window->resize(700, 520);
    settle(20);
    panel = openSettings(screen);
    // A conversation with oneself has no peer, which tells it apart from a direct conversation
    // with someone else, where leaving is offered.
    EXPECT_FALSE(summary("r3")->peerId.has_value());
    EXPECT_FALSE(shown(panel, "leaveRoom"));
}

TEST_F(ChatSettingsTest, ARejectedNameShowsTheServersMessageAndKeepsTheTitle) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    ChatSettingsPanel* panel = openSettings(screen);
    part<QAbstractButton>(panel, "rename")->click();
    QDialog* rename = dialog("renameDialog");
    auto* field = rename->findChild<QLineEdit*>("name");
    EXPECT_EQ(field->text(), "Engineering");
    // Three spaces are neither trimmed nor rejected by the client. The server decides what a valid
    // name is, and its message is the one shown.
    field->setText(QStringLiteral("   "));
    click(rename, "filled");
    waitFor([&] { return !snackText().isEmpty(); });
    EXPECT_EQ(lastBody("PATCH", "/api/v1/conversations/r1").value("title"), "   "); // sent as typed
    EXPECT_EQ(snackText(), "The chat room name must be 1 to 100 characters.");      // the refusal's text
    EXPECT_EQ(part<ElidedLabel>(panel, "roomTitle")->fullText(), "Engineering");
}

TEST_F(ChatSettingsTest, ANewPictureGoesToTheServer) {
    // The directory and the picture in it are removed when this object goes out of scope, so it is
    // declared first and lives until the upload has been confirmed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("team.png"));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(path));
    // A coroutine lambda reads its captures from the lambda object itself, which stays stored in
    // the shared dialogs until TearDown. The checks inside are EXPECTs because the plain return of
    // an ASSERT is not allowed in a coroutine.
    fileDialogs().openFiles = [path](OpenDialogOptions o) -> QCoro::Task<QStringList> {
        EXPECT_TRUE(o.imagesOnly);
        EXPECT_FALSE(o.multiple);
        co_return QStringList{path};
    };
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    ChatSettingsPanel* panel = openSettings(screen);
    part<QAbstractButton>(panel, "roomPicture")->click();
    // The version in the client's summary is waited for, so the test covers the way back from the
    // server as well as the upload.
    waitFor([&] { return summary("r1")->avatarVersion == 1; });
    EXPECT_EQ(callsTo("PUT", "/api/v1/conversations/r1/avatar"), 1);
}

TEST_F(ChatSettingsTest, InTheDarkThemeTheWallpaperIsShownButCannotChange) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    // The wallpaper is put straight into the client's state before the drawer is opened, so the
    // panel finds it when it is built and no request is needed.
    for (ConversationSummary& c : state->conversations)
        if (c.id == u"r1")
            c.wallpaper = QStringLiteral("mint");
    // The dark theme as the program applies it: a palette set on the window alone does not reach widgets that
    // an applied theme polished before, as an earlier test in the process may have done.
    applyTheme(buildTheme(Brightness::dark, {}));
    ChatSettingsPanel* panel = openSettings(screen);
    auto* wallpaper = part<SmallDropdown>(panel, "wallpaper");
    EXPECT_EQ(wallpaper->value().toString(), "mint");
    EXPECT_FALSE(wallpaper->comboBox()->isEnabled());
    EXPECT_TRUE(shown(panel, "wallpaperNote"));
    EXPECT_EQ(part<QLabel>(panel, "wallpaperNote")->text(), "Wallpapers aren't applied in dark mode.");
}

TEST_F(ChatSettingsTest, LeavingClosesTheDrawerAndAsksAndAVanishedRoomEmptiesThePanel) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    ChatSettingsPanel* panel = openSettings(screen);
    part<QAbstractButton>(panel, "leaveRoom")->click();
    QDialog* ask = dialog("Leave chat room");
    EXPECT_EQ(screen->settingsPanel(), nullptr);
    ask->reject();
    settle(20);

    // The earlier panel went away with the drawer, so a fresh pointer is needed here.
    panel = openSettings(screen);
    // The room is taken out of the list directly, which tells nobody. The call to
    // notifyListeners() is what makes the open panel look again and switch to its page 0.
    state->conversations.removeIf([](const ConversationSummary& c) { return c.id == u"r1"; });
    state->notifyListeners();
    settle(20);
    EXPECT_EQ(panel->findChild<QStackedWidget*>()->currentIndex(), 0);
}

} // namespace
} // namespace velmora::test
