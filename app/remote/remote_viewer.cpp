/*
 * Runs the life of one viewed session at a time. request() or attach() brings in a RemoteSession,
 * server events arrive through onEvent and onSession, and an accepted session passes through
 * accepted, connectTo and connectSteps into a ScreenView held in view_. Peer messages, a periodic
 * check and the input methods then work on that view, until finish() takes it down; end() does the
 * same and also tells the server. These steps share session_, phase_ and view_, which can change
 * during a co_await, so code that goes on to use them checks them again afterwards.
 */
#include "remote_viewer.h"

#include "api.h"
#include "app_error.h"
#include "l10n.h"
#include "remote/remote_native.h"
#include "spawn.h"

#include <QCoreApplication>
#include <QDebug>

#include <cmath>

namespace velmora {

namespace {

void logViewerFailure(const char* phrase, std::exception_ptr error) {
    qWarning().noquote() << QLatin1String(phrase) + describeException(error);
}

// Peer values are untyped, so the type is checked before converting: a missing value, a string or
// a bool counts as 0 instead of being coerced.
int roundedNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return int(std::lround(v.toDouble())); // halves away from zero
    default:
        return 0;
    }
}

QString textOf(const QVariant& v) {
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

} // namespace

// ---- RemoteStats
// ---------------------------------------------------------------------------------------------

RemoteStats RemoteStats::fromMessage(const QVariantMap& m) {
    RemoteStats s;
    s.width = roundedNumber(m.value(QStringLiteral("w")));
    s.height = roundedNumber(m.value(QStringLiteral("h")));
    s.fps = roundedNumber(m.value(QStringLiteral("fps")));
    s.kbps = roundedNumber(m.value(QStringLiteral("kbps")));
    s.frames = roundedNumber(m.value(QStringLiteral("frames")));
    s.codec = textOf(m.value(QStringLiteral("codec")));
    s.limit = textOf(m.value(QStringLiteral("limit")));
    return s;
}

QString RemoteStats::toString() const {
    // The rate is shown in thousands with one decimal, so 2500 kbps reads 2.5Mbps. Codec and limit
    // are left out when empty, and so is a limit of "none".
    QStringList parts{QStringLiteral("%1x%2").arg(width).arg(height), QStringLiteral("%1fps").arg(fps),
                      QString::number(kbps / 1000.0, 'f', 1) + QStringLiteral("Mbps")};
    if (!codec.isEmpty())
        parts.append(codec);
    if (!limit.isEmpty() && limit != QLatin1String("none"))
        parts.append(limit);
    return parts.join(QStringLiteral(" \u00B7 "));
}

// The status is looked at before the reason: endReason matters only when the status is none of the
// three named here.
QString remoteEndMessage(const RemoteSession& s) {
    const AppLocalizations& t = L10n::current();
    if (s.status == QLatin1String("rejected"))
        return t.remoteEndedRejected(s.targetName);
    if (s.status == QLatin1String("expired"))
        return t.remoteEndedExpired();
    if (s.status == QLatin1String("cancelled"))
        return t.remoteEnded();
    return s.endReason == QLatin1String("disconnected") ? t.remoteEndedDisconnected() : t.remoteEnded();
}

// ---- ApiRemoteViewerApi
// --------------------------------------------------------------------------------------

QCoro::Task<RemoteSession> ApiRemoteViewerApi::requestRemote(QString targetUserId) {
    co_return co_await client.requestRemote(std::move(targetUserId));
}
QCoro::Task<RemoteSession> ApiRemoteViewerApi::getRemote(QString sessionId) {
    co_return co_await client.getRemote(std::move(sessionId));
}
QCoro::Task<RemoteSession> ApiRemoteViewerApi::endRemote(QString sessionId) {
    co_return co_await client.endRemote(std::move(sessionId));
}
QCoro::Task<RemoteSession> ApiRemoteViewerApi::setRemoteControl(QString sessionId, QString control) {
    co_return co_await client.setRemoteControl(std::move(sessionId), std::move(control));
}
QCoro::Task<QList<QJsonObject>> ApiRemoteViewerApi::remoteIceServers(QString sessionId) {
    co_return co_await client.remoteIceServers(std::move(sessionId));
}
QCoro::Task<> ApiRemoteViewerApi::remoteSignal(QString sessionId, QJsonObject signal) {
    co_await client.remoteSignal(std::move(sessionId), std::move(signal));
}

