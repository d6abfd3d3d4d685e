// Conversation windows as real tessaly processes started by the main process's shell on a real X server.
#include "../unit/state_fixture.h"
#include "file_helpers.h"
#include "picture_bytes.h"
#include "private_user.h"

#include "desktop_notifications.h"
#include "desktop_shell.h"
#include "picture_window.h"
#include "window_pipes.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <csignal>

using namespace velmora;
using velmora::test::await;

namespace {

class NoNotifications : public DesktopNotifications {
public:
    void setUp() override {}
    void show(const QString&, const QString&, std::function<void()>) override {}
};

// The X server's view of a process's windows, through a connection of the test's own.
class X11Windows {
public:
    X11Windows()
        : display_(XOpenDisplay(nullptr)) {}
    ~X11Windows() {
        if (display_)
            XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    struct TopLevel {
        Window window;
        qint64 pid;
        QString title;
    };
    // The mapped top-level windows with their _NET_WM_PID and _NET_WM_NAME.
    QList<TopLevel> shown() const {
        QList<TopLevel> found;
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count))
            return found;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            const QByteArray pid = property(children[i], "_NET_WM_PID", XA_CARDINAL);
            const QByteArray title =
                property(children[i], "_NET_WM_NAME", XInternAtom(display_, "UTF8_STRING", False));
            found.append({children[i],
                          pid.size() >= qsizetype(sizeof(unsigned long))
                              ? qint64(*reinterpret_cast<const unsigned long*>(pid.constData()))
                              : 0,
                          QString::fromUtf8(title)});
        }
        if (children)
            XFree(children);
        return found;
    }
    QList<Window> shownBy(qint64 pid) const {
        QList<Window> found;
        for (const TopLevel& w : shown())
            if (w.pid == pid)
                found.append(w.window);
        return found;
    }
    QList<std::pair<Window, qint64>> titled(const QString& title) const {
        QList<std::pair<Window, qint64>> found;
        for (const TopLevel& w : shown())
            if (w.title == title)
                found.append({w.window, w.pid});
        return found;
    }

    QSize sizeOf(Window window) const {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window, &attributes))
            return {};
        return {attributes.width, attributes.height};
    }

    // The lightness (0 to 255) of a pixel inside a window.
    int lightnessAt(Window window, int x, int y) const {
        XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return -1;
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return int(((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff)) / 3;
    }

    QPoint originOf(Window window) const {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y};
    }

    void click(QPoint at) const {
        XTestFakeMotionEvent(display_, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
    }

    // Asks the window to close, as a window manager's close button does.
    void askToClose(Window window) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    // The raw bytes of a window property (items of 32 bits come as longs).
    QByteArray property(Window window, const char* name, Atom type) const {
        Atom actual = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        QByteArray bytes;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 256, False, type,
                               &actual, &format, &items, &after, &data) == Success &&
            data)
            bytes = QByteArray(reinterpret_cast<const char*>(data),
                               qsizetype(items) * (format == 32 ? qsizetype(sizeof(long)) : format / 8));
        if (data)
            XFree(data);
        return bytes;
    }

    Display* display_;
};

class ChatWindowProcessX11 : public velmora::test::StateFixture {
protected:
    void SetUp() override {
        // The window processes get a user of their own (folders, session bus, keyring); the fixture's
        // LOCALAPPDATA then takes the place of the private one, so they share the main process's cache
        // folder.
        ASSERT_TRUE(user.start()) << user.error().toStdString();
        user.apply();
        StateFixture::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_TRUE(x11.display());
        setWindowProgram(QStringLiteral(VELMORA_TESSALY));
        signInSettled();
        ASSERT_NO_FATAL_FAILURE(handSessionToWindows());
        state->restoring = false;
        window.setGeometry(100, 100, 600, 500);
        shell = std::make_unique<DesktopShell>(*state, &window);
        shell->notifications = std::make_unique<NoNotifications>();
        shell->playSound = [](const QString&) {};
        shell->exitProcess = [](int) {};
        shell->trayAvailable = [] { return false; };
        await(shell->start());
        shell->startDesktopServices();
        state->notifyListeners();
        settle();
    }
    void TearDown() override {
        if (shell) {
            for (const auto& [key, process] : shell->windows)
                pids.append(process ? process->processId() : 0);
        }
        shell.reset(); // ends what is still open
        setWindowProgram(test::kWindowProgram);
        StateFixture::TearDown();
    }

