/*
 * Shows desktop notifications over D-Bus without blocking the caller. setUp() subscribes to the
 * service's signals and asks for its capabilities; until the answer arrives show() queues, then
 * onCapabilities() sends the queue through notify() and later calls go out directly. The id in
 * each Notify reply links a notification to its click callback, which a click takes out and a
 * close removes. Without setUp() nothing leaves the queue.
 */
#include "desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QVariantMap>

#include <utility>

namespace velmora {

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 5000;
// Notifications held while the service has not answered yet; older ones give way to newer.
constexpr qsizetype kMostWaiting = 8;

} // namespace

FreedesktopNotifications::FreedesktopNotifications(QString appName, QObject* parent, QString service)
    : QObject(parent)
    , appName_(std::move(appName))
    , service_(std::move(service)) {}

void FreedesktopNotifications::setUp() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw NotificationsUnavailableException(QStringLiteral("no session bus"));
    // A repeated setUp() must not subscribe again, or each signal would run its slot twice.
    if (!connected_) {
        bus.connect(service_, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(service_, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(onClosed(uint, uint)));
        connected_ = true;
    }
    // One question at a time is enough. In the ready and absent states another setUp() does ask
    // again, and show() queues meanwhile.
    if (serviceState_ == Service::asking)
        return;
    // Asking for the capabilities also starts a service that the bus starts on demand, which can take long:
    // the answer comes back on the event loop, never holding up the window.
    serviceState_ = Service::asking;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(service_, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        // A timeout after kCallTimeoutMs also ends here. The queue is dropped, and show() discards
        // everything until a later setUp() succeeds.
        if (reply.isError()) {
            qWarning().noquote() << "notifications unavailable:" << reply.error().name();
            serviceState_ = Service::absent;
            waiting_.clear();
            return;
        }
        onCapabilities(reply.value());
    });
}

void FreedesktopNotifications::onCapabilities(const QStringList& capabilities) {
    serviceState_ = Service::ready;
    bodyMarkup_ = capabilities.contains(QStringLiteral("body-markup"));
    // bodyMarkup_ is already set at this point, as notify() depends on it. Exchanging the list
    // empties the queue before sending, and the order of arrival is kept.
    for (Waiting& w : std::exchange(waiting_, {}))
        notify(w.title, w.body, std::move(w.onClick));
}

void FreedesktopNotifications::show(const QString& title, const QString& body,
                                    std::function<void()> onClick) {
    switch (serviceState_) {
    case Service::ready:
        notify(title, body, std::move(onClick));
        return;
    case Service::unknown:
    case Service::asking:
        // With 8 already waiting, a ninth pushes out the first, leaving the second to the ninth.
        if (waiting_.size() >= kMostWaiting)
            waiting_.removeFirst();
        waiting_.append({title, body, std::move(onClick)});
        return;
    case Service::absent:
        return;
    }
}

void FreedesktopNotifications::notify(const QString& title, const QString& body,
                                      std::function<void()> onClick) {
    // Names and message text come from other users: a service that reads markup must see it as text.
    const QString shownBody = bodyMarkup_ ? body.toHtmlEscaped() : body;
    QDBusMessage notify =
        QDBusMessage::createMethodCall(service_, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
    // The order and the integer types are fixed by the Notify method. The id 0 asks for a new
    // notification instead of replacing one, the actions are pairs of key and label, and -1 leaves
    // the display time to the service.
    notify << appName_ << uint(0) << QString() << title << shownBody
           << QStringList{QStringLiteral("default"), appName_} << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, click = std::move(onClick)](QDBusPendingCallWatcher* w) mutable {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    qWarning().noquote() << "notification not shown:" << reply.error().name();
                    return;
                }
                // The id is known only from the reply, so the callback travels in the watcher's
                // lambda until then and is lost if the call fails.
                if (click)
                    clicks_.insert(reply.value(), std::move(click));
            });
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& action) {
    if (action != u"default")
        return;
    // Taking the entry out means a callback runs at most once. The service may also signal ids
    // that are not in the table; these give an empty function and are ignored.
    const auto click = clicks_.take(id);
    if (click)
        click();
}

void FreedesktopNotifications::onClosed(uint id, uint reason) {
    Q_UNUSED(reason);
    // Some services close a clicked notification before telling of the click: keep the click for a moment.
    QMetaObject::invokeMethod(
        this, [this, id] { clicks_.remove(id); }, Qt::QueuedConnection);
}

} // namespace velmora
