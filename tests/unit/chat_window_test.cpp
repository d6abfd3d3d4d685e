// The conversation and media window's own rules: its page, its sounds, the main process's lines and Escape.
#include "chat_window.h"

#include "app_state.h"
#include "file_helpers.h"
#include "l10n.h"
#include "models.h"
#include "picture_bytes.h"
#include "picture_window.h"
#include "screens/chat_screen.h"
#include "screens/login_screen.h"
#include "screens/media_screen.h"
#include "state_fixture.h"
#include "window_pipes.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>
#include <QVBoxLayout>

#include <sys/stat.h>

using namespace velmora;
using velmora::test::await;

namespace {

// A minimal signed-in user for the page table, which only needs someone to be present.
User someone() {
    User u;
    u.id = QStringLiteral("u2");
    u.displayName = QStringLiteral("Alice");
    return u;
}

} // namespace

class ChatWindowTest : public velmora::test::StateFixture {};

TEST_F(ChatWindowTest, PageTable) {
    struct Case {
        bool restoring, updateRequired, signedIn, locked, media;
        ChatWindowPage page;
    };
    // The rows fix an order of precedence: restoring, then a required update, then signed out,
    // then locked, and last the choice between media and chat. Most rows also set conditions of
    // lower rank, so swapping two checks shows: the third is signed out and locked at once, and
    // sign-in wins.
    const Case cases[] = {
        {true, true, true, true, false, ChatWindowPage::progress},
        {false, true, true, true, false, ChatWindowPage::updateRequired},
        {false, false, false, true, false, ChatWindowPage::signIn}, // never a sign-in form here
        {false, false, true, true, true, ChatWindowPage::lock},
        {false, false, true, false, true, ChatWindowPage::media},
        {false, false, true, false, false, ChatWindowPage::chat},
    };
    for (const Case& c : cases) {
        state->restoring = c.restoring;
        state->updateRequired = c.updateRequired;
        state->setMe(c.signedIn ? std::optional(someone()) : std::nullopt);
        state->locked = c.locked;
        // The page number is printed on failure to tell which row it was.
        EXPECT_EQ(chatWindowPageFor(*state, c.media), c.page) << int(c.page);
    }
    // The last row leaves a user signed in, so the state is cleared before the fixture goes down.
    state->setMe(std::nullopt);
}

TEST_F(ChatWindowTest, SoundTable) {
    ConversationSummary listed;
    listed.id = QStringLiteral("r1");
    listed.notificationSound = QStringLiteral("chime");
    // Only r1 is in the list. A message from r9 finds no summary to take a sound from and falls
    // back to "default".
    state->conversations = {listed};
    Message inListed;
    inListed.conversationId = QStringLiteral("r1");
    Message inOther;
    inOther.conversationId = QStringLiteral("r9");
    struct Case {
        bool visible, sound;
        const Message* message;
        std::optional<QString> played;
    };
    const Case cases[] = {
        {true, true, &inListed, std::nullopt},   // the window has the focus: nothing
        {false, false, &inListed, std::nullopt}, // sounds off
        {false, true, &inListed, QStringLiteral("chime")},
        {false, true, &inOther, QStringLiteral("default")}, // every conversation counts
    };
    // The message is held by pointer, to locals that outlive the table.
    for (const Case& c : cases) {
        state->appVisible = c.visible;
        state->notifySound = c.sound;
        EXPECT_EQ(chatWindowSound(*state, *c.message), c.played);
    }
}

TEST_F(ChatWindowTest, AChunkWithFocusThemeAndLookDoesAllThree) {
    QWidget window;
    window.showMinimized();
    // The three lines arrive as one chunk, so the parser has to split them and each one has to be
    // carried out. The window starts minimised to give "focus" something to undo.
    followWindowCommands(*state, &window, readWindowCommands("focus\ntheme:dark\nlook\n"));
    settle(100);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(state->themeMode, ThemeMode::dark);
    // The theme has to reach the store too, not just the state in memory.
    EXPECT_EQ(await(secureStore->read("theme_mode")), std::optional<QString>("dark"));

    // "look" reloads what another process wrote to the shared store.
    await(otherProcess().setFontScale(1.3));
    followWindowCommands(*state, &window, readWindowCommands("look\n"));
    EXPECT_TRUE(waitFor([&] { return state->fontScale == 1.3; }));

    // An unknown theme name leaves the current theme as it was and does not fall back to a
    // default.
    followWindowCommands(*state, &window, readWindowCommands("theme:blue\n"));
    settle();
    EXPECT_EQ(state->themeMode, ThemeMode::dark);
}

