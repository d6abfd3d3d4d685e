/*
 * Replays remote input on the local X display and runs the indicator shown meanwhile. inject()
 * checks and queues a message, drain() sends the queue in limited steps, and a timer carries on
 * with the rest. A record of held keys and buttons lets them be released when control ends, the
 * application quits or a signal arrives. Bar clicks and the hot key both reach the callback
 * through postAction(). Until setMonitor() has supplied a rectangle, pointer input is refused and
 * the indicator stays hidden.
 */
#include "native_remote_control.h"

#include "global_hot_key.h"
#include "key_map.h"
#include "x11_connection.h"
#include "xtest_input.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace velmora::host {

namespace {

constexpr xcb_keysym_t kKeysymX = 0x78;
constexpr Millis kTick{1000};

// X numbers the buttons 1 left, 2 middle, 3 right.
int xButton(MouseButton b) {
    switch (b) {
    case MouseButton::Left:
        return 1;
    case MouseButton::Middle:
        return 2;
    case MouseButton::Right:
        return 3;
    }
    return 1;
}

} // namespace

std::unique_ptr<NativeRemoteControl> NativeRemoteControl::createForDisplay(ActionCallback onAction) {
    const auto x11 = qtX11();
    if (!x11)
        return nullptr;
    // Passing the address of a local is fine here, as the constructor makes its own copy.
    return std::make_unique<NativeRemoteControl>(std::move(onAction), std::make_unique<XTestInput>(*x11),
                                                 &*x11);
}

// Without an X connection the sender still works, but there is no hot key and no release on
// signals.
NativeRemoteControl::NativeRemoteControl(ActionCallback onAction, std::unique_ptr<InputSender> sender,
                                         const X11Connection* x11)
    : onAction_(std::move(onAction))
    , sender_(std::move(sender)) {
    if (x11)
        x11_ = std::make_unique<X11Connection>(*x11);
    // At this point the display can still be reached, so keys do not stay down after the
    // application ends.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &NativeRemoteControl::releaseAll);
}

NativeRemoteControl::~NativeRemoteControl() {
    releaseAll();
    // Deletes the windows at once, since the event loop may not run again to carry out a deferred
    // deletion.
    removeIndicator(false);
}

bool NativeRemoteControl::inject(const QVariantMap& message) {
    auto input = readRemoteInput(message);
    if (!input)
        return false;
    // Pointer positions are relative to the monitor and mean nothing without one; keys, text and
    // wheel pass.
    if (std::holds_alternative<PointerInput>(*input) &&
        (monitorRect_.width() <= 0 || monitorRect_.height() <= 0))
        return false;
    const auto* text = std::get_if<TextInput>(&*input);
    // Text is also counted by code points, because a single message can hold a lot of it.
    const qsizetype codePoints = text ? text->codePoints.size() : 0;
    // A viewer that sends faster than the display takes it loses what does not fit, as the system drops
    // events it cannot take.
    if (qsizetype(queue_.size()) >= kMaxQueued || queuedCodePoints_ + codePoints > kMaxQueuedCodePoints)
        return false;
    queue_.push_back(Queued{std::move(*input), 0});
    queuedCodePoints_ += codePoints;
    // An active timer means that earlier input still waits, perhaps in a typing pause. The new
    // message then takes its turn behind it.
    if (!drainTimer_.active())
        drain();
    return true;
}

// Sends up to one budget of work, then returns to the event loop. Text can span several turns:
// with 50 of 120 code points typed, the message stays at the front and the next call goes on from
// position 50.
void NativeRemoteControl::drain() {
    drainTimer_.cancel();
    qsizetype budget = kStep;
    bool pause = false;
    while (!queue_.empty() && budget > 0 && !pause) {
        Queued& next = queue_.front();
        if (const auto* text = std::get_if<TextInput>(&next.input)) {
            const InputSender::Typed typed = sender_->type(text->codePoints, next.typed, budget);
            next.typed += typed.count;
            queuedCodePoints_ -= typed.count;
            // Charges at least 1, so that a sender which types nothing cannot keep the loop
            // running forever.
            budget -= std::max<qsizetype>(typed.count, 1);
            pause = typed.pause;
            if (next.typed < text->codePoints.size())
                continue;
        } else {
            send(next.input);
            --budget;
        }
        queue_.pop_front();
    }
    sender_->flush();
    guardHeldInput();
    // The rest on a later turn: events of the display (the shortcut, a click on the bar) come first.
    if (!queue_.empty())
        drainTimer_ = Scheduler::current().singleShot(pause ? kTypingPause : Millis(0), [this] { drain(); });
}

