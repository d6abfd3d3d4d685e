#pragma once

// Desktop notifications of the main window: the freedesktop notification service over D-Bus.

#include "app_error.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace velmora {

// No notification service answers on the session bus.
class NotificationsUnavailableException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("NotificationsUnavailableException"); }
};

class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;
    // Checks that a notification service is there; throws NotificationsUnavailableException when not.
    virtual void setUp() = 0;
    // Shows a notification; onClick runs when the user clicks it. Title and body are shown as plain text.
    virtual void show(const QString& title, const QString& body, std::function<void()> onClick) = 0;
};

// "org.freedesktop.Notifications" on the session bus: Notify with the "default" action as the click,
// ActionInvoked to run it, NotificationClosed to forget it.
class FreedesktopNotifications : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    explicit FreedesktopNotifications(QString appName, QObject* parent = nullptr);
    void setUp() override;
    void show(const QString& title, const QString& body, std::function<void()> onClick) override;

    // The desktop entry the notifications belong to (the installed "velmora.desktop").
    static inline const QString kDesktopEntry = QStringLiteral("velmora");

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    QString appName_;
    bool connected_ = false;
    bool bodyMarkup_ = false; // the service reads markup in bodies, so text must be escaped
    QHash<uint, std::function<void()>> clicks_;
};

} // namespace velmora
