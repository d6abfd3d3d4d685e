// The message menu, the selection menu and the actions behind them (reply, react, forward, unsend) on a
// conversation screen against the fake server.

#include "chat_fixture.h"

#include "fake_files.h"
#include "screens/chat_screen_actions.h"
#include "screens/forward_dialog.h"
#include "screens/long_press.h"
#include "screens/reaction_views.h"
#include "spawn.h"

#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolTip>
#include <QWidgetAction>
#include <algorithm>

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// The room the tests work in. The request paths below spell the same id out as text, so changing
// it here means changing them too.
const QString r1 = QStringLiteral("r1");

// Tests store messages on the fake server with add or addFile, move read marks with readUpTo, and
// then call openChat. From there they look at the client's copy through held and act through
// choose or a dialog helper. Seeding before opening matters: a message added later reaches the
// client in its own time and has to be waited for before held can find it.
class ChatActionsTest : public ChatFixture {
protected:
    // Stores a message in the engineering room; answers its seq.
    qint64 add(const QString& sender, const QString& kind, const QString& body = {},
               const QJsonObject& extra = {}) {
        // The seq comes from the fake server's reply. It is the key that held, deletePath and
        // readUpTo take, so tests keep it instead of the message.
        return server.addMessage(r1, sender, kind, body, extra).value("seq").toInteger();
    }
    // Stores a file uploaded by `sender` and a file message carrying it.
    qint64 addFile(const QString& sender, const QString& name, const QByteArray& bytes = "contents") {
        // The body stays empty and the name is only in the "file" object, so a test that expects a
        // file name proves it was read from there.
        return add(sender, QStringLiteral("file"), {},
                   {{"file", fake::storeFile(server.data(), r1, sender, name, bytes)}});
    }
    // The server's read mark of a member.
    void readUpTo(const QString& userId, qint64 seq) {
        // QJsonObject is a value type, so `read` is a copy and the change counts only once it is
        // inserted back. Marks of other members are kept. The room must exist, as the pointer is
        // used directly.
        QJsonObject* c = server.data().conversation(r1);
        QJsonObject read = c->value("read").toObject();
        read.insert(userId, seq);
        c->insert("read", read);
    }
    // Gives the client's copy, not the server's. The log is looked up again on each call, so
    // polling with held sees later changes. A seq that is not held records a test failure and
    // yields an empty Message, which lets the test run on to its own checks instead of ending in
    // an exception.
    Message held(qint64 seq) {
        const auto log = state->logFor(r1);
        EXPECT_TRUE(log->bySeq.count(seq)) << "seq " << seq << " not held";
        return log->bySeq.count(seq) ? log->bySeq.at(seq) : Message{};
    }
    // Used to count DELETE requests, to arm their failures and, with "/reactions" added, to name
    // the path of a message's reactions.
    QString deletePath(qint64 seq) const {
        return QStringLiteral("/api/v1/conversations/r1/messages/%1").arg(seq);
    }

