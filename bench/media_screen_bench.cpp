// The media screen with 2,000 items at 520 × 720: the first paint once the answer is in (goal 50 ms) and one
// frame while scrolling (goal 8 ms); one frame of the city and spreadsheet wallpapers at 1920 × 1080, drawn
// afresh and from the scene kept per size (goal 4 ms).

#include "api.h"
#include "app_state.h"
#include "app_theme.h"
#include "bench_support.h"
#include "desktop_style.h"
#include "http_client_io.h"
#include "l10n.h"
#include "screens/media_screen.h"
#include "secure_store.h"
#include "wallpapers.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>

using namespace velmora;

namespace {

struct Session {
    ApiClient api{createHttpClient()};
    AppState state{api, std::make_shared<MemorySecureStore>()};
    Session() { api.apiBase = QStringLiteral("http://127.0.0.1:9"); }
    ~Session() { state.dispose(); }
};

// 2,000 shared files of a busy room, newest first, a few a day; pictures the tiles cannot show, so that
// nothing waits on a download.
QList<Message> items(const QString& kind) {
    QList<Message> out;
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList& names = bench::senderNames();
    for (int i = 0; i < 2000; ++i) {
        Message m;
        m.seq = 5000 - i;
        m.senderName = names[i % names.size()];
        m.createdAt = now.addSecs(-3600LL * 5 * i);
        m.kind = kind == u"link" ? QStringLiteral("text") : QStringLiteral("file");
        if (kind == u"link")
            m.body = QStringLiteral("자료는 https://docs.example.com/item/%1 에 있어요").arg(i);
        else
            m.file = FileInfo{QStringLiteral("f%1").arg(i),
                              QStringLiteral("보고서-%1.%2").arg(i).arg(kind == u"image" ? "heic" : "pdf"),
                              kind == u"image" ? QStringLiteral("image/heic-sequence+x")
                                               : QStringLiteral("application/pdf"),
                              1000 + 37 * i};
        out.append(m);
    }
    return out;
}

void BM_MediaFirstPaint(benchmark::State& run, const char* kind) {
    Session session;
    const QList<Message> held = items(QString::fromLatin1(kind));
    for (auto _ : run) {
        MediaListView view(session.state, QString::fromLatin1(kind));
        view.resize(520, 640);
        view.show();
        view.setItems(held, MediaListView::Button::more, false);
        QPixmap frame = view.viewport()->grab();
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK_CAPTURE(BM_MediaFirstPaint, image, "image")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MediaFirstPaint, file, "file")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MediaFirstPaint, link, "link")->Unit(benchmark::kMillisecond);

void BM_MediaScrollFrame(benchmark::State& run, const char* kind) {
    Session session;
    MediaListView view(session.state, QString::fromLatin1(kind));
    view.resize(520, 640);
    view.show();
    view.setItems(items(QString::fromLatin1(kind)), MediaListView::Button::more, false);
    view.viewport()->grab();
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    int step = 7;
    for (auto _ : run) {
        if (bar->value() + step > bar->maximum() || bar->value() + step < 0)
            step = -step;
        bar->setValue(bar->value() + step);
        QPixmap frame = view.viewport()->grab();
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK_CAPTURE(BM_MediaScrollFrame, image, "image")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MediaScrollFrame, file, "file")->Unit(benchmark::kMillisecond);

// A scene drawn afresh, as a paint without the kept pixmap would.
void BM_WallpaperDrawn(benchmark::State& run, const char* id) {
    QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : run) {
        QPainter p(&frame);
        paintWallpaperScene(p, QString::fromLatin1(id), QSizeF(1920, 1080));
        p.end();
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK_CAPTURE(BM_WallpaperDrawn, city, "city")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WallpaperDrawn, excel, "excel")->Unit(benchmark::kMillisecond);

// A frame of the conversation's background as it is painted: the colour and the scene kept for the size.
void BM_WallpaperFrame(benchmark::State& run, const char* id) {
    QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    WallpaperCache cache;
    for (auto _ : run) {
        QPainter p(&frame);
        paintChatWallpaper(p, cache, QString::fromLatin1(id), Qt::white, QSize(1920, 1080),
                           QRect(0, 0, 1920, 1080));
        p.end();
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK_CAPTURE(BM_WallpaperFrame, city, "city")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WallpaperFrame, excel, "excel")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyTheme(buildTheme(Brightness::light, QString()));
    L10n::use(QStringLiteral("ko"));
    return bench::runBenchmarks(argc, argv);
}
