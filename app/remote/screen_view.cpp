/*
 * Runs the answering side of a WebRTC screen share over a ViewEngine. start() installs the
 * callbacks and opens the engine; an offer given to signal() is then applied, answered through
 * onSignal_ and followed by the candidates that had been waiting for it. When the sharing side's
 * channel opens, hello() greets it, and text arriving on it goes to the peer message callback.
 * Signals and messages pass only between a completed start() and stop(), and stop() is final,
 * since stopped_ is never cleared.
 */
#include "screen_view.h"

#include "json_kit.h"
#include "remote_native.h"
#include "webrtc_library.h"

#include <QDebug>
#include <QJsonDocument>

#include <cmath>

namespace velmora {

namespace {

// A text field of a signal: text, null or missing; anything else is a malformed signal.
std::optional<QString> viewTextOrNull(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    if (v.isNull() || v.isUndefined())
        return std::nullopt;
    throw FormatException(QStringLiteral("signal %1 is not text").arg(QLatin1String(key)));
}

} // namespace

// ---- WebRtcScreenView
// ----------------------------------------------------------------------------------------

WebRtcScreenView::WebRtcScreenView(std::unique_ptr<ViewEngine> engine)
    : engine_(std::move(engine)) {}

// Lets a coroutine that resumes after this point see, through its own copy of the pointer, that
// the members are gone.
WebRtcScreenView::~WebRtcScreenView() {
    *alive_ = false;
}

// The shared pointer lets a view keep reading pictures even after the engine has been destroyed.
std::shared_ptr<VideoFrames> WebRtcScreenView::frames() const {
    return engine_ ? engine_->frames() : nullptr;
}

void WebRtcScreenView::hello() {
    // The engine may announce an open channel and then report it open as well: one greeting per channel.
    if (helloSent_)
        return;
    helloSent_ = true;
    send(QJsonObject{{QStringLiteral("t"), QStringLiteral("hello")}});
}

QCoro::Task<> WebRtcScreenView::start(QList<QJsonObject> iceServers, std::function<void()> onConnected,
                                      std::function<void()> onFailed, PeerMessage onPeerMessage,
                                      SignalOut onSignal) {
    onSignal_ = std::move(onSignal);
    engine_->onCandidate = [this](const QJsonObject& c) {
        // A candidate without text ends the local gathering; the peer needs no word of it.
        if (!c.value(QLatin1String("candidate")).isString())
            return;
        // A value of the wrong type is sent as null, because the sharing side rejects a signal
        // whose "sdpMid" is not text or whose "sdpMLineIndex" is not a number.
        const QJsonValue mid = c.value(QLatin1String("sdpMid"));
        const QJsonValue index = c.value(QLatin1String("sdpMLineIndex"));
        if (onSignal_)
            onSignal_(QJsonObject{
                {QStringLiteral("type"), QStringLiteral("candidate")},
                {QStringLiteral("candidate"), c.value(QLatin1String("candidate"))},
                {QStringLiteral("sdpMid"), mid.isString() ? mid : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("sdpMLineIndex"), index.isDouble() ? index : QJsonValue(QJsonValue::Null)}});
    };
    engine_->onConnectionState = [this, onConnected = std::move(onConnected),
                                  onFailed = std::move(onFailed)](const QString& state) {
        qInfo().noquote() << "remote viewer: connection" << state;
        // Closing can itself change the connection state, so after stop() a change is logged but
        // not reported.
        if (stopped_)
            return;
        if (state == QLatin1String("connected") && onConnected)
            onConnected();
        else if (state == QLatin1String("failed") && onFailed)
            onFailed();
    };
    engine_->onChannel = [this](bool open) {
        helloSent_ = false; // a new channel is greeted again
        // A new channel also cancels an earlier closing, so peerClosed() speaks of the current
        // channel.
        peerClosed_ = false;
        if (open)
            hello();
    };
    engine_->onChannelClosed = [this] {
        // A channel that closes after our own stop() does not count as closed by the peer.
        if (!stopped_)
            peerClosed_ = true;
    };
    engine_->onChannelOpen = [this] { hello(); };
    engine_->onChannelText = [onPeerMessage = std::move(onPeerMessage)](const QByteArray& text) {
        // Not JSON, or not an object: ignored without a word.
        if (auto message = readPeerMessage(text); message && onPeerMessage)
            onPeerMessage(*message);
    };
    auto alive = alive_;
    co_await engine_->open(std::move(iceServers));
    if (!*alive)
        co_return;
    // stop() may have run while open() was suspended; the view then stays unstarted.
    started_ = !stopped_;
}

QCoro::Task<> WebRtcScreenView::signal(QJsonObject signal) {
    if (!started_ || stopped_)
        co_return;
    const QString type = signal.value(QLatin1String("type")).toString();
    auto alive = alive_;
    if (type == QLatin1String("offer")) {
        if (answered_)
            co_return; // the sharing side sends its offer again on "ready"; the first one stands
        // Read before answered_ is set, so an offer with a malformed "sdp" throws and leaves room
        // for a later valid one.
        const auto sdp = viewTextOrNull(signal, "sdp");
        // Set before the first await, so an offer repeated while this one is being applied is
        // ignored.
        answered_ = true;
        // Named first: GCC 12 destroys argument temporaries inside co_await twice.
        auto applying = engine_->setRemoteOffer(sdp.value_or(QString()));
        co_await std::move(applying);
        if (!*alive || stopped_)
            co_return;
        const QString answer = co_await engine_->answer();
        if (!*alive || stopped_)
            co_return;
        if (onSignal_)
            onSignal_(QJsonObject{{QStringLiteral("type"), QStringLiteral("answer")},
                                  {QStringLiteral("sdp"), answer}});
        // Taking the queue out first leaves the member empty, and with answered_ true the nested
        // calls go to the engine. The list lives in the coroutine's frame, so it outlasts the
        // object if that is destroyed midway.
        const QList<QJsonObject> queued = std::exchange(pendingCandidates_, {});
        for (const QJsonObject& c : queued) {
            co_await this->signal(c);
            if (!*alive || stopped_)
                co_return;
        }
    } else if (type == QLatin1String("candidate")) {
        const auto text = viewTextOrNull(signal, "candidate");
        const auto mid = viewTextOrNull(signal, "sdpMid");
        const QJsonValue index = signal.value(QLatin1String("sdpMLineIndex"));
        // Checked before queueing, so a malformed candidate fails when it is delivered, not when
        // the queue is replayed.
        if (!index.isDouble() && !index.isNull() && !index.isUndefined())
            throw FormatException(QStringLiteral("signal sdpMLineIndex is not a number"));
        if (!answered_) {
            pendingCandidates_.append(signal);
            co_return;
        }
        std::optional<int> mLine;
        if (index.isDouble())
            mLine = int(std::trunc(index.toDouble()));
        // Unlike the sharing side, a candidate without text is passed on to the engine too.
        co_await engine_->addCandidate(text, mid, mLine);
    }
}

// Returns at once and gives no sign when a message is dropped.
void WebRtcScreenView::send(const QJsonObject& message) {
    if (!started_ || stopped_ || !engine_->channelOpen())
        return;
    engine_->sendText(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// A second call returns immediately, even if the first is still waiting for the engine to close.
QCoro::Task<> WebRtcScreenView::stop() {
    if (stopped_)
        co_return;
    stopped_ = true;
    started_ = false;
    // Leaves a null image, so the last picture does not linger on screen data; the count of
    // received pictures is unchanged.
    if (auto f = engine_->frames())
        f->clear();
    co_await engine_->close();
}

// ---- The engine library
// --------------------------------------------------------------------------------------

namespace {

using NewViewEngine = ViewEngine* (*)(const ScreenViewOptions*);

} // namespace

// The entry must match NewViewEngine exactly, as the cast checks nothing. The options are passed
// by the address of a local parameter, so the library may not keep that pointer, and the caller
// owns the returned engine.
std::unique_ptr<ViewEngine> makeGstViewEngine(ScreenViewOptions options) {
    const auto make = reinterpret_cast<NewViewEngine>(
        webRtcEntry("velmoraNewGstViewEngine", QStringLiteral("screen view library")));
    return std::unique_ptr<ViewEngine>(make(&options));
}

std::unique_ptr<ScreenView> makeWebRtcScreenView(ScreenViewOptions options) {
    return std::make_unique<WebRtcScreenView>(makeGstViewEngine(options));
}

} // namespace velmora
