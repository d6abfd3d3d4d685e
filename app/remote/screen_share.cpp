/*
 * Runs the offering side of a WebRTC screen share over a PeerEngine. start() installs the engine
 * callbacks, opens the engine, creates an offer, adds the screen bitrates to it and hands it to
 * onSignal_; signal() then takes the answer and the candidates that come back. Remote candidates
 * that arrive before the answer is applied wait in pendingCandidates_, while the offer and the
 * local candidates are kept so that resendOffer() can repeat them. The statistics are plain
 * functions over the engine's reports, with just the last byte reading carried between calls.
 * start() and signal() hold a copy of alive_ to learn after a suspension whether the object still
 * exists.
 */
#include "screen_share.h"

#include "clock.h"
#include "json_kit.h"
#include "remote_native.h"
#include "webrtc_library.h"

#include <QDebug>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>
#include <set>

namespace velmora {

namespace {

// Used both to split and to join the SDP, so untouched lines and the final line end come back
// exactly as they were.
const QString kLineEnd = QStringLiteral("\r\n");

// Audio reports share the same types, so the kind has to match as well.
bool isVideoReport(const QJsonObject& r, const char* type) {
    return r.value(QLatin1String("type")).toString() == QLatin1String(type) &&
           r.value(QLatin1String("kind")).toString() == QLatin1String("video");
}

// Turns a missing key into an explicit null. An undefined value would make QJsonObject leave the
// key out of the message altogether.
QJsonValue given(const QJsonObject& r, const char* key) {
    const auto it = r.constFind(QLatin1String(key));
    return it == r.constEnd() ? QJsonValue(QJsonValue::Null) : *it;
}

// The presence of the first key decides, not its value: a first key that is there but null still
// hides the second.
QJsonValue either(const QJsonObject& r, const char* first, const char* second) {
    const auto it = r.constFind(QLatin1String(first));
    return it != r.constEnd() ? *it : r.value(QLatin1String(second));
}

// A text field of a signal: text, null or missing; anything else is a malformed signal.
std::optional<QString> textOrNull(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    if (v.isNull() || v.isUndefined())
        return std::nullopt;
    throw FormatException(QStringLiteral("signal ") + QLatin1String(key) + QStringLiteral(" is not text"));
}

} // namespace

// The space after the payload number keeps payload 9 from matching a line such as "a=fmtp:96 ...".
bool hasFmtp(const QStringList& lines, const QString& payload) {
    const QString prefix = QStringLiteral("a=fmtp:") + payload + QLatin1Char(' ');
    for (const QString& line : lines) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

QString withScreenBitrates(const QString& sdp) {
    // The closing slash makes the codec name match whole, so "a=rtpmap:96 VP8/90000" is taken and
    // "a=rtpmap:97 rtx/90000" is not.
    static const QRegularExpression videoCodec(QStringLiteral("^a=rtpmap:(\\d+) (VP8|VP9|H264|AV1)/"));
    static const QRegularExpression fmtp(QStringLiteral("^a=fmtp:(\\d+) "));
    static const QRegularExpression rtpmap(QStringLiteral("^a=rtpmap:(\\d+) "));
    const QString suffix = QLatin1String(kScreenBitrateSuffix);
    const QStringList lines = sdp.split(kLineEnd);

    // The payload numbers are gathered in a pass of their own, because the second pass must know
    // them whatever the order of the lines.
    std::set<QString> video;
    bool inVideo = false;
    for (const QString& line : lines) {
        // Each "m=" line opens a new section, so the flag is set again there and holds until the
        // next one.
        if (line.startsWith(QLatin1String("m=")))
            inVideo = line.startsWith(QLatin1String("m=video"));
        if (!inVideo)
            continue;
        const auto m = videoCodec.match(line);
        if (m.hasMatch())
            video.insert(m.captured(1));
    }

    QStringList out;
    out.reserve(lines.size());
    for (const QString& line : lines) {
        // A line that already names a start bitrate is left as it is, so running the rewrite on
        // its own result changes nothing.
        const auto f = fmtp.match(line);
        if (f.hasMatch() && video.count(f.captured(1)) &&
            !line.contains(QLatin1String("x-google-start-bitrate")))
            out.append(line + QLatin1Char(';') + suffix);
        else
            out.append(line);
        // The search covers all the lines, since the fmtp line may come later than the rtpmap
        // line. With only "a=rtpmap:96 VP8/90000" present, a line "a=fmtp:96 " followed by the
        // suffix is added right after it.
        const auto r = rtpmap.match(line);
        if (r.hasMatch() && video.count(r.captured(1)) && !hasFmtp(lines, r.captured(1)))
            out.append(QStringLiteral("a=fmtp:") + r.captured(1) + QLatin1Char(' ') + suffix);
    }
    return out.join(kLineEnd);
}

std::optional<QJsonObject> statsMessage(const StatsReports& reports, StatsReading& last, qint64 nowMs) {
    // Codecs are indexed by id first, so an outbound report finds its codec even when the codec
    // report comes later in the list.
    QHash<QString, QJsonValue> codecs;
    for (const QJsonObject& r : reports) {
        if (r.value(QLatin1String("type")).toString() == QLatin1String("codec"))
            codecs.insert(r.value(QLatin1String("id")).toString(), r.value(QLatin1String("mimeType")));
    }
    QJsonValue frames = 0;
    std::optional<QJsonObject> result;
    for (const QJsonObject& r : reports) {
        if (isVideoReport(r, "media-source")) {
            const QJsonValue f = r.value(QLatin1String("frames"));
            if (f.isDouble())
                frames = f;
        } else if (isVideoReport(r, "outbound-rtp")) {
            const qint64 bytes = qint64(r.value(QLatin1String("bytesSent")).toDouble(0));
            qint64 kbps = 0;
            // Bytes times 8 over milliseconds gives kbit/s directly: 250000 more bytes in 1000 ms
            // make 2000. The first reading has nothing to compare with and reports 0.
            if (last.atMs) {
                const qint64 elapsed = nowMs - *last.atMs;
                // No whole millisecond since the last reading: no rate can be told yet.
                if (elapsed > 0)
                    kbps = std::llround(8.0 * double(bytes - last.bytesSent) / double(elapsed));
            }
            last.bytesSent = bytes;
            last.atMs = nowMs;
            QString codec;
            // The codecId key is checked as well as the lookup, because a missing one reads as an
            // empty string and could match a codec report that has no id.
            const auto c = codecs.constFind(r.value(QLatin1String("codecId")).toString());
            if (r.contains(QLatin1String("codecId")) && c != codecs.constEnd()) {
                codec = c->isString() ? c->toString() : c->toVariant().toString();
                const qsizetype at = codec.indexOf(QLatin1String("video/"));
                if (at >= 0)
                    codec.remove(at, 6);
            }
            result = QJsonObject{{QStringLiteral("t"), QStringLiteral("stats")},
                                 {QStringLiteral("w"), given(r, "frameWidth")},
                                 {QStringLiteral("h"), given(r, "frameHeight")},
                                 {QStringLiteral("fps"), given(r, "framesPerSecond")},
                                 {QStringLiteral("kbps"), kbps},
                                 {QStringLiteral("codec"), codec},
                                 {QStringLiteral("limit"), given(r, "qualityLimitationReason")},
                                 {QStringLiteral("encoded"), given(r, "framesEncoded")}};
        }
    }
    // Added after the loop, so the count is right whether the media-source report comes before or
    // after the outbound one.
    if (result)
        result->insert(QStringLiteral("frames"), frames);
    return result;
}

// A report without a usable size is passed over, so a later one can still supply it; fractions are
// cut off.
std::optional<QSize> capturedSizeOf(const StatsReports& reports) {
    for (const QJsonObject& r : reports) {
        if (!isVideoReport(r, "media-source") && !isVideoReport(r, "outbound-rtp"))
            continue;
        const QJsonValue w = either(r, "width", "frameWidth");
        const QJsonValue h = either(r, "height", "frameHeight");
        if (w.isDouble() && h.isDouble() && w.toDouble() > 0 && h.toDouble() > 0)
            return QSize(int(std::trunc(w.toDouble())), int(std::trunc(h.toDouble())));
    }
    return std::nullopt;
}

// ---- WebRtcScreenShare
// -------------------------------------------------------------------------------------

WebRtcScreenShare::WebRtcScreenShare(std::unique_ptr<PeerEngine> engine)
    : engine_(std::move(engine)) {}

// Coroutines still suspended hold their own reference to this flag and read it before they touch a
// member again.
WebRtcScreenShare::~WebRtcScreenShare() {
    *alive_ = false;
}

// The callbacks are installed before open(), so nothing the engine announces while it opens or
// sets the offer is lost.
QCoro::Task<> WebRtcScreenShare::start(QList<QJsonObject> iceServers, std::function<void()> onFailed,
                                       PeerMessage onPeerMessage, SignalOut onSignal, int screenIndex) {
    onSignal_ = std::move(onSignal);
    engine_->onCandidate = [this](const QJsonObject& c) {
        if (!c.value(QLatin1String("candidate")).isString())
            return;
        const QJsonObject signal{{QStringLiteral("type"), QStringLiteral("candidate")},
                                 {QStringLiteral("candidate"), c.value(QLatin1String("candidate"))},
                                 {QStringLiteral("sdpMid"), given(c, "sdpMid")},
                                 {QStringLiteral("sdpMLineIndex"), given(c, "sdpMLineIndex")}};
        // Recorded even when there is no onSignal_, so that resendOffer() can repeat the full list
        // later.
        sentCandidates_.append(signal);
        if (onSignal_)
            onSignal_(signal);
    };
    engine_->onConnectionState = [this, onFailed = std::move(onFailed)](const QString& state) {
        qInfo().noquote() << "remote host: connection" << state;
        // A failure reported after stop() belongs to the closing and is not passed on.
        if (state == QLatin1String("failed") && !stopped_ && onFailed)
            onFailed();
    };
    engine_->onChannelText = [onPeerMessage = std::move(onPeerMessage)](const QByteArray& text) {
        if (auto message = readPeerMessage(text); message && onPeerMessage)
            onPeerMessage(*message);
    };
    // A copy of the shared pointer, not of the value: it stays readable after the object is
    // destroyed, when alive_ itself is gone.
    auto alive = alive_;
    co_await engine_->open(std::move(iceServers), screenIndex);
    if (!*alive)
        co_return;
    // From here on signal(), stats() and capturedSize() work, although the offer has not been sent
    // yet.
    open_ = true;
    QCoro::Task<QString> creating = engine_->createOffer();
    const QString created = co_await std::move(creating);
    // The rewritten text is what the engine gets as its local description, what the viewer
    // receives and what is stored for resending, so all three agree.
    const QString offer = withScreenBitrates(created);
    if (!*alive)
        co_return;
    co_await engine_->setLocalOffer(offer);
    if (!*alive)
        co_return;
    offerSdp_ = offer;
    if (onSignal_)
        onSignal_(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("offer")}, {QStringLiteral("sdp"), offer}});
}