    // The main process hands its session to its windows through the secure store: what sign-in left in the
    // fixture's in-memory store, with the server, goes into the private user's keyring.
    void handSessionToWindows() {
        ASSERT_TRUE(
            user.storeSecret(QStringLiteral("Velmora"), QStringLiteral("server_api_base"), server.baseUrl()));
        for (const QString& key : secureStore->keys())
            ASSERT_TRUE(
                user.storeSecret(QStringLiteral("Velmora"), key, secureStore->value(key).value_or(QString())))
                << key.toStdString();
    }

    QProcess* child(const QString& key) const {
        const auto it = shell->windows.find(key);
        return it == shell->windows.end() ? nullptr : it->second;
    }
    // Waits for the child's one window to be mapped and drawn.
    Window waitForWindow(qint64 pid) {
        Window found = 0;
        waitFor(
            [&] {
                const QList<Window> shown = x11.shownBy(pid);
                found = shown.size() == 1 ? shown.first() : 0;
                return found != 0;
            },
            20000);
        return found;
    }

    test::PrivateUser user;
    X11Windows x11;
    QWidget window;
    std::unique_ptr<DesktopShell> shell;
    QList<qint64> pids;
};

} // namespace

TEST_F(ChatWindowProcessX11, AChildWindowAppearsFollowsTheThemeReportsUseAndEndsWithALock) {
    state->openChatWindow("r1");
    ASSERT_TRUE(waitFor([&] { return child("r1") && child("r1")->state() == QProcess::Running; }));
    const qint64 pid = child("r1")->processId();
    const Window shown = waitForWindow(pid);
    ASSERT_NE(shown, 0u) << "the conversation window never appeared";
    // Beside the main window, as the shell asked.
    EXPECT_TRUE(waitFor([&] { return x11.originOf(shown).x() >= 700; }));
    // Signed in with the main process's session: the conversation's title comes from the child's own list.
    EXPECT_TRUE(
        waitFor([&] { return !x11.titled(QStringLiteral("Velmora - Engineering")).isEmpty(); }, 20000))
        << "the window did not come up signed in; its log:\n"
        << test::readFile(dataDir.filePath(QStringLiteral("Quenrith/logs/chat-window.log"))).toStdString();

    // The main process's theme reaches the child over its pipe and changes its look.
    const QPoint inside(260, 400);
    EXPECT_TRUE(waitFor([&] { return x11.lightnessAt(shown, inside.x(), inside.y()) > 160; }, 10000));
    await(state->setThemeMode(ThemeMode::dark));
    settle();
    EXPECT_TRUE(waitFor([&] { return x11.lightnessAt(shown, inside.x(), inside.y()) < 90; }, 10000))
        << "lightness " << x11.lightnessAt(shown, inside.x(), inside.y());

    // Using the child's window counts as activity in the main process.
    state->lastActivity = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    x11.click(x11.originOf(shown) + inside);
    EXPECT_TRUE(waitFor([&] { return state->lastActivity.toMSecsSinceEpoch() != 0; }, 10000));

    // A second open focuses the window that is there and starts nothing.
    state->openChatWindow("r1");
    settle(500);
    EXPECT_EQ(shell->windows.size(), 1u);
    EXPECT_EQ(child("r1")->processId(), pid);
    EXPECT_EQ(x11.shownBy(pid).size(), 1);

    // Locking the main session ends the window at once.
    QPointer<QProcess> process = child("r1");
    await(state->lock());
    settle();
    EXPECT_TRUE(shell->windows.empty());
    EXPECT_TRUE(waitFor([&] { return x11.shownBy(pid).isEmpty(); }, 10000));
}

