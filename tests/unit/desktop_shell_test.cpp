// The main window's controller: notifications of announced messages, the lines to child windows, layouts,
// the tray and quitting.
#include "app_host.h"
#include "desktop_notifications.h"
#include "desktop_shell.h"
#include "file_helpers.h"
#include "l10n.h"
#include "main.h"
#include "method_channel.h"
#include "models.h"
#include "picture_bytes.h"
#include "picture_window.h"
#include "remote/remote_native.h"
#include "remote/remote_prompt.h"
#include "remote/remote_viewer.h"
#include "remote/remote_viewer_layer.h"
#include "remote_fakes.h"
#include "screens/backup_dialog.h"
#include "screens/board_screen.h"
#include "screens/capture_editor.h"
#include "screens/confirm_dialog.h"
#include "screens/game_create_dialog.h"
#include "screens/game_dialog.h"
#include "screens/home_screen.h"
#include "screens/picture_viewer.h"
#include "screens/poll_screens.h"
#include "screens/quick_switcher.h"
#include "screens/settings_dialog.h"
#include "spawn.h"
#include "state_fixture.h"
#include "window_pipes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

using namespace velmora;
using velmora::test::await;
using velmora::test::kAlice;
using velmora::test::kBob;

namespace {

// One notification as the shell handed it over. The click callback is kept so that a test can run
// it later, as a user's click would.
struct Shown {
    QString title;
    QString body;
    std::function<void()> click;
};

// Keeps what the shell would show; the freedesktop service itself is tested under a real daemon.
class RecordedNotifications : public DesktopNotifications {
public:
    // Holds a reference to the fixture's list, so that list has to outlive the shell that owns
    // this recorder.
    explicit RecordedNotifications(std::vector<Shown>& shown)
        : shown_(shown) {}
    // Counted rather than ignored, so a test can prove when the service is set up and that a
    // second start does not repeat it.
    void setUp() override { ++setUps; }
    void show(const QString& title, const QString& body, std::function<void()> onClick) override {
        shown_.push_back({title, body, std::move(onClick)});
    }

    int setUps = 0;

private:
    std::vector<Shown>& shown_;
};

// Makes the listed members of the shell callable from the tests, which drive them directly where
// going through the state would hide the moment being checked.
class TestShell : public DesktopShell {
public:
    using DesktopShell::besideMainWindow;
    using DesktopShell::closeChatWindows;
    using DesktopShell::DesktopShell;
    using DesktopShell::openChatWindow;
    using DesktopShell::remoteRequestCleared;
    using DesktopShell::showForRemoteRequest;
};

} // namespace