// ---- RemoteViewer
// --------------------------------------------------------------------------------------------

RemoteViewer::RemoteViewer(std::shared_ptr<RemoteViewerApi> api, EventSource events,
                           std::function<std::optional<QString>()> myId, QObject* parent)
    : QObject(parent)
    , createView([] { return makeWebRtcScreenView(); })
    , api_(std::move(api))
    , myId_(std::move(myId)) {
    // Without an event source the viewer still works for direct calls, but hears of no session
    // changes or signals.
    if (events)
        events_ =
            events(this, [this](const QString& type, const QVariant& payload) { onEvent(type, payload); });
}

// Suspended coroutines hold their own copy of the alive_ pointer, so the flag outlives this object
// and tells them on resuming not to touch its members.
RemoteViewer::~RemoteViewer() {
    *alive_ = false;
    QObject::disconnect(events_);
}

// Granted control is not enough: input also stops while the connection is not up or the sharing
// side reports its secure state.
bool RemoteViewer::controlling() const {
    return session_ && session_->control == QLatin1String("granted") &&
           phase_ == RemoteViewerPhase::connected && !secure_;
}

void RemoteViewer::notify() {
    if (!disposed_)
        emit changed();
}

void RemoteViewer::setPhase(RemoteViewerPhase phase) {
    phase_ = phase;
    notify();
}

void RemoteViewer::dispose() {
    if (disposed_)
        return;
    // Set before end() so that the phase change it causes emits no signal. The ending itself still
    // runs, including the call that tells the server.
    disposed_ = true;
    QObject::disconnect(events_);
    spawn(end(), QStringLiteral("remote viewer: end"));
}

// ---- Requesting
// ----------------------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> RemoteViewer::request(QString targetUserId) {
    const AppLocalizations& t = L10n::current();
    // A finished session may be replaced without close(), but one that is waiting, connecting,
    // connected or shown elsewhere blocks a new request.
    if (phase_ != RemoteViewerPhase::idle && phase_ != RemoteViewerPhase::ended)
        co_return t.remoteBusy();
    stats_.reset();
    // Copied into the coroutine frame, because alive_ itself cannot be read once the viewer is
    // destroyed.
    auto alive = alive_;
    try {
        RemoteSession s = co_await api_->requestRemote(std::move(targetUserId));
        if (!*alive)
            co_return std::nullopt;
        session_ = std::move(s);
        secure_ = false;
        setPhase(RemoteViewerPhase::waiting);
        co_return std::nullopt;
    } catch (const ApiException& e) {
        // These texts are returned to the caller and the phase stays as it was, since it moves to
        // waiting only after the server has answered with a session.
        if (e.code() == QLatin1String("unavailable"))
            co_return L10n::current().remoteUnavailable();
        if (e.code() == QLatin1String("busy"))
            co_return L10n::current().remoteBusy();
        co_return L10n::current().remoteRequestFailed();
    } catch (...) {
        logViewerFailure("remote viewer: request failed: ", std::current_exception());
    }
    co_return L10n::current().remoteRequestFailed();
}

// ---- Events
// ---------------------------------------------------------------------------------------------------

void RemoteViewer::onEvent(const QString& type, const QVariant& payload) {
    // Before a session is known there is nothing to match an event against, so it is dropped.
    if (!session_)
        return;
    if (type == QLatin1String("remote.session")) {
        const RemoteSession s = payload.value<RemoteSession>();
        const auto me = myId_ ? myId_() : std::nullopt;
        // A record counts only for the current session and with this user as requester; an unknown
        // user id matches nothing.
        if (s.id == session_->id && me && s.requesterId == *me)
            onSession(s);
    } else if (type == QLatin1String("remote.signal")) {
        // The window that took over the session handles its signals, so none are applied or queued
        // here.
        if (phase_ == RemoteViewerPhase::elsewhere)
            return;
        const QJsonObject event = payload.toJsonObject();
        if (event.value(QLatin1String("session_id")).toString() != session_->id ||
            !event.value(QLatin1String("session_id")).isString())
            return;
        // Only the sharing user's signals count: the viewer's own posts come back too.
        if (!event.value(QLatin1String("from")).isString() ||
            event.value(QLatin1String("from")).toString() != session_->targetId)
            return;
        const QJsonValue data = event.value(QLatin1String("data"));
        if (!data.isObject())
            return;
        // Signals can arrive before the ICE servers have been fetched and the view exists. They
        // wait here, and connectSteps feeds them in once the view has started.
        if (!view_) {
            pendingSignals_.append(data.toObject());
            return;
        }
        // The task holds its own shared pointer to the view, so finish() clearing view_ in the
        // meantime does not destroy it under the call.
        spawn(applySignal(view_, data.toObject()), {},
              [](std::exception_ptr e) { logViewerFailure("remote viewer: bad signal ", e); });
    }
}