TEST_F(ChatWindowProcessX11, ClosingTheChildEndsItsProcessAndItsEntryAndSignOutEndsTheRest) {
    state->openChatWindow("r1");
    state->openMediaWindow("r2");
    ASSERT_TRUE(waitFor([&] {
        return child("r1") && child("r1")->state() == QProcess::Running && child("--media=r2") &&
               child("--media=r2")->state() == QProcess::Running;
    }));
    const qint64 chatPid = child("r1")->processId();
    const qint64 mediaPid = child("--media=r2")->processId();
    const Window chat = waitForWindow(chatPid);
    ASSERT_NE(chat, 0u);
    ASSERT_NE(waitForWindow(mediaPid), 0u);

    x11.askToClose(chat);
    EXPECT_TRUE(waitFor([&] { return !shell->windows.contains("r1"); }, 10000));
    EXPECT_TRUE(x11.shownBy(chatPid).isEmpty());
    EXPECT_TRUE(shell->windows.contains("--media=r2"));

    await(state->logout());
    settle();
    EXPECT_TRUE(shell->windows.empty());
    EXPECT_TRUE(waitFor([&] { return x11.shownBy(mediaPid).isEmpty(); }, 10000));
}

namespace {

QByteArray png(int w, int h) {
    return test::pngBytes(w, h, Qt::darkGreen);
}

// A process's arguments as every local user can read them, without the program.
QList<QByteArray> arguments(qint64 pid) {
    QList<QByteArray> all = test::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
    if (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    if (!all.isEmpty())
        all.removeFirst();
    return all;
}

} // namespace

TEST_F(ChatWindowProcessX11, APictureWindowEndsWithALockAndASignOutAndLeavesNoCopyBehind) {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                             QStringLiteral("/velmora-pictures");
    const QByteArray bytes = png(400, 300);
    for (const char* what : {"lock", "sign-out"}) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(await(openPictureWindow(FileInfo{"p1", "shown.png", "image/png", bytes.size()}, bytes)));
        QList<std::pair<Window, qint64>> shown;
        ASSERT_TRUE(waitFor([&] { return (shown = x11.titled("shown.png")).size() == 1; }, 20000));
        const qint64 pid = shown.first().second;
        ASSERT_FALSE(test::folderEntries(pictures).isEmpty());

        if (QByteArray(what) == "lock")
            await(state->lock());
        else
            await(state->logout());
        settle();
        EXPECT_TRUE(waitFor([&] { return x11.shownBy(pid).isEmpty(); }, 10000));
        EXPECT_EQ(test::folderEntries(pictures), QStringList());
        if (state->locked)
            await(state->unlock(test::kAlice.password));
        settle();
    }
}

TEST(PictureWindowProcessX11, ALaterPictureIsShownInTheSameWindowResizedToIt) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    X11Windows x11;
    ASSERT_TRUE(x11.display());
    test::PrivateUser user;
    ASSERT_TRUE(user.start()) << user.error().toStdString();
    user.apply();
    setWindowProgram(QStringLiteral(VELMORA_TESSALY));

    const QByteArray first = png(400, 300);
    ASSERT_TRUE(await(openPictureWindow(FileInfo{"p1", "first.png", "image/png", first.size()}, first)));
    QList<std::pair<Window, qint64>> shown;
    ASSERT_TRUE(test::runUntil([&] { return (shown = x11.titled("first.png")).size() == 1; }, 20000));
    const auto [window, pid] = shown.first();
    ASSERT_GT(pid, 0);
    // The picture came over the pipe: nothing of it is on the command line.
    EXPECT_EQ(arguments(pid), QList<QByteArray>{"--picture="});
    EXPECT_TRUE(test::runUntil([&] { return x11.sizeOf(window) == QSize(400, 338); }, 10000))
        << x11.sizeOf(window).width() << "x" << x11.sizeOf(window).height();

    const QByteArray second = png(600, 500);
    ASSERT_TRUE(await(openPictureWindow(FileInfo{"p2", "second.png", "image/png", second.size()}, second)));
    EXPECT_TRUE(test::runUntil([&] { return x11.titled("second.png").size() == 1; }, 10000));
    const auto again = x11.titled("second.png");
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again.first().first, window); // the same window of the same process
    EXPECT_EQ(again.first().second, pid);
    EXPECT_TRUE(test::runUntil([&] { return x11.sizeOf(window) == QSize(600, 538); }, 10000))
        << x11.sizeOf(window).width() << "x" << x11.sizeOf(window).height();

    // The opener never ends its picture window; the test does.
    ::kill(pid_t(pid), SIGTERM);
    EXPECT_TRUE(test::runUntil([&] { return x11.titled("second.png").isEmpty(); }, 10000));
    setWindowProgram(test::kWindowProgram);
}