void NativeRemoteControl::send(const RemoteInput& input) {
    if (const auto* p = std::get_if<PointerInput>(&input)) {
        // The monitor may have gone since the message was accepted.
        if (monitorRect_.width() > 0 && monitorRect_.height() > 0)
            sendPointer(*p);
    } else if (const auto* w = std::get_if<WheelInput>(&input)) {
        // X has no wheel events in its core protocol: buttons 4 and 5 scroll up and down, 6 and 7
        // left and right.
        sendWheel(wheelY_.clicks(w->dy), 4, 5); // away from the user scrolls up
        sendWheel(wheelX_.clicks(w->dx), 7, 6);
    } else if (const auto* k = std::get_if<ScanKeyInput>(&input)) {
        // A key this keyboard does not have is accepted and dropped, as the system drops events it
        // cannot deliver.
        if (const auto code = keycodeForScanCode(k->scan, k->extended))
            sender_->key(*code, k->down);
        // Recorded even if no key code was found; the release looks the code up again and skips it
        // in the same way.
        if (k->down)
            held_.press({k->scan, k->extended});
        else
            held_.release({k->scan, k->extended});
    } else if (const auto* v = std::get_if<VirtualKeyInput>(&input)) {
        if (const auto code = keycodeForVirtualKey(v->virtualKey))
            sender_->key(*code, v->down);
        if (v->down)
            held_.pressVirtual(v->virtualKey);
        else
            held_.releaseVirtual(v->virtualKey);
    }
}

// The timer, the queue and the code point count belong together. A count left behind would make
// inject() refuse text although nothing waits.
void NativeRemoteControl::dropQueue() {
    drainTimer_.cancel();
    queue_.clear();
    queuedCodePoints_ = 0;
}

// Follows the held record: handlers are installed with the first held key and removed when nothing
// is held. The callback is releaseHeld() and not releaseAll(), which would come back here and
// destroy the guard while its own callback runs.
void NativeRemoteControl::guardHeldInput() {
    // Only while something is held, so that the signals end the process at once as before otherwise.
    if (held_.empty())
        releaseOnSignals_.reset();
    else if (!releaseOnSignals_ && x11_)
        releaseOnSignals_ = std::make_unique<ReleaseOnSignals>([this] { releaseHeld(); });
}

void NativeRemoteControl::sendPointer(const PointerInput& p) {
    const QPoint pixel = pointerTarget(monitorRect_, sender_->virtualScreen(), p.x, p.y).pixel();
    // The move goes first, so that the press or release lands at the position the message names.
    sender_->movePointer(pixel);
    if (p.kind == PointerInput::Kind::Down) {
        sender_->button(xButton(p.button), true);
        held_.press(p.button);
    } else if (p.kind == PointerInput::Kind::Up) {
        sender_->button(xButton(p.button), false); // also when it was not held
        held_.release(p.button);
    }
}

// One click is a press and a release: -3 with buttons 4 and 5 taps button 5 three times, and 0
// does nothing.
void NativeRemoteControl::sendWheel(int clicks, int positiveButton, int negativeButton) {
    const int button = clicks > 0 ? positiveButton : negativeButton;
    for (int i = 0; i < std::abs(clicks); ++i) {
        sender_->button(button, true);
        sender_->button(button, false);
    }
}

void NativeRemoteControl::releaseAll() {
    releaseHeld();
    guardHeldInput();
}

void NativeRemoteControl::releaseHeld() {
    // Nothing that waited is typed or pressed after this: control has ended.
    dropQueue();
    // Taking the record empties it, so a second call, as from the destructor after quitting,
    // releases nothing twice.
    const HeldInput::Release release = held_.takeAll();
    for (const auto& [scan, extended] : release.scanKeys) {
        if (const auto code = keycodeForScanCode(scan, extended))
            sender_->key(*code, false);
    }
    for (quint16 vk : release.virtualKeys) {
        if (const auto code = keycodeForVirtualKey(vk))
            sender_->key(*code, false);
    }
    for (MouseButton b : release.buttons)
        sender_->button(xButton(b), false); // where the pointer is
    // The process may end right after this, and events still in the buffer would be lost.
    sender_->flush();
}

