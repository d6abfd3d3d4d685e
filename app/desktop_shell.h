#pragma once

// The controller of the main window: its layouts, the hooks it installs on the state, the tray icon, sounds
// and desktop notifications for announced messages, the conversation and media window processes kept in step
// with the session and the look, and quitting.

#include "app_error.h"
#include "app_state.h"
#include "desktop_hooks.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QProcess;
class QSystemTrayIcon;
class QWidget;

namespace velmora {

class DesktopNotifications;
struct Message;
struct RemoteSession;

// The desktop has no notification area for the tray icon, or its icon file cannot be read.
class TrayUnavailableException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("TrayUnavailableException"); }
};

// A window process could not be started (no such program, no rights, no resources).
class WindowStartException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("WindowStartException"); }
};

// Where the next conversation or media window goes, in logical pixels: right of the main window with a gap,
// cascading down one step for each open window and starting over after eight; to the left when there is no
// room on the right, and kept inside the work area when one is known.
QPointF chatWindowPlace(const QRectF& main, int count, const std::optional<QRectF>& work);

class DesktopShell : public QObject, public DesktopHooks {
    Q_OBJECT
public:
    // The window is the process's top-level window (the desktop program's); tests give one of their own.
    explicit DesktopShell(AppState& state, QWidget* window = nullptr, QObject* parent = nullptr);
    ~DesktopShell() override;

    // Sets everything up, once: layout, hooks, the state listener; the desktop's services follow.
    QCoro::Task<> start();
    // The notification service and the tray, once, after start(): the program asks for them once its first
    // frame is drawn, since each waits on the session bus or the display.
    void startDesktopServices();

    // Layouts, in logical pixels.
    static constexpr QSize kSignInSize{340, 520};
    static constexpr QSize kMainMinimum{420, 480};
    static constexpr QSize kMainSize{1080, 680};

    // The look that child windows were last told about.
    struct Look {
        QString font;
        double scale = 1.0;
        bool sound = true;
        bool operator==(const Look&) const = default;
    };

    AppState& state;
    // Conversation windows by conversation id, media windows by "--media=" and the id. The shell owns the
    // processes.
    std::map<QString, QProcess*> windows;
    bool signInMode = false;
    std::optional<ThemeMode> sentTheme;
    std::optional<Look> sentLook;

    // What the shell reaches outside the process; the program's real ones unless a test replaces them
    // before start().
    std::unique_ptr<DesktopNotifications> notifications;
    std::function<void(const QString& soundName)> playSound;
    std::function<QString()> trayIconPath;
    std::function<bool()> trayAvailable;
    // Ends the process's event loop with an exit code.
    std::function<void(int code)> exitProcess;
    // The work area of the screen at a point of the desktop (logical pixels), or none.
    std::function<std::optional<QRect>(QPointF)> workArea;

    bool hasTray() const { return tray_ != nullptr; }
    QSystemTrayIcon* tray() const { return tray_; }
    QMenu* trayMenu() const { return trayMenu_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Announced-message handling: sound, then a notification while the window is not in front.
    void notify(const Message& message);
    // A new incoming remote-support request: sound, the window raised and kept on top, a notification.
    // Run by the sharing side of remote support.
    void showForRemoteRequest(const RemoteSession& session);
    // The request is gone: the window leaves always-on-top.
    void remoteRequestCleared();
    // Makes the sharing side of remote support and keeps it in the state.
    void setUpRemoteHost();
    // Makes the viewing side of remote support, whose accepted sessions go to windows of their own.
    void setUpRemoteViewer();
    // Ends every conversation and media window process and empties the table.
    void closeChatWindows();
    // Ends the main window's picture window and deletes the plain copies of pictures.
    void endPictures();
    // Opens a conversation window (or with media, a media window) as a process of its own, or focuses the
    // one that is open.
    QCoro::Task<> openChatWindow(QString conversationId, bool media);

    // The state's hooks, installed by start(): conversation and media windows of their own, and quitting.
    bool opensWindows() const override { return true; }
    bool openChatWindow(const QString& conversationId) override;
    bool isChatWindowOpen(const QString& conversationId) const override;
    bool openMediaWindow(const QString& conversationId) override;
    bool canQuit() const override { return true; }
    // The place of the next child window beside the main window; none when it cannot be known.
    QCoro::Task<std::optional<QPointF>> besideMainWindow();
    // Starts the remote viewing window for a session; whether the process started.
    QCoro::Task<bool> openRemoteWindow(RemoteSession session);

private:
    // Each sets signInMode before it touches the window.
    void useSignInWindow();
    void useMainWindow();
    void showWindow();
    void quit() override;
    QCoro::Task<> quitForUpdate() override;
    QCoro::Task<> beforeSignOut() override;
    // Whether quitting has a remote-support session of this process to end first (a shared screen, or a
    // viewing session that this process requests or shows itself).
    bool remoteToEndOnQuit() const;
    // Ends those sessions and tells the server, waiting at most a few seconds; with handedOver, also the
    // viewing session handed to a remote viewing window.
    QCoro::Task<> endRemoteSessions(bool handedOver);
    QCoro::Task<> quitAfterRemote();
    void onStateChanged();
    void setUpTray();
    void setUpNotifications();
    void labelTrayMenu();
    void removeTray();
    void writeToWindows(const QByteArray& line);
    void centreWindow();

    void forgetWindow(const QString& key, QProcess* process);

    QPointer<QWidget> window_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<QMenu> trayMenu_;
    QAction* openAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QString trayLanguage_;
    bool interceptClose_ = false;
    bool viewerSignedIn_ = false;
    bool notificationsReady_ = false;
    bool servicesStarted_ = false;
    bool started_ = false;
    bool quitting_ = false;
    bool endingForQuit_ = false; // quitting waits for the server to hear of a remote-support end
    bool sessionOpen_ = false;   // signed in and not locked at the last notification
    int opening_ = 0;            // table entries taken by windows whose place is being asked
};

} // namespace velmora