    // The shown menu's entries, "-" for a divider; empty when no menu shows.
    QStringList shownEntries() const {
        // The text is read from each QAction and not from the widget that draws its row, so this
        // checks order and labels, not painting.
        QStringList out;
        if (QMenu* menu = shownMenu())
            for (QAction* a : menu->actions())
                out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
    // Uses the same "-" for a divider as shownEntries, so one expected list serves both the shown
    // menu and the function that computes its entries.
    static QStringList labels(const QList<std::optional<IconMenuEntry>>& entries) {
        QStringList out;
        for (const auto& e : entries)
            out << (e ? e->label : QStringLiteral("-"));
        return out;
    }
    // Without a shown menu this only settles, so loops can call it after a case that expects no
    // menu at all.
    void closeMenu() {
        if (QMenu* menu = shownMenu())
            menu->close();
        settle(20);
    }
    // Picks an entry of the shown menu with a click on its row.
    void choose(const QString& label) {
        QMenu* menu = shownMenu();
        // A failed ASSERT leaves only this helper, not the calling test, so callers still check
        // the result of the choice themselves.
        ASSERT_NE(menu, nullptr) << "no menu showing";
        for (QAction* action : menu->actions()) {
            if (action->text() == label) {
                // The entries are QWidgetActions and the mouse event has to go to the row widget
                // itself. Triggering the action would skip the row's own press and release
                // handling. The cast is unchecked, so this works only for menus built from such
                // rows.
                QWidget* row = static_cast<QWidgetAction*>(action)->defaultWidget();
                QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
                settle(20);
                // Returning at once matters: the choice can close the menu, and neither the menu
                // nor its actions may be touched after that.
                return;
            }
        }
        FAIL() << "no entry " << label.toStdString();
    }
    QDialog* shownDialog() const {
        // findChildren also returns hidden dialogs, for instance one closed earlier but not yet
        // deleted, so visibility decides. Only dialogs that have the window as an ancestor are
        // found.
        for (QDialog* d : window->findChildren<QDialog*>())
            if (d->isVisible())
                return d;
        return nullptr;
    }
    QDialog* waitForDialog() {
        // The result of the wait is dropped on purpose: after a timeout the second lookup returns
        // null, and callers assert on that.
        waitFor([&] { return shownDialog() != nullptr; });
        return shownDialog();
    }
    // The match is exact and skips hidden buttons. It returns null when nothing fits, while most
    // callers click the result straight away, so the label must be the one shown in the current
    // language.
    static QPushButton* buttonLabelled(const QWidget* scope, const QString& text) {
        for (QPushButton* b : scope->findChildren<QPushButton*>())
            if (b->text() == text && b->isVisible())
                return b;
        return nullptr;
    }
    // Clicks the row of a forward target (a room or a person) by its name.
    void pickTarget(ForwardDialog* dialog, int tab, const QString& name) {
        // Tab 0 is used for rooms and tab 1 for people. The tab is switched first because the
        // search below accepts visible rows only.
        dialog->tabs()->setCurrentIndex(tab);
        QAbstractButton* row = nullptr;
        // The children are searched anew on each poll, so a row that appears after the dialog has
        // opened is still found. If several visible rows share the name, the last one wins.
        waitFor([&] {
            for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
                if (b->accessibleName() == name && b->isVisible())
                    row = b;
            return row != nullptr;
        });
        ASSERT_NE(row, nullptr) << "no row " << name.toStdString();
        row->click();
        settle(20);
    }
    ForwardDialog* waitForForwardDialog() {
        QDialog* d = waitForDialog();
        // Null means either that no dialog came up or that it is of another type, so one ASSERT in
        // the caller covers both.
        return qobject_cast<ForwardDialog*>(d);
    }
};

// ---- The message menu ------------------------------------------------------------------------------------

TEST_F(ChatActionsTest, TheMessageMenuOffersWhatEachKindAllows) {
    const qint64 picture = addFile(QStringLiteral("u1"), QStringLiteral("photo.png"));
    const qint64 voice = addFile(QStringLiteral("u4"), QStringLiteral("voice.m4a"));
    const qint64 file = addFile(QStringLiteral("u1"), QStringLiteral("plan.pdf"));
    const qint64 sticker = add(QStringLiteral("u4"), QStringLiteral("sticker"), QStringLiteral("smile"));
    const qint64 ownEarlier = add(QStringLiteral("u2"), QStringLiteral("sticker"), QStringLiteral("wave"));
    const qint64 ownLatest = addFile(QStringLiteral("u2"), QStringLiteral("mine.png"));
    // The others have read up to ownEarlier and not ownLatest, which comes right after it. That
    // makes ownEarlier both read and no longer the latest, and leaves ownLatest as the one message
    // that still qualifies for Unsend.
    readUpTo(kAlice.id, ownLatest);
    readUpTo(QStringLiteral("u1"), ownEarlier);
    readUpTo(QStringLiteral("u4"), ownEarlier);
    ChatScreen* screen = openChat(r1);

    // The save group ends with its divider and the unsend group starts with one. The groups can
    // therefore be joined in any needed combination without a doubled or dangling divider.
    const QStringList save{"Save file", "-"};
    const QStringList actions{"Reply", "Forward", "React"};
    const QStringList unsend{"-", "Unsend"};
    struct Case {
        const char* name;
        qint64 seq;
        QStringList want;
    };
    for (const Case& c : {Case{"picture", picture, save + actions}, Case{"voice", voice, save + actions},
                          Case{"file", file, save + actions}, Case{"sticker", sticker, actions},
                          Case{"own sticker, not the latest", ownEarlier, actions},
                          Case{"own latest picture, unread", ownLatest, save + actions + unsend}}) {
        // The message is passed in directly, so the case does not depend on where its bubble lies
        // in the list. The fixed point only places the menu.
        screen->openMessageMenu(held(c.seq), screen->mapToGlobal(QPoint(100, 100)));
        settle(30);
        EXPECT_EQ(shownEntries(), c.want) << c.name;
        closeMenu();
    }

    // The same rules, without showing anything.
    EXPECT_EQ(labels(messageMenuEntries(false, false, false)), (QStringList{"Reply", "Forward"}));
    // With all three flags set the result equals the menu shown for the own latest picture. With
    // none set, above, only Reply and Forward remain and no divider is left over.
    EXPECT_EQ(labels(messageMenuEntries(true, true, true)), save + actions + unsend);
}

TEST_F(ChatActionsTest, ReplyFromTheMenuLeavesTheComposerFocused) {
    const qint64 picture = addFile(QStringLiteral("u1"), QStringLiteral("photo.png"));
    ChatScreen* screen = openChat(r1);
    screen->openMessageMenu(held(picture), screen->mapToGlobal(QPoint(100, 100)));
    settle(30);
    choose(QStringLiteral("Reply"));
    settle(30);
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(screen->replyTo().has_value());
    EXPECT_EQ(screen->replyTo()->seq, picture);
    // An open menu takes the keyboard, so focus is checked after the menu has gone and the screen
    // has settled.
    EXPECT_TRUE(screen->input()->hasFocus());
}

TEST_F(ChatActionsTest, ADismissedMenuDoesNothing) {
    const qint64 own = addFile(QStringLiteral("u2"), QStringLiteral("mine.png"));
    readUpTo(kAlice.id, own);
    ChatScreen* screen = openChat(r1);
    // What opening sends (the picture's fetch, the read mark) can come after the list is shown on a busy
    // machine; only what follows the menu counts.
    const QString content =
        QStringLiteral("/api/v1/files/%1/content").arg(held(own).file.value_or(FileInfo{}).id);
    // Both requests must be in before the log is cleared. A message held without a file would give
    // a path with an empty id, which nothing requests, so the wait would fail here and not pass by
    // accident.
    ASSERT_TRUE(waitFor([&] {
        return !server.requestsTo("POST", "/api/v1/conversations/r1/read").isEmpty() &&
               !server.requestsTo("GET", content).isEmpty();
    }));
    server.clearRequests();
    screen->openMessageMenu(held(own), screen->mapToGlobal(QPoint(100, 100)));
    settle(30);
    // Without this check a menu that never opened would make all the "nothing happened" checks
    // below pass, and the key click would get a null widget.
    ASSERT_NE(shownMenu(), nullptr);
    QTest::keyClick(shownMenu(), Qt::Key_Escape);
    settle(50);
    EXPECT_EQ(shownMenu(), nullptr);
    EXPECT_EQ(shownDialog(), nullptr);
    EXPECT_FALSE(screen->replyTo().has_value());
    // Collects method and path of each request, so that a failure names what was sent and not just
    // how many.
    QStringList sent;
    for (const auto& r : server.requests())
        sent << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path();
    EXPECT_TRUE(sent.isEmpty()) << sent.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(snackText().isEmpty());
}

// ---- Unsend ----------------------------------------------------------------------------------------------

TEST_F(ChatActionsTest, UnsendAsksFirstAndOnlyAYesSendsIt) {
    const qint64 own = addFile(QStringLiteral("u2"), QStringLiteral("mine.png"));
    readUpTo(kAlice.id, own);
    ChatScreen* screen = openChat(r1);

    // Walks the whole way from menu to question. It opens a new menu on each call because choosing
    // an entry uses the old one up. The result is null when no dialog appeared.
    const auto askUnsend = [&] {
        screen->openMessageMenu(held(own), screen->mapToGlobal(QPoint(100, 100)));
        settle(30);
        choose(QStringLiteral("Unsend"));
        return waitForDialog();
    };
    struct Way {
        const char* name;
        std::function<void(QDialog*)> dismiss;
    };
    // The three ways run on the same message. That works only because each leaves it unsent, so a
    // dismissal that sent the request would fail its own case and disturb the following ones.
    for (const Way& way :
         {Way{"close button", [](QDialog* d) { buttonLabelled(d, QStringLiteral("Close"))->click(); }},
          Way{"escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
          Way{"closed outside", [](QDialog* d) { d->close(); }}}) {
        QDialog* dialog = askUnsend();
        ASSERT_NE(dialog, nullptr) << way.name;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Unsend")) << way.name;
        // Any label in the dialog may carry the warning, but its text must match the current
        // language's wording exactly.
        bool warned = false;
        for (QLabel* l : dialog->findChildren<QLabel*>())
            warned = warned || l->text() == L10n::current().chatRecallWarning();
        EXPECT_TRUE(warned) << way.name;
        way.dismiss(dialog);
        // Time for a wrongly sent DELETE to reach the server; checking straight after the
        // dismissal could miss it.
        settle(50);
        EXPECT_EQ(shownDialog(), nullptr) << way.name;
        EXPECT_TRUE(server.requestsTo("DELETE", deletePath(own)).isEmpty()) << way.name;
        EXPECT_TRUE(snackText().isEmpty()) << way.name;
    }

    QDialog* dialog = askUnsend();
    ASSERT_NE(dialog, nullptr);
    buttonLabelled(dialog, QStringLiteral("Unsend"))->click();
    // Waits for the client's own copy to turn into a recalled message, which proves more than the
    // request having been sent.
    EXPECT_TRUE(waitFor([&] { return held(own).kind == u"recalled"; }));
    // The count runs over the whole test, so exactly one also confirms that the three dismissed
    // questions sent nothing.
    EXPECT_EQ(server.requestsTo("DELETE", deletePath(own)).size(), 1);
    EXPECT_TRUE(snackText().isEmpty());
}

TEST_F(ChatActionsTest, RefusedUnsendsShowWhyTheServerRefused) {
    ChatScreen* screen = openChat(r1);
    struct Case {
        const char* name;
        std::function<void(qint64 seq)> meanwhile; // how the server answers once the user said yes
        QString want;
    };
    // The server refuses when the state changed after the list was built.
    const auto refuse = [&](const QString& code) {
        // `code` is captured by value because the returned function runs after the string passed
        // to refuse is gone. The failure is armed for the path of the seq given at that moment,
        // since each case stores its own message.
        return [this, code](qint64 seq) { server.failNext("DELETE", deletePath(seq), 409, code); };
    };
    // The two 409 codes are sent without a text and must turn into wording of the client. The 500
    // carries its own text, which has to be shown as it came.
    const QList<Case> cases{
        {"read by another member meanwhile", refuse(QStringLiteral("already_read")),
         QStringLiteral("The other person has already read it, so it can't be unsent.")},
        {"a later own message meanwhile", refuse(QStringLiteral("not_latest")),
         QStringLiteral("Only your most recent message can be unsent.")},
        {"any other failure",
         [&](qint64 seq) {
             server.failNext("DELETE", deletePath(seq), 500, QStringLiteral("error"),
                             QStringLiteral("The server is busy."));
         },
         QStringLiteral("The server is busy.")},
    };
    for (const Case& c : cases) {
        const qint64 seq = add(kAlice.id, QStringLiteral("text"), QStringLiteral("mine"));
        // The message is stored while the chat is already open, so it has to arrive before held
        // can return it.
        waitFor([&] { return state->logFor(r1)->bySeq.count(seq) > 0; });
        // Starts the action directly instead of through the menu. It has to run alongside the
        // test, because it waits for an answer that the test gives further down.
        spawn(screen->recall(held(seq)));
        QDialog* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr) << c.name;
        // Armed only once the question is on screen: the action started with a message it took to
        // be unsendable, and the refusal comes after the user's yes.
        c.meanwhile(seq);
        buttonLabelled(dialog, QStringLiteral("Unsend"))->click();
        // The three expected texts differ, so a bar left over from the case before cannot satisfy
        // this wait.
        EXPECT_TRUE(waitFor([&] { return snackText() == c.want; }))
            << c.name << ": " << snackText().toStdString();
        // A refused unsend must leave the message as text on the client as well as on the server.
        EXPECT_EQ(held(seq).kind, QStringLiteral("text")) << c.name;
        EXPECT_EQ(server.data().message(r1, seq)->value("kind").toString(), QStringLiteral("text")) << c.name;
    }
}

// ---- The selection menu ----------------------------------------------------------------------------------

TEST_F(ChatActionsTest, TheSelectionMenuFollowsTheMessageUnderThePointer) {
    const qint64 text = add(QStringLiteral("u1"), QStringLiteral("text"), QStringLiteral("Ship at three"));
    // A system line has no sender, hence the empty first argument.
    const qint64 system = add({}, QStringLiteral("system"), QStringLiteral("Bob Lee joined."));
    const qint64 recalled = add(QStringLiteral("u4"), QStringLiteral("recalled"));
    const qint64 own = add(kAlice.id, QStringLiteral("text"), QStringLiteral("On it"));
    // Only Alice's own mark is moved. The others' marks stay where they were, before `own`, so her
    // latest message still counts as unread and offers Unsend.
    readUpTo(kAlice.id, own);
    ChatScreen* screen = openChat(r1);
    const QPoint at = screen->mapToGlobal(QPoint(120, 120));

    // Nothing selected and no message pressed: no menu.
    screen->showSelectionMenu(at);
    settle(30);
    EXPECT_EQ(shownMenu(), nullptr);

    // Starts with a divider, because in this menu a copy entry always stands before the actions.
    const QStringList actions{"-", "Reply", "Forward", "React"};
    struct Case {
        const char* name;
        qint64 seq;
        QStringList want; // empty: no menu at all
    };
    for (const Case& c :
         {Case{"someone's text", text, QStringList{"Copy message"} + actions},
          Case{"system line", system, {"Copy message"}}, Case{"recalled", recalled, {}},
          Case{"own latest text", own, QStringList{"Copy message"} + actions + QStringList{"-", "Unsend"}}}) {
        // Sets the target by hand, which a right press on the list does in real use. The point
        // `at` stays the same for all cases, so only the target can change the entries.
        screen->setSelectionMessage(held(c.seq));
        screen->showSelectionMenu(at);
        settle(30);
        EXPECT_EQ(shownEntries(), c.want) << c.name;
        closeMenu();
    }

    // A selection adds its copy entry first; a system line still offers only the two copy entries.
    EXPECT_EQ(labels(selectionMenuEntries(true, held(system), false)),
              (QStringList{"Copy selection", "Copy message"}));
    // Without a message there is nothing to copy whole, reply to or forward, so the selection's
    // own entry is all that remains.
    EXPECT_EQ(labels(selectionMenuEntries(true, std::nullopt, false)), QStringList{"Copy selection"});

    // The loop ended with `own` as the target, so the text message is set again before its copy is
    // checked.
    screen->setSelectionMessage(held(text));
    screen->showSelectionMenu(at);
    settle(30);
    choose(QStringLiteral("Copy message"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Ship at three"));
}

// A right press on a pending send makes it the menu's target: the message pressed before is forgotten, and
// what cannot act on a send the server has not confirmed is not offered.
TEST_F(ChatActionsTest, APendingSendIsTheTargetOfItsOwnRightPress) {
    const qint64 own = add(kAlice.id, QStringLiteral("text"), QStringLiteral("On it"));
    ChatScreen* screen = openChat(r1);
    MessageList* list = screen->list();
    const QString messages = QStringLiteral("/api/v1/conversations/r1/messages");
    const auto rightPress = [&](qsizetype index) {
        // Scrolling comes first, because entryRect below must describe where the entry lies after
        // the scroll.
        list->scrollToIndex(index, 0.5);
        settle(10);
        // Lays the entry out again with the width left after the side space on both sides. The
        // width has to match the list's own, or the frame computed here would not be the bubble on
        // screen.
        const EntryGeometry g = layoutEntry(list->entries()[index],
                                            list->viewport()->width() - 2 * kListSideSpace, list->style());
        // The frame is relative to its entry, so the entry's top left corner is added to get a
        // point in the viewport. The middle of the bubble avoids its edges.
        const QPoint at = (g.frame.center() + list->entryRect(index).topLeft()).toPoint();
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, at);
        settle(30);
        QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, at);
    };

    struct Case {
        const char* name;
        std::function<void()> send; // leaves one pending send, newest in the list
        QString text;
    };
    const Case cases[] = {
        {"failed",
         [&] {
             // The failed send has to reach the failed state before the menu is opened, otherwise
             // this case would test a send still under way.
             server.failNext("POST", messages, 500, QStringLiteral("internal"));
             spawn(state->sendText(r1, QStringLiteral("Did not go out"), {}));
             waitFor([&] {
                 const auto log = state->logFor(r1);
                 return !log->pendingMessages.isEmpty() &&
                        log->pendingMessages.first().state == PendingState::failed;
             });
         },
         QStringLiteral("Did not go out")},
        {"sending",
         [&] {
             server.delayNext("POST", messages, 10s);
             // The case before has already posted to this path, so a check for any request would
             // be met at once. Counting from here waits for this send's own POST.
             const qsizetype posted = server.requestsTo("POST", messages).size();
             spawn(state->sendText(r1, QStringLiteral("On my way"), {}));
             // Held by the server: nothing of this send is still to come when the menu is used.
             waitFor([&] {
                 return !state->logFor(r1)->pendingMessages.isEmpty() &&
                        server.requestsTo("POST", messages).size() > posted;
             });
         },
         QStringLiteral("On my way")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The own message first: its menu offers everything, unsend included.
        rightPress(*list->indexOfSeq(own));
        EXPECT_EQ(shownEntries(),
                  (QStringList{"Copy message", "-", "Reply", "Forward", "React", "-", "Unsend"}));
        closeMenu();
        // Makes sure there is a target to forget. Without it the later check for an empty
        // selectionMessage would prove nothing.
        ASSERT_EQ(screen->selectionMessage()->seq, own);

        c.send();
        settle(30);
        // Pending sends come first in the list, so index 0 below is the new send.
        ASSERT_TRUE(list->entries().first().pending.has_value());
        rightPress(0);
        EXPECT_EQ(shownEntries(), QStringList{"Copy message"});
        // The two targets exclude each other: pressing a pending send clears the message and sets
        // the pending one.
        EXPECT_FALSE(screen->selectionMessage().has_value());
        ASSERT_TRUE(screen->selectionPending().has_value());
        EXPECT_EQ(screen->selectionPending()->text, c.text);
        // Taken before the choice, so that a request caused by copying would show as a difference.
        const qsizetype requests = server.requests().size();
        choose(QStringLiteral("Copy message"));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.text);
        EXPECT_EQ(screen->replyTo(), std::nullopt);
        EXPECT_EQ(server.requests().size(), requests) << "nothing acted on the message pressed before";
        // The failed send is removed so that the next case starts without a pending one. Otherwise
        // its wait would be satisfied by the leftover, and first() could return the wrong send.
        // The delayed send belongs to the last case and stays.
        if (state->logFor(r1)->pendingMessages.first().state == PendingState::failed)
            state->discard(r1, state->logFor(r1)->pendingMessages.first());
        settle(30);
    }

    // Beside every entry (the list's side space) no message is meant either.
    rightPress(*list->indexOfSeq(own));
    closeMenu();
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, QPoint(4, list->viewport()->height() / 2));
    settle(30);
    EXPECT_EQ(shownMenu(), nullptr);
    EXPECT_FALSE(screen->selectionMessage().has_value());
}