QCoro::Task<> RemoteViewer::applySignal(std::shared_ptr<ScreenView> view, QJsonObject signal) {
    co_await view->signal(std::move(signal));
}

void RemoteViewer::onSession(const RemoteSession& s) {
    // Kept from before the overwrite, so that the last step can tell whether the control state
    // changed.
    const std::optional<RemoteSession> previous = session_;
    session_ = s;
    if (s.over()) {
        if (phase_ == RemoteViewerPhase::elsewhere) {
            // The window process shows its own end.
            session_.reset();
            setPhase(RemoteViewerPhase::idle);
        } else {
            spawn(finish(remoteEndMessage(s)), QStringLiteral("remote viewer: finish"));
        }
        return;
    }
    // The phase test makes acceptance happen once: accepted() leaves waiting straight away, so a
    // repeated active record does not open a second connection.
    if (s.active() && phase_ == RemoteViewerPhase::waiting) {
        spawn(accepted(s), QStringLiteral("remote viewer: accepted"));
        return;
    }
    if (!previous || previous->control != s.control)
        notify();
}

// Tries a separate window first when openWindow is set, and connects in this process if none
// started or the attempt threw.
QCoro::Task<> RemoteViewer::accepted(RemoteSession s) {
    auto alive = alive_;
    bool waitedForWindow = false;
    if (openWindow) {
        // Set before the await, so that signals arriving while the window starts are not queued
        // here and an end takes the elsewhere path in onSession.
        setPhase(RemoteViewerPhase::elsewhere);
        bool opened = false;
        try {
            opened = co_await openWindow(s);
        } catch (...) {
            logViewerFailure("remote viewer: no window: ", std::current_exception());
        }
        if (!*alive || opened)
            co_return;
        // The session may have ended or been replaced while the window was starting; then there is
        // nothing left to connect.
        if (!session_ || session_->id != s.id || phase_ != RemoteViewerPhase::elsewhere)
            co_return;
        waitedForWindow = true;
    }
    setPhase(RemoteViewerPhase::connecting);
    co_await connectTo(s);
    if (!waitedForWindow || !*alive || !session_ || session_->id != s.id || !view_)
        co_return;
    // The offer and candidates relayed while the window was being started were left for the window: ask
    // the sharing side for them again, as a window does once it has attached.
    try {
        co_await postReady(s.id);
    } catch (...) {
        logViewerFailure("remote viewer: signal failed ", std::current_exception());
    }
}

QCoro::Task<> RemoteViewer::postReady(QString sessionId) {
    // "ready" is sent after connectTo has returned with a view still in place, so the signals it
    // asks for have something to reach.
    QJsonObject ready;
    ready.insert(QStringLiteral("type"), QStringLiteral("ready"));
    auto posting = api_->remoteSignal(std::move(sessionId), ready);
    co_await std::move(posting);
}

// Turns a failure in any connecting step into an ordinary end with the disconnected text, so
// callers see no exception from those steps.
QCoro::Task<> RemoteViewer::connectTo(RemoteSession s) {
    auto alive = alive_;
    try {
        co_await connectSteps(s);
        co_return;
    } catch (...) {
        if (*alive)
            logViewerFailure("remote viewer: could not connect: ", std::current_exception());
    }
    if (!*alive)
        co_return;
    auto ending = end(L10n::current().remoteEndedDisconnected());
    co_await std::move(ending);
}