class DesktopShellTest : public velmora::test::StateFixture {
protected:
    // The shell deletes picture copies in the runtime and cache folders: folders of the test's own.
    void SetUp() override {
        // The runtime folder is then narrowed to mode 0700, since the XDG base directory rules
        // want it open to its owner alone.
        ASSERT_TRUE(runtime.isValid() && cache.isValid());
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
        // Whether a variable was set is stored apart from its value, because qgetenv returns an
        // empty array both for an unset variable and for an empty one. TearDown needs the
        // difference to choose between setting and unsetting.
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
            savedFolders.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
        // The base set-up comes after the variables are changed, so whatever it creates already
        // sees the test's own folders.
        StateFixture::SetUp();
    }
    // Goes from the outside in: the picture window and child processes first, then the shell, then
    // the state, and the environment last, when nothing of the test is left to read it.
    void TearDown() override {
        endPictureWindow();
        setWindowProgram(test::kWindowProgram);
        // The processes are children of the shell object, so they are ended while it still exists.
        // An entry is null when its process object is already deleted, and the wait is bounded at
        // two seconds for each process.
        for (const QPointer<QProcess>& p : children) {
            if (p && p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(2000);
            }
        }
        // Must happen here and not in the fixture's destructor: members are destroyed in reverse
        // order, so the list of shown notifications would go before the shell whose recorder
        // refers to it. The shell was also built on the state, which the next call tears down.
        shell.reset();
        StateFixture::TearDown();
        for (const auto& [name, wasSet, value] : savedFolders) {
            if (wasSet)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
    }

    // A shell on the test's window, recording sounds, notifications and exits. With a tray, the tray
    // counts as available and uses the program's icon.
    void startShell(bool withTray = false) {
        // This is the size a window has before the shell touches it; the stored session test
        // expects to find exactly 1100 by 720 again.
        window.setGeometry(10, 10, 1100, 720);
        shell = std::make_unique<TestShell>(*state, &window);
        // The replacements below go in before the shell starts, so no real notification, sound,
        // tray query or process exit can come from a test.
        shell->notifications = std::make_unique<RecordedNotifications>(shown);
        shell->playSound = [this](const QString& name) { sounds.append(name); };
        // Exit codes are collected instead of ending the process, which would take the test runner
        // with it. A list also shows an exit that happens twice.
        shell->exitProcess = [this](int code) { exits.append(code); };
        shell->trayAvailable = [withTray] { return withTray; };
        // Starting the shell and starting its desktop services are two steps; the notification and
        // tray set-up belongs to the second one.
        await(shell->start());
        shell->startDesktopServices();
    }

    // Whether a child's process has ended (the shell may have deleted it since).
    static bool ended(const QPointer<QProcess>& p) { return !p || p->state() == QProcess::NotRunning; }

    // A child window that echoes every line it is sent.
    QProcess* echoingChild() {
        // The program is cat, so what the shell writes to the child's input can be read back
        // unchanged from its output. The shell object owns the process.
        auto* p = new QProcess(shell.get());
        p->start(QStringLiteral("cat"), {});
        EXPECT_TRUE(p->waitForStarted(5000));
        // Kept as a guarded pointer, which turns null if the shell deletes the process, so
        // TearDown can still kill what a failed test left running.
        children.append(p);
        return p;
    }
    // Collects output until the expected number of bytes is there or three seconds pass. It then
    // waits a little longer and reads again, so a surplus line ends up in the result and fails the
    // comparison instead of going unnoticed.
    QByteArray readAll(QProcess* p, int expectBytes) {
        QByteArray out;
        test::runUntil(
            [&] {
                out += p->readAllStandardOutput();
                return out.size() >= expectBytes;
            },
            3000);
        settle(50);
        return out + p->readAllStandardOutput();
    }

    // A message from Bob, built by hand and not known to the server. The conversation decides the
    // sound and whether an open window silences it; kind and body decide the text.
    Message messageFrom(const QString& conversationId, const QString& kind = QStringLiteral("text"),
                        const QString& body = QStringLiteral("Lunch at noon?")) {
        Message m;
        m.conversationId = conversationId;
        m.seq = 99;
        m.id = QStringLiteral("m99");
        m.senderId = kBob.id;
        m.senderName = QStringLiteral("Bob Lee");
        m.kind = kind;
        m.body = body;
        return m;
    }
    // Enters at the point where the state announces a message, then lets queued work run so that
    // the shell's reaction is complete when this returns.
    void announce(const Message& m) {
        state->raiseAnnouncement(m);
        settle();
    }
    // Writes straight into the state's list and notifies nobody. An unknown id changes nothing.
    void setSound(const QString& conversationId, const QString& sound) {
        for (auto& c : state->conversations) {
            if (c.id == conversationId)
                c.notificationSound = sound;
        }
    }

    QTemporaryDir runtime;
    QTemporaryDir cache;
    // The name points at a string literal, which lives as long as the program, so keeping the bare
    // pointer is enough.
    struct SavedFolder {
        const char* name;
        bool wasSet;
        QByteArray value;
    };
    QList<SavedFolder> savedFolders;
    // Declared before the shell, so it is destroyed after it: the shell is given a pointer to this
    // window.
    QWidget window;
    std::unique_ptr<TestShell> shell;
    std::vector<Shown> shown;
    QStringList sounds;
    QList<int> exits;
    QList<QPointer<QProcess>> children; // the shell deletes the ones it ends
};

// Sound and pop-up are decided separately, so each case states both. An open conversation window
// silences both, focus removes the pop-up but keeps the sound, and a locked session still notifies
// but with a neutral text.
TEST_F(DesktopShellTest, NotifyTable) {
    L10n::use(QStringLiteral("en"));
    signInSettled();
    startShell();
    ASSERT_TRUE(waitFor([&] { return !state->conversations.isEmpty(); }));
    // A sound other than the default, so the cases can tell the conversation's own setting from
    // the fallback used for a conversation that is not in the list.
    setSound(QStringLiteral("r1"), QStringLiteral("chime"));

    struct Case {
        const char* name;
        std::function<void()> arrange;
        Message message;
        QStringList sounds;                               // played
        std::optional<std::pair<QString, QString>> popup; // title, body
    };
    // Used twice: unlocked it gives the mention title, and locked it shows that neither the sender
    // nor the text gets out, even for a mention.
    Message mention = messageFrom("r1", "text", "@Alice Park see this");
    mention.mentions = {Mention{kAlice.id, QStringLiteral("Alice Park")}};
    // The body stays Korean while the translation is in the interface language chosen above, so
    // the pop-up is expected to carry the translation.
    Message translated = messageFrom("r1", "text", "점심 먹을까요?");
    translated.translation = QStringLiteral("Lunch?");
    translated.translationLang = QStringLiteral("en");
    translated.lang = QStringLiteral("ko");

    // These processes are never started. For these cases what matters is the key they are stored
    // under: the bare conversation id for a conversation window, the --media= form for a media
    // window.
    auto* chatChild = new QProcess(shell.get());
    auto* mediaChild = new QProcess(shell.get());
    const std::vector<Case> cases = {
        {"unfocused",
         [] {},
         messageFrom("r1"),
         {"chime"},
         std::pair<QString, QString>{"Bob Lee", "Lunch at noon?"}},
        {"conversation window open",
         [&] { shell->windows[QStringLiteral("r1")] = chatChild; },
         messageFrom("r1"),
         {},
         std::nullopt},
        {"only a media window open",
         [&] { shell->windows[QStringLiteral("--media=r1")] = mediaChild; },
         messageFrom("r1"),
         {"chime"},
         std::pair<QString, QString>{"Bob Lee", "Lunch at noon?"}},
        {"missing from the list",
         [] {},
         messageFrom("r404"),
         {"default"},
         std::pair<QString, QString>{"Bob Lee", "Lunch at noon?"}},
        {"sounds off, pop-ups on",
         [&] { state->notifySound = false; },
         messageFrom("r1"),
         {},
         std::pair<QString, QString>{"Bob Lee", "Lunch at noon?"}},
        {"focused", [&] { state->appVisible = true; }, messageFrom("r1"), {"chime"}, std::nullopt},
        {"pop-ups off", [&] { state->notifyPopup = false; }, messageFrom("r1"), {"chime"}, std::nullopt},
        {"locked",
         [&] { state->locked = true; },
         mention,
         {"chime"},
         std::pair<QString, QString>{"Velmora", "You have a new message"}},
        {"mention",
         [] {},
         mention,
         {"chime"},
         std::pair<QString, QString>{"Bob Lee mentioned you", "@Alice Park see this"}},
        {"translation shown", [] {}, translated, {"chime"}, std::pair<QString, QString>{"Bob Lee", "Lunch?"}},
        {"file",
         [] {},
         messageFrom("r1", "file", "report.pdf"),
         {"chime"},
         std::pair<QString, QString>{"Bob Lee", previewText("file", QString())}},
    };
    // All that a case may change is put back before its own arrangement runs, so the cases do not
    // depend on their order. The recordings are cleared after the arrangement, just before the
    // message is announced.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell->windows.clear();
        state->appVisible = false;
        state->notifySound = true;
        state->notifyPopup = true;
        state->locked = false;
        c.arrange();
        sounds.clear();
        shown.clear();
        announce(c.message);
        EXPECT_EQ(sounds, c.sounds);
        if (c.popup) {
            // An assertion that stops the test, because the next lines index the first entry.
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].title, c.popup->first);
            EXPECT_EQ(shown[0].body, c.popup->second);
        } else {
            EXPECT_TRUE(shown.empty());
        }
    }
    shell->windows.clear();
    state->locked = false;
}

// Runs the stored callback as a click would. The window is hidden beforehand, so its being visible
// afterwards can be put down to the click.
TEST_F(DesktopShellTest, ClickingANotificationShowsTheWindowAndAsksToOpenTheConversation) {
    signInSettled();
    startShell();
    state->appVisible = false;
    window.hide();
    // The request to open goes out as a signal whose first argument is the conversation id; the
    // spy proves it is sent once and for the right conversation.
    QSignalSpy opens(state.get(), &AppState::openRequests);
    announce(messageFrom("r2"));
    ASSERT_EQ(shown.size(), 1u);
    shown[0].click();
    settle();
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(opens.size(), 1);
    EXPECT_EQ(opens[0][0].toString(), "r2");
}

