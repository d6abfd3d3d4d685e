// Drawn stickers at 1080 × 680 on the offscreen platform: one frame of twelve animated stickers at 100
// pixels (the painter's whole cost, a frame in the middle of a cycle), one full frame of the message list
// with sticker messages filling its view, and the list over 10 s once every sticker in view has stopped
// (counters: the CPU time the process used, the list's paints and whether its clock still ticks; goal: no
// wakeups at all). The emoji and sticker panel: opening it on a drawn pack until its first paint is done,
// and switching it to the emoji tab until that is painted (goals: 30 ms each).

#include "bench_support.h"
#include "screens/emoji_panel.h"
#include "screens/message_list.h"
#include "screens/stickers.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <ctime>

using namespace velmora;

namespace {

// A dozen stickers of all five characters with busy props and moves.
const char* const kTwelve[] = {"kim/doing",       "kim/thanks",       "newbie/cheer",  "newbie/love",
                               "newbie/fighting", "boss/monday",      "boss/coffee",   "penguin/payday",
                               "penguin/weekend", "penguin/vacation", "dust/congrats", "dust/what"};

void BM_TwelveStickersFrame(benchmark::State& bench) {
    QImage image(1080, 680, QImage::Format_ARGB32_Premultiplied);
    qreal value = 0.37;
    for (auto _ : bench) {
        image.fill(Qt::white);
        QPainter p(&image);
        for (int i = 0; i < 12; ++i) {
            const Sticker sticker = *stickerNamed(QString::fromLatin1(kTwelve[i]));
            p.save();
            p.translate(40 + (i % 6) * 170, 80 + (i / 6) * 300);
            stickers::StickerPainter(sticker.pack->who, *sticker.pose).paint(p, 100, value);
            p.restore();
        }
        value += 0.016;
    }
}
BENCHMARK(BM_TwelveStickersFrame)->Unit(benchmark::kMillisecond);

QList<ListEntry> stickerEntries() {
    QList<ListEntry> out;
    for (int i = 0; i < 40; ++i) {
        Message m;
        m.conversationId = QStringLiteral("r1");
        m.seq = 40 - i;
        m.id = QStringLiteral("m%1").arg(m.seq);
        m.kind = QStringLiteral("sticker");
        m.body = QString::fromLatin1(kTwelve[i % 12]);
        m.senderId = i % 2 ? QStringLiteral("u1") : QStringLiteral("u2");
        m.senderName = i % 2 ? QStringLiteral("Lee Seo-yeon") : QStringLiteral("김민준");
        m.createdAt = QDateTime(QDate(2026, 3, 9), QTime(9, 0)).addSecs(m.seq * 30);
        ListEntry e;
        e.layout = MessageLayout{m, false, false, true, true};
        e.myId = QStringLiteral("u2");
        e.mine = m.senderId == u"u2";
        e.senderName = m.senderName;
        out.append(e);
    }
    return out;
}

void BM_ListFrameWithStickers(benchmark::State& bench) {
    MessageList list;
    list.resize(1080, 680);
    list.setEntries(stickerEntries());
    list.show();
    QImage image(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : bench) {
        QPainter p(&image);
        list.viewport()->render(&p);
    }
    const auto range = list.visibleRange();
    bench.counters["stickers_in_view"] = range ? double(range->second - range->first + 1) : 0;
}
BENCHMARK(BM_ListFrameWithStickers)->Unit(benchmark::kMillisecond);

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

class PaintCount : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Runs the event loop, asleep while nothing is due.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_IdleAfterStickersStop(benchmark::State& bench) {
    for (auto _ : bench) {
        MessageList list;
        list.resize(1080, 680);
        list.setEntries(stickerEntries());
        list.show();
        list.viewport()->repaint();
        // Three cycles of 1.6 s, and a little more.
        runFor(5200);
        PaintCount count;
        list.viewport()->installEventFilter(&count);
        const double before = processCpuMs();
        QElapsedTimer wall;
        wall.start();
        runFor(10000);
        bench.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        bench.counters["cpu_ms_in_10s"] = processCpuMs() - before;
        bench.counters["list_paints_in_10s"] = count.paints;
        bench.counters["still_ticking"] = list.stickersTicking() ? 1 : 0;
    }
}
BENCHMARK(BM_IdleAfterStickersStop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Two groupware packs without a session: their tabs and pictures show the "cannot show" text.
QList<GwStickerPack> twoPacks() {
    QList<GwStickerPack> packs;
    for (int p = 0; p < 2; ++p) {
        GwStickerPack pack{QStringLiteral("p%1").arg(p), QStringLiteral("Pack %1").arg(p), {}};
        for (int i = 0; i < 8; ++i)
            pack.stickers.append(
                GwSticker{QStringLiteral("s%1-%2").arg(p).arg(i), QString(), QStringLiteral("1")});
        packs.append(pack);
    }
    return packs;
}

// Paints the whole window now, as its first frame.
void paintNow(QWidget& window, QImage& image) {
    QPainter p(&image);
    window.render(&p);
}

void BM_PanelOpenToFirstPaint(benchmark::State& bench) {
    QWidget window;
    window.resize(1080, 680);
    window.show();
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    const QList<GwStickerPack> packs = twoPacks();
    for (auto _ : bench) {
        EmojiPanel::setLastTab(0);
        auto* panel = new EmojiPanel(nullptr, packs, &window);
        panel->setGeometry(100, 100, 372, 432);
        panel->show();
        paintNow(window, image);
        bench.PauseTiming();
        delete panel;
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_PanelOpenToFirstPaint)->Unit(benchmark::kMillisecond);

void BM_PanelSwitchToEmojiTab(benchmark::State& bench) {
    QWidget window;
    window.resize(1080, 680);
    window.show();
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    EmojiPanel::setLastTab(0);
    EmojiPanel panel(nullptr, twoPacks(), &window);
    panel.setGeometry(100, 100, 372, 432);
    panel.show();
    paintNow(window, image);
    for (auto _ : bench) {
        panel.choose(panel.tabs().emojiTab());
        paintNow(window, image);
        bench.PauseTiming();
        panel.choose(0);
        paintNow(window, image);
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_PanelSwitchToEmojiTab)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