// ---- React -----------------------------------------------------------------------------------------------

TEST_F(ChatActionsTest, ReactTogglesOnTheServerAndAFailureShowsABar) {
    const qint64 text = add(QStringLiteral("u1"), QStringLiteral("text"), QStringLiteral("Ship at three"));
    ChatScreen* screen = openChat(r1);
    // The same call adds and removes. Here the client holds no reaction of Alice, so the call adds
    // one.
    spawn(screen->react(held(text), QStringLiteral("👍")));
    EXPECT_TRUE(waitFor([&] { return held(text).reactedWith(QStringLiteral("👍"), kAlice.id); }));

    // Only the removal's DELETE is made to fail. If the second call did not recognise the reaction
    // as set, it would not use this path and the bar would never appear.
    server.failNext("DELETE", deletePath(text) + QStringLiteral("/reactions"), 500, QStringLiteral("error"),
                    QStringLiteral("The server is busy."));
    spawn(screen->react(held(text), QStringLiteral("👍")));
    EXPECT_TRUE(waitFor([&] { return snackText() == u"The server is busy."; }));
    // After the failed removal the client must still hold the reaction, in line with the server.
    EXPECT_TRUE(held(text).reactedWith(QStringLiteral("👍"), kAlice.id));
}

// ---- Forward ---------------------------------------------------------------------------------------------

