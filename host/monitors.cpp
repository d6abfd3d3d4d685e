/*
 * Answers three questions about the desktop: which monitors there are, whether the screen is
 * locked, and whether a window may use the input method. Monitors come from XRandR over Qt's X
 * connection, with a second way for servers that lack the newer request. The lock state is put
 * together from three sources, each of which can also report that it had no answer. The input
 * method is switched by an event filter on the whole application, which keeps the list of blocked
 * windows and needs the application object to exist.
 */
#include "monitors.h"

#include "x11_connection.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodQueryEvent>
#include <QPointer>
#include <QWidget>

#include <cstdlib>
#include <memory>

#include <xcb/randr.h>
#include <xcb/screensaver.h>

namespace velmora::host {

namespace {

// XCB hands over replies allocated with malloc, so they must go back through free and not delete.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The D-Bus calls block the calling thread; this keeps a service that hangs from holding it for
// long.
constexpr int kBusTimeoutMs = 500;

QList<MonitorEntry> randrMonitors(const X11Connection& x) {
    QList<MonitorEntry> list;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(x.connection, xcb_randr_query_version(x.connection, 1, 5), nullptr),
        &std::free);
    if (!version)
        return list;
    // The monitor list request came with RandR 1.5. A 1.4 server skips this block and is asked for
    // its CRTCs.
    if (version->major_version > 1 || version->minor_version >= 5) {
        // The last argument, 1, asks for active monitors only.
        Reply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(x.connection, xcb_randr_get_monitors(x.connection, x.root, 1),
                                         nullptr),
            &std::free);
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const auto* m = it.data;
                // The far edges are position plus size, so they lie just outside: x 1920 and width
                // 2560 give 4480.
                list.append({MonitorRect{m->x, m->y, m->x + m->width, m->y + m->height}, bool(m->primary)});
            }
        }
        // An empty or failed answer is not final; the CRTCs below are tried next.
        if (!list.isEmpty())
            return list;
    }
    // Older servers: one entry per active CRTC.
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            x.connection, xcb_randr_get_screen_resources_current(x.connection, x.root), nullptr),
        &std::free);
    if (!resources)
        return list;
    // This reply may be missing. The output loop then does not run and no entry is marked primary,
    // but the monitors are still listed.
    Reply<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(x.connection, xcb_randr_get_output_primary(x.connection, x.root),
                                           nullptr),
        &std::free);
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        Reply<xcb_randr_get_crtc_info_reply_t> crtc(
            xcb_randr_get_crtc_info_reply(
                x.connection, xcb_randr_get_crtc_info(x.connection, crtcs[i], resources->config_timestamp),
                nullptr),
            &std::free);
        // A CRTC that is switched off reports a size of zero.
        if (!crtc || crtc->width == 0 || crtc->height == 0)
            continue;
        bool isPrimary = false;
        const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(crtc.get());
        // One CRTC can feed several mirrored outputs, so it is primary if any of them is.
        for (int o = 0; primary && o < xcb_randr_get_crtc_info_outputs_length(crtc.get()); ++o)
            isPrimary = isPrimary || outputs[o] == primary->output;
        list.append(
            {MonitorRect{crtc->x, crtc->y, crtc->x + crtc->width, crtc->y + crtc->height}, isPrimary});
    }
    return list;
}

std::optional<bool> loginManagerLocked() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusInterface properties(QStringLiteral("org.freedesktop.login1"),
                              QStringLiteral("/org/freedesktop/login1/session/auto"),
                              QStringLiteral("org.freedesktop.DBus.Properties"), bus);
    properties.setTimeout(kBusTimeoutMs);
    const QDBusReply<QDBusVariant> reply =
        properties.call(QStringLiteral("Get"), QStringLiteral("org.freedesktop.login1.Session"),
                        QStringLiteral("LockedHint"));
    // The type is checked because toBool() would turn an unsuitable value into false, which would
    // read as "not locked" instead of "no answer".
    if (!reply.isValid() || reply.value().variant().typeId() != QMetaType::Bool)
        return std::nullopt;
    return reply.value().variant().toBool();
}

