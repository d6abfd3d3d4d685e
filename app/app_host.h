#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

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

} // namespace velmora