TEST_F(ChatActionsTest, ForwardingToAPersonWithoutADirectConversationCreatesItAndSends) {
    const qint64 text = add(QStringLiteral("u1"), QStringLiteral("text"), QStringLiteral("Ship at three"));
    ChatScreen* screen = openChat(r1);
    // Reads the server's data and not the client's. Exactly two members are required, so a larger
    // conversation that includes both people does not count.
    const auto directWithCarol = [&]() -> QString {
        for (const QJsonObject& c : server.data().conversations) {
            const QJsonArray members = c.value("member_ids").toArray();
            if (c.value("kind").toString() == u"direct" && members.size() == 2 &&
                members.contains(kCarol.id) && members.contains(kAlice.id))
                return c.value("id").toString();
        }
        return {};
    };
    // The test means something only if no such conversation exists yet.
    ASSERT_TRUE(directWithCarol().isEmpty());

    spawn(screen->forward(held(text)));
    ForwardDialog* dialog = waitForForwardDialog();
    ASSERT_NE(dialog, nullptr);
    pickTarget(dialog, 1, QStringLiteral("Carol Choi"));
    EXPECT_TRUE(waitFor([&] { return snackText() == u"Forwarded."; })) << snackText().toStdString();

    const QString created = directWithCarol();
    ASSERT_FALSE(created.isEmpty());
    const QList<QJsonObject>& sent = server.data().messages.value(created);
    // Exactly one message: creating the conversation adds none of its own, and the text is not
    // sent twice.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().value("body").toString(), QStringLiteral("Ship at three"));
    EXPECT_EQ(sent.first().value("sender_id").toString(), kAlice.id);
    // The new conversation must also appear in the client's list, which may happen after the bar,
    // hence the wait.
    EXPECT_TRUE(waitFor([&] {
        return std::any_of(state->conversations.begin(), state->conversations.end(),
                           [&](const ConversationSummary& c) { return c.id == created; });
    }));
}