// One conversation window and one media window listen, since both kinds must get the same lines in
// the same order.
TEST_F(DesktopShellTest, ChildrenHearOneLinePerThemeOrLookChangeAndNoneForTheLanguage) {
    signInSettled();
    startShell();
    state->restoring = false;
    state->notifyListeners(); // the first notification records what the children start with
    settle();
    QProcess* first = echoingChild();
    QProcess* second = echoingChild();
    shell->windows[QStringLiteral("r1")] = first;
    shell->windows[QStringLiteral("--media=r2")] = second;

    await(state->setThemeMode(ThemeMode::dark));
    await(state->setThemeMode(ThemeMode::dark)); // no change, no line
    await(state->setLanguage(QStringLiteral("en")));
    await(state->setFont(QStringLiteral("Nanum Gothic")));
    await(state->setFontScale(1.15));
    await(state->setNotifySound(false));
    await(state->setLanguage(QStringLiteral("ja")));
    settle();

    // One theme line of 11 bytes and three look lines of 5 bytes make 26, the count the reader
    // waits for. Any further line arriving in its extra waiting time would break the equality.
    const QByteArray expected = "theme:dark\nlook\nlook\nlook\n";
    EXPECT_EQ(readAll(first, expected.size()), expected);
    EXPECT_EQ(readAll(second, expected.size()), expected);
}

TEST_F(DesktopShellTest, SigningOutOrLockingEndsEveryChildWindow) {
    signInSettled();
    startShell();
    // Guarded pointers, because the shell may delete the process objects while ending them and the
    // checks below still have to look at them.
    QPointer<QProcess> chat = echoingChild();
    QPointer<QProcess> media = echoingChild();
    shell->windows[QStringLiteral("r1")] = chat;
    shell->windows[QStringLiteral("--media=r1")] = media;
    // The state answers this through the shell's table, so filling the table by hand is enough to
    // make the window count as open.
    EXPECT_TRUE(state->isChatWindowOpen("r1"));
    EXPECT_FALSE(state->isChatWindowOpen("r2"));

    await(state->lock());
    settle();
    // The table is empty at once, while the processes may take a moment longer to end; that is why
    // their end is waited for separately.
    EXPECT_TRUE(shell->windows.empty());
    EXPECT_TRUE(waitFor([&] { return ended(chat); }));
    EXPECT_TRUE(waitFor([&] { return ended(media); }));

    // The session is still locked at this point, so the sign-out is tried from the locked state,
    // with a new entry to show that it clears the table itself.
    QPointer<QProcess> again = echoingChild();
    shell->windows[QStringLiteral("r2")] = again;
    await(state->logout());
    settle();
    EXPECT_TRUE(shell->windows.empty());
    EXPECT_TRUE(waitFor([&] { return ended(again); }));
    EXPECT_FALSE(state->isChatWindowOpen("r2"));
}

TEST_F(DesktopShellTest, LayoutFollowsTheSessionAfterRestoring) {
    startShell(); // nothing stored: the sign-in layout at once
    EXPECT_TRUE(shell->signInMode);
    EXPECT_EQ(window.size(), DesktopShell::kSignInSize);
    // With minimum and maximum both equal to the size, the user cannot resize the sign-in window.
    EXPECT_EQ(window.minimumSize(), DesktopShell::kSignInSize);
    EXPECT_EQ(window.maximumSize(), DesktopShell::kSignInSize);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);

    // While restoring nothing changes the layout.
    signIn();
    settle();
    // The session exists by now but restoring is still on, so the sign-in layout has to stay.
    EXPECT_TRUE(shell->signInMode);
    // Assigning the field tells nobody; the notification on the next line is what makes the shell
    // look at the state again.
    state->restoring = false;
    state->notifyListeners();
    settle();
    EXPECT_FALSE(shell->signInMode);
    EXPECT_EQ(window.size(), DesktopShell::kMainSize);
    EXPECT_EQ(window.minimumSize(), DesktopShell::kMainMinimum);
    // The fixed maximum of the sign-in layout has to be lifted. Any width beyond 5000 shows that
    // without tying the test to Qt's exact limit.
    EXPECT_GT(window.maximumWidth(), 5000);

    await(state->logout());
    settle();
    EXPECT_TRUE(shell->signInMode);
    EXPECT_EQ(window.size(), DesktopShell::kSignInSize);
}

// With a session already stored when the shell starts, the main layout sets the minimum size but
// leaves the size alone. After a sign-in, by contrast, the window is resized to the main size.
TEST_F(DesktopShellTest, AStoredSessionKeepsTheCreatedWindowSize) {
    signIn(); // stores the session
    startShell();
    EXPECT_FALSE(shell->signInMode);
    EXPECT_EQ(window.size(), QSize(1100, 720));
    EXPECT_EQ(window.minimumSize(), DesktopShell::kMainMinimum);
}

TEST_F(DesktopShellTest, HooksOnTheState) {
    startShell();
    // The cast gives the address of the hooks part of the shell, so the comparison holds even if
    // that base does not lie at the start of the object.
    ASSERT_EQ(&state->shell(), static_cast<ShellHooks*>(shell.get()));
    EXPECT_TRUE(state->shell().opensWindows());
    EXPECT_TRUE(state->shell().canQuit());
    // A null process is enough here, because the answer depends on the key. Entries like this must
    // not stay in the table for anything that would use the process.
    shell->windows[QStringLiteral("--media=r1")] = nullptr;
    EXPECT_FALSE(state->isChatWindowOpen("r1")); // a media window is not a conversation window
    shell->windows.clear();
}

TEST_F(DesktopShellTest, TheNotificationServiceAndTheTrayAreAskedForOnlyOnceTheServicesStart) {
    window.setGeometry(10, 10, 1100, 720);
    // Assembled by hand instead of through startShell, which runs both start steps and would leave
    // no moment in between to check.
    shell = std::make_unique<TestShell>(*state, &window);
    auto recorded = std::make_unique<RecordedNotifications>(shown);
    // The shell takes ownership on the next line, so a plain pointer is kept for reading the
    // counter while the shell lives.
    RecordedNotifications* notifications = recorded.get();
    shell->notifications = std::move(recorded);
    int trayAsks = 0;
    shell->trayAvailable = [&trayAsks] {
        ++trayAsks;
        return true;
    };
    await(shell->start());
    EXPECT_EQ(notifications->setUps, 0);
    EXPECT_EQ(trayAsks, 0);
    EXPECT_FALSE(shell->hasTray());

    shell->startDesktopServices();
    // The second call has to be without effect; both counters below stay at one.
    shell->startDesktopServices();
    EXPECT_EQ(notifications->setUps, 1);
    EXPECT_EQ(trayAsks, 1);
    EXPECT_TRUE(shell->hasTray());
}

