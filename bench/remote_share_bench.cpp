// The sharing side's screen share over 127.0.0.1 against a viewing webrtcbin, on an X display of
// 1920x1080 (xvfb-run -s '-screen 0 1920x1080x24'):
//   latency  from a change of the shared display to the first decoded frame that shows it (median, p95;
//            goal: median <= 100 ms, p95 <= 200 ms)
//   fps      decoded frames per second while the display changes every frame (goal: >= 25)
//   cpu      processor time of the whole process (sharing and viewing side together, an upper bound of the
//            sharing side's) per second of wall time while the display changes (goal: <= 1 core)

#include "remote/screen_share.h"
#include "spawn.h"
#include "webrtc_test_viewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

using namespace velmora;

namespace {

class Colour final : public QWidget {
public:
    Colour() {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        show();
    }
    QColor colour{0, 0, 0};

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};

bool runUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void pause(int ms) {
    runUntil([] { return false; }, ms);
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "needs an X display\n");
        return 2;
    }
    Colour shown;
    pause(300);

    std::unique_ptr<ScreenShare> share = makeWebRtcScreenShare({.loopbackOnly = true});
    test::WebRtcTestViewer viewer([&](const QJsonObject& s) { spawn(share->signal(s), "viewer signal"); });
    bool started = false;
    // Named, so the lambda outlives the coroutine that refers to its captures.
    auto starting = [&]() -> QCoro::Task<> {
        co_await share->start(
            {}, [] {}, [](const QVariantMap&) {}, [&](const QJsonObject& s) { viewer.signal(s); }, 0);
        started = true;
    };
    spawn(starting());
    if (!runUntil([&] { return started && viewer.state() == "connected" && viewer.frames() > 10; }, 10000)) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }
    const QSize size = viewer.frameSize();

    // Latency: the display changes colour; the first decoded frame with the new colour ends the wait.
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> seenAt{-1};
    std::atomic<int> want{0};
    const QList<QColor> palette = {QColor(220, 40, 40), QColor(40, 200, 60), QColor(40, 80, 230),
                                   QColor(240, 220, 40)};
    viewer.setFrameWatch([&](QColor c) {
        if (seenAt.load() < 0 && near(c, palette[want.load()]))
            seenAt = clock.nsecsElapsed() / 1000;
    });
    QList<double> latencies;
    for (int i = 0; i < 60; ++i) {
        want = i % palette.size();
        seenAt = -1;
        shown.colour = palette[want];
        const qint64 changedAt = clock.nsecsElapsed() / 1000;
        shown.repaint();
        QCoreApplication::processEvents();
        if (runUntil([&] { return seenAt.load() >= 0; }, 2000))
            latencies.append(double(seenAt.load() - changedAt) / 1000.0);
        pause(40 + (i * 7) % 33); // off the capture's rhythm
    }
    viewer.setFrameWatch({});
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.isEmpty() ? -1.0 : latencies[int(q * (latencies.size() - 1))];
    };

    // Frames per second and processor time while the display changes every frame for five seconds.
    int step = 0;
    QTimer animate;
    QObject::connect(&animate, &QTimer::timeout, [&] {
        shown.colour = QColor::fromHsv((step++ * 7) % 360, 200, 220);
        shown.update();
    });
    animate.start(16);
    pause(500);
    const int framesBefore = viewer.frames();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer window;
    window.start();
    pause(5000);
    const double seconds = double(window.elapsed()) / 1000.0;
    const double fps = double(viewer.frames() - framesBefore) / seconds;
    const double cores = (cpuSeconds() - cpuBefore) / seconds;
    animate.stop();

    QElapsedTimer stopping;
    stopping.start();
    bool stopped = false;
    auto stopping_ = [&]() -> QCoro::Task<> {
        co_await share->stop();
        stopped = true;
    };
    spawn(stopping_());
    runUntil([&] { return stopped; }, 5000);

    std::printf("picture %dx%d\n", size.width(), size.height());
    std::printf("latency median %.1f ms (goal <= 100), p95 %.1f ms (goal <= 200), %lld of 60 changes seen\n",
                at(0.5), at(0.95), qint64(latencies.size()));
    std::printf("frames per second while changing %.1f (goal >= 25)\n", fps);
    std::printf("processor, both sides %.2f cores (goal for the sharing side <= 1)\n", cores);
    std::printf("stop %lld ms\n", stopping.elapsed());
    const bool met = at(0.5) >= 0 && at(0.5) <= 100 && at(0.95) <= 200 && fps >= 25;
    return met ? 0 : 1;
}
