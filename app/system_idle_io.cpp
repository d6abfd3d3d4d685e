/*
 * Goes from the application object to its X display and asks the screen-saver extension there,
 * giving up without a value at the first step that is unavailable.
 */
#include "system_idle_io.h"

#include <QCoreApplication>
#include <QGuiApplication>

// The X headers last: they define macros (None, Status, Bool) that clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace velmora {

std::optional<Millis> systemIdleTime() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return std::nullopt;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return std::nullopt;
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase))
        return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        return std::nullopt;
    std::optional<Millis> idle;
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
        idle = Millis(qint64(info->idle));
    // Reached whether or not the query succeeded; the early returns all come before the
    // allocation, so none of them has anything to free.
    XFree(info);
    return idle;
}

} // namespace velmora
