// The home screen with 1,000 conversations at 1080 × 680: the first paint after the list arrives, and one
// frame of the list while it scrolls (goals: 100 ms and 8 ms).

#include "api.h"
#include "app_state.h"
#include "app_theme.h"
#include "bench_support.h"
#include "desktop_style.h"
#include "http_client_io.h"
#include "screens/home_screen.h"
#include "secure_store.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QPixmap>
#include <QScrollBar>

using namespace velmora;

namespace {

QList<ConversationSummary> conversations(int count) {
    QList<ConversationSummary> out;
    const QStringList& names = bench::senderNames();
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < count; ++i) {
        ConversationSummary c;
        c.id = QStringLiteral("c-%1").arg(i);
        c.kind = i % 3 ? QStringLiteral("direct") : QStringLiteral("group");
        c.title = i % 3 ? names[i % names.size()] : QStringLiteral("프로젝트 %1 팀").arg(i);
        if (!c.isGroup())
            c.peerId = QStringLiteral("u-%1").arg(i);
        c.memberCount = 3 + i % 40;
        c.preview = QStringLiteral("오늘 회의는 3시에 시작합니다. 자료는 공유 폴더에 있어요 (%1)").arg(i);
        c.updatedAt = now.addSecs(-600 * i);
        c.unreadCount = i % 4 ? 0 : i % 120;
        c.mentionCount = i % 9 == 0 ? 1 : 0;
        c.pinned = i < 3;
        c.muted = i % 11 == 0;
        out.append(c);
    }
    return out;
}

struct Session {
    ApiClient api{createHttpClient()};
    AppState state{api, std::make_shared<MemorySecureStore>()};
    Session() {
        User me;
        me.id = QStringLiteral("me");
        me.displayName = QStringLiteral("김민지");
        state.setMe(me);
        state.restoring = false;
        state.connectionStatus = ConnectionStatus::online;
    }
    ~Session() { state.dispose(); }
};

// From the list's arrival to the first frame of home: building the screen and painting it once.
void BM_HomeFirstPaint(benchmark::State& run) {
    Session session;
    session.state.conversations = conversations(1000);
    for (auto _ : run) {
        HomeScreen home(session.state);
        home.resize(1080, 680);
        home.show(); // lays the screen out as a window would
        QPixmap frame = home.grab();
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_HomeFirstPaint)->Unit(benchmark::kMillisecond);

// One frame of the list while scrolling: move by a few pixels and paint the list again.
void BM_ListScrollFrame(benchmark::State& run) {
    Session session;
    session.state.conversations = conversations(1000);
    HomeScreen home(session.state);
    home.resize(1080, 680);
    home.show();
    home.grab();
    QListView* view = home.list()->view();
    QScrollBar* bar = view->verticalScrollBar();
    int step = 7;
    for (auto _ : run) {
        if (bar->value() + step > bar->maximum() || bar->value() + step < 0)
            step = -step;
        bar->setValue(bar->value() + step);
        QPixmap frame = view->viewport()->grab();
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_ListScrollFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyTheme(buildTheme(Brightness::light, QString()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
