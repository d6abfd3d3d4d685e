// Whether the window system draws the see-through parts of a window (see app_theme.h).

#include "app_theme.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>

// The X headers last: they define macros (None, Status, Bool) that clash with Qt's names.
#include <X11/Xlib.h>

namespace velmora {

bool translucentWindows() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return false;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        // On X11 only a running compositing manager blends a window with what is behind it; without one,
        // the transparent pixels show black. It owns the selection _NET_WM_CM_S<screen>.
        auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
        Display* display = x11 ? x11->display() : nullptr;
        if (!display)
            return false;
        char name[32];
        std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display));
        const Atom selection = XInternAtom(display, name, False);
        return XGetSelectionOwner(display, selection) != None;
    }
    // Pictures drawn without a window system (offscreen, minimal) have no one to blend them.
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace velmora