bool NativeRemoteControl::hotKeyRegistered() const {
    return hotKey_ && hotKey_->registered();
}

// The first call builds the windows, the hot key and the clock timer; later calls just replace the
// text and buttons.
void NativeRemoteControl::showIndicator(const QString& title, const QList<IndicatorButton>& buttons,
                                        qint64 startedAtMs) {
    if (!border_) {
        border_ = new IndicatorBorderWindow;
        bar_ = new IndicatorBarWindow;
        connect(bar_, &IndicatorBarWindow::buttonClicked, this, [this](int index) {
            if (index >= 0 && index < buttons_.size())
                postAction(buttons_.at(index).id);
        });
        if (x11_) {
            // With the key above this makes Ctrl+Shift+Alt+X. The Alt bit is looked up because its
            // modifier depends on the keyboard setup.
            const quint16 mods =
                XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | GlobalHotKey::altMask(x11_->connection);
            hotKey_ = std::make_unique<GlobalHotKey>(*x11_, kKeysymX, mods);
            connect(hotKey_.get(), &GlobalHotKey::activated, this,
                    [this] { postAction(QStringLiteral("end")); });
        }
        timer_ = Scheduler::current().periodic(kTick, [this] { tick(); });
    }
    title_ = title;
    buttons_ = buttons;
    startedAtMs_ = startedAtMs;
    IndicatorBarContent content = bar_->content();
    // The buttons may have changed, so an old index could highlight the wrong one.
    content.hovered = -1;
    bar_->setContent(content);
    layoutIndicator();
}

void NativeRemoteControl::layoutIndicator() {
    if (!border_ || !bar_ || monitorRect_.width() <= 0)
        return;
    border_->place(monitorRect_);
    IndicatorBarContent content = bar_->content();
    // The DPI is read from the bar's screen and must be in the content before place(), which
    // shapes the mask with it.
    content.dpi = physicalDpi(bar_);
    content.title = title_;
    content.buttons = buttons_;
    content.clock = indicatorClock(Clock::current().nowMs(), startedAtMs_);
    const QFontMetrics metrics(indicatorFont(content.dpi));
    QList<int> labelWidths;
    for (const auto& b : std::as_const(buttons_))
        labelWidths.append(metrics.horizontalAdvance(b.label));
    // Measured with the long form of the clock, so the bar need not grow when an hour has passed.
    // The full name is needed because the member function hides the free one.
    const IndicatorLayout layout = velmora::host::layoutIndicator(
        monitorRect_, content.dpi, metrics.horizontalAdvance(title_ + QStringLiteral("  00:00:00")),
        labelWidths);
    content.buttonRects = layout.buttonRects;
    bar_->setContent(content);
    bar_->place(layout.bar);
    border_->show();
    bar_->show();
    // The bar is raised last, so that it ends up above the frame.
    border_->raise();
    bar_->raise();
    border_->update();
    bar_->update();
}

void NativeRemoteControl::tick() {
    if (!bar_ || !border_)
        return;
    // The windows bypass the window manager, so others can cover them; each tick brings them back,
    // the bar again last.
    if (border_->isVisible())
        border_->raise();
    if (bar_->isVisible())
        bar_->raise();
    bar_->setClock(indicatorClock(Clock::current().nowMs(), startedAtMs_));
}

void NativeRemoteControl::hideIndicator() {
    // Later: a bar button's click may be what led here.
    removeIndicator(true);
}

// Hides the windows at once in both cases; the flag only decides whether they are deleted now or
// on a later turn of the event loop.
void NativeRemoteControl::removeIndicator(bool later) {
    dropQueue(); // the session has ended
    timer_.cancel();
    hotKey_.reset();
    for (QWidget* w : {static_cast<QWidget*>(bar_.data()), static_cast<QWidget*>(border_.data())}) {
        if (!w)
            continue;
        w->hide();
        if (later)
            w->deleteLater();
        else
            delete w;
    }
    // A window waiting for deletion still exists, so the pointers are cleared by hand. Otherwise
    // showIndicator() would reuse it.
    bar_ = nullptr;
    border_ = nullptr;
}

