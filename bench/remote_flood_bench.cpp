// The sharing side under a typing flood, on an X display (xvfb-run -s '-screen 0 1920x1080x24'): a viewer
// with control sends ten texts of 500 different characters at once, which the display can take only a key
// code at a time. Meanwhile the user of the shared display stops the share with the shortcut
// Ctrl+Alt+Shift+X, or presses the bar's Revoke; the program then ends control (releaseAll) as the sharing
// controller does. Measured, each over a number of floods:
//   stop     from the shortcut's key press, or the click on Revoke, to the bar's action (goal: <= 100 ms)
//   stall    the longest the event loop was held while the flood was typed (for reference)
//   after    characters typed after control ended (goal: 0)

#include "native_remote_control.h"
#include "x11_connection.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace velmora;

namespace {

bool runUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    return done();
}

// Input of the user at the shared display: a connection of its own, as another program's.
class User {
public:
    User() {
        connection_ = xcb_connect(nullptr, nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~User() { xcb_disconnect(connection_); }
    bool ok() const { return connection_ && !xcb_connection_has_error(connection_); }

    void keys(std::initializer_list<quint8> codes, bool down) {
        for (quint8 code : codes)
            fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code);
    }
    void click(QPoint at) {
        fake(XCB_MOTION_NOTIFY, 0, at);
        fake(XCB_BUTTON_PRESS, 1);
        fake(XCB_BUTTON_RELEASE, 1);
    }
    void sync() {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

private:
    void fake(quint8 type, quint8 detail, QPoint at = {}) {
        xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, root_, qint16(at.x()),
                            qint16(at.y()), 0);
        xcb_flush(connection_);
    }
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

double at(QList<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1.0 : values[int(q * (values.size() - 1))];
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "needs an X display\n");
        return 2;
    }
    User user;
    if (!user.ok()) {
        std::fprintf(stderr, "no second connection to the display\n");
        return 2;
    }
    // The window of the shared display that has the focus: the flood is typed into it.
    QWidget window(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.setGeometry(200, 300, 600, 60);
    auto* field = new QLineEdit(&window);
    field->setMaxLength(1'000'000);
    (new QVBoxLayout(&window))->addWidget(field);
    window.show();
    runUntil([&] { return window.isVisible(); }, 2000);
    window.activateWindow();
    field->setFocus();
    runUntil([] { return false; }, 300);

    QElapsedTimer clock;
    clock.start();
    qint64 actionAt = -1;
    QString action;
    std::unique_ptr<host::NativeRemoteControl> control;
    control = host::NativeRemoteControl::createForDisplay([&](const QString& id) {
        actionAt = clock.nsecsElapsed();
        action = id;
        control->releaseAll(); // what the sharing controller does when control or the share ends
    });
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    control->setMonitor({screen.x(), screen.y(), screen.x() + screen.width(), screen.y() + screen.height()});
    control->showIndicator(QStringLiteral("Sharing"), {{"revoke", "Revoke"}, {"end", "End"}},
                           QDateTime::currentMSecsSinceEpoch());
    if (!control->hotKeyRegistered()) {
        std::fprintf(stderr, "the shortcut could not be registered\n");
        return 1;
    }
    runUntil([] { return false; }, 300);

    // The longest the event loop was away, measured by a timer that asks for every 2 ms.
    qint64 lastTick = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer meter;
    meter.setTimerType(Qt::PreciseTimer);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });

    QString text;
    for (int i = 0; i < 500; ++i)
        text += QChar(0xAC00 + i * 7);
    const QVariantMap message{{"t", "text"}, {"s", text}};

    QList<double> stopTimes;
    QList<double> stalls;
    qint64 typedAfter = 0;
    int accepted = 0;
    const int rounds = 8;
    for (int round = 0; round < rounds; ++round) {
        const bool shortcut = round % 2 == 0;
        field->clear();
        action.clear();
        actionAt = -1;
        lastTick = clock.nsecsElapsed();
        longest = 0;
        meter.start(2);
        for (int i = 0; i < 10 && !qEnvironmentVariableIsSet("REMOTE_BENCH_NO_FLOOD"); ++i)
            accepted += control->inject(message);
        // The user stops while the flood is being typed.
        runUntil([] { return false; }, 250);
        const qint64 pressedAt = clock.nsecsElapsed();
        if (shortcut) {
            // Control_L, Alt_L, Shift_L and x (key codes of the X server's default keyboard).
            user.keys({37, 64, 50, 53}, true);
            user.keys({53, 50, 64, 37}, false);
        } else {
            const auto* bar = control->barWindow();
            user.click(bar->geometry().topLeft() + bar->content().buttonRects.value(0).center());
        }
        user.sync();
        if (!runUntil([&] { return actionAt >= 0; }, 30000)) {
            std::fprintf(stderr, "no action within 30 s (round %d)\n", round);
            return 1;
        }
        stopTimes.append(double(actionAt - pressedAt) / 1e6);
        stalls.append(double(longest) / 1e6);
        if (qEnvironmentVariableIsSet("REMOTE_BENCH_TRACE"))
            std::fprintf(stderr, "round %d: %s after %.1f ms, longest stall %.1f ms, %d queued\n", round,
                         qPrintable(action), stopTimes.last(), stalls.last(), int(control->queued()));
        meter.stop();
        // Whatever the display still had on its way arrives; nothing more is typed.
        runUntil([] { return false; }, 300);
        const qsizetype atEnd = field->text().size();
        runUntil([] { return false; }, 1500);
        typedAfter += field->text().size() - atEnd;
        if (action != (shortcut ? QLatin1String("end") : QLatin1String("revoke"))) {
            std::fprintf(stderr, "unexpected action %s\n", qPrintable(action));
            return 1;
        }
        // The next session's bar, as the sharing controller shows it.
        control->hideIndicator();
        runUntil([] { return false; }, 100);
        control->showIndicator(QStringLiteral("Sharing"), {{"revoke", "Revoke"}, {"end", "End"}},
                               QDateTime::currentMSecsSinceEpoch());
        runUntil([] { return false; }, 300);
    }
    std::printf(
        "flood of 10 texts of 500 different characters (%d of %d accepted, the rest beyond the queue's "
        "bound)\n",
        accepted, rounds * 10);
    std::printf("shortcut or Revoke to the bar's action: median %.1f ms, max %.1f ms (goal <= 100)\n",
                at(stopTimes, 0.5), at(stopTimes, 1.0));
    std::printf("longest the event loop was held while typing: median %.1f ms, max %.1f ms\n",
                at(stalls, 0.5), at(stalls, 1.0));
    std::printf("characters typed after control ended: %lld (goal 0)\n", qint64(typedAfter));
    return at(stopTimes, 1.0) <= 100.0 && typedAfter == 0 ? 0 : 1;
}
