// Message flows end to end against the in-process fake server: a catch-up of 10,000 messages (pages from
// the server into the log, the encrypted cache and the list) and 1,000 "message.new" frames arriving over
// the realtime link at an open conversation. Counters: microseconds per message and the process's peak
// resident memory (the fake server's own copy of the messages included).

#include "app_state.h"
#include "bench_support.h"
#include "fake_server.h"
#include "http_client_io.h"
#include "message_log.h"
#include "message_store.h"
#include "secure_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

using namespace velmora;

namespace {

constexpr int kCatchUpMessages = 10000;
constexpr int kPushedMessages = 1000;
const QString kConversation = QStringLiteral("r1");
const QString kKey = QString(64, u'c');

// The steps of the state that the realtime link and sign-in reach.
class BenchState : public AppState {
public:
    using AppState::AppState;
    using AppState::connectLink;
};

double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // KiB on Linux
}

bool runUntil(const std::function<bool()>& done, int timeoutMs = 120000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool await(QCoro::Task<> task) {
    auto finished = std::make_shared<bool>(false);
    [](QCoro::Task<> t, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
        *flag = true;
    }(std::move(task), finished);
    return runUntil([&] { return *finished; });
}

// A busy group conversation as the server stores it: Korean and English text, some mentions.
QJsonObject storedMessage(qint64 seq) {
    QJsonObject m = bench::textMessageJson({
        .conversationId = kConversation,
        .seq = seq,
        .senderId = QString::fromLatin1(seq % 2 ? "u1" : "u4"),
        .senderName = QString::fromLatin1(seq % 2 ? "Admin Kim" : "Carol Choi"),
        .clientNumber = seq,
        .bodyChoice = seq,
        .bodyNumber = seq,
        .createdAt = QStringLiteral("2026-03-13T05:00:00Z"),
    });
    if (seq % 7 == 3)
        m.insert("mentions", QJsonArray{QJsonObject{{"user_id", "u2"}, {"display_name", "Alice Park"}}});
    return m;
}

// One signed-in process of Alice on a fresh server, with her encrypted cache.
struct World {
    QTemporaryDir dir;
    fake::FakeServer server;
    ApiClient api{createHttpClient()};
    BenchState state{api, std::make_shared<MemorySecureStore>()};

    bool start() {
        if (!dir.isValid() || !server.start())
            return false;
        api.apiBase = server.baseUrl();
        api.token = server.issueToken(QStringLiteral("u2"));
        state.setMe(User::fromJson(*server.data().user(QStringLiteral("u2"))));
        state.store =
            SqliteMessageStore::open(dir.filePath(QStringLiteral("messages.db")), QStringLiteral("u2"), kKey);
        server.data().translationAvailable = false;
        server.data().messages[kConversation].clear();
        return await(state.refreshConversations());
    }
};

void BM_CatchUp10000(benchmark::State& bench) {
    double growth = 0;
    for (auto _ : bench) {
        World world;
        if (!world.start()) {
            bench.SkipWithError("the world did not start");
            return;
        }
        auto& stored = world.server.data().messages[kConversation];
        for (qint64 seq = 1; seq <= kCatchUpMessages; ++seq)
            stored.append(storedMessage(seq));
        const auto log = world.state.logFor(kConversation);
        log->applyLatestPage({}, false);
        const double rssBefore = peakRssMiB();

        QElapsedTimer clock;
        clock.start();
        const bool finished = await(world.state.catchUp(kConversation));
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (!finished || log->syncedSeq != kCatchUpMessages) {
            bench.SkipWithError("the catch-up did not complete");
            return;
        }
        const auto cached = world.state.store->latest(kConversation);
        if (cached.isEmpty() || cached.last().seq != kCatchUpMessages) {
            bench.SkipWithError("the catch-up was not cached");
            return;
        }
        bench.SetIterationTime(seconds);
        bench.counters["us_per_message"] = seconds * 1e6 / kCatchUpMessages;
        bench.counters["peak_rss_MiB"] = peakRssMiB();
        growth = std::max(growth, peakRssMiB() - rssBefore);
        bench.counters["peak_growth_MiB"] = growth;
    }
}
BENCHMARK(BM_CatchUp10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// For reference: the same 50 pages of 200 fetched and read by the server client alone (no log, cache or
// list), so the cost of the loopback transport and of the in-process fake server can be told apart.
void BM_PagesOnly10000(benchmark::State& bench) {
    for (auto _ : bench) {
        World world;
        if (!world.start()) {
            bench.SkipWithError("the world did not start");
            return;
        }
        auto& stored = world.server.data().messages[kConversation];
        for (qint64 seq = 1; seq <= kCatchUpMessages; ++seq)
            stored.append(storedMessage(seq));
        auto fetched = std::make_shared<qint64>(0);
        auto fetchAll = [](ApiClient* api, std::shared_ptr<qint64> count) -> QCoro::Task<> {
            qint64 after = 0;
            for (;;) {
                QCoro::Task<MessagePage> fetching = api->messages(
                    kConversation, MessagesQuery{.afterSeq = after, .beforeSeq = std::nullopt, .limit = 200});
                const MessagePage page = co_await std::move(fetching);
                *count += page.messages.size();
                if (page.messages.isEmpty() || !page.hasMore)
                    break;
                after = page.messages.last().seq;
            }
        };
        QElapsedTimer clock;
        clock.start();
        const bool finished = await(fetchAll(&world.api, fetched));
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (!finished || *fetched != kCatchUpMessages) {
            bench.SkipWithError("the pages did not all arrive");
            return;
        }
        bench.SetIterationTime(seconds);
        bench.counters["us_per_message"] = seconds * 1e6 / kCatchUpMessages;
    }
}
BENCHMARK(BM_PagesOnly10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PushedFrames1000(benchmark::State& bench) {
    double growth = 0;
    for (auto _ : bench) {
        World world;
        if (!world.start()) {
            bench.SkipWithError("the world did not start");
            return;
        }
        // The conversation is open (and holds its newest 200 messages); with the argument 1 its window has
        // the focus, so every message is also marked read on the server (whose work runs in this process).
        world.state.appVisible = bench.range(0) == 1;
        auto& stored = world.server.data().messages[kConversation];
        for (qint64 seq = 1; seq <= 200; ++seq)
            stored.append(storedMessage(seq));
        if (!await(world.state.open(kConversation))) {
            bench.SkipWithError("opening failed");
            return;
        }
        world.state.connectLink();
        if (!runUntil([&] { return world.state.connectionStatus == ConnectionStatus::online; }, 20000)) {
            bench.SkipWithError("the realtime link did not come up");
            return;
        }
        runUntil([&] { return world.state.catchingUp.isEmpty(); }, 20000);
        const auto log = world.state.logFor(kConversation);
        const qint64 start = log->syncedSeq;
        QList<QJsonObject> frames;
        for (qint64 seq = start + 1; seq <= start + kPushedMessages; ++seq)
            frames.append(QJsonObject{{"type", "message.new"}, {"data", storedMessage(seq)}});
        const double rssBefore = peakRssMiB();

        QElapsedTimer clock;
        clock.start();
        for (const QJsonObject& frame : std::as_const(frames))
            world.server.pushFrame(QStringLiteral("u2"), frame);
        const bool applied = runUntil([&] { return log->syncedSeq == start + kPushedMessages; });
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (!applied) {
            bench.SkipWithError("the frames were not applied");
            return;
        }
        bench.SetIterationTime(seconds);
        bench.counters["us_per_message"] = seconds * 1e6 / kPushedMessages;
        bench.counters["peak_rss_MiB"] = peakRssMiB();
        growth = std::max(growth, peakRssMiB() - rssBefore);
        bench.counters["peak_growth_MiB"] = growth;
        world.state.dispose();
        runUntil([] { return false; }, 200); // the read marks still in flight
    }
}
BENCHMARK(BM_PushedFrames1000)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