QCoro::Task<> RemoteViewer::connectSteps(RemoteSession s) {
    auto alive = alive_;
    const QList<QJsonObject> servers = co_await api_->remoteIceServers(s.id);
    if (!*alive || !session_ || session_->id != s.id || phase_ != RemoteViewerPhase::connecting)
        co_return; // ended meanwhile
    // Stored before start() is awaited, so finish() can stop a view that is still starting and the
    // peer check covers the starting time too.
    std::shared_ptr<ScreenView> view(createView());
    view_ = view;
    watchPeer();
    const std::weak_ptr<bool> weak = alive_;
    // The phase test ignores a connection reported after the end, which would otherwise bring an
    // ended session back to connected.
    std::function<void()> onConnected = [this, weak] {
        if (weak.lock() && phase_ == RemoteViewerPhase::connecting) {
            heardAtMs_ = Clock::current().nowMs(); // the silence limit counts from here
            setPhase(RemoteViewerPhase::connected);
        }
    };
    std::function<void()> onFailed = [this, weak] {
        if (weak.lock())
            spawn(end(L10n::current().remoteEndedDisconnected()), QStringLiteral("remote viewer: end"));
    };
    ScreenView::PeerMessage onPeer = [this, weak](const QVariantMap& m) {
        if (weak.lock())
            onPeerMessage(m);
    };
    // Captures the API and session id by value instead of the viewer, so a signal goes to the
    // session this view was made for even if session_ has changed.
    ScreenView::SignalOut onSignal = [api = api_, id = s.id](const QJsonObject& signal) {
        spawn(api->remoteSignal(id, signal), {},
              [](std::exception_ptr e) { logViewerFailure("remote viewer: signal failed ", e); });
    };
    // Started in a statement of its own: GCC 12 destroys argument temporaries inside co_await twice.
    auto starting = view->start(servers, std::move(onConnected), std::move(onFailed), std::move(onPeer),
                                std::move(onSignal));
    co_await std::move(starting);
    // finish() empties view_, so a different pointer means this attempt was ended while it was
    // starting.
    if (!*alive || view_ != view)
        co_return;
    // Queued signals go in one at a time in order of arrival. Each await may let the session end,
    // so alive is tested before the loop condition reads the members again.
    while (!pendingSignals_.isEmpty() && view_ == view) {
        const QJsonObject next = pendingSignals_.takeFirst();
        co_await view->signal(next);
        if (!*alive)
            co_return;
    }
    notify();
}

// ---- Attaching (the remote viewing window)
// -------------------------------------------------------------------

QCoro::Task<> RemoteViewer::attach(QString sessionId) {
    auto alive = alive_;
    try {
        const RemoteSession s = co_await api_->getRemote(std::move(sessionId));
        if (!*alive)
            co_return;
        // The session id comes from outside this object, so the fetched record must belong to this
        // user and be active before any connection is made.
        const auto me = myId_ ? myId_() : std::nullopt;
        if (me && s.requesterId == *me && s.active()) {
            session_ = s;
            setPhase(RemoteViewerPhase::connecting);
            co_await connectTo(s);
            if (!*alive || !session_ || session_->id != s.id || !view_)
                co_return;
            // The view exists by now, so the sharing side's answer to "ready" can be applied.
            co_await postReady(s.id);
            co_return;
        }
        session_ = s;
        phase_ = RemoteViewerPhase::connecting; // so the end shows from idle, without a server call
        // Named first: GCC 12 destroys argument temporaries inside co_await twice.
        auto finishing = finish(s.over() ? remoteEndMessage(s) : L10n::current().remoteEnded());
        co_await std::move(finishing);
        co_return;
    } catch (...) {
        if (!*alive)
            co_return;
        logViewerFailure("remote viewer: could not attach: ", std::current_exception());
    }
    // finish() does nothing from idle, and a failed fetch leaves the phase there; moving it on
    // first lets the message be shown.
    if (phase_ == RemoteViewerPhase::idle)
        phase_ = RemoteViewerPhase::connecting;
    auto finishing = finish(L10n::current().remoteEndedDisconnected());
    co_await std::move(finishing);
}

// ---- Ending
// ---------------------------------------------------------------------------------------------------

