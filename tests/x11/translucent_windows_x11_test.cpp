// See-through windows on a real X server: only while a compositing manager runs.

#include "app_theme.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <X11/Xlib.h>

using namespace velmora;

TEST(TranslucentWindowsX11, OnlyWhileACompositingManagerOwnsItsSelection) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    Display* display = x11->display();
    ASSERT_NE(display, nullptr);
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    ASSERT_EQ(XGetSelectionOwner(display, selection), None) << "a compositor runs on the test display";

    // Without a compositor (Xvfb with a plain window manager) transparent pixels would show black.
    EXPECT_FALSE(translucentWindows());

    // A compositor announces itself by owning the selection; so does this stand-in.
    const Window standIn = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, standIn, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(translucentWindows());

    XDestroyWindow(display, standIn); // the selection goes with its owner
    XSync(display, False);
    EXPECT_FALSE(translucentWindows());
}
