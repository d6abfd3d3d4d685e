// Remote support on the sharing side: the request card over the main window, and the desktop program's
// sharing bar in its three forms.

#include "gallery.h"
#include "indicator_windows.h"
#include "l10n.h"
#include "remote/remote_host.h"
#include "remote/remote_prompt.h"
#include "screens/home_screen.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>

namespace {

using namespace velmora;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

// Answers each call at once with an empty result. No coroutine here suspends, so awaiting one
// needs no network and no turn of the event loop.
class QuietApi final : public RemoteHostApi {
public:
    QCoro::Task<RemoteSession> acceptRemote(QString) override { co_return RemoteSession{}; }
    QCoro::Task<RemoteSession> rejectRemote(QString) override { co_return RemoteSession{}; }
    QCoro::Task<RemoteSession> endRemote(QString) override { co_return RemoteSession{}; }
    QCoro::Task<RemoteSession> setRemoteControl(QString, QString) override { co_return RemoteSession{}; }
    QCoro::Task<QList<QJsonObject>> remoteIceServers(QString) override { co_return QList<QJsonObject>{}; }
    QCoro::Task<> remoteSignal(QString, QJsonObject) override { co_return; }
};

// Stands in for the desktop side: it reports no monitors and no secure desktop, and drops input
// and indicator calls, so a view cannot touch the real machine.
class QuietNative final : public RemoteNative {
public:
    QCoro::Task<QList<RemoteMonitor>> monitors() override { co_return QList<RemoteMonitor>{}; }
    QCoro::Task<> setMonitor(RemoteMonitor) override { co_return; }
    QCoro::Task<> input(QVariantMap) override { co_return; }
    QCoro::Task<> releaseAll() override { co_return; }
    QCoro::Task<bool> secureDesktop() override { co_return false; }
    QCoro::Task<> showIndicator(QList<RemoteBarButton>, QDateTime, QString) override { co_return; }
    QCoro::Task<> hideIndicator() override { co_return; }
};

// The pending session in which u2 is asked to share. paintBar starts from it too and overwrites
// status and control.
RemoteSession sampleRequest(bool countdown) {
    RemoteSession s;
    s.id = QStringLiteral("rs1");
    s.requesterId = QStringLiteral("u7");
    s.requesterName = QStringLiteral("Park Jiwoo");
    s.targetId = QStringLiteral("u2");
    s.targetName = QStringLiteral("Kim Minji");
    s.status = QStringLiteral("pending");
    s.control = QStringLiteral("none");
    // Without a countdown the expiry keeps its default. The odd half second gives set-up some
    // room: a display in whole seconds, rounded up or down, keeps its first figure for 500 ms.
    if (countdown)
        s.expiresAt = QDateTime::currentDateTimeUtc().addMSecs(47'500);
    return s;
}

// Brings up the card by the same route as a live request. The host is given a subscribe function
// that merely stores its handler, and the view then calls that handler with a session event.
QWidget* requestView(ViewContext& ctx, bool countdown) {
    ctx.signIn();
    ctx.state().restoring = false;
    auto* home = new HomeScreen(ctx.state(), ctx.host());
    // Shared between this function and the subscribe lambda, which may outlive it. The host has to
    // have subscribed before the handler is called below, or the slot would still be empty.
    auto handler = std::make_shared<RemoteHost::EventHandler>();
    auto* host = new RemoteHost(
        std::make_shared<QuietApi>(),
        [handler](QObject*, RemoteHost::EventHandler h) {
            *handler = std::move(h);
            // There is no signal behind the subscription. A default connection is invalid, and
            // disconnecting it has no effect.
            return QMetaObject::Connection();
        },
        [] { return std::optional<QString>(QStringLiteral("u2")); }, std::make_shared<QuietNative>());
    auto* layer = new RemoteRequestLayer(host, home, ctx.host());
    // The host is deleted with the layer. The event follows after this, when host and layer both
    // exist.
    host->setParent(layer);
    (*handler)(QStringLiteral("remote.session"), QVariant::fromValue(sampleRequest(countdown)));
    return layer;
}

const Registration request{
    "remote/request", {1100, 720}, [](ViewContext& ctx) { return requestView(ctx, true); }};
const Registration requestNoCountdown{
    "remote/request-no-countdown", {1100, 720}, [](ViewContext& ctx) { return requestView(ctx, false); }};

// The bar at the top of a monitor of the view's size, as the desktop program draws it at 96 DPI.
void paintBar(QPainter& p, ViewContext& ctx, const QString& control) {
    // A top-to-bottom gradient over the whole view plays the monitor's desktop.
    QLinearGradient desk(0, 0, 0, ctx.size().height());
    desk.setColorAt(0, QColor(0xFF1E3A5F));
    desk.setColorAt(1, QColor(0xFF0F766E));
    p.fillRect(QRect(QPoint(), ctx.size()), desk);
    // Status and control are set before remoteBarFor() runs, because the title and the buttons are
    // taken from its result.
    RemoteSession s = sampleRequest(false);
    s.status = QStringLiteral("active");
    s.control = control;
    const RemoteBar bar = remoteBarFor(s);
    host::IndicatorBarContent content;
    content.title = bar.title;
    // Fixed numbers in place of the current time give the same clock text on each run. Read as
    // milliseconds, the span is 12 minutes 34 seconds.
    content.clock = host::indicatorClock(754'000, 0);
    content.dpi = 96;
    const QFontMetrics metrics(host::indicatorFont(96));
    QList<int> widths;
    // Buttons and widths grow together, so entry i of one belongs to entry i of the other.
    for (const auto& [id, label] : bar.buttons) {
        content.buttons.append({id, label});
        widths.append(metrics.horizontalAdvance(label));
    }
    const host::MonitorRect monitor{0, 0, ctx.size().width(), ctx.size().height()};
    // The title is measured with a full-length clock after it, whatever the clock shows, so the
    // bar's width does not depend on the elapsed time.
    const host::IndicatorLayout layout = host::layoutIndicator(
        monitor, 96, metrics.horizontalAdvance(bar.title + QStringLiteral("  00:00:00")), widths);
    content.buttonRects = layout.buttonRects;
    // Keeps the clip and the shift to the bar. Without the restore, the frame below would be moved
    // and cut to the bar's shape.
    p.save();
    // The clip is set while the painter still uses view coordinates, hence the translated region.
    // Set after translate(), it would be shifted by the bar's corner twice.
    p.setClipRegion(host::indicatorBarRegion(layout.bar.size(), 96).translated(layout.bar.topLeft()));
    p.translate(layout.bar.topLeft());
    host::paintIndicatorBar(p, layout.bar.size(), content);
    p.restore();
    // The frame around the shared monitor.
    const int t = host::indicatorBorderThickness(96);
    // With a pen, drawRect would add an outline beyond each rectangle. Filling alone keeps the
    // frame at exactly its thickness.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFFF97316));
    for (const QRect& r : host::indicatorBorderRing(ctx.size(), t))
        p.drawRect(r);
}

// These three views paint directly: their functions receive a painter instead of returning a
// widget. They differ in the control value alone.
const Registration barSharing{"remote/bar-sharing", {1280, 200}, [](QPainter& p, ViewContext& ctx) {
                                  paintBar(p, ctx, QStringLiteral("none"));
                              }};
const Registration barRequested{"remote/bar-requested", {1280, 200}, [](QPainter& p, ViewContext& ctx) {
                                    paintBar(p, ctx, QStringLiteral("requested"));
                                }};
const Registration barControlling{"remote/bar-controlling", {1280, 200}, [](QPainter& p, ViewContext& ctx) {
                                      paintBar(p, ctx, QStringLiteral("granted"));
                                  }};

} // namespace