TEST_F(ChatActionsTest, ForwardingAFileSendsItAgainAfterSayingSo) {
    // 3000 bytes give the forwarded copy a size that can be checked at the end.
    const qint64 file = addFile(QStringLiteral("u1"), QStringLiteral("plan.pdf"), QByteArray(3000, 'x'));
    ChatScreen* screen = openChat(r1);
    // Holds the upload for two seconds of virtual time, so the progress bar cannot be replaced
    // before the test has seen it.
    server.delayNext("POST", QStringLiteral("/api/v1/conversations/r1/files"), std::chrono::seconds(2));
    server.clearRequests();

    spawn(screen->forward(held(file)));
    ForwardDialog* dialog = waitForForwardDialog();
    ASSERT_NE(dialog, nullptr);
    pickTarget(dialog, 0, QStringLiteral("Engineering")); // the open conversation is a destination too
    EXPECT_TRUE(waitFor([&] { return snackText() == u"Forwarding plan.pdf..."; }))
        << snackText().toStdString();
    // The upload is held on the server until the bar has been seen.
    EXPECT_TRUE(waitFor([&] {
        return !server.requestsTo("POST", QStringLiteral("/api/v1/conversations/r1/files")).isEmpty();
    }));
    // Checked again once the upload has reached the server: the bar must still report progress and
    // not success.
    EXPECT_EQ(snackText(), QStringLiteral("Forwarding plan.pdf..."));
    // The server's delay follows the virtual clock, so advancing by the same two seconds releases
    // the upload without real waiting.
    virtualTime.time.advance(std::chrono::seconds(2));
    EXPECT_TRUE(waitFor([&] { return snackText() == u"Forwarded."; })) << snackText().toStdString();

    const QJsonObject last = server.data().messages.value(r1).last();
    // The copy goes to the room it came from, so it gets the seq right after the original.
    EXPECT_EQ(last.value("seq").toInteger(), file + 1);
    EXPECT_EQ(last.value("kind").toString(), QStringLiteral("file"));
    EXPECT_EQ(last.value("file").toObject().value("name").toString(), QStringLiteral("plan.pdf"));
    EXPECT_EQ(last.value("file").toObject().value("size_bytes").toInteger(), 3000);
}

