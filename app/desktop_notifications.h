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
    // Starts talking to the notification service; throws NotificationsUnavailableException when there is
    // no session bus. Never waits for the service: what is shown before it answers waits for its answer.
    virtual void setUp() = 0;
    // Shows a notification; onClick runs when the user clicks it. Title and body are shown as plain text.
    virtual void show(const QString& title, const QString& body, std::function<void()> onClick) = 0;
};

// "org.freedesktop.Notifications" on the session bus: Notify with the "default" action as the click,
// ActionInvoked to run it, NotificationClosed to forget it.
class FreedesktopNotifications : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    // service: the bus name to talk to (another name than the standard one only in tests).
    explicit FreedesktopNotifications(QString appName, QObject* parent = nullptr,
                                      QString service = QStringLiteral("org.freedesktop.Notifications"));
    void setUp() override;
    void show(const QString& title, const QString& body, std::function<void()> onClick) override;

    // The desktop entry the notifications belong to (the installed "velmora.desktop").
    static inline const QString kDesktopEntry = QStringLiteral("velmora");

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    struct Waiting {
        QString title;
        QString body;
        std::function<void()> onClick;
    };
    enum class Service { unknown, asking, ready, absent };

    void onCapabilities(const QStringList& capabilities);
    void notify(const QString& title, const QString& body, std::function<void()> onClick);

    QString appName_;
    QString service_;
    Service serviceState_ = Service::unknown;
    bool connected_ = false;
    bool bodyMarkup_ = false; // the service reads markup in bodies, so text must be escaped
    // Shown before the service answered its capabilities (the escaping depends on them); a few at most.
    QList<Waiting> waiting_;
    QHash<uint, std::function<void()>> clicks_;
};

} // namespace velmora
