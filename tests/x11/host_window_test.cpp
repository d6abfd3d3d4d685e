#include "app_host.h"
#include "host_window.h"
#include "method_channel.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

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