// Does nothing before the engine is open or after stop(), and ignores types other than "answer"
// and "candidate". A malformed field throws FormatException.
QCoro::Task<> WebRtcScreenShare::signal(QJsonObject signal) {
    if (!open_ || stopped_)
        co_return;
    const QString type = signal.value(QLatin1String("type")).toString();
    if (type == QLatin1String("answer")) {
        if (answered_)
            co_return;
        const QString sdp = textOrNull(signal, "sdp").value_or(QString());
        auto alive = alive_;
        // The task is named before it is awaited because its argument is a temporary, and GCC 12
        // destroys argument temporaries inside co_await twice.
        QCoro::Task<> answering = engine_->setRemoteAnswer(withScreenBitrates(sdp));
        co_await std::move(answering);
        if (!*alive || stopped_)
            co_return;
        // Set only once the engine has taken the answer: candidates that arrive during the await
        // still join the queue, and if the engine throws, a later answer can be tried.
        answered_ = true;
        if (!engine_->keepResolution())
            qInfo("remote host: sender parameters refused");
        // The queue is emptied first and answered_ is already true, so each replayed candidate
        // goes on to the engine and not back into the queue.
        const QList<QJsonObject> queued = std::exchange(pendingCandidates_, {});
        for (const QJsonObject& c : queued)
            co_await this->signal(c);
    } else if (type == QLatin1String("candidate")) {
        // The fields are checked before queueing, so a malformed candidate throws to the caller
        // that delivered it and not later during the replay.
        const auto text = textOrNull(signal, "candidate");
        const auto mid = textOrNull(signal, "sdpMid");
        const QJsonValue index = signal.value(QLatin1String("sdpMLineIndex"));
        if (!index.isDouble() && !index.isNull() && !index.isUndefined())
            throw FormatException(QStringLiteral("signal sdpMLineIndex is not a number"));
        if (!answered_) {
            pendingCandidates_.append(signal);
            co_return;
        }
        std::optional<int> mLine;
        if (index.isDouble())
            mLine = int(index.toDouble());
        // A candidate without text marks the end of the peer's candidates; the engine needs no word of it.
        if (text)
            engine_->addCandidate(*text, mid, mLine);
    }
}

