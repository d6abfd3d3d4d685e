#pragma once

#include "clock.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace velmora {

// The bridge between the application and the desktop program's top-level window. The program registers
// its window; the application places its root view in it and manages it (title, size, show, hide).
class AppHost : public QObject {
    Q_OBJECT
public:
    static AppHost& instance();

    // The process's top-level window, or nullptr where none exists (unit tests).
    QWidget* window() const { return window_; }
    void setWindow(QWidget* window) { window_ = window; }

    // Shows `root` as the whole content of the window; the window takes ownership. The first call also lets
    // the program show its window, which stays hidden until there is something to draw.
    void runApp(QWidget* root);
    QWidget* rootView() const { return root_; }

signals:
    void rootViewChanged(QWidget* root);

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> root_;
};

// Runs `work` once, right after `view` is first drawn, for work that its first frame does not need; at the
// latest `latest` after this call, should the view not be drawn by then (a window mapped where nothing shows
// it). Nothing runs when the view goes first.
void afterFirstFrame(QWidget* view, std::function<void()> work, Millis latest = Millis(2000));

// Closes every dialog, menu, pop-up and tooltip of the process, the innermost first, leaving its windows of
// other kinds (the host window, the sharing indicators) alone. Run when the session locks or ends, so nothing
// of the session stays usable over the lock or sign-in screen: a dialog ends as rejected even while it is
// held open, and whatever its form held is dropped.
void closeDialogsAndMenus();

} // namespace velmora