void RemoteViewer::watchPeer() {
    // Takes the starting point for the checks: the connecting time counts from here, and pictures
    // already counted are not mistaken for new ones.
    heardAtMs_ = Clock::current().nowMs();
    const auto frames = view_ ? view_->frames() : nullptr;
    framesSeen_ = frames ? frames->count() : 0;
    closedAtMs_.reset();
    peerTimer_ = Scheduler::current().periodic(peerCheckInterval, [this] { checkPeer(); });
}

void RemoteViewer::checkPeer() {
    if (!view_ || (phase_ != RemoteViewerPhase::connecting && phase_ != RemoteViewerPhase::connected)) {
        peerTimer_.cancel();
        return;
    }
    const qint64 now = Clock::current().nowMs();
    // Pictures bring no callback here, so a changed count stands for having heard from the peer.
    // The time noted is that of the check, so it can lag the picture by up to one interval.
    if (const auto frames = view_->frames(); frames && frames->count() != framesSeen_) {
        framesSeen_ = frames->count();
        heardAtMs_ = now;
    }
    // Keeps the time of the first check that saw the channel closed; if it is open again at a
    // later check, the count starts over.
    if (view_->peerClosed()) {
        if (!closedAtMs_)
            closedAtMs_ = now;
    } else {
        closedAtMs_.reset();
    }
    // With the default limits, a channel first seen closed at 20000 ends the session at the check
    // at or after 23000, even if pictures still arrive. That case applies while connecting as well
    // as once connected.
    const char* why = nullptr;
    if (phase_ == RemoteViewerPhase::connecting && now - heardAtMs_ >= connectLimit.count())
        why = "remote viewer: no connection";
    else if (phase_ == RemoteViewerPhase::connected && now - heardAtMs_ >= peerSilenceLimit.count())
        why = "remote viewer: nothing heard from the sharing side";
    else if (closedAtMs_ && now - *closedAtMs_ >= peerClosedLimit.count())
        why = "remote viewer: the sharing side closed the connection";
    if (!why)
        return;
    peerTimer_.cancel();
    qWarning("%s", why);
    // The server is told as well, so that the sharing user can be asked again.
    spawn(end(L10n::current().remoteEndedDisconnected()), QStringLiteral("remote viewer: end"));
}

// Takes down the local side without telling the server. Only the first call has an effect: later
// ones find the phase ended and keep the first message.
QCoro::Task<> RemoteViewer::finish(QString message) {
    if (phase_ == RemoteViewerPhase::idle || phase_ == RemoteViewerPhase::ended)
        co_return;
    // Comes first because sendInput drops everything once the view is gone or the phase has
    // changed, which would leave buttons and keys held on the other side.
    if (releaseInput)
        releaseInput();
    peerTimer_.cancel();
    moveTimer_.cancel();
    pendingMove_.reset();
    pendingSignals_.clear();
    // Taken out before the await, so calls made while it stops find no view and a suspended
    // connectSteps notices that its attempt is over.
    std::shared_ptr<ScreenView> view = std::exchange(view_, nullptr);
    // Stored before setPhase, so whoever handles changed() reads the new text along with the ended
    // phase.
    message_ = std::move(message);
    secure_ = false;
    setPhase(RemoteViewerPhase::ended);
    if (!view)
        co_return;
    co_await view->stop();
    // The end may have come from inside one of the view's own callbacks: it goes once they have returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [view] {}, Qt::QueuedConnection);
}

QCoro::Task<> RemoteViewer::end(std::optional<QString> message) {
    // Copied first, because close() may clear session_ while the view is being stopped and the
    // server must still be told which session to end.
    const std::optional<RemoteSession> taken = session_;
    auto alive = alive_;
    auto finishing = finish(message.value_or(L10n::current().remoteEnded()));
    co_await std::move(finishing);
    if (!*alive || !taken || taken->over())
        co_return;
    // Once per session: a repeated end (a second sign-out notice, a refused call) asks the server no more.
    if (endSentFor_ == taken->id)
        co_return;
    // Noted before the call, so a second end during it is held back as well. A failed call is
    // logged and not repeated.
    endSentFor_ = taken->id;
    try {
        co_await api_->endRemote(taken->id);
    } catch (...) {
        logViewerFailure("remote viewer: end failed: ", std::current_exception());
    }
}