// Repeats the offer and then the candidates sent so far, for a viewer that missed them. Nothing is
// sent before the offer is ready or once an answer has been applied.
QCoro::Task<> WebRtcScreenShare::resendOffer() {
    if (answered_ || !onSignal_ || !offerSdp_)
        co_return;
    onSignal_(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("offer")}, {QStringLiteral("sdp"), *offerSdp_}});
    // Iterates over a copy, so a candidate recorded while a callback runs cannot disturb the loop.
    const QList<QJsonObject> sent = sentCandidates_;
    for (const QJsonObject& c : sent)
        onSignal_(c);
}

QCoro::Task<> WebRtcScreenShare::switchScreen(int index) {
    co_await engine_->switchScreen(index);
}

QCoro::Task<std::optional<QSize>> WebRtcScreenShare::capturedSize() {
    if (!open_)
        co_return std::nullopt;
    co_return capturedSizeOf(engine_->statsReports());
}

// Each call moves lastReading_ forward, so the reported rate covers the time since the previous
// call, whoever made it.
QCoro::Task<std::optional<QJsonObject>> WebRtcScreenShare::stats() {
    if (!open_)
        co_return std::nullopt;
    co_return statsMessage(engine_->statsReports(), lastReading_, Clock::current().nowMs());
}

// A message is dropped, not queued, while the data channel is not open.
QCoro::Task<> WebRtcScreenShare::send(QJsonObject message) {
    if (!open_ || !engine_->channelOpen())
        co_return;
    engine_->sendText(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// The flags change before the await, so signals and state changes that arrive while the engine
// closes are already ignored.
QCoro::Task<> WebRtcScreenShare::stop() {
    stopped_ = true;
    open_ = false;
    co_await engine_->close();
}

namespace {

using NewEngine = PeerEngine* (*)(const ScreenShareOptions*);

} // namespace

// The looked-up entry is cast to NewEngine unchecked, so the library's function must keep exactly
// that signature. It receives the address of a local parameter, which is valid only during the
// call, and the returned engine is owned by the unique_ptr.
std::unique_ptr<PeerEngine> makeGstPeerEngine(ScreenShareOptions options) {
    const auto make = reinterpret_cast<NewEngine>(
        webRtcEntry("velmoraNewGstPeerEngine", QStringLiteral("screen share library")));
    return std::unique_ptr<PeerEngine>(make(&options));
}

std::unique_ptr<ScreenShare> makeWebRtcScreenShare(ScreenShareOptions options) {
    return std::make_unique<WebRtcScreenShare>(makeGstPeerEngine(std::move(options)));
}

} // namespace velmora