TEST_F(ChatActionsTest, ACancelledForwardSendsNothingAndAFailureShowsABar) {
    const qint64 text = add(QStringLiteral("u1"), QStringLiteral("text"), QStringLiteral("Ship at three"));
    ChatScreen* screen = openChat(r1);
    // Compared only at the end, so it covers the cancelled forward and the failed one together.
    const qsizetype before = server.data().messages.value(r1).size();

    spawn(screen->forward(held(text)));
    ForwardDialog* dialog = waitForForwardDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog, Qt::Key_Escape);
    settle(50);
    EXPECT_EQ(shownDialog(), nullptr);
    EXPECT_TRUE(snackText().isEmpty());

    // Armed after the cancelled forward, so the failure is there for the second attempt.
    server.failNext("POST", QStringLiteral("/api/v1/conversations/r1/messages"), 500, QStringLiteral("error"),
                    QStringLiteral("The server is busy."));
    spawn(screen->forward(held(text)));
    dialog = waitForForwardDialog();
    ASSERT_NE(dialog, nullptr);
    pickTarget(dialog, 0, QStringLiteral("Engineering"));
    EXPECT_TRUE(waitFor([&] { return snackText() == u"The server is busy."; })) << snackText().toStdString();
    EXPECT_EQ(server.data().messages.value(r1).size(), before);
}

// ---- Dialogs of the actions ------------------------------------------------------------------------------