void RemoteViewer::close() {
    // The session stays readable until the end message is dismissed; in other phases this does
    // nothing, so it cannot drop a running session.
    if (phase_ != RemoteViewerPhase::ended)
        return;
    session_.reset();
    setPhase(RemoteViewerPhase::idle);
}

// ---- Control
// --------------------------------------------------------------------------------------------------

QCoro::Task<> RemoteViewer::requestControl() {
    // This only asks: input starts to flow once a session record with control "granted" arrives.
    auto changing = control(QStringLiteral("requested"));
    co_await std::move(changing);
}

QCoro::Task<> RemoteViewer::releaseControl() {
    // The held buttons and keys go up before control is given back, as sendInput refuses messages
    // afterwards.
    if (releaseInput)
        releaseInput();
    auto changing = control(QStringLiteral("none"));
    co_await std::move(changing);
}

QCoro::Task<> RemoteViewer::control(QString word) {
    if (!session_ || !session_->active())
        co_return;
    auto alive = alive_;
    try {
        const RemoteSession updated = co_await api_->setRemoteControl(session_->id, word);
        // The answer takes the same path as a server event, so listeners are told if the control
        // state changed. A session replaced during the call is left alone.
        if (*alive && session_ && session_->id == updated.id && !updated.over())
            onSession(updated);
    } catch (...) {
        logViewerFailure("remote viewer: control change failed: ", std::current_exception());
    }
}

// ---- Input
// ----------------------------------------------------------------------------------------------------

void RemoteViewer::sendInput(const QJsonObject& m) {
    if (!view_ || !controlling())
        return;
    if (m.value(QLatin1String("t")).toString() != QLatin1String("move")) {
        flushMove(); // a click or key never overtakes an earlier move
        view_->send(m);
        return;
    }
    // Only the newest position is kept. With an interval of 16, a move sent at 1000 is followed by
    // one at 1005 that starts an 11 ms timer; another at 1010 replaces it, and that one goes out
    // at about 1016.
    pendingMove_ = m;
    const qint64 now = Clock::current().nowMs();
    const qint64 elapsed = now - lastMoveAtMs_;
    const qint64 interval = moveInterval.count();
    if (elapsed >= interval) {
        flushMove();
    } else if (!moveTimer_.active()) {
        moveTimer_ = Scheduler::current().singleShot(Millis(interval - elapsed), [this] { flushMove(); });
    }
}

void RemoteViewer::flushMove() {
    moveTimer_.cancel();
    if (!pendingMove_)
        return;
    // Emptied as it is taken, so a further flush with no new move sends nothing.
    const QJsonObject move = *std::exchange(pendingMove_, std::nullopt);
    lastMoveAtMs_ = Clock::current().nowMs();
    if (view_)
        view_->send(move);
}

void RemoteViewer::nextScreen() {
    if (screenCount_ <= 1 || !view_)
        return;
    // Switching needs no control.
    view_->send(QJsonObject{{QStringLiteral("t"), QStringLiteral("switch")},
                            {QStringLiteral("index"), (currentScreen_ + 1) % screenCount_}});
}

void RemoteViewer::onPeerMessage(const QVariantMap& m) {
    // Any message counts as a sign of life, even one of a kind not handled below, and puts off the
    // silence limit.
    heardAtMs_ = Clock::current().nowMs();
    const QString t = m.value(QStringLiteral("t")).toString();
    if (t == QLatin1String("secure")) {
        const QVariant on = m.value(QStringLiteral("on"));
        if (on.typeId() == QMetaType::Bool) {
            secure_ = on.toBool();
            notify();
        }
    } else if (t == QLatin1String("stats")) {
        // Replaces the figures as a whole: a field missing from this message becomes 0 or empty,
        // not its earlier value.
        stats_ = RemoteStats::fromMessage(m);
        notify();
    } else if (t == QLatin1String("screens")) {
        const QVariant count = m.value(QStringLiteral("count"));
        const QVariant current = m.value(QStringLiteral("current"));
        // Both values are tested before either is stored, so a malformed message leaves the count
        // and the index as they were.
        if (!isIntegerValue(count) || !isIntegerValue(current))
            return;
        screenCount_ = int(count.toLongLong());
        currentScreen_ = int(current.toLongLong());
        notify();
    }
}

} // namespace velmora
