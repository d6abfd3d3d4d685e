#pragma once

// The sharing side's peer connection: one captured screen as video, the "input" data channel, the offer
// and the viewer's answer and candidates, the sending statistics, and the SDP rewrite for a sharp picture.

#include "app_error.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// No screen source is there to capture ("no screen to capture").
class NoScreenException : public AppException {
public:
    NoScreenException()
        : AppException(QStringLiteral("no screen to capture")) {}
    QString typeName() const override { return QStringLiteral("StateError"); }
};

class ScreenShare {
public:
    using PeerMessage = std::function<void(const QVariantMap& message)>;
    using SignalOut = std::function<void(const QJsonObject& signal)>;

    virtual ~ScreenShare() = default;
    // Completes when the offer has been sent.
    virtual QCoro::Task<> start(QList<QJsonObject> iceServers, std::function<void()> onFailed,
                                PeerMessage onPeerMessage, SignalOut onSignal, int screenIndex) = 0;
    virtual QCoro::Task<> signal(QJsonObject signal) = 0;
    virtual QCoro::Task<> resendOffer() = 0;
    virtual QCoro::Task<> switchScreen(int index) = 0;
    virtual QCoro::Task<std::optional<QSize>> capturedSize() = 0;
    virtual QCoro::Task<std::optional<QJsonObject>> stats() = 0;
    virtual QCoro::Task<> send(QJsonObject message) = 0;
    virtual QCoro::Task<> stop() = 0;
};

// The bitrate floor, start and ceiling (kbit/s) appended to every video codec's fmtp line.
inline constexpr char kScreenBitrateSuffix[] =
    "x-google-min-bitrate=1000;x-google-start-bitrate=6000;x-google-max-bitrate=20000";

// Adds the screen bitrates to the fmtp of every VP8, VP9, H264 and AV1 payload of the video sections; a
// payload without an fmtp line gains one after its rtpmap line.
QString withScreenBitrates(const QString& sdp);
bool hasFmtp(const QStringList& lines, const QString& payload);

// The statistics the engine gives, as a list of reports shaped like the WebRTC statistics ("type", "id",
// "kind", "frames", "bytesSent", "frameWidth", ...).
using StatsReports = QList<QJsonObject>;

// The previous bytes-sent reading, for the rate over the last interval.
struct StatsReading {
    qint64 bytesSent = 0;
    std::optional<qint64> atMs;
};

// The "stats" message from one reading of the reports; advances `last`. Nothing without an outbound video
// report.
std::optional<QJsonObject> statsMessage(const StatsReports& reports, StatsReading& last, qint64 nowMs);

// The size of the video being captured or sent: the first video media-source or outbound-rtp report with a
// positive width and height ("width" before "frameWidth").
std::optional<QSize> capturedSizeOf(const StatsReports& reports);

// What WebRtcScreenShare needs of a WebRTC engine. Every callback arrives on the Qt thread.
class PeerEngine {
public:
    virtual ~PeerEngine() = default;

    // A local candidate ("candidate", "sdpMid", "sdpMLineIndex"); the connection state by name; a text
    // message of the data channel (binary ones never reach here).
    std::function<void(const QJsonObject& candidate)> onCandidate;
    std::function<void(const QString& state)> onConnectionState;
    std::function<void(const QByteArray& text)> onChannelText;

    // Captures the screen of that index (the first source for a bad index), builds the peer connection with
    // the ICE servers, creates the data channel "input" and adds the video. Throws NoScreenException.
    virtual QCoro::Task<> open(QList<QJsonObject> iceServers, int screenIndex) = 0;
    virtual QCoro::Task<QString> createOffer() = 0;
    virtual QCoro::Task<> setLocalOffer(QString sdp) = 0;
    virtual QCoro::Task<> setRemoteAnswer(QString sdp) = 0;
    virtual void addCandidate(const QString& candidate, const std::optional<QString>& mid,
                              std::optional<int> mLineIndex) = 0;
    // Holds the resolution and sets the bitrate ceiling; false when the sender refused.
    virtual bool keepResolution() = 0;
    virtual QCoro::Task<> switchScreen(int index) = 0;
    virtual StatsReports statsReports() = 0;
    virtual bool channelOpen() const = 0;
    virtual void sendText(const QByteArray& text) = 0;
    virtual QCoro::Task<> close() = 0;
};

// The one ScreenShare: the signalling rules over an engine.
class WebRtcScreenShare final : public ScreenShare {
public:
    explicit WebRtcScreenShare(std::unique_ptr<PeerEngine> engine);
    ~WebRtcScreenShare() override;

    QCoro::Task<> start(QList<QJsonObject> iceServers, std::function<void()> onFailed,
                        PeerMessage onPeerMessage, SignalOut onSignal, int screenIndex) override;
    QCoro::Task<> signal(QJsonObject signal) override;
    QCoro::Task<> resendOffer() override;
    QCoro::Task<> switchScreen(int index) override;
    QCoro::Task<std::optional<QSize>> capturedSize() override;
    QCoro::Task<std::optional<QJsonObject>> stats() override;
    QCoro::Task<> send(QJsonObject message) override;
    QCoro::Task<> stop() override;

    bool answered() const { return answered_; }

private:
    std::unique_ptr<PeerEngine> engine_;
    bool open_ = false; // the engine holds a peer connection
    bool answered_ = false;
    bool stopped_ = false;
    std::optional<QString> offerSdp_;
    QList<QJsonObject> sentCandidates_;
    QList<QJsonObject> pendingCandidates_;
    SignalOut onSignal_;
    StatsReading lastReading_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct ScreenShareOptions {
    // Gathers candidates on 127.0.0.1 only and uses no ICE server (tests and benchmarks).
    bool loopbackOnly = false;
};

// The program's share on GStreamer's webrtcbin.
std::unique_ptr<PeerEngine> makeGstPeerEngine(ScreenShareOptions options = {});
std::unique_ptr<ScreenShare> makeWebRtcScreenShare(ScreenShareOptions options = {});

} // namespace velmora
