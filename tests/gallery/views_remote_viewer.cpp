// Remote support on the viewing side: the waiting and ended cards, the remote screen while connecting and
// connected in each form of its bar, and the administrators' record.

#include "gallery.h"
#include "remote/remote_viewer.h"
#include "remote/remote_viewer_layer.h"
#include "screens/home_screen.h"
#include "screens/remote_log_dialog.h"
#include "spawn.h"

#include <QLinearGradient>
#include <QPainter>

namespace {

using namespace velmora;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

// A session seen from the viewing side, so u2 is the requester here. The expiry is worked out on
// each call, 87.5 seconds ahead, whatever the status.
RemoteSession viewerSample(const QString& status, const QString& control = "none") {
    RemoteSession s;
    s.id = QStringLiteral("rs1");
    s.requesterId = QStringLiteral("u2");
    s.requesterName = QStringLiteral("Kim Minji");
    s.targetId = QStringLiteral("u7");
    s.targetName = QStringLiteral("Park Jiwoo");
    s.status = status;
    s.control = control;
    s.expiresAt = QDateTime::currentDateTimeUtc().addMSecs(87'500);
    return s;
}

// A desktop of the other PC: a gradient with a window on it.
QImage testPicture() {
    // A new QImage has undefined pixels. The gradient fill covers the full rectangle, so none of
    // them is left unset.
    QImage picture(1920, 1080, QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient desk(0, 0, 0, 1080);
    desk.setColorAt(0, QColor(0xFF1E3A5F));
    desk.setColorAt(1, QColor(0xFF0F766E));
    p.fillRect(picture.rect(), desk);
    p.fillRect(QRect(360, 200, 1200, 680), QColor(0xFFF8FAFC));
    p.fillRect(QRect(360, 200, 1200, 48), QColor(0xFFCBD5E1));
    p.setPen(QColor(0xFF334155));
    // A pixel size keeps the text the same height on any screen resolution setting, in step with
    // the fixed coordinates around it.
    QFont font;
    font.setPixelSize(36);
    p.setFont(font);
    p.drawText(QRect(400, 300, 1120, 200), Qt::AlignLeft, QStringLiteral("Quarterly report.xlsx"));
    // A strip along the bottom edge: 1032 + 48 is the picture's full height of 1080.
    p.fillRect(QRect(0, 1032, 1920, 48), QColor(0xFF0F172A));
    return picture;
}

// Each call returns a session in the state that would follow from it: a request is pending, a
// lookup active, an end ended. Nothing suspends, so a request gets its answer without waiting for
// the event loop.
class ViewerQuietApi final : public RemoteViewerApi {
public:
    QCoro::Task<RemoteSession> requestRemote(QString) override { co_return viewerSample("pending"); }
    QCoro::Task<RemoteSession> getRemote(QString) override { co_return viewerSample("active"); }
    QCoro::Task<RemoteSession> endRemote(QString) override { co_return viewerSample("ended"); }
    // Echoes the control value it was asked for, so the session returned agrees with the call.
    QCoro::Task<RemoteSession> setRemoteControl(QString, QString c) override {
        co_return viewerSample("active", c);
    }
    QCoro::Task<QList<QJsonObject>> remoteIceServers(QString) override { co_return QList<QJsonObject>{}; }
    QCoro::Task<> remoteSignal(QString, QJsonObject) override { co_return; }
};

// A connection that shows a still picture (or nothing yet) and reports connected when asked.
class StillView final : public ScreenView {
public:
    // frames_ already exists here, since member initialisers run before the constructor body.
    // Without a picture the store stays empty, as before the first frame arrives.
    explicit StillView(bool picture) {
        if (picture)
            frames_->put(testPicture());
    }
    // Empty until start() has run. The view builder calls it, and peer below, to play the part of
    // the other side.
    std::function<void()> connected;
    PeerMessage peer;
    // Keeps two callbacks and calls neither, so the viewer stays in its connecting phase until
    // viewerView reports the connection. The unnamed callbacks are dropped: this view sends no
    // signals of its own.
    QCoro::Task<> start(QList<QJsonObject>, std::function<void()> onConnected, std::function<void()>,
                        PeerMessage onPeer, SignalOut) override {
        connected = std::move(onConnected);
        peer = std::move(onPeer);
        co_return;
    }
    QCoro::Task<> signal(QJsonObject) override { co_return; }
    void send(const QJsonObject&) override {}
    QCoro::Task<> stop() override { co_return; }
    std::shared_ptr<VideoFrames> frames() const override { return frames_; }

private:
    std::shared_ptr<VideoFrames> frames_ = std::make_shared<VideoFrames>();
};

// Filled by position, as in {connected, "granted", 2, true}, so the order of the fields matters to
// the registrations below. Fields after phase are read for connected views alone, and noFrames has
// an effect only together with stats.
struct Setup {
    RemoteViewerPhase phase;
    QString control = QStringLiteral("none");
    int screens = 1;
    bool stats = false;
    bool noFrames = false;
    bool secure = false;
};

// Drives a real viewer through its phases with a stub API and hand-made events, and stops at the
// phase asked for. Each phase builds on the one before: request, active session, connection, then
// messages from the other PC.
QWidget* viewerView(ViewContext& ctx, const Setup& setup) {
    ctx.signIn();
    ctx.state().restoring = false;
    auto* home = new HomeScreen(ctx.state(), ctx.host());
    // Holds the handler the viewer subscribes with. It is shared because the subscribe lambda may
    // be kept after this function returns.
    auto handler = std::make_shared<RemoteViewer::EventHandler>();
    auto* viewer = new RemoteViewer(
        std::make_shared<ViewerQuietApi>(),
        [handler](QObject*, RemoteViewer::EventHandler h) {
            *handler = std::move(h);
            return QMetaObject::Connection();
        },
        [] { return std::optional<QString>(QStringLiteral("u2")); });
    // The viewer owns the view it creates, so this is a plain pointer to it, null until createView
    // has been called. The shared box lets the factory fill it in from inside the lambda.
    auto view = std::make_shared<StillView*>(nullptr);
    // A view that is still connecting gets no frames, so no picture can show through early.
    const bool picture = setup.phase == RemoteViewerPhase::connected;
    // Set before the request is started, so the factory is in place whenever the viewer comes to
    // need a view.
    viewer->createView = [view, picture] {
        // The pointer is noted while v still owns the view; the return then hands ownership to the
        // viewer.
        auto v = std::make_unique<StillView>(picture);
        *view = v.get();
        return v;
    };
    auto* layer = new RemoteViewerLayer(viewer, home, ctx.host());
    viewer->setParent(layer);
    // The viewer is passed as a parameter, not captured. A coroutine copies its parameters into
    // its own frame, while captures live in the lambda object, a temporary that is gone after this
    // statement.
    spawn([](RemoteViewer* v) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> requesting = v->request(QStringLiteral("u7"));
        co_await std::move(requesting);
    }(viewer));
    // The request alone leads here, as the stub answers it with a pending session. No event is
    // sent.
    if (setup.phase == RemoteViewerPhase::waiting)
        return layer;
    (*handler)(QStringLiteral("remote.session"), QVariant::fromValue(viewerSample("active")));
    // Ends by rejection: a second event for the same session id follows the active one.
    if (setup.phase == RemoteViewerPhase::ended) {
        (*handler)(QStringLiteral("remote.session"), QVariant::fromValue(viewerSample("rejected")));
        return layer;
    }
    // The pointer is set once the viewer has asked for a view; if it has not, the messages are
    // skipped and the layer is returned as it is. The connection is reported first, then the
    // control state, then what the other PC says.
    if (setup.phase == RemoteViewerPhase::connected && *view) {
        (*view)->connected();
        (*handler)(QStringLiteral("remote.session"),
                   QVariant::fromValue(viewerSample("active", setup.control)));
        (*view)->peer(QVariantMap{{QStringLiteral("t"), QStringLiteral("screens")},
                                  {QStringLiteral("count"), qint64(setup.screens)},
                                  {QStringLiteral("current"), qint64(0)}});
        // With noFrames the frame count is 0 while size, rate and codec stay as they are, so the
        // two cases differ in that one value.
        if (setup.stats)
            (*view)->peer(QVariantMap{{QStringLiteral("t"), QStringLiteral("stats")},
                                      {QStringLiteral("w"), 1920},
                                      {QStringLiteral("h"), 1080},
                                      {QStringLiteral("fps"), 29.7},
                                      {QStringLiteral("kbps"), 4200},
                                      {QStringLiteral("frames"), setup.noFrames ? 0 : 1840},
                                      {QStringLiteral("codec"), QStringLiteral("VP8")},
                                      {QStringLiteral("limit"), QStringLiteral("none")}});
        if (setup.secure)
            (*view)->peer(
                QVariantMap{{QStringLiteral("t"), QStringLiteral("secure")}, {QStringLiteral("on"), true}});
    }
    return layer;
}

// Fields left out keep their defaults: control "none", one screen, no statistics.
const Registration waiting{"remote-viewer/waiting", {1100, 720}, [](ViewContext& ctx) {
                               return viewerView(ctx, {RemoteViewerPhase::waiting});
                           }};
const Registration ended{"remote-viewer/ended", {1100, 720}, [](ViewContext& ctx) {
                             return viewerView(ctx, {RemoteViewerPhase::ended});
                         }};
// Gets the active session and nothing more. Since the stub view does not report a connection by
// itself, the viewer stays in this phase.
const Registration connecting{"remote-viewer/connecting", {1280, 800}, [](ViewContext& ctx) {
                                  return viewerView(ctx, {RemoteViewerPhase::connecting});
                              }};
const Registration ask{"remote-viewer/connected-ask", {1280, 800}, [](ViewContext& ctx) {
                           return viewerView(ctx, {RemoteViewerPhase::connected, "none", 1, true});
                       }};
// Two screens here and in the next view, against one in the view before.
const Registration pending{"remote-viewer/connected-requested", {1280, 800}, [](ViewContext& ctx) {
                               return viewerView(ctx, {RemoteViewerPhase::connected, "requested", 2, true});
                           }};
const Registration granted{"remote-viewer/connected-granted", {1280, 800}, [](ViewContext& ctx) {
                               return viewerView(ctx, {RemoteViewerPhase::connected, "granted", 2, true});
                           }};
// Statistics have to be on, because the zero frame count travels in that message. The secure
// message is sent after it.
const Registration secure{
    "remote-viewer/connected-secure", {1280, 800}, [](ViewContext& ctx) {
        return viewerView(ctx, {RemoteViewerPhase::connected, "granted", 1, true, true, true});
    }};
// The smallest of the viewer sizes together with the largest number of screens, three, which
// leaves the bar the least room.
const Registration narrowViewer{
    "remote-viewer/connected-narrow", {700, 480}, [](ViewContext& ctx) {
        return viewerView(ctx, {RemoteViewerPhase::connected, "granted", 3, true});
    }};

// The record dialog with what the server gave.
QWidget* logView(const QList<RemoteSession>& page, bool fails) {
    // The loader ignores its argument, so each call gives the same page. It is a coroutine with
    // captures, which live in the function object; as it never suspends, they are read before the
    // call returns.
    auto* dialog =
        new RemoteLogDialog([page, fails](std::optional<QDateTime>) -> QCoro::Task<QList<RemoteSession>> {
            // Thrown inside a coroutine, the exception is stored in the task and surfaces where
            // the dialog awaits it, not at the call.
            if (fails)
                throw AppException(QStringLiteral("offline"));
            co_return page;
        });
    // Turns the dialog from a window into a plain widget, so it can serve as the view itself.
    dialog->setWindowFlags(Qt::Widget);
    return dialog;
}

// One row for each entry of the table. A length of -1 leaves both the accepted and the ended time
// unset; the last column says whether control was granted.
QList<RemoteSession> logRows() {
    QList<RemoteSession> rows;
    // A fixed start gives the same times on each run. The text has no zone, so it is read as local
    // time.
    const QDateTime start = QDateTime::fromString(QStringLiteral("2026-03-02T09:00:00"), Qt::ISODate);
    const QList<std::tuple<QString, QString, QString, int, bool>> people = {
        {"Kim Minji", "Park Jiwoo", "ended", 14 * 60 + 5, true},
        {"Lee Seoyeon", "Choi Hyun", "rejected", -1, false},
        {"Nguyễn Văn An", "Trần Thị Bích", "ended", 3 * 60, false},
        {"Kim Minji", "Jung Daeho", "expired", -1, false},
        {"Han Yuna", "Park Jiwoo", "active", -1, true},
        {"Oh Sehun", "Kim Minji", "cancelled", -1, false},
    };
    int i = 0;
    for (const auto& [from, to, status, seconds, control] : people) {
        RemoteSession s;
        s.id = QString::number(i);
        s.requesterName = from;
        s.targetName = to;
        s.status = status;
        // Steps back five hours per row, newest first: 09:00, 04:00, then 23:00 the day before.
        // This line also advances i, so the id above has to be set before it.
        s.createdAt = start.addSecs(-3600 * 5 * i++);
        // The end is counted from the acceptance, so that is set first. Row one, 845 seconds long,
        // is created at 09:00:00, accepted at 09:00:20 and ended at 09:14:25.
        if (seconds >= 0) {
            s.acceptedAt = s.createdAt->addSecs(20);
            s.endedAt = s.acceptedAt->addSecs(seconds);
        }
        if (control)
            s.controlGrantedAt = s.createdAt->addSecs(60);
        rows.append(s);
    }
    return rows;
}

const Registration logWithRows{
    "remote-viewer/log", {600, 620}, [](ViewContext&) { return logView(logRows(), false); }};
const Registration logEmpty{
    "remote-viewer/log-empty", {600, 620}, [](ViewContext&) { return logView({}, false); }};
// The page is empty but never used: the loader throws before it gets that far.
const Registration logFailed{
    "remote-viewer/log-failed", {600, 620}, [](ViewContext&) { return logView({}, true); }};

} // namespace
