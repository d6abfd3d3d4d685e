// The conversation screen with many held messages, at 1080 × 680 on the offscreen platform: opening to the
// first paint (the log already holding the page read from the cache, and holding 10,000), one frame of
// scrolling with 10,000 held, the relayout after a width change with 1,000 laid out, new entries handed to
// the list (one message's look changed) with 1,000 and 10,000 held, and the memory each 1,000 held
// messages add (log, list entries and height cache).
//
// With 10,000 held in the open conversation, what one event costs it: a message pushed into it, from its
// arrival to the repaint of the list as the window repaints it (counter: the share of the list's view
// painted again); a message pushed into another conversation (counters: entries laid
// out and list relayouts, both 0 when the open conversation does no work); one typing notice; and one send
// against the in-process fake server from the click to the merged echo (counter: change notifications).

#include "app_state.h"
#include "app_theme.h"
#include "bench_support.h"
#include "desktop_style.h"
#include "fake_server.h"
#include "http_client_io.h"
#include "screens/chat_screen.h"
#include "screens/message_list.h"
#include "secure_store.h"
#include "spawn.h"
#include "state_changes.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>

#include <malloc.h>

#include <functional>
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

// The handlers of the realtime frames, reached directly.
class BenchState : public AppState {
public:
    using AppState::AppState;
    using AppState::connectLink;
    using AppState::notify;
    using AppState::onMessage;
    using AppState::onTyping;
    using AppState::stopTyping;
};

// Counts the area of a widget's paints.
class PaintArea : public QObject {
public:
    qint64 pixels = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                pixels += qint64(r.width()) * r.height();
        }
        return false;
    }
};

