#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <map>
#include <memory>
#include <set>

#include <xcb/xcb.h>

namespace velmora::host {

// Keeps Qt's idea of where each top-level window of the process is in step with the X server's.
//
// A window manager puts a managed window into a frame of its own and then moves the frame; the window does
// not move inside its frame, so the X server tells it nothing, and a manager owes it a synthetic notice only
// when it did not do what the window asked. Qt then keeps the place it read while the frame was still being
// set up (often 0,0), and everything it places from there goes wrong: pop-ups and dialogs open over another
// window, the accessibility tree reports the wrong place, and a point it reports is not where it is drawn.
// The watch listens to the frames as well and, when the server's place differs from Qt's, tells the window
// its real place with the same synthetic notice a manager sends, addressed to this process only.
class WindowPlaceWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Nothing where the program does not run on X11.
    static std::unique_ptr<WindowPlaceWatch> createForDisplay();
    WindowPlaceWatch(xcb_connection_t* connection, xcb_window_t root);
    ~WindowPlaceWatch() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void watchFrames(xcb_window_t window);
    void forgetFrames(xcb_window_t window);
    void schedule(xcb_window_t window, bool framesChanged);
    void checkPending();
    void check(xcb_window_t window);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    // The windows between each of ours and the root (its frames), and whose frames they are.
    std::map<xcb_window_t, std::set<xcb_window_t>> framesOf_;
    std::map<xcb_window_t, std::set<xcb_window_t>> clientsOf_;
    std::set<xcb_window_t> pending_;
    std::set<xcb_window_t> reframed_; // pending windows whose frames are to be found again
    bool checkQueued_ = false;
};

} // namespace velmora::host
