// Conversation and media windows as real tessaly processes on a desktop with a window manager: the window
// opens where it was asked to, and the process knows where that is, also after the user has moved it.
#include "file_helpers.h"
#include "private_user.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using velmora::test::runUntil;

namespace {

// An X server of the test's own with openbox managing it, so the windows get frames as on a user's desktop
// while the display that the other tests share stays unmanaged.
class ManagedDisplay {
public:
    ~ManagedDisplay() {
        if (display_)
            XCloseDisplay(display_);
        for (QProcess* p : {&manager_, &server_}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    bool start() {
        // The server picks a free display number and writes it once it accepts connections.
        server_.start(QStringLiteral("Xvfb"),
                      {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        QByteArray number;
        if (!runUntil(
                [&] {
                    number += server_.readAllStandardOutput();
                    return number.contains('\n') || server_.state() == QProcess::NotRunning;
                },
                15000) ||
            !number.contains('\n'))
            return fail("Xvfb did not start");
        name_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        display_ = XOpenDisplay(name_.toLatin1().constData());
        if (!display_)
            return fail("cannot open " + name_);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", name_);
        manager_.setProcessEnvironment(env);
        manager_.setStandardOutputFile(QProcess::nullDevice());
        manager_.setStandardErrorFile(QProcess::nullDevice());
        manager_.start(QStringLiteral("openbox"), {});
        // A manager owns the screen's manager selection once it manages the screen.
        const Atom selection = XInternAtom(display_, "WM_S0", False);
        if (!runUntil([&] { return XGetSelectionOwner(display_, selection) != None; }, 15000))
            return fail("openbox did not start");
        return true;
    }
    QString error() const { return error_; }
    QString name() const { return name_; }

    // The mapped window of a process, inside whatever frame the manager put around it.
    Window windowOf(qint64 pid) const { return find(DefaultRootWindow(display_), pid, 0); }
    QPoint originOf(Window window) const {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y};
    }
    void moveTo(QPoint at) const {
        XTestFakeMotionEvent(display_, -1, at.x(), at.y(), CurrentTime);
        XSync(display_, False);
    }
    void button(bool down) const {
        XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    // Whether no client holds the pointer (the manager lets go of it once a move is over).
    bool pointerFree() const {
        const int grabbed = XGrabPointer(display_, DefaultRootWindow(display_), False, ButtonPressMask,
                                         GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        XUngrabPointer(display_, CurrentTime);
        XSync(display_, False);
        return grabbed == GrabSuccess;
    }
    void click(QPoint at) const {
        moveTo(at);
        button(true);
        button(false);
    }

private:
    bool fail(const QString& why) {
        error_ = why;
        return false;
    }
    Window find(Window window, qint64 pid, int depth) const {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool viewable = [&] {
            XWindowAttributes attributes;
            return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
        }();
        if (viewable &&
            XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False,
                               XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
            data) {
            const bool match = items == 1 && qint64(*reinterpret_cast<unsigned long*>(data)) == pid;
            XFree(data);
            if (match)
                return window;
        }
        if (depth > 3)
            return 0;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree(display_, window, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !found; ++i)
                found = find(children[i], pid, depth + 1);
            if (children)
                XFree(children);
        }
        return found;
    }

    QProcess server_;
    QProcess manager_;
    Display* display_ = nullptr;
    QString name_;
    QString error_;
};

// The places of the presses that the window process logged, in its own window's coordinates. The press that
// activates the window reaches it twice under this manager; a place logged again at once counts once.
QStringList loggedClicks(const QString& log) {
    static const QRegularExpression line(QStringLiteral("click at (-?\\d+,-?\\d+)"));
    QStringList places;
    for (auto it = line.globalMatch(log); it.hasNext();) {
        const QString place = it.next().captured(1);
        if (places.isEmpty() || places.last() != place)
            places.append(place);
    }
    return places;
}

} // namespace

TEST(WindowPlaceX11, AConversationOrMediaWindowKnowsWhereTheManagerShowsIt) {
    ManagedDisplay screen;
    ASSERT_TRUE(screen.start()) << screen.error().toStdString();
    velmora::test::PrivateUser user;
    ASSERT_TRUE(user.start()) << user.error().toStdString();

    struct Case {
        const char* role;
        const char* log;
    };
    const Case cases[] = {{"--chat=r1", "chat-window.log"}, {"--media=r1", "media-window.log"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        QTemporaryDir data;
        QProcessEnvironment env = user.environment();
        env.insert("DISPLAY", screen.name());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("LOCALAPPDATA", data.path());
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        QProcess window;
        window.setProcessEnvironment(env);
        window.setStandardErrorFile(QProcess::nullDevice());
        // Away from the corner where a manager puts its frames first.
        window.start(QStringLiteral(VELMORA_TESSALY), {QLatin1String(c.role), QStringLiteral("--at=963,0")});
        ASSERT_TRUE(window.waitForStarted(10000));
        const auto clicks = [&] {
            return loggedClicks(QString::fromUtf8(velmora::test::readFile(
                data.filePath(QStringLiteral("Quenrith/logs/") + QLatin1String(c.log)))));
        };

        Window shown = 0;
        ASSERT_TRUE(runUntil([&] { return (shown = screen.windowOf(window.processId())) != 0; }, 30000));
        ASSERT_TRUE(runUntil([&] { return screen.originOf(shown) == QPoint(963, 0); }, 10000))
            << screen.originOf(shown).x() << "," << screen.originOf(shown).y();

        // A press where the window shows is a press at that point of the window.
        screen.click(QPoint(963, 0) + QPoint(100, 200));
        EXPECT_TRUE(runUntil([&] { return !clicks().isEmpty(); }, 10000));
        EXPECT_EQ(clicks(), QStringList{"100,200"});

        // Moved by its title bar, through the manager: the process follows.
        const QPoint grab = QPoint(963, 0) + QPoint(300, 19);
        screen.moveTo(grab);
        screen.button(true);
        QPoint moved;
        int step = 0;
        EXPECT_TRUE(runUntil(
            [&] {
                ++step;
                screen.moveTo(grab + QPoint(-10 * step, 3 * step));
                moved = screen.originOf(shown);
                return (moved - QPoint(963, 0)).manhattanLength() > 300;
            },
            10000));
        screen.button(false);
        EXPECT_TRUE(runUntil([&] { return screen.pointerFree(); }, 5000));
        moved = screen.originOf(shown);
        screen.click(moved + QPoint(100, 200));
        EXPECT_TRUE(runUntil([&] { return clicks().size() >= 3; }, 10000));
        // The press that started the move counts too, where it was in the window.
        EXPECT_EQ(clicks(), QStringList({"100,200", "300,19", "100,200"}));

        window.kill();
        window.waitForFinished(5000);
    }
}