// A signed-in state whose log holds the messages, with no server behind it (nothing else is asked).
struct Held {
    ApiClient api{createHttpClient()};
    BenchState state{api, std::make_shared<MemorySecureStore>()};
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

// ---- One event with 10,000 held in the open conversation

const QString kOther = QStringLiteral("r2");

// The open conversation's screen over 10,000 held messages, with its members known (as after an opening)
// and a second conversation in the list. The window is not in front, so nothing is marked read.
struct OpenScreen {
    Held held{10000};
    std::unique_ptr<ChatScreen> screen;
    qint64 relayouts = 0;
    OpenScreen() {
        QList<Member> members;
        for (int i = 0; i < 5; ++i) {
            Member m;
            m.userId = QStringLiteral("u%1").arg(i + 1);
            m.displayName = bench::senderNames()[i];
            members.append(m);
        }
        held.state.memberLists.insert(kConversation, members);
        ConversationSummary other;
        other.id = kOther;
        other.kind = QStringLiteral("direct");
        other.title = QStringLiteral("Another room");
        held.state.conversations.append(other);
        held.state.appVisible = false;
        screen = std::make_unique<ChatScreen>(held.state, kConversation, [] {});
        screen->resize(1080, 680);
        screen->show();
        // The opening asks a server that is not there; its failure is part of the setting up.
        QDeadlineTimer settle(300);
        while (!settle.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        QObject::connect(screen->list(), &MessageList::positionChanged, [this] { ++relayouts; });
    }
    ~OpenScreen() {
        screen.reset();
        QApplication::processEvents();
    }
    Message next(const QString& conversationId, qint64 seq) const {
        bench::TextMessage m{
            conversationId,
            seq,
            QStringLiteral("u3"),
            bench::senderNames()[2],
            seq,
            seq,
            seq,
            QDateTime(QDate(2026, 3, 9), QTime(9, 0)).addSecs(seq * 37).toUTC().toString(Qt::ISODate)};
        return Message::fromJson(bench::textMessageJson(m));
    }
};

void BM_PushedIntoOpen(benchmark::State& bench) {
    OpenScreen open;
    MessageList* list = open.screen->list();
    qint64 seq = 10000;
    const qint64 measuredBefore = list->heights().totalMeasured();
    PaintArea painted;
    list->viewport()->installEventFilter(&painted);
    qint64 stateNs = 0;
    qint64 updateNs = 0;
    qint64 paintNs = 0;
    for (auto _ : bench) {
        const Message m = open.next(kConversation, ++seq);
        QElapsedTimer timer;
        timer.start();
        open.held.state.onMessage(m);
        const qint64 taken = timer.nsecsElapsed();
        QApplication::sendPostedEvents(); // the change notice and what the screen makes of it
        const qint64 updated = timer.nsecsElapsed();
        QApplication::processEvents(); // the repaint
        const qint64 done = timer.nsecsElapsed();
        stateNs += taken;
        updateNs += updated - taken;
        paintNs += done - updated;
        bench.SetIterationTime(double(done) / 1e9);
    }
    bench.counters["state_us"] = double(stateNs) / 1e3 / double(bench.iterations());
    bench.counters["update_us"] = double(updateNs) / 1e3 / double(bench.iterations());
    bench.counters["paint_us"] = double(paintNs) / 1e3 / double(bench.iterations());
    list->viewport()->removeEventFilter(&painted);
    bench.counters["entries_laid_out"] =
        double(list->heights().totalMeasured() - measuredBefore) / double(bench.iterations());
    const QSize view = list->viewport()->size();
    bench.counters["share_painted"] =
        double(painted.pixels) / double(qint64(view.width()) * view.height()) / double(bench.iterations());
}
BENCHMARK(BM_PushedIntoOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_PushedIntoOther(benchmark::State& bench) {
    OpenScreen open;
    MessageList* list = open.screen->list();
    qint64 seq = 0;
    const qint64 measuredBefore = list->heights().totalMeasured();
    const qint64 relayoutsBefore = open.relayouts;
    for (auto _ : bench) {
        const Message m = open.next(kOther, ++seq);
        QElapsedTimer timer;
        timer.start();
        open.held.state.onMessage(m);
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        bench.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    bench.counters["entries_laid_out"] = double(list->heights().totalMeasured() - measuredBefore);
    bench.counters["list_relayouts"] = double(open.relayouts - relayoutsBefore);
}
BENCHMARK(BM_PushedIntoOther)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_TypingNotice(benchmark::State& bench) {
    OpenScreen open;
    MessageList* list = open.screen->list();
    const QJsonObject frame{{"conversation_id", kConversation}, {"user_id", "u3"}};
    const qint64 measuredBefore = list->heights().totalMeasured();
    for (auto _ : bench) {
        QElapsedTimer timer;
        timer.start();
        open.held.state.onTyping(frame);
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        bench.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // The mark ends again between the notices, so each one shows something new, as its timer ends it.
        open.held.state.stopTyping(kConversation, QStringLiteral("u3"));
        StateChanges ended;
        ended.in(kConversation).typing = true;
        open.held.state.notify(ended);
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
    bench.counters["entries_laid_out"] = double(list->heights().totalMeasured() - measuredBefore);
}
BENCHMARK(BM_TypingNotice)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// A notice from someone already shown typing (they go on typing): the row stays as it is.
void BM_TypingNoticeWhileShown(benchmark::State& bench) {
    OpenScreen open;
    MessageList* list = open.screen->list();
    const QJsonObject frame{{"conversation_id", kConversation}, {"user_id", "u3"}};
    open.held.state.onTyping(frame);
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    const qint64 measuredBefore = list->heights().totalMeasured();
    for (auto _ : bench) {
        QElapsedTimer timer;
        timer.start();
        open.held.state.onTyping(frame);
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        bench.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    bench.counters["entries_laid_out"] = double(list->heights().totalMeasured() - measuredBefore);
}
BENCHMARK(BM_TypingNoticeWhileShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

bool runUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Alice's process on the fake server with the group conversation open on 10,000 held messages, its
// realtime link up, so her own messages come back pushed as well as answered.
void BM_SendToMergedEcho(benchmark::State& bench) {
    fake::FakeServer server;
    if (!server.start()) {
        bench.SkipWithError("the server did not start");
        return;
    }
    server.data().translationAvailable = false;
    ApiClient api{createHttpClient()};
    api.apiBase = server.baseUrl();
    api.token = server.issueToken(QStringLiteral("u2"));
    BenchState state{api, std::make_shared<MemorySecureStore>()};
    state.setMe(User::fromJson(*server.data().user(QStringLiteral("u2"))));
    auto& stored = server.data().messages[kConversation];
    stored.clear();
    const QList<Message> held = messages(10000);
    for (const Message& m : held)
        stored.append(m.toJson());
    bool refreshed = false;
    spawn([](AppState* s, bool* done) -> QCoro::Task<> {
        QCoro::Task<> refreshing = s->refreshConversations();
        co_await std::move(refreshing);
        *done = true;
    }(&state, &refreshed));
    if (!runUntil([&] { return refreshed; })) {
        bench.SkipWithError("the list did not load");
        return;
    }
    state.logFor(kConversation)->applyLatestPage(held, false);
    state.appVisible = false;
    auto screen = std::make_unique<ChatScreen>(state, kConversation, [] {});
    screen->resize(1080, 680);
    screen->show();
    state.connectLink();
    if (!runUntil([&] { return state.connectionStatus == ConnectionStatus::online && !screen->loading(); })) {
        bench.SkipWithError("the link did not come up");
        return;
    }
    runUntil([] { return false; }, 300);
    int notifications = 0;
    QObject::connect(&state, &AppState::changed, [&notifications] { ++notifications; });
    const auto log = state.logFor(kConversation);
    double perSend = 0;
    int sent = 0;
    for (auto _ : bench) {
        const qint64 expected = qint64(stored.size()) + 1;
        const int before = notifications;
        QElapsedTimer timer;
        timer.start();
        bool delivered = false;
        spawn([](AppState* s, bool* done) -> QCoro::Task<> {
            QCoro::Task<> sending = s->sendText(kConversation, QStringLiteral("Benchmark send"));
            co_await std::move(sending);
            *done = true;
        }(&state, &delivered));
        // Answered, and the pushed copy of it taken in too (the server pushes before it answers).
        if (!runUntil([&] {
                return delivered && log->newestSeq() == expected && log->pendingMessages.isEmpty();
            })) {
            bench.SkipWithError("the send did not complete");
            return;
        }
        bench.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // Anything the send still has on its way lands before the count is taken.
        runUntil([] { return false; }, 200);
        perSend += notifications - before;
        ++sent;
    }
    bench.counters["notifications_per_send"] = perSend / std::max(1, sent);
    screen.reset();
    state.dispose();
    runUntil([] { return false; }, 100);
}
BENCHMARK(BM_SendToMergedEcho)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The program's look, as its users see the screen: its style draws the scroll bar and its fonts lay out
    // the text.
    applyTheme(buildTheme(Brightness::light, QString()));
    return bench::runBenchmarks(argc, argv);
}
