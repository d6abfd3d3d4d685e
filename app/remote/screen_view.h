#pragma once

// The viewing side's peer connection: it answers the sharing side's offer, shows the received video, and
// carries the small JSON messages of the sharing side's data channel. It never offers and never opens a
// channel of its own.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

// The newest decoded picture, written by the engine's streaming thread and read by the view that draws it.
class VideoFrames {
public:
    void put(QImage frame) {
        std::lock_guard lock(mutex_);
        if (!frame.isNull())
            ++count_;
        frame_ = std::move(frame);
    }
    // Pictures received so far.
    qint64 count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    QImage latest() const {
        std::lock_guard lock(mutex_);
        return frame_;
    }
    QSize size() const {
        std::lock_guard lock(mutex_);
        return frame_.size();
    }
    void clear() { put(QImage()); }
    // Called on the Qt thread after new frames (set by whoever draws them).
    std::function<void()> onFrame;

private:
    mutable std::mutex mutex_;
    QImage frame_;
    qint64 count_ = 0;
};

class ScreenView {
public:
    using PeerMessage = std::function<void(const QVariantMap& message)>;
    using SignalOut = std::function<void(const QJsonObject& signal)>;

    virtual ~ScreenView() = default;
    // Completes once the connection exists and its handlers are installed.
    virtual QCoro::Task<> start(QList<QJsonObject> iceServers, std::function<void()> onConnected,
                                std::function<void()> onFailed, PeerMessage onPeerMessage,
                                SignalOut onSignal) = 0;
    virtual QCoro::Task<> signal(QJsonObject signal) = 0;
    // Sends at once while the channel is open; dropped otherwise.
    virtual void send(const QJsonObject& message) = 0;
    virtual QCoro::Task<> stop() = 0;
    // The received video; none for a view that draws nothing.
    virtual std::shared_ptr<VideoFrames> frames() const { return nullptr; }
    // The sharing side closed its channel (it stopped, or its end of the connection went away).
    virtual bool peerClosed() const { return false; }
};

// What WebRtcScreenView needs of a WebRTC engine. Every callback arrives on the Qt thread.
class ViewEngine {
public:
    virtual ~ViewEngine() = default;

    // A local candidate ("candidate" text or null, "sdpMid", "sdpMLineIndex"); the connection state by name;
    // the sharing side's channel announced (`open`: already open then); the channel opened later, or closed;
    // a text message of the channel (binary ones never reach here).
    std::function<void(const QJsonObject& candidate)> onCandidate;
    std::function<void(const QString& state)> onConnectionState;
    std::function<void(bool open)> onChannel;
    std::function<void()> onChannelOpen;
    std::function<void()> onChannelClosed;
    std::function<void(const QByteArray& text)> onChannelText;

    virtual QCoro::Task<> open(QList<QJsonObject> iceServers) = 0;
    virtual QCoro::Task<> setRemoteOffer(QString sdp) = 0;
    // Creates the answer and sets it as the local description; answers its SDP.
    virtual QCoro::Task<QString> answer() = 0;
    virtual QCoro::Task<> addCandidate(std::optional<QString> candidate, std::optional<QString> mid,
                                       std::optional<int> mLineIndex) = 0;
    virtual bool channelOpen() const = 0;
    virtual void sendText(const QByteArray& text) = 0;
    virtual QCoro::Task<> close() = 0;
    virtual std::shared_ptr<VideoFrames> frames() const = 0;
};

// The one ScreenView: the answering rules over an engine.
class WebRtcScreenView final : public ScreenView {
public:
    explicit WebRtcScreenView(std::unique_ptr<ViewEngine> engine);
    ~WebRtcScreenView() override;

    QCoro::Task<> start(QList<QJsonObject> iceServers, std::function<void()> onConnected,
                        std::function<void()> onFailed, PeerMessage onPeerMessage,
                        SignalOut onSignal) override;
    QCoro::Task<> signal(QJsonObject signal) override;
    void send(const QJsonObject& message) override;
    QCoro::Task<> stop() override;
    std::shared_ptr<VideoFrames> frames() const override;
    bool peerClosed() const override { return peerClosed_; }

    bool answered() const { return answered_; }

private:
    void hello();

    std::unique_ptr<ViewEngine> engine_;
    bool started_ = false; // the engine holds a connection
    bool answered_ = false;
    bool stopped_ = false;
    bool helloSent_ = false;
    bool peerClosed_ = false;
    QList<QJsonObject> pendingCandidates_;
    SignalOut onSignal_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct ScreenViewOptions {
    // Gathers candidates on 127.0.0.1 only and uses no ICE server (tests and benchmarks).
    bool loopbackOnly = false;
    // Holds the decoding thread this long after each picture: a viewer slower than the sender (tests).
    int pictureDelayMs = 0;
};

// The program's view on GStreamer's webrtcbin, from the WebRTC library beside the application library.
std::unique_ptr<ViewEngine> makeGstViewEngine(ScreenViewOptions options = {});
std::unique_ptr<ScreenView> makeWebRtcScreenView(ScreenViewOptions options = {});

} // namespace velmora
