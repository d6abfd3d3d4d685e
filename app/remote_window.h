#pragma once

// The remote viewing window: a process of its own that signs in from the stored session, takes an accepted
// remote-support session over and shows the other user's screen until the viewing ends or the window closes.

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

namespace velmora {

class AppState;
class RemoteViewer;

// The page of the window: black, with a progress indicator while signing in (the remote screen covers it),
// or the request to sign in from the main window; the viewer's layer over it, inside the window's frame.
class RemoteWindowApp : public QWidget {
    Q_OBJECT
public:
    RemoteWindowApp(AppState& state, RemoteViewer* viewer, QWidget* parent = nullptr);

private:
    void refresh();

    AppState& state_;
    QWidget* progress_;
    QWidget* signIn_;
};

// Attaches once the user is signed in and online; ends the session when the window closes.
class RemoteWindowController : public QObject {
    Q_OBJECT
public:
    RemoteWindowController(AppState& state, RemoteViewer& viewer, QString sessionId,
                           QObject* parent = nullptr);

    bool attached() const { return attached_; }
    // The window's close: ends the session, then the window goes.
    QCoro::Task<> close();
    // Called when the window is to go (the process then ends).
    std::function<void()> destroyWindow;
    std::function<void(const QString&)> setTitle;

private:
    void followState();
    void followViewer();

    AppState& state_;
    RemoteViewer& viewer_;
    QString sessionId_;
    bool attached_ = false;
    bool closing_ = false;
    QString title_;
};

QCoro::Task<> runRemoteWindow(QString sessionId);

} // namespace velmora
