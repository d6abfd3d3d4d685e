#include "app_host.h"
#include "host_window.h"
#include "method_channel.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <X11/Xlib.h>

using namespace velmora;
using velmora::test::runUntil;

TEST(HostWindowX11, HiddenUntilTheRootViewThenPlacedAndTitled) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto window = std::make_unique<host::HostWindow>(QStringLiteral("Velmora"));
    ASSERT_TRUE(window->create());
    EXPECT_EQ(AppHost::instance().window(), window.get());
    EXPECT_NE(MethodChannel::find("velmora/screen"), nullptr);
    EXPECT_NE(MethodChannel::find("velmora/remote"), nullptr);

    // Nothing to draw yet: the window stays hidden.
    EXPECT_FALSE(runUntil([&] { return window->isVisible(); }, 300));

    auto* root = new QWidget;
    AppHost::instance().runApp(root);
    ASSERT_TRUE(runUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
    EXPECT_EQ(window->windowTitle(), "Velmora");
    EXPECT_EQ(window->size(), QSize(1100, 720));
    EXPECT_EQ(window->pos(), QPoint(10, 10));
    EXPECT_EQ(root->parentWidget(), window.get());
    EXPECT_EQ(root->size(), window->size()); // the root view fills the window

    window.reset();
    EXPECT_EQ(MethodChannel::find("velmora/screen"), nullptr);
    EXPECT_EQ(MethodChannel::find("velmora/remote"), nullptr);
    EXPECT_EQ(AppHost::instance().window(), nullptr);
}

TEST(HostWindowX11, BringToFrontRestoresAMinimisedWindow) {
    auto window = std::make_unique<host::HostWindow>(QStringLiteral("Velmora"));
    ASSERT_TRUE(window->create());
    AppHost::instance().runApp(new QWidget);
    ASSERT_TRUE(runUntil([&] { return window->isVisible(); }));
    window->hide(); // as when it sits in the tray
    EXPECT_FALSE(window->isVisible());
    window->bringToFront();
    EXPECT_TRUE(runUntil([&] { return window->isVisible() && !window->isMinimized(); }));
    window->showMinimized();
    runUntil([&] { return window->isMinimized(); }, 1000);
    window->bringToFront();
    EXPECT_TRUE(runUntil([&] { return window->isVisible() && !window->isMinimized(); }));
    window.reset();
    AppHost::instance().runApp(nullptr);
}

namespace {

// What a reparenting window manager does with a window it takes over: a frame of its own at the corner of
// the screen, the window inside it at 0,0, then the frame moved to the window's place. The window does not
// move inside its frame, so the X server tells it nothing about the frame's moves.
class FakeFrame {
public:
    FakeFrame(Display* display, Window client, QSize size)
        : display_(display)
        , client_(client) {
        frame_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, unsigned(size.width()),
                                     unsigned(size.height()), 0, 0, 0);
        XReparentWindow(display_, client_, frame_, 0, 0);
        XMapWindow(display_, frame_);
        XSync(display_, False);
    }
    ~FakeFrame() {
        // The window goes back to the root before the frame goes, or it would go with it.
        XReparentWindow(display_, client_, DefaultRootWindow(display_), 0, 0);
        XDestroyWindow(display_, frame_);
        XSync(display_, False);
    }
    void moveTo(QPoint place) {
        XMoveWindow(display_, frame_, place.x(), place.y());
        XSync(display_, False);
    }

private:
    Display* display_;
    Window client_;
    Window frame_ = 0;
};

// Where the X server shows a window's top-left corner.
QPoint serverOrigin(Display* display, Window window) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y};
}

} // namespace

TEST(HostWindowX11, QtFollowsTheWindowWhereverItsFrameIsMoved) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_TRUE(display);
    auto window = std::make_unique<host::HostWindow>(QStringLiteral("Velmora - chat"));
    ASSERT_TRUE(window->create());
    auto* root = new QWidget;
    auto* combo = new QComboBox(root);
    combo->addItems({QStringLiteral("default"), QStringLiteral("chime"), QStringLiteral("none")});
    combo->setGeometry(40, 60, 200, 30);
    AppHost::instance().runApp(root);
    ASSERT_TRUE(runUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
    auto* dialog = new QDialog(window.get());
    dialog->resize(300, 200);
    dialog->show();
    ASSERT_TRUE(runUntil([&] { return dialog->windowHandle() && dialog->windowHandle()->isExposed(); }));

    struct Case {
        const char* what;
        QWidget* widget;
        QList<QPoint> places; // where the frame goes, one after the other
    };
    const Case cases[] = {
        {"the host window", window.get(), {QPoint(963, 0), QPoint(200, 300)}},
        {"a dialog of the process", dialog, {QPoint(700, 420)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Window id = Window(c.widget->winId());
        FakeFrame frame(display.get(), id, c.widget->size());
        for (const QPoint& place : c.places) {
            frame.moveTo(place);
            ASSERT_EQ(serverOrigin(display.get(), id), place);
            EXPECT_TRUE(runUntil([&] { return c.widget->pos() == place; }, 5000))
                << "Qt puts it at " << c.widget->pos().x() << "," << c.widget->pos().y();
            EXPECT_EQ(c.widget->windowHandle()->geometry().topLeft(), place);
            EXPECT_EQ(c.widget->mapToGlobal(QPoint(10, 20)), place + QPoint(10, 20));
        }
    }

    {
        // A pop-up opens under its control where the window really is (Qt places it from what it knows).
        FakeFrame frame(display.get(), Window(window->winId()), window->size());
        frame.moveTo(QPoint(963, 0));
        ASSERT_TRUE(runUntil([&] { return window->pos() == QPoint(963, 0); }, 5000));
        combo->showPopup();
        QWidget* popup = combo->view()->window();
        ASSERT_TRUE(runUntil([&] { return popup->isVisible() && popup->windowHandle()->isExposed(); }));
        const QPoint popupOrigin = serverOrigin(display.get(), Window(popup->winId()));
        EXPECT_NEAR(popupOrigin.x(), 963 + 40, 8);
        EXPECT_GE(popupOrigin.y(), 0);
        EXPECT_LT(popupOrigin.y(), window->height());
        combo->hidePopup();
    }

    delete dialog;
    window.reset();
    AppHost::instance().runApp(nullptr);
}
