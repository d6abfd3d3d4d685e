#include "desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QVariantMap>

namespace velmora {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 5000;

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

FreedesktopNotifications::FreedesktopNotifications(QString appName, QObject* parent)
    : QObject(parent)
    , appName_(std::move(appName)) {}

void FreedesktopNotifications::setUp() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw NotificationsUnavailableException(QStringLiteral("no session bus"));
    // Asking for the capabilities also starts a service that the bus activates on demand.
    const QDBusMessage answer =
        bus.call(call(QStringLiteral("GetCapabilities")), QDBus::Block, kCallTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage)
        throw NotificationsUnavailableException(answer.errorName());
    const QStringList capabilities = answer.arguments().value(0).toStringList();
    bodyMarkup_ = capabilities.contains(QStringLiteral("body-markup"));
    if (!connected_) {
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(onClosed(uint, uint)));
        connected_ = true;
    }
}

void FreedesktopNotifications::show(const QString& title, const QString& body,
                                    std::function<void()> onClick) {
    // Names and message text come from other users: a service that reads markup must see it as text.
    const QString shownBody = bodyMarkup_ ? body.toHtmlEscaped() : body;
    QDBusMessage notify = call(QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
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
                if (click)
                    clicks_.insert(reply.value(), std::move(click));
            });
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& action) {
    if (action != u"default")
        return;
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
