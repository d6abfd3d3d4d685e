#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace velmora {
class MethodChannel;
}

namespace velmora::host {

class NativeRemoteControl;
class RemoteCallTarget;
class WindowPlaceWatch;

// The process's one top-level window. It hosts the application's root view, opens the two named method
// channels, and stays hidden until the application has something to show. While it exists, Qt knows where
// the process's windows really are, wherever the window manager puts them.
class HostWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QPoint kOrigin{10, 10};
    static constexpr QSize kSize{1100, 720};

    explicit HostWindow(QString title);
    ~HostWindow() override;

    // Creates the native window and the channels; false when the window cannot be created.
    bool create();
    // Shows the window, restores it when minimised and brings it to the front.
    void bringToFront();

    // The native remote control; nothing where the display is not X11.
    NativeRemoteControl* remoteControl() const { return remoteControl_.get(); }
    // Tells the application that a bar button or the stop shortcut was used; no answer is awaited.
    void sendRemoteAction(const QString& id);

private:
    void attachRoot(QWidget* root);
    void releaseChannels();

    std::unique_ptr<MethodChannel> screenChannel_;
    std::unique_ptr<MethodChannel> remoteChannel_;
    std::unique_ptr<NativeRemoteControl> remoteControl_;
    std::unique_ptr<RemoteCallTarget> remoteTarget_;
    std::unique_ptr<WindowPlaceWatch> placeWatch_;
    QPointer<QWidget> root_;
    bool shownOnce_ = false;
};

} // namespace velmora::host
