#pragma once

#include "indicator_windows.h"
#include "remote_input.h"

#include "clock.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>

namespace velmora::host {

class GlobalHotKey;
class ReleaseOnSignals;
struct X11Connection;

// The sharing side's native remote control: replays the viewer's input on the shared monitor, remembers
// what it left pressed, and shows the indicator (frame and bar) with its buttons and stop shortcut.
class NativeRemoteControl final : public QObject {
    Q_OBJECT
public:
    using ActionCallback = std::function<void(const QString& id)>;

    // The program's control, on Qt's X connection; nothing when the display is not X11.
    static std::unique_ptr<NativeRemoteControl> createForDisplay(ActionCallback onAction);

    // sender: where input goes. x11: the display for the indicator's shortcut; without one there is none.
    NativeRemoteControl(ActionCallback onAction, std::unique_ptr<InputSender> sender,
                        const X11Connection* x11 = nullptr);
    ~NativeRemoteControl() override;

    // Checks the message and hands it to the display: at once while nothing is waiting, else behind what
    // waits. Typing goes on in steps on the event loop, so that the program's own windows, the bar and its
    // shortcut keep answering whatever the viewer sends; false when the message is not accepted or the
    // queue is full.
    bool inject(const QVariantMap& message);
    // Drops whatever input still waits and lets go of everything held.
    void releaseAll();

    // The bounds of waiting input: messages, and typed code points (four full texts).
    static constexpr qsizetype kMaxQueued = 256;
    static constexpr qsizetype kMaxQueuedCodePoints = 2000;
    // Events handed to the display in one turn of the event loop.
    static constexpr qsizetype kStep = 16;
    qsizetype queued() const { return qsizetype(queue_.size()); }

    void showIndicator(const QString& title, const QList<IndicatorButton>& buttons, qint64 startedAtMs);
    void hideIndicator();
    void setMonitor(const MonitorRect& rect);

    const MonitorRect& monitorRect() const { return monitorRect_; }
    const HeldInput& held() const { return held_; }
    bool hotKeyRegistered() const;
    IndicatorBarWindow* barWindow() const { return bar_; }
    IndicatorBorderWindow* borderWindow() const { return border_; }

private:
    void layoutIndicator();
    void removeIndicator(bool later);
    void guardHeldInput();
    void releaseHeld();
    void tick();
    void postAction(const QString& id);
    void sendPointer(const PointerInput& p);
    void sendWheel(int clicks, int positiveButton, int negativeButton);
    void send(const RemoteInput& input);
    void drain();
    void dropQueue();

    ActionCallback onAction_;
    std::unique_ptr<InputSender> sender_;
    std::unique_ptr<X11Connection> x11_;
    std::unique_ptr<ReleaseOnSignals> releaseOnSignals_;
    MonitorRect monitorRect_;
    HeldInput held_;
    WheelAccumulator wheelY_;
    WheelAccumulator wheelX_;

    struct Queued {
        RemoteInput input;
        qsizetype typed = 0; // code points of a text already typed
    };
    std::deque<Queued> queue_;
    qsizetype queuedCodePoints_ = 0;
    TimerHandle drainTimer_;

    QPointer<IndicatorBorderWindow> border_;
    QPointer<IndicatorBarWindow> bar_;
    std::unique_ptr<GlobalHotKey> hotKey_;
    TimerHandle timer_;
    QString title_;
    QList<IndicatorButton> buttons_;
    qint64 startedAtMs_ = 0;
};

// Held keys survive the death of the client that pressed them, so the program lets go of them when it is
// asked to end: the callback runs on the event loop after SIGTERM or SIGINT, then the signal's former
// handling goes on (by default the process ends). Installed while the object lives; the remote control
// keeps one while injected input is held.
class ReleaseOnSignals {
public:
    explicit ReleaseOnSignals(std::function<void()> release);
    ~ReleaseOnSignals();
    ReleaseOnSignals(const ReleaseOnSignals&) = delete;
    ReleaseOnSignals& operator=(const ReleaseOnSignals&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace velmora::host