TEST_F(DesktopShellTest, WithoutATrayClosingTheWindowIsNotIntercepted) {
    startShell(false);
    EXPECT_FALSE(shell->hasTray());
    EXPECT_TRUE(log.mentions("tray unavailable: TrayUnavailableException"));
    window.show();
    // A close event starts out accepted, so it would come back refused only if something on the
    // way, such as the shell, had intercepted it.
    QCloseEvent close;
    QCoreApplication::sendEvent(&window, &close);
    EXPECT_TRUE(close.isAccepted());
}

TEST_F(DesktopShellTest, WithoutATrayClosingTheWindowEndsTheChildWindowsAsQuitDoes) {
    signInSettled();
    startShell(false);
    QPointer<QProcess> chat = echoingChild();
    QPointer<QProcess> media = echoingChild();
    shell->windows[QStringLiteral("r1")] = chat;
    shell->windows[QStringLiteral("--media=r2")] = media;
    window.show();

    // Returns true when the close was accepted. Here the window really closes, and the shell then
    // ends the children and the program with code 0.
    EXPECT_TRUE(window.close()); // the window manager's close button, or the bar's
    settle();
    EXPECT_TRUE(shell->windows.empty());
    EXPECT_TRUE(waitFor([&] { return ended(chat) && ended(media); }));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(DesktopShellTest, WithATrayClosingHidesAndTheTrayBringsTheWindowBack) {
    startShell(true);
    ASSERT_TRUE(shell->hasTray());
    EXPECT_EQ(shell->tray()->toolTip(), "Velmora");
    window.show();
    state->appVisible = true;

    // Returns false because the shell refuses the close event and hides the window instead. The
    // program goes on running, so no exit code is recorded.
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    // The flag was set to true just above, so this shows that hiding clears it. If it stayed set,
    // messages would count as seen and their pop-ups would be left out.
    EXPECT_FALSE(state->appVisible);
    EXPECT_TRUE(exits.isEmpty());

    // The signal is emitted by hand, as there is no real tray to click on; Trigger is Qt's reason
    // for a plain click.
    emit shell->tray()->activated(QSystemTrayIcon::Trigger);
    settle();
    EXPECT_TRUE(window.isVisible());
}

TEST_F(DesktopShellTest, TheTrayMenuFollowsTheLanguage) {
    startShell(true);
    ASSERT_TRUE(shell->trayMenu());
    // Reads the menu afresh on every call, so it does not matter whether a language change renames
    // the actions or builds new ones.
    auto labels = [&] {
        QStringList out;
        for (QAction* a : shell->trayMenu()->actions())
            out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    // Compared with the current language rather than fixed words, since this test has not chosen a
    // language yet.
    EXPECT_EQ(labels(), QStringList({L10n::current().open(), "-", L10n::current().quit()}));
    await(state->setLanguage(QStringLiteral("en")));
    settle();
    EXPECT_EQ(labels(), QStringList({"Open", "-", "Quit"}));
}

TEST_F(DesktopShellTest, QuitEndsChildrenRemovesTheTrayAndEndsTheProcess) {
    signInSettled();
    startShell(true);
    QPointer<QProcess> chat = echoingChild();
    shell->windows[QStringLiteral("r1")] = chat;
    window.show();
    // Calls what the state holds for quitting, the same entry that the shell installed, rather
    // than a method of the shell.
    state->onQuit();
    settle();
    EXPECT_TRUE(shell->windows.empty());
    EXPECT_TRUE(waitFor([&] { return ended(chat); }));
    EXPECT_FALSE(shell->hasTray());
    EXPECT_FALSE(window.isVisible()); // closed, not intercepted any more
    EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(DesktopShellTest, QuitForUpdateHidesLogsAndExitsZero) {
    signInSettled();
    startShell(true);
    QProcess* chat = echoingChild();
    shell->windows[QStringLiteral("r1")] = chat;
    window.show();
    // Nothing is settled after this wait: children, window, tray and exit code all have to be
    // dealt with by the time the task completes.
    await(state->onQuitForUpdate());
    EXPECT_TRUE(shell->windows.empty());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(shell->hasTray());
    EXPECT_TRUE(log.mentions("update: quitting for the installer"));
    EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(DesktopShellTest, ARemoteRequestRaisesTheWindowKeepsItOnTopAndNotifiesEvenWhenFocused) {
    L10n::use(QStringLiteral("en"));
    startShell();
    window.showMinimized();
    // With this flag set an ordinary message would give no pop-up. A remote request is expected to
    // give one all the same.
    state->appVisible = true;
    RemoteSession session;
    session.id = QStringLiteral("s1");
    session.requesterName = QStringLiteral("Bob Lee");
    session.status = QStringLiteral("pending");
    shell->showForRemoteRequest(session);
    settle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(sounds, QStringList{"default"});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Remote support request");
    EXPECT_EQ(shown[0].body, "Remote support request from Bob Lee");

    // Takes back the stay-on-top flag and nothing else. Changing a window's flags in Qt hides the
    // window, so the visibility check below guards against its vanishing when the request is over.
    shell->remoteRequestCleared();
    EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(DesktopShellTest, WindowFocusAndMinimiseSetTheVisibleFlag) {
    startShell();
    window.show();
    state->appVisible = false;
    // The events are sent by hand, so the result does not depend on a window manager granting or
    // taking the focus.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&window, &activate);
    EXPECT_TRUE(state->appVisible);
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&window, &deactivate);
    EXPECT_FALSE(state->appVisible);
    // Set again because the deactivation has just cleared it; otherwise the check after minimising
    // would pass without anything happening.
    state->appVisible = true;
    window.setWindowState(Qt::WindowMinimized); // tells the window of the change, as the platform would
    EXPECT_FALSE(state->appVisible);
}

// ---- Conversation and media windows as processes ---------------------------------------------------------

TEST(ChatWindowPlace, Table) {
    // Spans x 100 to 1100 and y 100 to 800. The expected places fit a child window of 520 by 720
    // placed 8 to the right: 1100 + 8 = 1108.
    const QRectF main(QPointF(100, 100), QPointF(1100, 800));
    struct Case {
        const char* what;
        QRectF main;
        int count;
        std::optional<QRectF> work;
        QPointF place;
    };
    // Each open window moves the next one down by 24, starting over after eight: three give 100 +
    // 72 = 172, nine give 124. If 520 does not fit on the right, the place is left of the window,
    // 700 - 8 - 520 = 172, or else flush right, 1500 - 520 = 980. The bottom limit is 1040 - 720 =
    // 320, but the work area's own top and left edges win when the window is larger than the area.
    const Case cases[] = {
        {"right of the main window", main, 0, QRectF(0, 0, 1920, 1040), {1108, 100}},
        {"three open: three steps down", main, 3, QRectF(0, 0, 1920, 1040), {1108, 172}},
        {"eight open: back at the top", main, 8, QRectF(0, 0, 1920, 1040), {1108, 100}},
        {"nine open: one step again", main, 9, QRectF(0, 0, 1920, 1040), {1108, 124}},
        {"no work area: unclamped", main, 2, std::nullopt, {1108, 148}},
        {"no room right, none left: flush right", main, 0, QRectF(0, 0, 1500, 1040), {980, 100}},
        {"no room right: to the left",
         QRectF(QPointF(700, 100), QPointF(1500, 800)),
         0,
         QRectF(0, 0, 1920, 1040),
         {172, 100}},
        {"short work area: y at its top", main, 7, QRectF(0, 0, 1920, 600), {1108, 0}},
        {"low main window: y held above the bottom",
         QRectF(QPointF(100, 500), QPointF(1100, 900)),
         0,
         QRectF(0, 0, 1920, 1040),
         {1108, 320}},
        {"work area narrower than a window", main, 0, QRectF(50, 0, 400, 1040), {50, 100}},
        {"second screen at an offset",
         QRectF(QPointF(2020, 100), QPointF(3020, 800)),
         0,
         QRectF(1920, 0, 1920, 1080),
         {3028, 100}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chatWindowPlace(c.main, c.count, c.work), c.place) << c.what;
}

namespace {

// A stand-in window program that records its arguments and everything it is sent, so a test can see
// what the shell started and wrote. It runs until it is killed.
class RecordingProgram {
public:
    // The script appends its arguments to one file, prints a line and then becomes cat, which
    // appends its input to another file. Because exec replaces the shell, the process that the
    // test kills is the same one that reads the input.
    RecordingProgram() {
        EXPECT_TRUE(dir.isValid());
        const QString script = dir.filePath("window");
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/starts\"\necho started\nexec cat >> "
                   "\"$(dirname \"$0\")/input\"\n");
        file.close();
        // A newly written file has no execute permission, and without it the program could not be
        // started.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setWindowProgram(script);
    }
    // The program path is global to the process, so it has to be put back for later tests before
    // this folder goes.
    ~RecordingProgram() { setWindowProgram(test::kWindowProgram); }
    QStringList starts() const { return lines("starts"); }
    QStringList input() const { return lines("input"); }

private:
    // A file that does not exist yet gives an empty list, so tests can poll before the program has
    // started or received anything. The newline at the end adds no empty entry.
    QStringList lines(const char* name) const {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(DesktopShellTest, BesideTheMainWindowUsesItsBoundsTheTableAndTheWorkArea) {
    startShell();
    window.setMinimumSize(0, 0);
    window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); // out of the sign-in layout's fixed size
    // The same rectangle as in the table above. Its right edge counts as 1100, although
    // QRect::right() would report 1099, so the place stays at 1108.
    window.setGeometry(100, 100, 1000, 700);
    QList<QPointF> asked;
    struct Case {
        std::optional<QRect> work;
        int open;
        std::optional<QPointF> place;
    };
    const Case cases[] = {
        {QRect(0, 0, 1920, 1040), 0, QPointF(1108, 100)},
        {QRect(0, 0, 1920, 1040), 3, QPointF(1108, 172)},
        {QRect(0, 0, 1500, 1040), 0, QPointF(980, 100)},
        {std::nullopt, 1, QPointF(1108, 124)},
    };
    for (const Case& c : cases) {
        // Records the point it is asked about, so the test also proves that the work area is
        // looked up for the screen the main window is on.
        shell->workArea = [&](QPointF at) {
            asked.append(at);
            return c.work;
        };
        shell->windows.clear();
        // Null entries will do, since the number of open windows is all that the placement needs
        // here.
        for (int i = 0; i < c.open; ++i)
            shell->windows[QString::number(i)] = nullptr;
        EXPECT_EQ(await(shell->besideMainWindow()), c.place);
        // 100 + 1000 / 2 = 600 across and 100 + 700 / 2 = 450 down.
        EXPECT_EQ(asked.last(), QPointF(600, 450)); // the main window's centre
    }
    shell->windows.clear();
}

TEST_F(DesktopShellTest, TwoQuickOpensStartOneProcessAndFocusIt) {
    RecordingProgram program;
    signInSettled();
    startShell();
    window.setGeometry(100, 100, 1000, 700);
    shell->workArea = [](QPointF) { return std::optional<QRect>(QRect(0, 0, 1920, 1040)); };

    // Both calls are made before the event loop runs again, so the second one meets an opening
    // that is still under way. It must not start a second process.
    state->openChatWindow("r1");
    state->openChatWindow("r1");
    settle();
    ASSERT_EQ(shell->windows.size(), 1u);
    QPointer<QProcess> chat = shell->windows.at("r1");
    ASSERT_TRUE(chat);
    // Added as soon as the process is known, so TearDown ends it if a later check stops the test.
    children.append(chat);
    EXPECT_TRUE(waitFor([&] { return chat->state() == QProcess::Running; }));
    state->openChatWindow("r1"); // open while it runs: focused, not started again
    EXPECT_TRUE(waitFor([&] { return program.input().size() >= 2; }));
    // One start for three calls; the other two arrive as focus lines. The place is step zero, so a
    // window being opened does not count itself.
    EXPECT_EQ(program.starts(), QStringList{"--chat=r1 --at=1108,100"});
    EXPECT_EQ(program.input(), QStringList({"focus", "focus"}));

    // The media window of the same conversation is a window of its own, one step further down.
    state->openMediaWindow("r1");
    settle();
    ASSERT_TRUE(shell->windows.contains("--media=r1"));
    QPointer<QProcess> media = shell->windows.at("--media=r1");
    children.append(media);
    EXPECT_TRUE(waitFor([&] { return program.starts().size() == 2; }));
    // One window is open by now, so the place is one step of 24 lower: 100 + 24 = 124.
    EXPECT_EQ(program.starts().last(), "--media=r1 --at=1108,124");
    EXPECT_EQ(shell->sentTheme, state->themeMode);

    // Locking ends both at once.
    await(state->lock());
    settle();
    EXPECT_TRUE(shell->windows.empty());
    EXPECT_TRUE(waitFor([&] { return ended(chat) && ended(media); }));
}

TEST_F(DesktopShellTest, AnOpenDuringALockOrSignOutStartsNothing) {
    RecordingProgram program;
    signInSettled();
    startShell();
    // The place is asked while the key is already taken; a sign-out at that moment empties the table.
    shell->workArea = [this](QPointF) {
        shell->closeChatWindows();
        return std::optional<QRect>();
    };
    // Calls the shell directly in order to wait for the whole opening. After its wait for a place
    // the shell has to notice that its entry is gone and give up, or a window would appear for a
    // session that has ended.
    await(shell->openChatWindow("r1", false));
    // Leaves a wrongly started program enough time to write its record, so that the empty list
    // below means something.
    settle(200);
    EXPECT_TRUE(shell->windows.empty());
    EXPECT_TRUE(program.starts().isEmpty());
}

TEST_F(DesktopShellTest, AWindowThatEndsLeavesTheTableAndItsOutputCountsAsActivity) {
    RecordingProgram program;
    signInSettled();
    startShell();
    shell->workArea = [](QPointF) { return std::optional<QRect>(); };
    // The epoch serves as a marker that no real activity can produce, so any other value shows
    // that the time was updated.
    state->lastActivity = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    state->openChatWindow("r1");
    settle();
    QPointer<QProcess> chat = shell->windows.at("r1");
    ASSERT_TRUE(waitFor([&] { return chat && chat->state() == QProcess::Running; }));
    children.append(chat);
    // It wrote a line on start: that counts as the user's activity in the main process.
    EXPECT_TRUE(waitFor([&] { return state->lastActivity.toMSecsSinceEpoch() != 0; }));
    chat->kill(); // the user closed it
    // The shell removes the entry when it hears that the process has ended. If it stayed, the
    // conversation would count as open and its notifications would stay silent.
    EXPECT_TRUE(waitFor([&] { return !shell->windows.contains("r1"); }));
    EXPECT_FALSE(state->isChatWindowOpen("r1"));
}

TEST_F(DesktopShellTest, AProgramThatCannotStartOpensNothing) {
    setWindowProgram(QStringLiteral("/nonexistent/tessaly"));
    startShell();
    shell->workArea = [](QPointF) { return std::optional<QRect>(); };
    state->openChatWindow("r1");
    // The entry may exist while the start is being tried, so the test waits for it to go instead
    // of checking at once.
    EXPECT_TRUE(waitFor([&] { return shell->windows.empty(); }));
    setWindowProgram(test::kWindowProgram);
}

// ---- Ending the session -----------------------------------------------------------------------------------

namespace {

// Runs a task to its end in the background; the flag says when it has ended.
template <typename T> std::shared_ptr<bool> whenEnded(QCoro::Task<T> task) {
    // Shared between the caller and the background coroutine, so the flag remains valid whichever
    // of them finishes first.
    auto ended = std::make_shared<bool>(false);
    // Task and flag are passed as parameters and not captured: a coroutine keeps its parameters in
    // its own frame, whereas captures would die with this temporary lambda at the first
    // suspension.
    [](QCoro::Task<T> t, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        // A task that ends with an exception has ended too, so the error is dropped and the flag
        // is set either way.
        try {
            co_await std::move(t);
        } catch (...) {
        }
        *flag = true;
    }(std::move(task), ended);
    return ended;
}

} // namespace

class SessionEndTest : public DesktopShellTest {
protected:
    // Signed in and unlocked, whatever the last case left.
    void openSession() {
        // Unlocking comes first, because a locked session still has its user; signing in is needed
        // when there is no user at all.
        if (state->me() && state->locked)
            await(state->unlock(test::kAlice.password));
        if (!state->me())
            signInSettled();
        settle();
        // In a helper a failed assertion leaves just the helper. Callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE so that the test stops as well.
        ASSERT_TRUE(state->me() && !state->locked);
    }

    void lose() {
        // The server forgets the token, so the refresh below is refused. The exception this may
        // bring is expected; what counts is that the state then drops its user.
        server.revokeToken(*api.token);
        try {
            await(state->refreshUser());
        } catch (...) {
        }
        ASSERT_TRUE(waitFor([&] { return !state->me(); }));
        settle();
    }

    // The visible windows of the process other than the main window.
    static QStringList visibleOthers(const QWidget* main) {
        QStringList out;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != main && w->isVisible())
                out.append(QString::fromLatin1(w->metaObject()->className()) + u':' + w->objectName());
        }
        return out;
    }

    QString pictures() const { return runtime.path() + "/velmora-pictures"; }

    // Locks, signs out or loses the session.
    void end(const QString& what) {
        // Any word other than the first two means losing the session, so a misspelt one would not
        // be noticed.
        if (what == u"lock")
            await(state->lock());
        else if (what == u"sign-out")
            await(state->logout());
        else
            lose();
        settle();
    }
};

TEST_F(SessionEndTest, LockSignOutAndALostSessionCloseEveryDialogMenuAndPopUpAndSendNothing) {
    startShell();
    window.show();
    for (const char* what : {"lock", "sign-out", "lost session"}) {
        SCOPED_TRACE(what);
        ASSERT_NO_FATAL_FAILURE(openSession());

        // The settings dialog with the report and backup dialogs opened from it, the quick switcher, the
        // profile editor with a changed name, a dialog held open while it waits, a menu.
        auto settingsEnded = whenEnded(showSettings(&window, *state));
        // Can be found straight away because the task starts running when it is called and creates
        // the dialog before it first waits.
        QPointer<SettingsDialog> settings = window.findChild<SettingsDialog*>();
        ASSERT_TRUE(settings);
        auto* report = new ReportDialog(*state, settings);
        // Unsent text makes a wrongly sent report show up in the count of calls below.
        report->findChild<QPlainTextEdit*>("note")->setPlainText("typed, not sent");
        auto reportEnded = whenEnded(showDialog(report, OutsideClick::dismisses));
        auto backupEnded = whenEnded(showBackup(settings, *state));
        auto switcherEnded = whenEnded(showQuickSwitcher(&window, *state));
        auto* editor = new ProfileEditDialog(*state, &window);
        // A changed name, so that closing the editor by way of its save path would cause a PATCH
        // and be caught.
        editor->findChild<QLineEdit*>("name")->setText("Somebody Else");
        auto editorEnded = whenEnded(showDialog(editor));
        auto* held = new QDialog(&window);
        holdOpen(held, true);
        auto heldEnded = whenEnded(showDialog(held));
        QMenu menu(&window);
        menu.addAction("item");
        menu.popup(window.geometry().center());
        settle(20);
        // Settings, report, backup, switcher, profile editor, held dialog and menu make seven.
        // Without this check, a window that never opened would pass as one that was closed.
        ASSERT_GE(visibleOthers(&window).size(), 7) << visibleOthers(&window).join(", ").toStdString();

        // Counted just before the session ends. Comparing with these numbers rather than zero
        // leaves out calls made earlier or in previous rounds.
        const qsizetype profileCalls = callsTo("PATCH", "/api/v1/me");
        const qsizetype reportCalls = callsTo("POST", "/api/v1/diagnostics");
        end(what);
        EXPECT_EQ(visibleOthers(&window), QStringList());
        // Disappearing is not enough: the coroutine waiting on each dialog must finish as well, or
        // its code would stay suspended for good.
        for (const auto& ended :
             {settingsEnded, reportEnded, backupEnded, switcherEnded, editorEnded, heldEnded})
            EXPECT_TRUE(waitFor([&] { return *ended; }));
        // Time for a late request to reach the server before the counts are compared.
        settle(100);
        EXPECT_EQ(callsTo("PATCH", "/api/v1/me"), profileCalls);
        EXPECT_EQ(callsTo("POST", "/api/v1/diagnostics"), reportCalls);
        // Closing has not deleted this dialog, so it is removed by hand and the next round starts
        // without it.
        delete held;
    }

    // Signed out, a dialog of the sign-in screen stays through the state's later notifications.
    ASSERT_FALSE(state->me());
    // The last round left the session lost. Closing dialogs belongs to the moment a session ends;
    // doing it on each notification without a user would shut this dialog too.
    QDialog signInDialog(&window);
    signInDialog.show();
    state->notifyListeners();
    settle();
    EXPECT_TRUE(signInDialog.isVisible());
}

TEST_F(SessionEndTest, ALockClosesTheCaptureGamePollBoardAndPictureDialogs) {
    startShell();
    window.show();
    ASSERT_NO_FATAL_FAILURE(openSession());
    const QByteArray png = test::pngBytes(64, 48, Qt::darkCyan);
    // Game and poll are built in memory with just enough content for their dialogs to open; they
    // need not exist on the server.
    Message game;
    game.conversationId = "r1";
    game.seq = 7;
    game.kind = "game";
    game.game = GameInfo{};
    game.game->type = "ladder";
    game.game->status = "started";
    game.game->columns = {kAlice.id, kBob.id};
    game.game->results = {"Coffee", "Blank"};
    for (const auto* user : {&kAlice, &kBob})
        game.game->players.append(GamePlayer{std::nullopt, user->id, user->loginId, QStringLiteral("join")});
    Message poll;
    poll.conversationId = "r1";
    poll.seq = 8;
    poll.kind = "poll";
    poll.poll = PollInfo{};
    poll.poll->title = "Lunch";
    poll.poll->options = {PollOption{1, "Noodles", 1, {Mention{kBob.id, "Bob"}}, {}}};

    // Each call opens its dialog at once, so all eight are on screen together, with the picture
    // dialog added after them.
    const std::vector<std::shared_ptr<bool>> tasks{
        whenEnded(CaptureEditor::edit(&window, png, "screenshot-20260305-090703.png")),
        whenEnded(showGameDialog(&window, *state, game)),
        whenEnded(showCreateGameDialog(&window, *state, "r1", "ladder")),
        whenEnded(showCreatePollDialog(&window, *state, "r1")),
        whenEnded(showPollVoters(&window, poll)),
        whenEnded(askNewPollOption(&window)),
        whenEnded(showBoard(&window, *state, "r1")),
        whenEnded(showBoardPost(&window, *state, "r1", 1)),
    };
    spawn(showPictureDialog(&window, *state, FileInfo{"p1", "p1.png", "image/png", png.size()}, png, {}));
    settle(50);
    // An exact count, nine here: a dialog that fails to open must not be taken for one that the
    // lock has closed.
    ASSERT_EQ(visibleOthers(&window).size(), qsizetype(tasks.size() + 1))
        << visibleOthers(&window).join(", ").toStdString();

    end("lock");
    EXPECT_EQ(visibleOthers(&window), QStringList());
    for (size_t i = 0; i < tasks.size(); ++i)
        EXPECT_TRUE(waitFor([&] { return *tasks[i]; })) << i;
}

TEST_F(SessionEndTest, LockSignOutALostSessionAndQuitEndThePictureWindowAndItsCopies) {
    test::RecordingWindowProgram program;
    setWindowProgram(program.path());
    startShell();
    const QByteArray bytes = test::pngBytes(40, 30, Qt::blue);
    // Quitting comes last because it ends the shell's work, while the other three leave a session
    // that can be opened again.
    for (const char* what : {"lock", "sign-out", "lost session", "quit"}) {
        SCOPED_TRACE(what);
        ASSERT_NO_FATAL_FAILURE(openSession());
        // The program of the previous round may still be on record, so a new start is recognised
        // by a different process id.
        const qint64 before = program.pid();
        ASSERT_TRUE(await(openPictureWindow(FileInfo{"p1", "p1.png", "image/png", bytes.size()}, bytes)));
        ASSERT_TRUE(waitFor([&] { return program.pid() != before && program.running(); }));
        ASSERT_TRUE(QFile::exists(pictures() + "/p1"));

        // Converted so that the text is compared; comparing two plain character pointers would
        // compare addresses.
        if (QByteArray(what) == "quit")
            state->onQuit();
        else
            end(what);
        EXPECT_TRUE(waitFor([&] { return !program.running(); }));
        // The copy has to go along with the window, or the picture would remain readable on disk
        // after the session ended.
        EXPECT_EQ(test::folderEntries(pictures()), QStringList());
    }
    // Four rounds but a single exit: locking, signing out and losing the session must not end the
    // program.
    EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(DesktopShellTest, TheSharingSideRaisesItsRequestAndLockingEndsTheShare) {
    // The desktop program's remote channel, answering every call.
    MethodChannel channel(ChannelRemoteNative::kChannel);
    QStringList calls;
    // Only the monitor query needs a real value, an empty list; every other call gets an empty
    // success. The names are kept to check the indicator later.
    channel.setMethodCallHandler([&](const QString& method, const QVariant&, MethodResult result) {
        calls.append(method);
        result.success(method == u"monitors" ? QVariant(QVariantList{}) : QVariant());
    });
    signInSettled();
    startShell();
    ASSERT_TRUE(state->remoteHost);
    // Hides the fixture's own log within this test and collects what the fake share does.
    test::Log log;
    // Replaced before any request arrives, so accepting one creates the fake and captures no real
    // screen.
    state->remoteHost->shareFactory = [&log] { return std::make_unique<test::FakeShare>(log); };

    ApiClient bob(createHttpClient());
    bob.apiBase = api.apiBase;
    // The server issues the token directly, so Bob can ask without signing in and without a state
    // of his own.
    bob.token = server.issueToken(test::kBob.id);
    const RemoteSession asked = await(bob.requestRemote(test::kAlice.id));
    ASSERT_TRUE(waitFor([&] { return state->remoteHost->request().has_value(); }));
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);

    await(state->remoteHost->accept());
    settle();
    ASSERT_TRUE(state->remoteHost->sharing());
    // Answering the request ends the need to stay on top, even though the share itself goes on.
    EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(calls.contains("showIndicator"));

    await(state->lock());
    settle();
    EXPECT_FALSE(state->remoteHost->session());
    EXPECT_TRUE(log.contains("share.stop"));
    EXPECT_TRUE(calls.contains("hideIndicator"));
    // The server hears of the end by way of a request, so its status is waited for while the local
    // checks above are immediate.
    EXPECT_TRUE(waitFor(
        [&] { return server.data().remoteSession(asked.id)->value("status").toString() == u"ended"; }));
}

TEST_F(DesktopShellTest, AnUnansweredRequestExpiresAndItsPromptGoes) {
    signInSettled();
    startShell();
    ApiClient bob(createHttpClient());
    bob.apiBase = api.apiBase;
    bob.token = server.issueToken(test::kBob.id);
    const RemoteSession asked = await(bob.requestRemote(test::kAlice.id));
    ASSERT_TRUE(waitFor([&] { return state->remoteHost->request().has_value(); }));
    // A second at a time, so the realtime link's pings are answered and the link stays up on a busy machine.
    for (int second = 0; second < 59; ++second)
        advance(Millis(1'000));
    EXPECT_TRUE(state->remoteHost->request());
    advance(Millis(1'000));
    EXPECT_TRUE(waitFor([&] { return !state->remoteHost->request(); }, 15'000));
    EXPECT_EQ(server.data().remoteSession(asked.id)->value("status").toString(), "expired");
    EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(DesktopShellTest, ARemoteRequestShowsOnlyWhileTheSessionIsOpen) {
    signInSettled();
    startShell();
    ASSERT_TRUE(state->remoteHost);
    auto* app = new MessengerApp(*state);
    auto* column = new QVBoxLayout(&window);
    // Adding the widget to the window's layout makes the window its parent and owner, so it is not
    // deleted here.
    column->addWidget(app);
    window.show();
    settle();
    auto* layer = dynamic_cast<RemoteRequestLayer*>(app->findChild<QWidget*>("remoteRequestLayer"));
    ASSERT_TRUE(layer);
    // The Allow button where the user can reach it.
    auto allowShown = [&] {
        // Looked up on each call, because the prompt comes and goes with the request and a kept
        // pointer could be stale. Visibility is judged relative to the window, so a hidden parent
        // in between also counts.
        auto* allow = app->findChild<QPushButton*>("remoteAllow");
        return allow && allow->isVisibleTo(&window) && allow->isEnabled();
    };

    ApiClient bob(createHttpClient());
    bob.apiBase = api.apiBase;
    bob.token = server.issueToken(test::kBob.id);
    const RemoteSession asked = await(bob.requestRemote(test::kAlice.id));
    ASSERT_TRUE(waitFor([&] { return state->remoteHost->request().has_value(); }));
    settle();
    EXPECT_TRUE(allowShown());

    // Locked, the request waits unanswered behind the lock screen; nothing is sent for it.
    await(state->lock());
    settle();
    // The prompt disappears but the request does not. This differs from a running share, which a
    // lock ends.
    EXPECT_FALSE(layer->barrier());
    EXPECT_FALSE(allowShown());
    EXPECT_TRUE(state->remoteHost->request());
    EXPECT_EQ(server.data().remoteSession(asked.id)->value("status").toString(), "pending");

    // Open again, the user answers it.
    await(state->unlock(test::kAlice.password));
    settle();
    EXPECT_TRUE(allowShown());
    // The same id proves that the first request came back, and not a new one.
    EXPECT_EQ(state->remoteHost->request()->id, asked.id);

    // A request that comes while the session is locked waits for the unlock in the same way.
    await(state->remoteHost->reject());
    await(state->lock());
    settle();
    const RemoteSession again = await(bob.requestRemote(test::kAlice.id));
    ASSERT_TRUE(waitFor([&] { return state->remoteHost->request().has_value(); }));
    settle();
    EXPECT_FALSE(allowShown());
    await(state->unlock(test::kAlice.password));
    settle();
    EXPECT_TRUE(allowShown());
    EXPECT_EQ(state->remoteHost->request()->id, again.id);
}

TEST_F(DesktopShellTest, TheViewingSidesCardsAndScreenShowOnlyWhileTheSessionIsOpen) {
    signInSettled();
    startShell();
    ASSERT_TRUE(state->remoteViewer);
    auto* app = new MessengerApp(*state);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(app);
    window.show();
    settle();
    auto* layer = app->findChild<RemoteViewerLayer*>("remoteViewerLayer");
    ASSERT_TRUE(layer);
    // Only someone online can be asked: Bob's own program, with a store and folder of its own.
    QTemporaryDir bobData;
    // Set before Bob's state is built, so that a folder derived from it is his and not the one
    // Alice's state uses.
    qputenv("LOCALAPPDATA", bobData.path().toLocal8Bit());
    ApiClient bobApi(createHttpClient());
    bobApi.apiBase = api.apiBase;
    // A store of his own keeps Bob's session from replacing the one stored for Alice.
    auto bob = std::make_unique<test::TestAppState>(bobApi, std::make_shared<MemorySecureStore>());
    await(bob->login(test::kBob.loginId, test::kBob.password, std::nullopt, true));
    ASSERT_TRUE(waitFor([&] { return bob->connectionStatus == ConnectionStatus::online; }));

    // Alice asks Bob for his screen: the waiting card covers the window, with its Cancel.
    spawn([](RemoteViewer* v) -> QCoro::Task<> {
        // The viewer arrives as a parameter, which the coroutine frame keeps; a capture would be
        // lost with the temporary lambda once the request waits.
        co_await v->request(test::kBob.id);
    }(state->remoteViewer.get()));
    ASSERT_TRUE(waitFor([&] { return state->remoteViewer->phase() == RemoteViewerPhase::waiting; }));
    settle();
    ASSERT_TRUE(layer->cover());
    EXPECT_TRUE(layer->cover()->isVisibleTo(&window));

    // Locked, nothing of the session shows over the lock screen; it is still asked for.
    await(state->lock());
    settle();
    // The cover goes while the phase stays at waiting, so a lock hides the outgoing request
    // without cancelling it.
    EXPECT_FALSE(layer->cover());
    EXPECT_EQ(state->remoteViewer->phase(), RemoteViewerPhase::waiting);

    await(state->unlock(test::kAlice.password));
    settle();
    ASSERT_TRUE(layer->cover());
    EXPECT_TRUE(layer->cover()->isVisibleTo(&window));
    // Bob's side is shut down while his client and folder still exist, and the settling afterwards
    // lets the work this queues run out before they are destroyed.
    bob->dispose();
    settle();
}
