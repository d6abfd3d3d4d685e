// From a click in the viewing side to the injected press on the shared display, over 127.0.0.1, on an X
// display (xvfb-run -s '-screen 0 1920x1080x24'): the viewing side sends "down" and "up" on the data channel,
// the sharing side checks the message and injects it through XTest, and a window of the shared display
// records the press. Goal: median <= 30 ms.

#include "native_remote_control.h"
#include "remote/remote_native.h"
#include "remote/screen_share.h"
#include "remote/screen_view.h"
#include "spawn.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdio>

using namespace velmora;

namespace {

// The shared display's window: it notes when the press arrives.
class Target final : public QWidget {
public:
    Target() {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        show();
    }
    std::function<void()> pressed;

protected:
    void mousePressEvent(QMouseEvent*) override {
        if (pressed)
            pressed();
    }
};

bool runUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    return done();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "needs an X display\n");
        return 2;
    }
    Target target;
    runUntil([] { return false; }, 300);
    auto control = host::NativeRemoteControl::createForDisplay([](const QString&) {});
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    control->setMonitor({screen.x(), screen.y(), screen.width(), screen.height()});

    std::unique_ptr<ScreenShare> share = makeWebRtcScreenShare({.loopbackOnly = true});
    std::unique_ptr<ScreenView> view = makeWebRtcScreenView({.loopbackOnly = true});
    bool connected = false;
    auto viewing = view->start(
        {}, [&] { connected = true; }, [] {}, [](const QVariantMap&) {},
        [&](const QJsonObject& s) { spawn(share->signal(s), "viewer signal"); });
    spawn(std::move(viewing), "view start");
    // The sharing side's gate, as the controller applies it, then the injection.
    auto sharing = share->start(
        {}, [] {},
        [&](const QVariantMap& m) {
            if (qEnvironmentVariableIsSet("REMOTE_BENCH_TRACE"))
                std::fprintf(stderr, "peer %s\n", qPrintable(m.value("t").toString()));
            if (isRemoteInput(m))
                control->inject(m);
        },
        [&](const QJsonObject& s) { spawn(view->signal(s), "share signal"); }, 0);
    spawn(std::move(sharing), "share start");
    if (!runUntil([&] { return connected; }, 10000)) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }
    // The channel opens a moment after the connection: a move goes through once it is open. (Not to the
    // middle of the screen, where the pointer of a new display already is.)
    bool open = false;
    QElapsedTimer waiting;
    waiting.start();
    const QPoint probe(screen.x() + screen.width() / 4, screen.y() + screen.height() * 3 / 4);
    while (!open && waiting.elapsed() < 5000) {
        view->send(QJsonObject{{"t", "move"}, {"x", 0.25}, {"y", 0.75}});
        open = runUntil([&] { return (QCursor::pos() - probe).manhattanLength() <= 2; }, 50);
    }
    if (!open) {
        std::fprintf(stderr, "the channel did not open\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    qint64 seenAt = -1;
    target.pressed = [&] { seenAt = clock.nsecsElapsed(); };
    QList<double> times;
    for (int i = 0; i < 40; ++i) {
        const double x = 0.2 + 0.015 * i;
        seenAt = -1;
        const qint64 sentAt = clock.nsecsElapsed();
        view->send(QJsonObject{{"t", "down"}, {"b", "left"}, {"x", x}, {"y", 0.5}});
        if (runUntil([&] { return seenAt >= 0; }, 2000))
            times.append(double(seenAt - sentAt) / 1e6);
        view->send(QJsonObject{{"t", "up"}, {"b", "left"}, {"x", x}, {"y", 0.5}});
        runUntil([] { return false; }, 30 + (i * 7) % 23);
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) { return times.isEmpty() ? -1.0 : times[int(q * (times.size() - 1))]; };
    std::printf("click to injected press: median %.1f ms (goal <= 30), p95 %.1f ms, %lld of 40 seen\n",
                at(0.5), at(0.95), qint64(times.size()));
    bool stopped = false;
    auto stopping = [&]() -> QCoro::Task<> {
        co_await view->stop();
        co_await share->stop();
        stopped = true;
    };
    spawn(stopping());
    runUntil([&] { return stopped; }, 5000);
    return at(0.5) >= 0 && at(0.5) <= 30 ? 0 : 1;
}