TEST_F(ChatActionsTest, TheActionsDialogsCloseOnAPressOnTheWindowBeneathAndDoNothing) {
    const qint64 own = addFile(QStringLiteral("u2"), QStringLiteral("mine.png"));
    readUpTo(kAlice.id, own);
    ChatScreen* screen = openChat(r1);
    const qsizetype messages = server.data().messages.value(r1).size();
    struct Case {
        const char* name;
        // A function and not a ready task: QCoro tasks start running when they are created, so
        // storing tasks in the array would open all four dialogs at once.
        std::function<QCoro::Task<>()> start;
    };
    const Case cases[] = {
        {"unsend", [&] { return screen->recall(held(own)); }},
        {"forward", [&] { return screen->forward(held(own)); }},
        {"reactions", [&] { return screen->showReactions(held(own)); }},
        {"readers", [&] { return screen->showReaders(held(own)); }},
    };
    for (const Case& c : cases) {
        // Shared with the coroutine, which may still be running when a failed check ends this
        // scope.
        auto ended = std::make_shared<bool>(false);
        // The lambda captures nothing and takes its data as parameters. Parameters are kept in the
        // coroutine's frame, while captures would live in the lambda object, which is gone after
        // this statement although the coroutine is still suspended.
        spawn([](QCoro::Task<> task, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await std::move(task);
            *done = true;
        }(c.start(), ended));
        // The dialog may be deleted when it closes. QPointer then turns null, and the check below
        // accepts both a deleted and a hidden dialog.
        QPointer<QDialog> dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr) << c.name;
        // The click goes to the main window's QWindow near its corner, not to the dialog, as a
        // press beside the dialog would.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
        // The action itself has to finish, not just its dialog: one still waiting for an answer
        // would hang unseen.
        EXPECT_TRUE(waitFor([&] { return *ended; })) << c.name;
        EXPECT_TRUE(!dialog || !dialog->isVisible()) << c.name;
        settle(20);
        EXPECT_EQ(callsTo("DELETE", deletePath(own)), 0) << c.name;
        // An unchanged count covers forward, as the DELETE count above covers unsend.
        EXPECT_EQ(server.data().messages.value(r1).size(), messages) << c.name;
        EXPECT_TRUE(snackText().isEmpty()) << c.name;
    }
    EXPECT_EQ(held(own).kind, "file");
}

// ---- Long press ------------------------------------------------------------------------------------------

class ChatLongPressTest : public ChatActionsTest {
protected:
    // Press and release are separate so that a test can let virtual time pass between them. The
    // points are in viewport coordinates.
    void pressAt(QPoint at) { QTest::mousePress(screen->list()->viewport(), Qt::LeftButton, {}, at); }
    void releaseAt(QPoint at) { QTest::mouseRelease(screen->list()->viewport(), Qt::LeftButton, {}, at); }
    // The shown menu's entries and where it opened.
    std::pair<QStringList, QPoint> menuNow() const {
        // Without a menu this gives an empty list and the origin, so callers check the entries
        // before they compare two results.
        QMenu* menu = shownMenu();
        return {shownEntries(), menu ? menu->pos() : QPoint()};
    }
    // Set by each test from openChat; pressAt and releaseAt may be used only after that.
    ChatScreen* screen = nullptr;
};