TEST_F(ChatWindowTest, PagesFollowTheSessionAndTheScreenKeepsItsView) {
    signInSettled();
    state->restoring = false;
    QWidget window;
    // Owned by the window, which deletes it at the end of the test.
    auto* app = new ChatWindowApp(*state, QStringLiteral("r1"), false, &window);
    EXPECT_EQ(app->page(), ChatWindowPage::chat);
    // A guarded pointer turns null if the screen is deleted, so the comparison after the
    // notification also catches a screen that was destroyed and built anew.
    QPointer<QWidget> screen = app->pageView();
    ASSERT_TRUE(qobject_cast<ChatScreen*>(screen));
    EXPECT_EQ(qobject_cast<ChatScreen*>(screen)->conversationId(), "r1");
    state->notifyListeners();
    settle();
    EXPECT_EQ(app->pageView(), screen.data()); // the same screen, not rebuilt

    await(state->lock());
    settle();
    EXPECT_TRUE(qobject_cast<LockScreen*>(app->pageView()));
    // Logging out from the locked state also checks that the sign-in page takes over from the lock
    // page.
    await(state->logout());
    settle();
    EXPECT_EQ(app->page(), ChatWindowPage::signIn);
    auto* text = app->pageView()->findChild<QLabel*>("signInText");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), L10n::current().shellSignInInMainWindow());

    // Created while signed out, so it has to move from the sign-in text to the media page when the
    // session begins.
    auto* media = new ChatWindowApp(*state, QStringLiteral("r1"), true, &window);
    signIn();
    settle();
    EXPECT_TRUE(qobject_cast<MediaScreen*>(media->pageView()));
}

TEST_F(ChatWindowTest, EscapeClosesADialogFirstAndThenTheWindow) {
    signInSettled();
    state->restoring = false;
    QWidget window;
    window.resize(520, 720);
    auto* app = new ChatWindowApp(*state, QStringLiteral("r1"), false, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(app);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Declared after the window, so it is destroyed first and removes itself from its parent; in
    // the reverse order the window would delete an object on the stack.
    QDialog dialog(&window);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(window.isVisible());

    // With the dialog gone, the same key on the page closes the window itself.
    QTest::keyClick(app->pageView(), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(ChatWindowTest, ALockOrTheSessionsEndInTheWindowClosesItsDialogsAndEndsItsPictureWindow) {
    // Takes the place of the picture window's program and lets the test see its process id and
    // whether it is running.
    test::RecordingWindowProgram program;
    setWindowProgram(program.path());
    // The directory is given mode 0700 on the next line, the owner-only access that the XDG rules
    // demand of a runtime directory.
    QTemporaryDir runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    // Whether the variable was set is kept apart from its value, so that one that was unset is
    // unset again and not left empty.
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // Runs on an early return from a failed ASSERT as well. Being declared after the program and
    // the directory, it ends the picture window while both still exist.
    const auto restore = qScopeGuard([&] {
        endPictureWindow();
        setWindowProgram(test::kWindowProgram);
        if (hadRuntime)
            qputenv("XDG_RUNTIME_DIR", savedRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    });
    const QByteArray bytes = test::pngBytes(40, 30, Qt::blue);
    signInSettled();
    state->restoring = false;
    QWidget window;
    window.resize(520, 720);
    auto* app = new ChatWindowApp(*state, QStringLiteral("r1"), false, &window);
    window.show();

    // The order matters: the first round leaves the state locked, so the second unlocks it before
    // signing out.
    for (const char* what : {"lock", "sign-out"}) {
        SCOPED_TRACE(what);
        if (state->locked)
            await(state->unlock(test::kAlice.password));
        settle();
        ASSERT_EQ(app->page(), ChatWindowPage::chat);
        QDialog dialog(&window);
        // open() shows the dialog and returns at once, where exec() would block the test here.
        dialog.open();
        // The previous round's process id may still be recorded, so the wait below asks for a
        // different one that is also running.
        const qint64 before = program.pid();
        ASSERT_TRUE(await(openPictureWindow(FileInfo{"p1", "p1.png", "image/png", bytes.size()}, bytes)));
        ASSERT_TRUE(waitFor([&] { return program.pid() != before && program.running(); }));

        if (QByteArray(what) == "lock")
            await(state->lock());
        else
            await(state->logout());
        settle();
        EXPECT_FALSE(dialog.isVisible());
        // The process ends in its own time, so this is waited for, while the dialog must already
        // be closed after settling.
        EXPECT_TRUE(waitFor([&] { return !program.running(); }));
    }

    // A dialog over the sign-in text stays through later notifications.
    QDialog later(&window);
    // Dialogs are closed when the session locks or ends, not whenever the state notifies; this one
    // opens after that change and has to survive.
    later.show();
    state->notifyListeners();
    settle();
    EXPECT_TRUE(later.isVisible());
}
