// The sharing side's screen share over 127.0.0.1 against the program's viewing side, on an X display of
// 1920x1080 (xvfb-run -s '-screen 0 1920x1080x24'):
//   latency  from a change of the shared display to the first picture the viewing side hands to its drawing
//            with the change (median, p95; goal: median <= 100 ms, p95 <= 200 ms)
//   fps      pictures decoded per second while the display changes every frame (goal: >= 25)
//   cpu      processor time per second of wall time while the display changes: the whole process (both
//            sides), and the sharing side's capture and encoding threads alone (goal: <= 1 core)

#include "remote/screen_share.h"
#include "remote/screen_view.h"
#include "spawn.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>
#include <unistd.h>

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

// Processor time of this process's threads whose names start with one of the prefixes (GStreamer names a
// streaming thread after its element and pad).
double threadSeconds(const QStringList& prefixes) {
    double total = 0;
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const QString& tid :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (std::none_of(prefixes.begin(), prefixes.end(),
                         [&](const QString& p) { return name.startsWith(p); }))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            total += double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks);
    }
    return total;
}

// The program's own viewing side: the answering connection that the remote window draws from.
class ProgramViewer {
public:
    explicit ProgramViewer(std::function<void(const QJsonObject&)> out)
        : view_(makeWebRtcScreenView({.loopbackOnly = true})) {
        auto starting = view_->start(
            {}, [this] { state_ = "connected"; }, [this] { state_ = "failed"; }, [](const QVariantMap&) {},
            std::move(out));
        spawn(std::move(starting), "viewer start");
        view_->frames()->onFrame = [this] {
            const QImage frame = view_->frames()->latest();
            if (frame.isNull())
                return;
            size_ = frame.size();
            if (watch_)
                watch_(frame.pixelColor(frame.width() / 4, frame.height() / 4));
        };
    }
    void signal(const QJsonObject& s) { spawn(view_->signal(s), "share signal"); }
    QString state() const { return state_; }
    int frames() const { return int(view_->frames()->count()); }
    QSize frameSize() const { return size_; }
    // Called on the Qt thread with the probe colour of each picture the view shows.
    void setFrameWatch(std::function<void(QColor)> watch) { watch_ = std::move(watch); }

private:
    std::unique_ptr<ScreenView> view_;
    QString state_;
    QSize size_;
    std::function<void(QColor)> watch_;
};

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
    ProgramViewer viewer([&](const QJsonObject& s) { spawn(share->signal(s), "viewer signal"); });
    bool started = false;
    // Named, so the lambda outlives the coroutine that refers to its captures.
    auto starting = [&]() -> QCoro::Task<> {
        QCoro::Task<> opening = share->start(
            {}, [] {}, [](const QVariantMap&) {}, [&](const QJsonObject& s) { viewer.signal(s); }, 0);
        co_await std::move(opening);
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
    const QStringList sharing{QStringLiteral("capture"), QStringLiteral("encoding")};
    const double sharingBefore = threadSeconds(sharing);
    QElapsedTimer window;
    window.start();
    pause(5000);
    const double seconds = double(window.elapsed()) / 1000.0;
    const double fps = double(viewer.frames() - framesBefore) / seconds;
    const double cores = (cpuSeconds() - cpuBefore) / seconds;
    const double sharingCores = (threadSeconds(sharing) - sharingBefore) / seconds;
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
    std::printf(
        "processor, both sides %.2f cores; the sharing side's capture and encoding %.2f (goal <= 1)\n", cores,
        sharingCores);
    std::printf("stop %lld ms\n", stopping.elapsed());
    const bool met = at(0.5) >= 0 && at(0.5) <= 100 && at(0.95) <= 200 && fps >= 25;
    return met ? 0 : 1;
}