TEST_F(ChatLongPressTest, AHeldPressOpensWhatTheSecondaryButtonOpensAndTapsNothing) {
    // A real PNG and not placeholder bytes, so that the list can decode it and offer a picture to
    // press.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    image.save(&buffer, "PNG");
    const qint64 picture = addFile(QStringLiteral("u1"), QStringLiteral("photo.png"), png);
    const qint64 file = addFile(QStringLiteral("u4"), QStringLiteral("plan.pdf"));
    const qint64 sticker = add(QStringLiteral("u4"), QStringLiteral("sticker"), QStringLiteral("smile"));
    const qint64 text = add(QStringLiteral("u1"), QStringLiteral("text"), QStringLiteral("Ship at three"));
    screen = openChat(r1);
    MessageList* list = screen->list();
    ASSERT_TRUE(waitFor([&] { return regionOf(list, picture, HitRegion::Action::picture).has_value(); }));
    // Opening marks the new messages read; the cases count what the server receives after that.
    ASSERT_TRUE(
        waitFor([&] { return !server.requestsTo("POST", "/api/v1/conversations/r1/read").isEmpty(); }));

    struct Case {
        const char* name;
        qint64 seq;
        std::optional<HitRegion::Action> region; // none: the middle of the bubble's text
        QString first;                           // the menu's first entry
    };
    const Case cases[] = {
        {"picture", picture, HitRegion::Action::picture, "Save file"},
        {"file card", file, HitRegion::Action::fileCard, "Save file"},
        {"sticker", sticker, HitRegion::Action::sticker, "Reply"},
        {"text", text, std::nullopt, "Copy message"},
    };
    for (const Case& c : cases) {
        // For a message without a region of its own the middle of its body is used. The regionOf
        // call there is made only for its scrolling, which has to come before bodyRect is read.
        const std::optional<QPoint> at = c.region ? regionOf(list, c.seq, *c.region) : [&] {
            regionOf(list, c.seq, HitRegion::Action::profile); // scrolls it to the middle
            return std::optional<QPoint>(list->bodyRect(*list->indexOfSeq(c.seq)).center().toPoint());
        }();
        ASSERT_TRUE(at.has_value()) << c.name;
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, *at);
        settle(30);
        // Entries and position of the right-button menu, kept as the reference for the long press
        // at the same point.
        const auto secondary = menuNow();
        ASSERT_FALSE(secondary.first.isEmpty()) << c.name;
        EXPECT_EQ(secondary.first.first(), c.first) << c.name;
        QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, *at);
        closeMenu();

        pressAt(*at);
        // One millisecond short of the limit, where no menu may show yet. The single millisecond
        // added further down completes the time.
        advance(LongPress::kTime - 1ms);
        EXPECT_EQ(shownMenu(), nullptr) << c.name;
        // Held still, no tooltip either.
        QHelpEvent hover(QEvent::ToolTip, *at, list->viewport()->mapToGlobal(*at));
        QApplication::sendEvent(list->viewport(), &hover);
        EXPECT_FALSE(QToolTip::isVisible()) << c.name;
        advance(1ms);
        EXPECT_EQ(menuNow(), secondary) << c.name << ": the same menu at the same place";
        // The menu opened under the pointer: the release over its first row chooses nothing.
        const qsizetype requests = server.requests().size();
        QWidget* firstRow = static_cast<QWidgetAction*>(shownMenu()->actions().first())->defaultWidget();
        // For the picture and the file card the first row is "Save file", so a release taken for a
        // click would close the menu and start a save.
        QTest::mouseRelease(firstRow, Qt::LeftButton, {}, firstRow->rect().center());
        settle(30);
        EXPECT_NE(shownMenu(), nullptr) << c.name;
        EXPECT_EQ(server.requests().size(), requests) << c.name << ": the release saved nothing";
        QApplication::sendEvent(list->viewport(), &hover);
        EXPECT_FALSE(QToolTip::isVisible()) << c.name;
        closeMenu();
    }
    // The text message was the last case, so a held press must have left it as the target.
    ASSERT_TRUE(screen->selectionMessage().has_value());
    EXPECT_EQ(screen->selectionMessage()->seq, text);

    // Hovering, the picture shows its name.
    const QPoint onPicture = *regionOf(list, picture, HitRegion::Action::picture);
    // The counterpart to the checks above: with no button held the tooltip does come up, so its
    // absence during a press was not for lack of one.
    QTest::mouseMove(list->viewport(), onPicture);
    advance(kSlowToolTipDelay);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains("photo.png"));
    QToolTip::hideText();
}

TEST_F(ChatLongPressTest, AMoveBeyondTheSlopIsNoLongPress) {
    const qint64 file = addFile(QStringLiteral("u4"), QStringLiteral("plan.pdf"));
    screen = openChat(r1);
    MessageList* list = screen->list();
    const QPoint at = *regionOf(list, file, HitRegion::Action::fileCard);
    for (const int dx : {int(LongPress::kSlop), int(LongPress::kSlop) + 1}) {
        pressAt(at);
        // Moves by dx on both axes. At dx equal to kSlop the menu must still open although the
        // pointer has travelled further diagonally, so the limit applies to each axis by itself.
        // One pixel more cancels the press.
        QTest::mouseMove(list->viewport(), at + QPoint(dx, -dx));
        advance(LongPress::kTime);
        EXPECT_EQ(shownMenu() != nullptr, dx <= LongPress::kSlop) << dx;
        releaseAt(QPoint(1, 1)); // over nothing: no tap either
        closeMenu();
    }
}

TEST_F(ChatLongPressTest, AChipTapsWhenShortAndShowsWhoReactedWhenHeld) {
    const QString thumbs = quickReactions()[0];
    const QJsonObject carol{{"user_id", "u4"}, {"display_name", "Carol Choi"}};
    // Only Carol has reacted, so a tap by Alice adds her reaction and shows up as a PUT.
    const qint64 seq =
        add(QStringLiteral("u4"), QStringLiteral("text"), QStringLiteral("Lunch?"),
            {{"reactions", QJsonArray{QJsonObject{{"emoji", thumbs}, {"users", QJsonArray{carol}}}}}});
    screen = openChat(r1);
    MessageList* list = screen->list();
    const QString reactions = QStringLiteral("/api/v1/conversations/r1/messages/%1/reactions").arg(seq);

    QPoint chip = *regionOf(list, seq, HitRegion::Action::reaction);
    pressAt(chip);
    advance(LongPress::kTime);
    auto* dialog = qobject_cast<ReactionsDialog*>(waitForDialog());
    ASSERT_NE(dialog, nullptr);
    // The release comes after the dialog has opened and must not count as a tap on the chip.
    releaseAt(chip);
    settle(30);
    EXPECT_EQ(callsTo("PUT", reactions), 0) << "the held press toggled nothing";
    // Closed before the second half, where no dialog may be showing.
    dialog->reject();
    settle(30);

    pressAt(chip);
    // One millisecond short of a long press, so the release counts as a tap.
    advance(LongPress::kTime - 1ms);
    releaseAt(chip);
    EXPECT_TRUE(waitFor([&] { return callsTo("PUT", reactions) == 1; }));
    EXPECT_EQ(shownDialog(), nullptr);
}

} // namespace
} // namespace velmora::test
