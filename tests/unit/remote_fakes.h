/*
 * Records what the host asks of its collaborators and plays back answers the test has chosen. The
 * fakes share one Log by reference, so a test can compare the order of calls across them; pointer
 * and key input, messages to the viewer and the polled queries stay out of it. Delays go through
 * waitMs on the current Scheduler, so a delayed call goes on only after the test advances virtual
 * time. The share keeps the callbacks handed to start, and the test plays the viewer, or a broken
 * connection, by calling them.
 */
#pragma once

// Fakes of the sharing side's server, native side and connection; every call goes into one ordered log.

#include "remote/remote_host.h"
#include "virtual_time.h"

#include <QStringList>

#include <ostream>

// Lists of texts print as text in failures.
inline void PrintTo(const QList<QString>& list, std::ostream* os) {
    *os << '"' << list.join(QStringLiteral("\", \"")).toStdString() << '"';
}

namespace velmora::test {

// One ordered record of every call the host makes, across the fakes.
using Log = QStringList;

// Zero or less never reaches the scheduler: no timer is created and the awaiting fake runs
// straight on. That is why tests with the default delays can check results right after the call.
inline QCoro::Task<> waitMs(qint64 ms) {
    if (ms > 0) {
        QCoro::Task<> sleeping = Scheduler::current().sleep(Millis(ms));
        co_await std::move(sleeping);
    }
}

class FakeApi final : public RemoteHostApi {
public:
    explicit FakeApi(Log& log)
        : log(log) {}
    // A reference to the test's list, which has to outlive the fake.
    Log& log;
    qint64 acceptDelay = 0, iceDelay = 0, controlDelay = 0;
    bool failAccept = false, failIce = false;
    std::function<RemoteSession(QString, QString)> controlAnswer;
    QList<QJsonObject> posted;

    QCoro::Task<RemoteSession> acceptRemote(QString id) override {
        // Logged before the wait and before a failure, so the log shows when a call was made, not
        // when it was answered, and a refused call still counts.
        log.append("api.accept " + id);
        co_await waitMs(acceptDelay);
        if (failAccept)
            throw AppException("refused");
        RemoteSession s = base(id);
        s.status = "active";
        co_return s;
    }
    QCoro::Task<RemoteSession> rejectRemote(QString id) override {
        log.append("api.reject " + id);
        co_return base(id);
    }
    QCoro::Task<RemoteSession> endRemote(QString id) override {
        log.append("api.end " + id);
        co_return base(id);
    }
    QCoro::Task<RemoteSession> setRemoteControl(QString id, QString control) override {
        log.append("api.control " + control);
        co_await waitMs(controlDelay);
        RemoteSession s = base(id);
        s.status = "active";
        s.control = control;
        // Without controlAnswer the server seems to agree: the answer is an active session whose
        // control is the very word that was sent.
        co_return controlAnswer ? controlAnswer(id, control) : s;
    }
    QCoro::Task<QList<QJsonObject>> remoteIceServers(QString id) override {
        log.append("api.ice " + id);
        co_await waitMs(iceDelay);
        if (failIce)
            throw AppException("no servers");
        co_return QList<QJsonObject>{};
    }
    QCoro::Task<> remoteSignal(QString id, QJsonObject signal) override {
        log.append("api.signal " + signal.value("type").toString());
        posted.append(signal);
        co_return;
    }
    // The viewer is u2 and the sharing user u3. The fixture signs in as u3 and relays signals from
    // u2, so changing an id here breaks the host's checks of both.
    static RemoteSession base(const QString& id) {
        RemoteSession s;
        s.id = id;
        s.requesterId = "u2";
        s.requesterName = "Alice Kim";
        s.targetId = "u3";
        s.control = "none";
        return s;
    }
};

class FakeNative final : public RemoteNative {
public:
    explicit FakeNative(Log& log)
        : log(log) {}
    Log& log;
    QList<RemoteMonitor> screens;
    bool secure = false;
    bool failSecure = false;
    QList<QVariantMap> inputs;
    QString title;
    QStringList buttons;