void NativeRemoteControl::setMonitor(const MonitorRect& rect) {
    monitorRect_ = rect;
    if (border_)
        layoutIndicator();
}

void NativeRemoteControl::postAction(const QString& id) {
    // On the next turn of the event loop: the receiver may take the bar away, and it must not do so from
    // inside the bar's own event handler.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            if (onAction_)
                onAction_(id);
        },
        Qt::QueuedConnection);
}

// --- release on SIGTERM and SIGINT ---

struct ReleaseOnSignals::State {
    std::function<void()> release;
};

namespace {

// Signal handlers belong to the whole process, so all guards share this one pipe, notifier and
// pair of saved handlers.
struct SignalHub {
    int fds[2] = {-1, -1};
    QSocketNotifier* notifier = nullptr;
    struct sigaction oldTerm {};
    struct sigaction oldInt {};
    QList<ReleaseOnSignals::State*> states;
};

SignalHub& hub() {
    static SignalHub h;
    return h;
}

// A signal handler may do very little, and write() is among what is allowed. The real work happens
// when the event loop reads the byte; SIGINT (2) and SIGTERM (15) fit into it.
void onSignal(int signal) {
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(hub().fds[1], &byte, 1);
}

void passOn(int signal, const struct sigaction& old) {
    if (old.sa_handler == SIG_IGN)
        return;
    // A handler set with SA_SIGINFO takes three arguments and cannot be called with one, so it is
    // put back and the signal raised again, as for the default action.
    if (old.sa_handler == SIG_DFL || (old.sa_flags & SA_SIGINFO)) {
        // Undo our handling and let the signal do what it would have done.
        ::sigaction(signal, &old, nullptr);
        ::raise(signal);
        return;
    }
    old.sa_handler(signal);
}

} // namespace

ReleaseOnSignals::ReleaseOnSignals(std::function<void()> release)
    : state_(std::make_unique<State>()) {
    state_->release = std::move(release);
    SignalHub& h = hub();
    h.states.append(state_.get());
    // The handlers are already in place for the first guard; saving them again would store our own
    // as the old ones.
    if (h.states.size() > 1)
        return;
    // Without a pipe the signals keep their previous handling, and the descriptors stay -1 for the
    // destructor to see.
    if (::pipe2(h.fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    h.notifier = new QSocketNotifier(h.fds[0], QSocketNotifier::Read);
    QObject::connect(h.notifier, &QSocketNotifier::activated, [] {
        SignalHub& hh = hub();
        char byte = 0;
        while (::read(hh.fds[0], &byte, 1) == 1) {
            const int signal = byte;
            // A copy, because a release callback could add or remove guards during the loop.
            const auto states = hh.states;
            for (State* s : states)
                s->release();
            // Comes last, since the default action ends the process.
            passOn(signal, signal == SIGTERM ? hh.oldTerm : hh.oldInt);
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls that the signal interrupts resume where the system supports it, instead of
    // failing.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &h.oldTerm);
    ::sigaction(SIGINT, &action, &h.oldInt);
}

ReleaseOnSignals::~ReleaseOnSignals() {
    SignalHub& h = hub();
    h.states.removeOne(state_.get());
    // Only the last guard takes things down. The old handlers return before the pipe is closed, so
    // no handler writes to a closed descriptor.
    if (!h.states.isEmpty() || h.fds[0] < 0)
        return;
    ::sigaction(SIGTERM, &h.oldTerm, nullptr);
    ::sigaction(SIGINT, &h.oldInt, nullptr);
    // Deletion is deferred, so the notifier must stop watching before its descriptor is closed.
    h.notifier->setEnabled(false);
    h.notifier->deleteLater(); // it may be the one whose signal is being handled
    h.notifier = nullptr;
    ::close(h.fds[0]);
    ::close(h.fds[1]);
    // Marks the hub as unused, ready for the next first guard to set it up again.
    h.fds[0] = h.fds[1] = -1;
}

} // namespace velmora::host
