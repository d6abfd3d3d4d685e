// The conversation screen with many held messages, at 1080 × 680 on the offscreen platform: opening to the
// first paint (the log already holding the page read from the cache, and holding 10,000), one frame of
// scrolling with 10,000 held, the relayout after a width change with 1,000 laid out, new entries handed to
// the list (one message's look changed) with 1,000 and 10,000 held, and the memory each 1,000 held
// messages add (log, list entries and height cache).

#include "app_state.h"
#include "bench_support.h"
#include "http_client_io.h"
#include "screens/chat_screen.h"
#include "screens/message_list.h"
#include "secure_store.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <malloc.h>

#include <memory>

using namespace velmora;

namespace {

const QString kConversation = QStringLiteral("r1");

// Bytes the allocator has handed out and not taken back: exact however freed memory is reused.
double allocatedMiB() {
    return double(mallinfo2().uordblks) / 1048576.0;
}

QList<Message> messages(int count) {
    QList<Message> out;
    out.reserve(count);
    const QDateTime start = QDateTime(QDate(2026, 3, 9), QTime(9, 0));
    for (int i = 1; i <= count; ++i) {
        bench::TextMessage m{kConversation,
                             i,
                             QStringLiteral("u%1").arg(i % 5 + 1),
                             bench::senderNames()[i % 5],
                             i,
                             i,
                             i,
                             start.addSecs(i * 37).toUTC().toString(Qt::ISODate)};
        out.append(Message::fromJson(bench::textMessageJson(m)));
    }
    return out;
}

// A signed-in state whose log holds the messages, with no server behind it (nothing else is asked).
struct Held {
    ApiClient api{createHttpClient()};
    AppState state{api, std::make_shared<MemorySecureStore>()};
    explicit Held(int count) {
        User me;
        me.id = QStringLiteral("u1");
        me.displayName = QStringLiteral("김민준");
        state.setMe(me);
        ConversationSummary summary;
        summary.id = kConversation;
        summary.kind = QStringLiteral("group");
        summary.title = QStringLiteral("Benchmark room");
        summary.memberCount = 5;
        state.conversations = {summary};
        state.logFor(kConversation)->applyLatestPage(messages(count), false);
    }
    ~Held() { state.dispose(); }
};

void paint(QWidget* widget, QImage& into) {
    QPainter painter(&into);
    widget->render(&painter);
}

void BM_OpenToFirstPaint(benchmark::State& bench) {
    Held held(int(bench.range(0)));
    QImage image(1080, 680, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : bench) {
        QElapsedTimer timer;
        timer.start();
        auto screen = std::make_unique<ChatScreen>(held.state, kConversation, [] {});
        screen->resize(1080, 680);
        screen->show();
        paint(screen.get(), image);
        bench.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        screen.reset();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_OpenToFirstPaint)
    ->Arg(50)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_ScrollFrame(benchmark::State& bench) {
    Held held(10000);
    ChatScreen screen(held.state, kConversation, [] {});
    screen.resize(1080, 680);
    screen.show();
    QApplication::processEvents();
    MessageList* list = screen.list();
    QImage image(list->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    qreal offset = 0;
    for (auto _ : bench) {
        offset += 97;
        if (offset > list->maxOffset())
            offset = 0;
        QElapsedTimer timer;
        timer.start();
        list->setOffset(offset);
        paint(list->viewport(), image);
        bench.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_ScrollFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_RelayoutAfterWidthChange(benchmark::State& bench) {
    Held held(1000);
    ChatScreen screen(held.state, kConversation, [] {});
    screen.resize(1080, 680);
    screen.show();
    QApplication::processEvents();
    int width = 1080;
    for (auto _ : bench) {
        width = width == 1080 ? 900 : 1080;
        QElapsedTimer timer;
        timer.start();
        screen.resize(width, 680);
        QApplication::sendPostedEvents();
        bench.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_RelayoutAfterWidthChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// What the screen does on every change of what it shows: the whole list of entries handed over again, here
// with the newest message's highlight switched on or off.
void BM_SetEntries(benchmark::State& bench) {
    Held held(int(bench.range(0)));
    ChatScreen screen(held.state, kConversation, [] {});
    screen.resize(1080, 680);
    screen.show();
    QApplication::processEvents();
    MessageList* list = screen.list();
    QList<ListEntry> entries = list->entries();
    for (auto _ : bench) {
        entries.first().highlighted = !entries.first().highlighted;
        QElapsedTimer timer;
        timer.start();
        list->setEntries(entries);
        bench.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_SetEntries)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

void BM_MemoryPerThousandHeld(benchmark::State& bench) {
    for (auto _ : bench) {
        const double before = allocatedMiB();
        {
            Held held(10000);
            ChatScreen screen(held.state, kConversation, [] {});
            screen.resize(1080, 680);
            screen.show();
            QApplication::processEvents();
            bench.counters["MiB_per_1000"] = (allocatedMiB() - before) / 10.0;
        }
        QApplication::processEvents();
    }
}
BENCHMARK(BM_MemoryPerThousandHeld)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