    QCoro::Task<QList<RemoteMonitor>> monitors() override {
        log.append("native.monitors");
        co_return QList<RemoteMonitor>(screens); // a copy: the list stays for later calls
    }
    QCoro::Task<> setMonitor(RemoteMonitor m) override {
        // The native side hears the rectangle only.
        qsizetype at = -1;
        // The search stops at the first equal rectangle and logs its index, as in
        // "native.setMonitor 2". A rectangle that is not in screens is logged by its numbers
        // instead, as in "native.setMonitor 0,0 1920x1080".
        for (qsizetype i = 0; i < screens.size() && at < 0; ++i)
            at = screens[i].toMap() == m.toMap() ? i : -1;
        log.append(at >= 0 ? QStringLiteral("native.setMonitor %1").arg(at)
                           : QStringLiteral("native.setMonitor %1,%2 %3x%4")
                                 .arg(m.left)
                                 .arg(m.top)
                                 .arg(m.width)
                                 .arg(m.height));
        co_return;
    }
    QCoro::Task<> input(QVariantMap message) override {
        // Kept apart from the log, so exact comparisons of the log are not disturbed by input.
        inputs.append(message);
        co_return;
    }
    QCoro::Task<> releaseAll() override {
        log.append("native.releaseAll");
        co_return;
    }
    QCoro::Task<bool> secureDesktop() override {
        if (failSecure)
            throw AppException("gone");
        co_return bool(secure);
    }
    QCoro::Task<> showIndicator(QList<RemoteBarButton> b, QDateTime, QString t) override {
        // Title and button ids are replaced on each call and hideIndicator leaves them alone, so
        // they describe the last bar shown, not whether one is showing now.
        title = t;
        buttons.clear();
        for (const auto& [id, label] : b)
            buttons.append(id);
        log.append("native.showIndicator " + buttons.join(","));
        co_return;
    }
    QCoro::Task<> hideIndicator() override {
        log.append("native.hideIndicator");
        co_return;
    }
};

class FakeShare final : public ScreenShare {
public:
    explicit FakeShare(Log& log)
        : log(log) {}
    Log& log;
    qint64 startDelay = 0;
    bool failStart = false;
    std::optional<QSize> size;
    std::function<void()> failed;
    PeerMessage peer;
    SignalOut out;
    QList<QJsonObject> sent;
    QList<QJsonObject> applied;
    bool stopped = false;

    QCoro::Task<> start(QList<QJsonObject>, std::function<void()> onFailed, PeerMessage onPeer,
                        SignalOut onSignal, int index) override {
        log.append(QStringLiteral("share.start %1").arg(index));
        // The callbacks are stored before the wait, so a test can use them while the start is
        // still under way.
        failed = std::move(onFailed);
        peer = std::move(onPeer);
        out = std::move(onSignal);
        co_await waitMs(startDelay);
        // Thrown before the offer goes out: a failed start posts no signal.
        if (failStart)
            throw NoScreenException();
        out(QJsonObject{{"type", "offer"}, {"sdp", "v=0"}});
    }
    QCoro::Task<> signal(QJsonObject s) override {
        // Type and candidate are joined without a space: candidate "a" reads "share.signal
        // candidatea", while an answer, having no candidate, reads "share.signal answer".
        log.append("share.signal " + s.value("type").toString() + s.value("candidate").toString());
        applied.append(s);
        co_return;
    }
    QCoro::Task<> resendOffer() override {
        log.append("share.resendOffer");
        co_return;
    }
    QCoro::Task<> switchScreen(int index) override {
        log.append(QStringLiteral("share.switch %1").arg(index));
        co_return;
    }
    QCoro::Task<std::optional<QSize>> capturedSize() override { co_return std::optional<QSize>(size); }
    QCoro::Task<std::optional<QJsonObject>> stats() override {
        co_return QJsonObject{{"t", "stats"}, {"kbps", 5}};
    }
    QCoro::Task<> send(QJsonObject message) override {
        sent.append(message);
        co_return;
    }
    QCoro::Task<> stop() override {
        log.append("share.stop");
        stopped = true;
        co_return;
    }
    QList<QJsonObject> sentOf(const QString& t) const {
        // This local list hides the member of the same name, which is the signal callback.
        QList<QJsonObject> out;
        for (const auto& m : sent)
            if (m.value("t") == t)
                out.append(m);
        return out;
    }
};

} // namespace velmora::test
