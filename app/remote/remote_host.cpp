/*
 * Runs the sharing side of a remote session. Server records come in through onSession(),
 * connection signals through onSignal(), bar buttons through barAction() and the requester's
 * messages through onPeerMessage(). accept() turns the shown request into session_, and
 * startSteps() chooses a monitor, shows the bar and opens the connection before share_ is set and
 * the timers start. stop() takes this down locally, and end() also tells the server. The work runs
 * in coroutines, so members can change, or the object go away, during a co_await; the checks of
 * alive_, session_ and share_ after one are there to notice it.
 */
#include "remote_host.h"

#include "api.h"
#include "app_error.h"
#include "l10n.h"
#include "spawn.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

namespace velmora {

namespace {

void logFailure(const char* phrase, std::exception_ptr error) {
    qWarning().noquote() << QLatin1String(phrase) + describeException(error);
}

const QString kGranted = QStringLiteral("granted");

} // namespace

// The ids are what barAction() matches, so a new button needs a branch there. Any control word but
// "requested" and "granted" gives the plain bar with the end button alone.
RemoteBar remoteBarFor(const RemoteSession& session) {
    const AppLocalizations& texts = L10n::current();
    const QString& name = session.requesterName;
    if (session.control == QLatin1String("requested"))
        return {texts.remoteBarRequested(name),
                {{QStringLiteral("grant"), texts.remoteBarGrant()},
                 {QStringLiteral("decline"), texts.remoteDecline()},
                 {QStringLiteral("end"), texts.remoteBarEnd()}}};
    if (session.control == kGranted)
        return {texts.remoteBarControlling(name),
                {{QStringLiteral("revoke"), texts.remoteBarRevoke()},
                 {QStringLiteral("end"), texts.remoteBarEnd()}}};
    return {texts.remoteBarSharing(name), {{QStringLiteral("end"), texts.remoteBarEnd()}}};
}

// ---- ApiRemoteHostApi
// ----------------------------------------------------------------------------------------

QCoro::Task<RemoteSession> ApiRemoteHostApi::acceptRemote(QString sessionId) {
    co_return co_await client.acceptRemote(std::move(sessionId));
}
QCoro::Task<RemoteSession> ApiRemoteHostApi::rejectRemote(QString sessionId) {
    co_return co_await client.rejectRemote(std::move(sessionId));
}
QCoro::Task<RemoteSession> ApiRemoteHostApi::endRemote(QString sessionId) {
    co_return co_await client.endRemote(std::move(sessionId));
}
QCoro::Task<RemoteSession> ApiRemoteHostApi::setRemoteControl(QString sessionId, QString control) {
    co_return co_await client.setRemoteControl(std::move(sessionId), std::move(control));
}
QCoro::Task<QList<QJsonObject>> ApiRemoteHostApi::remoteIceServers(QString sessionId) {
    co_return co_await client.remoteIceServers(std::move(sessionId));
}
QCoro::Task<> ApiRemoteHostApi::remoteSignal(QString sessionId, QJsonObject signal) {
    co_await client.remoteSignal(std::move(sessionId), std::move(signal));
}

// ---- RemoteHost
// ----------------------------------------------------------------------------------------------

RemoteHost::RemoteHost(std::shared_ptr<RemoteHostApi> api, EventSource events,
                       std::function<std::optional<QString>()> myId, std::shared_ptr<RemoteNative> native,
                       QObject* parent)
    : QObject(parent)
    , shareFactory([] { return makeWebRtcScreenShare(); })
    , api_(std::move(api))
    , myId_(std::move(myId))
    , native_(std::move(native))
    , startedAt_(Clock::current().now()) {
    if (events)
        events_ =
            events(this, [this](const QString& type, const QVariant& payload) { onEvent(type, payload); });
    native_->onAction = [this, alive = std::weak_ptr<bool>(alive_)](const QString& id) {
        if (alive.lock())
            onBarAction(id);
    };
}

// Coroutines that hold a copy of alive_ read false from it when they resume. native_ is shared and
// may outlive this object, so its callback is taken away.
RemoteHost::~RemoteHost() {
    *alive_ = false;
    QObject::disconnect(events_);
    if (native_)
        native_->onAction = nullptr;
}

bool RemoteHost::controlGranted() const {
    // While the secure desktop shows, input is refused though the grant stays in session_; it
    // counts again once that desktop is gone.
    return session_ && session_->control == kGranted && !secure_;
}

void RemoteHost::notify() {
    if (!disposed_)
        emit changed();
}

void RemoteHost::dispose() {
    if (disposed_)
        return;
    // Set before end() runs, so that notify() stays silent while the share is taken down.
    disposed_ = true;
    QObject::disconnect(events_);
    spawn(end());
}

// ---- Events
// ---------------------------------------------------------------------------------------------------

void RemoteHost::onEvent(const QString& type, const QVariant& payload) {
    if (type == QLatin1String("remote.session"))
        onSession(payload.value<RemoteSession>());
    else if (type == QLatin1String("remote.signal"))
        onSignal(payload.toJsonObject());
}

void RemoteHost::onSession(const RemoteSession& record) {
    const auto me = myId_ ? myId_() : std::nullopt;
    if (!me || record.targetId != *me)
        return;
    if (record.pending()) {
        if (session_)
            return;
        if (request_ && request_->id != record.id)
            return; // the request on screen stays; a second one is never shown
        // The same request may come again with newer data: it replaces the record, but onRequest
        // runs only the first time.
        const bool hadRequest = request_.has_value();
        request_ = record;
        notify();
        if (!hadRequest && onRequest)
            onRequest(record);
        return;
    }
    // The request has left the pending state, so it is taken off the screen. While accept() waits
    // on this very id it is left alone, since accept() clears it itself.
    if (request_ && request_->id == record.id && acceptingId_ != record.id)
        clearRequest();
    if (session_ && session_->id == record.id) {
        // The server already knows that the session is over, so stop() is enough; end() would tell
        // it again.
        if (record.over())
            spawn(stop());
        else
            spawn(update(record));
    }
}

void RemoteHost::onSignal(const QJsonObject& event) {
    const auto me = myId_ ? myId_() : std::nullopt;
    const auto data =
        acceptedSignal(event, session_, session_ ? session_->requesterId : QString(), me.value_or(QString()));
    if (!data)
        return;
    if (data->value(QLatin1String("type")).toString() == QLatin1String("ready")) {
        // Before the connection exists the offer goes out at the end of the start anyway.
        if (auto share = share_)
            spawn([](std::shared_ptr<ScreenShare> share) -> QCoro::Task<> {
                // share comes as a parameter, so the coroutine frame holds its own copy; a capture
                // would die with the temporary lambda.
                co_await share->resendOffer();
            }(share));
        return;
    }
    // Signals that come while the connection is still starting wait here; startSteps() applies
    // them in order of arrival.
    if (!share_) {
        pendingSignals_.append(*data);
        return;
    }
    spawn(applySignal(share_, *data));
}

// Failures are caught signal by signal, so one that cannot be applied does not stop the queue in
// startSteps().
QCoro::Task<> RemoteHost::applySignal(std::shared_ptr<ScreenShare> share, QJsonObject signal) {
    try {
        co_await share->signal(std::move(signal));
    } catch (...) {
        logFailure("remote host: bad signal ", std::current_exception());
    }
}

void RemoteHost::clearRequest() {
    request_.reset();
    notify();
    if (onCleared)
        onCleared();
}

// ---- Answering the request
// --------------------------------------------------------------------------------------

QCoro::Task<> RemoteHost::accept() {
    if (!request_ || acceptingId_)
        co_return;
    // Copied, because request_ may be emptied or replaced during the wait. acceptingId_ also turns
    // away a second accept() until the start below has finished.
    const QString id = request_->id;
    acceptingId_ = id;
    auto alive = alive_;
    std::optional<RemoteSession> accepted;
    try {
        accepted = co_await api_->acceptRemote(id);
    } catch (...) {
        if (!*alive)
            co_return;
        logFailure("remote host: accept failed: ", std::current_exception());
        if (request_ && request_->id == id)
            clearRequest();
    }
    if (!*alive)
        co_return;
    if (accepted) {
        clearRequest();
        co_await start(*accepted);
        if (!*alive)
            co_return;
    }
    acceptingId_.reset();
}

QCoro::Task<> RemoteHost::reject() {
    if (!request_)
        co_return;
    const QString id = request_->id;
    // Cleared before the server is asked, so the request goes at once even if the call fails.
    // Nothing after the wait touches the object, so no check of alive_ is needed.
    clearRequest();
    try {
        co_await api_->rejectRemote(id);
    } catch (...) {
        logFailure("remote host: reject failed: ", std::current_exception());
    }
}

// ---- Starting and stopping
// ------------------------------------------------------------------------------------

QCoro::Task<> RemoteHost::start(RemoteSession s) {
    auto alive = alive_;
    try {
        co_await startSteps(std::move(s));
        co_return;
    } catch (...) {
        if (!*alive)
            co_return;
        logFailure("remote host: could not start sharing: ", std::current_exception());
    }
    // co_await is not allowed inside a handler, so the failed start is ended here; the normal path
    // has returned above.
    co_await end();
}

QCoro::Task<> RemoteHost::startSteps(RemoteSession s) {
    auto alive = alive_;
    // Set before the first wait, so that records and signals that arrive during the start already
    // find their session.
    session_ = s;
    startedAt_ = Clock::current().now();
    secure_ = false;
    notify();

    // alive comes first: once it is false the members must not be read. The id test catches both a
    // stopped session and a newer one.
    const auto stillOurs = [this, alive, id = s.id] { return *alive && session_ && session_->id == id; };

    monitors_ = co_await native_->monitors();
    if (!stillOurs())
        co_return;
    // Index 0 stands when no monitor is marked primary or the list is empty; with the second of
    // three marked it becomes 1.
    screenIndex_ = 0;
    for (int i = 0; i < monitors_.size(); ++i) {
        if (monitors_[i].primary) {
            screenIndex_ = i;
            break;
        }
    }
    if (!monitors_.isEmpty()) {
        QCoro::Task<> setting = native_->setMonitor(monitors_[screenIndex_]);
        co_await std::move(setting);
    }
    if (!stillOurs())
        co_return;
    co_await showBar();
    if (!stillOurs())
        co_return;

    const QList<QJsonObject> iceServers = co_await api_->remoteIceServers(s.id);
    if (!stillOurs())
        co_return;

    std::shared_ptr<ScreenShare> share = shareFactory();
    const std::weak_ptr<bool> weak = alive;
    // A connection speaks only for its own session: once it is stopped or another has taken its place, what
    // it still reports (a late message, a failure while it closes) reaches nothing.
    const ScreenShare* const connection = share.get();
    // Tested by session id, not by share_, so a failure reported while start() is still running
    // ends the session too.
    auto onFailed = [this, weak, id = s.id] {
        if (weak.lock() && session_ && session_->id == id)
            spawn(end());
    };
    auto onPeer = [this, weak, connection](const QVariantMap& message) {
        if (weak.lock() && share_.get() == connection)
            onPeerMessage(message);
    };
    // The callback captures the API and the id but not this, so a signal can go out without the
    // host.
    auto api = api_;
    auto onSignalOut = [api, id = s.id](const QJsonObject& signal) {
        spawn(api->remoteSignal(id, signal), QString(),
              [](std::exception_ptr error) { logFailure("remote host: signal failed ", error); });
    };
    std::exception_ptr startFailure;
    try {
        co_await share->start(iceServers, onFailed, onPeer, onSignalOut, screenIndex_);
    } catch (...) {
        startFailure = std::current_exception();
    }
    // Rethrown outside the handler, because stopping the half-started share needs a co_await;
    // start() then logs the error and ends the session.
    if (startFailure) {
        co_await share->stop();
        std::rethrow_exception(startFailure);
    }
    // The session went away during the start. stop() could not see this share, as share_ was not
    // set yet, so it is stopped here.
    if (!stillOurs()) {
        co_await share->stop();
        co_return;
    }
    share_ = share;
    while (!pendingSignals_.isEmpty()) {
        const QJsonObject signal = pendingSignals_.takeFirst();
        co_await applySignal(share, signal);
        if (!stillOurs() || share_ != share)
            co_return;
    }
    auto& scheduler = Scheduler::current();
    secureTimer_ = scheduler.periodic(secureDesktopPoll, [this] { spawn(checkSecureDesktop()); });
    statsTimer_ = scheduler.periodic(statsInterval, [this] { spawn(sendStats()); });
    if (!monitors_.isEmpty())
        startMatchTimer(screenIndex_);
}

void RemoteHost::startMatchTimer(int index) {
    matchTimer_ =
        Scheduler::current().singleShot(monitorMatchDelay, [this, index] { spawn(matchMonitor(index)); });
}

// Timers, queue, share_ and session_ are cleared before the first wait, so other coroutines that
// check them see the end at once. What is still needed afterwards lives in locals, as the object
// may be gone by then.
QCoro::Task<> RemoteHost::stop() {
    secureTimer_.cancel();
    matchTimer_.cancel();
    statsTimer_.cancel();
    pendingSignals_.clear();
    std::shared_ptr<ScreenShare> share = std::move(share_);
    share_.reset();
    const bool wasShared = session_.has_value();
    session_.reset();
    auto alive = alive_;
    auto native = native_;
    try {
        co_await native->releaseAll();
        co_await native->hideIndicator();
    } catch (...) {
        logFailure("remote host: indicator not cleared: ", std::current_exception());
    }
    if (share) {
        co_await share->stop();
        // The share may be the caller (its failure report ends the session): it goes on a later turn.
        QTimer::singleShot(0, qApp, [share] {});
    }
    if (*alive && wasShared)
        notify();
}

QCoro::Task<> RemoteHost::end() {
    // stop() empties session_, so the record is copied first. The share is taken down before the
    // server is told, and so does not wait for its answer.
    const std::optional<RemoteSession> shared = session_;
    auto api = api_;
    co_await stop();
    if (!shared)
        co_return;
    try {
        co_await api->endRemote(shared->id);
    } catch (...) {
        logFailure("remote host: end failed: ", std::current_exception());
    }
}

// ---- Control and the bar
// ------------------------------------------------------------------------------------

QCoro::Task<> RemoteHost::update(RemoteSession r) {
    const bool wasGranted = session_ && session_->control == kGranted;
    // Stored before the wait, so controlGranted() already refuses input while releaseAll() runs.
    // That call is for a lost grant only: "granted" to "none" makes it, "requested" to "granted"
    // does not.
    session_ = r;
    auto alive = alive_;
    if (wasGranted && r.control != kGranted) {
        co_await native_->releaseAll();
        if (!*alive)
            co_return;
    }
    co_await showBar();
    if (*alive)
        notify();
}

QCoro::Task<> RemoteHost::showBar() {
    if (!session_)
        co_return;
    const RemoteBar bar = remoteBarFor(*session_);
    co_await native_->showIndicator(bar.buttons, startedAt_, bar.title);
}

void RemoteHost::onBarAction(const QString& id) {
    if (!session_)
        return;
    spawn(barAction(id));
}

QCoro::Task<> RemoteHost::barAction(QString id) {
    if (id == QLatin1String("end")) {
        co_await end();
        co_return;
    }
    QString word;
    if (id == QLatin1String("grant"))
        word = kGranted;
    else if (id == QLatin1String("decline") || id == QLatin1String("revoke"))
        word = QStringLiteral("none");
    else
        co_return;
    auto alive = alive_;
    const QString sessionId = session_->id;
    // Giving up control takes effect here first and holds even if the server call fails. A grant
    // waits for the server's record.
    if (word == QLatin1String("none")) {
        QCoro::Task<> updating = update(session_->withControl(word));
        co_await std::move(updating);
        if (!*alive)
            co_return;
    }
    try {
        const RemoteSession r = co_await api_->setRemoteControl(sessionId, word);
        if (!*alive)
            co_return;
        if (session_ && session_->id == r.id && !r.over())
            co_await update(r);
    } catch (...) {
        logFailure("remote host: control change failed: ", std::current_exception());
    }
}

// ---- Peer messages
// ----------------------------------------------------------------------------------------------

void RemoteHost::onPeerMessage(const QVariantMap& message) {
    // The screen list and a switch need no granted control; what is left over is passed on as
    // input only under controlGranted().
    const QString t = message.value(QStringLiteral("t")).toString();
    if (t == QLatin1String("hello")) {
        spawn(sendScreens());
        return;
    }
    if (t == QLatin1String("switch")) {
        const QVariant index = message.value(QStringLiteral("index"));
        if (isIntegerValue(index)) {
            // An index past the 64-bit range is as far out of the list as any.
            const qint64 i =
                index.typeId() == QMetaType::ULongLong && index.toULongLong() > quint64(INT64_MAX)
                    ? INT64_MAX
                    : index.toLongLong();
            spawn(switchScreen(i));
        }
        return;
    }
    if (controlGranted() && isRemoteInput(message))
        spawn(passInput(message));
}

QCoro::Task<> RemoteHost::passInput(QVariantMap message) {
    try {
        co_await native_->input(std::move(message));
    } catch (...) {
        logFailure("remote host: input failed ", std::current_exception());
    }
}

QCoro::Task<> RemoteHost::sendScreens() {
    auto share = share_;
    if (!share)
        co_return;
    // With no monitor list the answer is one screen, current 0.
    const qsizetype count = monitors_.isEmpty() ? 1 : monitors_.size();
    QJsonObject screens;
    screens.insert(QStringLiteral("t"), QStringLiteral("screens"));
    screens.insert(QStringLiteral("count"), qint64(count));
    screens.insert(QStringLiteral("current"), screenIndex_);
    co_await share->send(screens);
}

QCoro::Task<> RemoteHost::switchScreen(qint64 index) {
    // Checked as 64 bits before the cast to int: with two monitors, 2, -1 and INT64_MAX are all
    // turned away, and so is the screen already shown.
    if (!share_ || index < 0 || index >= monitors_.size() || index == screenIndex_)
        co_return;
    auto share = share_;
    auto alive = alive_;
    const int i = int(index);
    try {
        co_await native_->releaseAll();
        if (!*alive || share_ != share)
            co_return;
        co_await share->switchScreen(i);
        if (!*alive || share_ != share)
            co_return;
        // Only changed once the share has switched, so a switch that fails there leaves the old
        // index in force.
        screenIndex_ = i;
        QCoro::Task<> setting = native_->setMonitor(monitors_[i]);
        co_await std::move(setting);
        if (!*alive || share_ != share)
            co_return;
        co_await sendScreens();
        if (!*alive || share_ != share)
            co_return;
        matchTimer_.cancel();
        startMatchTimer(i);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("remote host: could not switch to screen %1: ").arg(i) +
                                    describeException(std::current_exception());
    }
}

// Corrects the native monitor when the one at index has another size than the captured picture.
// Captured 1920x1080 at index 0, with monitors of 2560x1440 and 1920x1080, gives the second one.
// If two had the captured size the choice would be open, and nothing is changed.
QCoro::Task<> RemoteHost::matchMonitor(int index) {
    auto share = share_;
    if (!share)
        co_return;
    const auto size = co_await share->capturedSize();
    if (!size || monitors_.isEmpty() || share_ != share)
        co_return;
    if (index >= 0 && index < monitors_.size() && monitors_[index].width == size->width() &&
        monitors_[index].height == size->height())
        co_return;
    QList<RemoteMonitor> same;
    for (const RemoteMonitor& m : monitors_) {
        if (m.width == size->width() && m.height == size->height())
            same.append(m);
    }
    if (same.size() != 1)
        co_return;
    qInfo().noquote() << QStringLiteral("remote host: screen %1 is %2x%3; using the monitor of that size")
                             .arg(index)
                             .arg(size->width())
                             .arg(size->height());
    QCoro::Task<> setting = native_->setMonitor(same.first());
    co_await std::move(setting);
}

QCoro::Task<> RemoteHost::checkSecureDesktop() {
    auto alive = alive_;
    const bool on = co_await native_->secureDesktop();
    if (!*alive || on == secure_ || !session_)
        co_return;
    // Set before the wait, so input is refused at once. Both changes are reported to the
    // requester, but releaseAll() runs only when the secure desktop appears.
    secure_ = on;
    if (on)
        co_await native_->releaseAll();
    if (!*alive)
        co_return;
    if (auto share = share_) {
        QJsonObject notice;
        notice.insert(QStringLiteral("t"), QStringLiteral("secure"));
        notice.insert(QStringLiteral("on"), on);
        co_await share->send(notice);
    }
    if (*alive)
        notify();
}

QCoro::Task<> RemoteHost::sendStats() {
    auto share = share_;
    if (!share)
        co_return;
    const auto stats = co_await share->stats();
    // The connection may have been stopped or replaced during the wait; its figures are then
    // dropped.
    if (stats && share_ == share)
        co_await share->send(*stats);
}

} // namespace velmora