std::optional<bool> screenSaverServiceActive() {
    // Only a session bus that is already there: asking for one would otherwise start a new bus.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"))))
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"),
                         QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), bus);
    saver.setTimeout(kBusTimeoutMs);
    const QDBusReply<bool> reply = saver.call(QStringLiteral("GetActive"));
    // A timeout, a missing service or a reply of another type all end here as "no answer".
    if (!reply.isValid())
        return std::nullopt;
    return reply.value();
}

std::optional<bool> xScreenSaverOn() {
    const auto x = qtX11();
    if (!x)
        return std::nullopt;
    Reply<xcb_screensaver_query_info_reply_t> info(
        xcb_screensaver_query_info_reply(x->connection, xcb_screensaver_query_info(x->connection, x->root),
                                         nullptr),
        &std::free);
    if (!info)
        return std::nullopt;
    // Every other state, a disabled screen saver included, is a definite no and not a missing
    // answer.
    return info->state == XCB_SCREENSAVER_STATE_ON;
}

// Answers "no input method" for every widget of the windows it was switched off for.
class InputMethodBlocker final : public QObject {
public:
    // Created at first use as a child of the application object, which therefore has to exist by
    // then.
    static InputMethodBlocker& instance() {
        static auto* blocker = new InputMethodBlocker(qApp);
        return *blocker;
    }
    void set(QWidget* window, bool enabled) {
        // Entries of windows destroyed since the last call have turned null and are cleared out
        // here.
        windows_.removeAll(nullptr);
        if (enabled)
            windows_.removeAll(window);
        else if (!windows_.contains(window))
            windows_.append(window);
    }
    bool blocked(const QWidget* window) const { return windows_.contains(const_cast<QWidget*>(window)); }

protected:
    // Sees the events of the whole application, so the cheap tests come first. The test is on the
    // top-level window, which covers all child widgets. Returning true keeps the widget from being
    // asked a second time and replacing the answer.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::InputMethodQuery || windows_.isEmpty())
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !blocked(widget->window()))
            return false;
        auto* query = static_cast<QInputMethodQueryEvent*>(event);
        if (!(query->queries() & Qt::ImEnabled))
            return false;
        // Let the widget answer first, then overrule the one property.
        static_cast<QObject*>(widget)->event(query);
        query->setValue(Qt::ImEnabled, false);
        return true;
    }

private:
    explicit InputMethodBlocker(QObject* parent)
        : QObject(parent) {
        qApp->installEventFilter(this);
    }
    // Guarded pointers, so that a destroyed window leaves a null entry and not a dangling one.
    QList<QPointer<QWidget>> windows_;
};

} // namespace

QList<MonitorEntry> enumerateMonitors() {
    const auto x = qtX11();
    if (!x)
        return {};
    return randrMonitors(*x);
}

bool secureDesktopVerdict(std::optional<bool> loginManager, std::optional<bool> screenSaverService,
                          std::optional<bool> xScreenSaver) {
    if (!loginManager && !screenSaverService && !xScreenSaver)
        return true;
    // A source without an answer counts as no here, because at least one other did answer:
    // nothing, false, nothing gives false, while nothing, true, false gives true.
    return loginManager.value_or(false) || screenSaverService.value_or(false) || xScreenSaver.value_or(false);
}

bool isSecureDesktopActive() {
    // All three sources are asked on each call, even if the first already says locked, so a call
    // can wait on both D-Bus services.
    return secureDesktopVerdict(loginManagerLocked(), screenSaverServiceActive(), xScreenSaverOn());
}

void setInputMethodEnabled(QWidget* window, bool enabled) {
    if (!window || !qApp)
        return;
    // This has to come before the block is set, while the input method still regards the widget as
    // enabled.
    if (!enabled && QGuiApplication::focusWindow() == window->windowHandle())
        QGuiApplication::inputMethod()->commit(); // text being composed goes in as it stands
    InputMethodBlocker::instance().set(window, enabled);
    // Makes the input method query the focused widget again; the filter must already hold the new
    // state, or the old answer would stay in use.
    QGuiApplication::inputMethod()->update(Qt::ImEnabled);
}

bool inputMethodEnabled(const QWidget* window) {
    return !InputMethodBlocker::instance().blocked(window);
}

} // namespace velmora::host
