// The WebRTC engine of the sharing side on GStreamer: the X screen captured at 30 frames per second and
// cropped to the shared monitor, VP8 tuned for real time, webrtcbin with the "input" data channel.
// GStreamer calls back on its own threads; every callback is handed to the Qt thread before it touches
// anything.

#include "remote/screen_share.h"
#include "webrtc/gst_bridge.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonArray>
#include <QRect>
#include <QScreen>
#include <QUrl>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <X11/Xlib.h>

#include <atomic>
#include <coroutine>
#include <mutex>
#include <set>

namespace velmora {

namespace {

using namespace gst;

// The screens the X server shows, in device pixels, and the size of its root window.
QList<std::pair<QString, QRect>> screenSources() {
    // The position in this list is the screen index that open and switchScreen take. Qt gives
    // geometry in logical pixels, and it is multiplied by the device pixel ratio because the crop
    // works on captured pixels: a 1920x1080 screen with ratio 2 is listed as 3840x2160.
    QList<std::pair<QString, QRect>> out;
    // Without a GUI application, or on a platform other than xcb, the list stays empty, and open
    // turns that into NoScreenException before it builds a pipeline around ximagesrc.
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return out;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const qreal r = screen->devicePixelRatio();
        out.append({screen->name(), QRect(qRound(g.x() * r), qRound(g.y() * r), qRound(g.width() * r),
                                          qRound(g.height() * r))});
    }
    return out;
}

QSize rootSize() {
    // A connection is opened just for this reading and closed again. If no display can be reached,
    // the default QSize is -1 by -1 and so not valid, which is what cropTo tests before it uses
    // the size.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    const QSize size(DisplayWidth(display, DefaultScreen(display)),
                     DisplayHeight(display, DefaultScreen(display)));
    XCloseDisplay(display);
    return size;
}

// Counters filled on the streaming threads.
struct Counters {
    // The pad probes write these while statsReports reads them on its caller's thread, hence
    // atomics. A width of 0 means that no caps with a size have been seen yet, and the report then
    // leaves the size out.
    std::atomic<qint64> captured{0};
    std::atomic<int> capturedWidth{0};
    std::atomic<int> capturedHeight{0};
    std::atomic<qint64> encoded{0};
    std::atomic<int> encodedWidth{0};
    std::atomic<int> encodedHeight{0};
    std::atomic<qint64> bytesSent{0};
};

// The data here is a single counter, not the whole Counters, so addProbes must pass the address of
// captured. Relaxed order is enough because no other memory depends on the count. Returning OK
// lets the buffer travel on.
GstPadProbeReturn countFrames(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* c = static_cast<std::atomic<qint64>*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
        c->fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

// gst_pad_get_current_caps returns a reference to release, or null before caps are set. The
// structure belongs to the caps, so it is read before the unref. Both numbers must be present
// before either is stored; otherwise the last known size stays.
void readCaps(GstPad* pad, std::atomic<int>& width, std::atomic<int>& height) {
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        int w = 0;
        int h = 0;
        if (s && gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h)) {
            width = w;
            height = h;
        }
        gst_caps_unref(caps);
    }
}

// The sharing peer makes the offer. open builds and starts the pipeline and creates the data
// channel, createOffer yields the SDP, setLocalOffer applies it, and setRemoteAnswer completes the
// exchange, with candidates passing in both directions. Screens are switched by moving the crop,
// so neither the pipeline nor the connection is rebuilt.
class GstPeerEngine final : public PeerEngine {
public:
    explicit GstPeerEngine(ScreenShareOptions options)
        : options_(std::move(options))
        , context_(std::make_unique<QObject>())
        , bridge_(std::make_shared<Bridge>()) {
        // The bridge gets the plain pointer while the engine stays the owner of the context
        // object. The bridge itself is shared, because signal data blocks hold it too.
        bridge_->context = context_.get();
    }

    ~GstPeerEngine() override { teardown(); }

    QCoro::Task<> open(QList<QJsonObject> iceServers, int screenIndex) override {
        ensureGstreamer();
        // Kept for the life of the engine: cropTo indexes this list without checking for an empty
        // one, so the throw below is what makes the call further down valid.
        sources_ = screenSources();
        if (sources_.isEmpty())
            throw NoScreenException();
        QStringList names;
        for (int i = 0; i < sources_.size(); ++i)
            names.append(QStringLiteral("%1:%2").arg(i).arg(sources_[i].first));
        qInfo().noquote() << QStringLiteral("remote host: screens [%1], capturing %2")
                                 .arg(names.join(QStringLiteral(", ")))
                                 .arg(screenIndex);
        root_ = rootSize();

        // The queue holds two raw frames and drops the oldest when the encoder lags, so delay
        // cannot build up there; its byte and time limits of 0 are switched off. No lookahead and
        // deadline=1 keep the encoder in real time, and at 30 frames per second 90 frames put key
        // frames at most about 3 seconds apart. The payload number 96 must agree between payloader
        // and caps.
        GError* error = nullptr;
        // The encoder runs on one thread: libvpx's VP8 workers wait for each other by spinning, and on a
        // busy machine that costs ten times the work it shares (about 3 frames a second at 1080p).
        pipeline_ = gst_parse_launch(
            "ximagesrc name=capture use-damage=false show-pointer=true ! video/x-raw,framerate=30/1 ! "
            "videocrop name=crop ! videoconvert ! video/x-raw,format=I420 ! "
            "queue name=encoding max-size-buffers=2 max-size-bytes=0 max-size-time=0 leaky=downstream ! "
            "vp8enc name=encoder deadline=1 cpu-used=16 end-usage=cbr target-bitrate=6000000 "
            "undershoot=95 keyframe-max-dist=90 lag-in-frames=0 error-resilient=default threads=1 "
            "buffer-size=1000 buffer-initial-size=500 buffer-optimal-size=600 ! "
            "rtpvp8pay name=payloader pt=96 picture-id-mode=15-bit mtu=1200 ! "
            "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! "
            "webrtcbin name=webrtc bundle-policy=max-bundle",
            &error);
        // gst_parse_launch can report an error and still return a partly built pipeline, so both
        // are released here. The message is copied first because g_error_free takes its text away.
        if (error) {
            const QString message = QString::fromUtf8(error->message);
            g_error_free(error);
            if (pipeline_)
                gst_object_unref(pipeline_);
            pipeline_ = nullptr;
            throw EngineException(message);
        }
        // The names must match those in the pipeline text, or the lookup yields null.
        // gst_bin_get_by_name returns a new reference for each element, which teardown gives back.
        webrtc_ = gst_bin_get_by_name(GST_BIN(pipeline_), "webrtc");
        crop_ = gst_bin_get_by_name(GST_BIN(pipeline_), "crop");
        encoder_ = gst_bin_get_by_name(GST_BIN(pipeline_), "encoder");
        cropTo(screenIndex);
        configureIce(iceServers);

        // Signal data for the handlers below: a share in the bridge and a plain pointer to the
        // engine, which does not keep the engine alive.
        struct CandidateData {
            std::shared_ptr<Bridge> bridge;
            GstPeerEngine* engine;
        };
        connect(webrtc_, "on-ice-candidate",
                G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, CandidateData* d) {
                    // The candidate string is valid only during the signal, so it is copied before
                    // the posted call, which runs later.
                    const QString text = QString::fromUtf8(candidate);
                    GstPeerEngine* engine = d->engine;
                    d->bridge->post([engine, mline, text] { engine->localCandidate(int(mline), text); });
                }),
                new CandidateData{bridge_, this});
        connect(webrtc_, "notify::connection-state",
                G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, CandidateData* d) {
                    // Unlike the other handlers, this one does some work on GStreamer's own
                    // thread: the state is read and the key frame requested at once, and just the
                    // state's name goes through the bridge.
                    GstWebRTCPeerConnectionState state{};
                    g_object_get(webrtc, "connection-state", &state, nullptr);
                    GstPeerEngine* engine = d->engine;
                    // The frames sent before the link stood are lost: the viewer starts from a key frame.
                    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
                        engine->requestKeyFrame();
                    d->bridge->post([engine, name = connectionStateName(state)] {
                        if (engine->onConnectionState)
                            engine->onConnectionState(name);
                    });
                }),
                new CandidateData{bridge_, this});

        // Frames captured (after the crop), frames encoded and bytes handed to the connection.
        addProbes();

        // Crop, ICE settings, handlers and probes are in place before this, so the first frames
        // are already cropped and counted. On failure the members stay set, and teardown releases
        // them.
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            throw EngineException(QStringLiteral("the capture could not start"));

        // webrtcbin makes channels only once it has left the NULL state, so this follows the state
        // change. It also has to precede createOffer, so that the offer carries a section for
        // data. The returned reference is released in teardown.
        g_signal_emit_by_name(webrtc_, "create-data-channel", "input", nullptr, &channel_);
        if (!channel_)
            throw EngineException(QStringLiteral("no data channel"));
        connect(channel_, "on-message-string",
                G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* text, CandidateData* d) {
                    // The text belongs to the signal and is copied for the later call; a null text
                    // becomes an empty array.
                    QByteArray bytes(text ? text : "");
                    GstPeerEngine* engine = d->engine;
                    d->bridge->post([engine, bytes] {
                        if (engine->onChannelText)
                            engine->onChannelText(bytes);
                    });
                }),
                new CandidateData{bridge_, this});
        co_return;
    }

    QCoro::Task<QString> createOffer() override {
        // The promise goes to webrtcbin with the signal, and the coroutine waits on its partner
        // for the reply. Dropping the reference right after the signal leaves the promise to those
        // still using it.
        auto [promise, wait] = newPromise(bridge_);
        g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
        gst_promise_unref(promise);
        GstStructure* reply = co_await wait;
        GstWebRTCSessionDescription* offer = nullptr;
        // Reading the boxed value out of the structure makes a copy, so offer is freed separately
        // below. A missing reply and a reply without an offer end in the same exception.
        if (!reply ||
            !gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr))
            throw EngineException(QStringLiteral("no offer"));
        gchar* text = gst_sdp_message_as_text(offer->sdp);
        const QString sdp = QString::fromUtf8(text);
        g_free(text);
        gst_webrtc_session_description_free(offer);
        co_return sdp;
    }

    QCoro::Task<> setLocalOffer(QString sdp) override {
        // Stored before the description is applied, because applying it starts the gathering of
        // candidates, and localCandidate needs these mids to label them.
        localMids_ = midsOf(sdp);
        QCoro::Task<> describing = describe("set-local-description", GST_WEBRTC_SDP_TYPE_OFFER, sdp);
        co_await std::move(describing);
    }

    QCoro::Task<> setRemoteAnswer(QString sdp) override {
        // Stored for addCandidate, which uses them to turn a peer's mid into a line index.
        remoteMids_ = midsOf(sdp);
        QCoro::Task<> describing = describe("set-remote-description", GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        co_await std::move(describing);
    }

    void addCandidate(const QString& candidate, const std::optional<QString>& mid,
                      std::optional<int> mLineIndex) override {
        if (!webrtc_)
            return;
        int index = mLineIndex.value_or(-1);
        if (index < 0 && mid)
            index = int(remoteMids_.indexOf(*mid));
        if (index < 0)
            index = 0;
        g_signal_emit_by_name(webrtc_, "add-ice-candidate", guint(index), candidate.toUtf8().constData());
    }

    bool keepResolution() override {
        // GStreamer has no RTP sender parameters: the encoder itself keeps the resolution and the bitrate
        // ceiling.
        if (!encoder_)
            return false;
        // Forbids the encoder to scale frames down when bits run short, so the pressure falls on
        // picture quality or frame rate. A false result means there is no encoder, before open or
        // after teardown.
        g_object_set(encoder_, "resize-allowed", FALSE, nullptr);
        return true;
    }

    QCoro::Task<> switchScreen(int index) override {
        if (sources_.isEmpty())
            throw NoScreenException();
        // The source captures the whole root window, so a new crop is enough. A monitor of another
        // size sends new caps downstream, which the probes pick up for the reported sizes.
        cropTo(index);
        co_return;
    }

    StatsReports statsReports() override {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 encoded = counters_.encoded.load();
        // The rate is measured over at least one second, however often the caller asks; calls in
        // between repeat the last value. The first call just sets the starting point and reports
        // 0.
        if (!fpsAtMs_ || now - *fpsAtMs_ >= 1000) {
            // Frames since the last mark, scaled to a second: 60 more frames in 2000 ms give 60 *
            // 1000 / 2000 = 30. The test for a later time keeps the divisor above zero.
            if (fpsAtMs_ && now > *fpsAtMs_)
                fps_ = double(encoded - fpsFrames_) * 1000.0 / double(now - *fpsAtMs_);
            fpsAtMs_ = now;
            fpsFrames_ = encoded;
        }
        StatsReports reports;
        // The reports are shaped like the browser's getStats entries, and this id is what codecId
        // in the outbound report points to, so the two strings must stay equal.
        reports.append({{"type", "codec"}, {"id", "video-codec"}, {"mimeType", "video/VP8"}});
        QJsonObject source{
            {"type", "media-source"}, {"kind", "video"}, {"frames", counters_.captured.load()}};
        if (counters_.capturedWidth > 0) {
            source.insert("width", counters_.capturedWidth.load());
            source.insert("height", counters_.capturedHeight.load());
        }
        reports.append(source);
        // The rate is rounded to one decimal: 28.44 becomes 284 after scaling and rounding, then
        // 28.4.
        QJsonObject out{{"type", "outbound-rtp"},   {"kind", "video"},
                        {"codecId", "video-codec"}, {"bytesSent", counters_.bytesSent.load()},
                        {"framesEncoded", encoded}, {"framesPerSecond", std::round(fps_ * 10) / 10}};
        if (counters_.encodedWidth > 0) {
            out.insert("frameWidth", counters_.encodedWidth.load());
            out.insert("frameHeight", counters_.encodedHeight.load());
        }
        reports.append(out);
        return reports;
    }

    bool channelOpen() const override {
        if (!channel_)
            return false;
        GstWebRTCDataChannelState state{};
        g_object_get(channel_, "ready-state", &state, nullptr);
        return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
    }

    void sendText(const QByteArray& text) override {
        // send-string takes a zero-terminated string, so the text ends at its first zero byte.
        // Without a channel the text is dropped silently.
        if (channel_)
            g_signal_emit_by_name(channel_, "send-string", text.constData());
    }

    QCoro::Task<> close() override {
        teardown();
        co_return;
    }

    // Asks the encoder for a key frame; callable from any thread while the pipeline exists.
    void requestKeyFrame() {
        if (!encoder_)
            return;
        // The event goes into the encoder's source pad as if it came from downstream, which is the
        // way key frame requests travel. The event takes over the structure and the send takes
        // over the event, so just the pad reference is left to release.
        GstPad* pad = gst_element_get_static_pad(encoder_, "src");
        GstStructure* s = gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN, TRUE, nullptr);
        gst_pad_send_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, s));
        gst_object_unref(pad);
    }

private:
    QCoro::Task<> describe(const char* action, GstWebRTCSDPType type, QString sdp) {
        return gst::describe(webrtc_, bridge_, action, type, std::move(sdp));
    }

    void localCandidate(int mline, const QString& text) {
        if (onCandidate)
            onCandidate(candidateJson(mline, text, localMids_));
    }

    void configureIce(const QList<QJsonObject>& servers) {
        gst::configureIce(webrtc_, options_.loopbackOnly, servers);
    }

    void cropTo(int index) {
        // An index outside the list selects the first screen. The list itself must not be empty.
        const QRect r = sources_[index >= 0 && index < sources_.size() ? index : 0].second;
        // videocrop wants the margins to cut off, not a rectangle. For a 1920x1080 monitor at x
        // 1920 on a 3840x1080 root, left is 1920 and right is 3840 - 1920 - 1920 = 0. Without a
        // root size, the screen's own far edges stand in, which makes right and bottom 0. Negative
        // margins are raised to 0.
        const QSize root = root_.isValid() ? root_ : QSize(r.right() + 1, r.bottom() + 1);
        g_object_set(crop_, "left", std::max(0, r.x()), "top", std::max(0, r.y()), "right",
                     std::max(0, root.width() - r.x() - r.width()), "bottom",
                     std::max(0, root.height() - r.y() - r.height()), nullptr);
    }

    void addProbes() {
        // The probes stay on the pads after these references are released. They hold plain
        // pointers into counters_, so the pipeline has to stop before the engine's members go,
        // which the destructor ensures through teardown.
        GstPad* cropped = gst_element_get_static_pad(crop_, "src");
        gst_pad_add_probe(cropped, GST_PAD_PROBE_TYPE_BUFFER, countFrames, &counters_.captured, nullptr);
        gst_pad_add_probe(
            cropped, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            [](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
                // The size is taken from the caps event, which comes before the buffers it
                // describes and again whenever the crop changes the size. The parsed caps are
                // borrowed from the event and are not released here.
                if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS) {
                    auto* c = static_cast<Counters*>(data);
                    GstCaps* caps = nullptr;
                    gst_event_parse_caps(GST_PAD_PROBE_INFO_EVENT(info), &caps);
                    const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
                    int w = 0;
                    int h = 0;
                    if (s && gst_structure_get_int(s, "width", &w) &&
                        gst_structure_get_int(s, "height", &h)) {
                        c->capturedWidth = w;
                        c->capturedHeight = h;
                    }
                }
                Q_UNUSED(pad);
                return GST_PAD_PROBE_OK;
            },
            &counters_, nullptr);
        gst_object_unref(cropped);

        GstPad* encoded = gst_element_get_static_pad(encoder_, "src");
        gst_pad_add_probe(
            encoded, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad* pad, GstPadProbeInfo*, gpointer data) {
                auto* c = static_cast<Counters*>(data);
                c->encoded.fetch_add(1, std::memory_order_relaxed);
                readCaps(pad, c->encodedWidth, c->encodedHeight);
                return GST_PAD_PROBE_OK;
            },
            &counters_, nullptr);
        gst_object_unref(encoded);

        GstElement* payloader = gst_bin_get_by_name(GST_BIN(pipeline_), "payloader");
        GstPad* packets = gst_element_get_static_pad(payloader, "src");
        gst_pad_add_probe(
            packets, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                auto* c = static_cast<Counters*>(data);
                // A payloader may push one packet or a whole list, and both kinds must be counted.
                // The sizes include RTP headers but not what encryption and the network layers add
                // later.
                if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
                    c->bytesSent.fetch_add(qint64(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info))));
                } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info)) {
                    const guint n = gst_buffer_list_length(list);
                    for (guint i = 0; i < n; ++i)
                        c->bytesSent.fetch_add(qint64(gst_buffer_get_size(gst_buffer_list_get(list, i))));
                }
                return GST_PAD_PROBE_OK;
            },
            &counters_, nullptr);
        gst_object_unref(packets);
        gst_object_unref(payloader);
    }

    void teardown() {
        // The bridge is closed before the pipeline stops, while streaming threads may still be
        // running. Stopping comes before the references are dropped, since an element must be in
        // the NULL state when it is destroyed.
        bridge_->close();
        if (channel_) {
            g_signal_emit_by_name(channel_, "close");
            g_object_unref(channel_);
            channel_ = nullptr;
        }
        if (pipeline_)
            gst_element_set_state(pipeline_, GST_STATE_NULL);
        // The child elements go first and the pipeline last. Each pointer is cleared, so running
        // again from the destructor after close finds nothing left to release.
        for (GstElement** e : {&webrtc_, &crop_, &encoder_, &pipeline_}) {
            if (*e) {
                gst_object_unref(*e);
                *e = nullptr;
            }
        }
    }

    ScreenShareOptions options_;
    std::unique_ptr<QObject> context_;
    std::shared_ptr<Bridge> bridge_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    GstElement* crop_ = nullptr;
    GstElement* encoder_ = nullptr;
    GstWebRTCDataChannel* channel_ = nullptr;
    QList<std::pair<QString, QRect>> sources_;
    // Stays invalid when the display could not be opened.
    QSize root_;
    // The mids of our own offer label outgoing candidates; those of the answer, below, resolve
    // incoming ones.
    QStringList localMids_;
    QStringList remoteMids_;
    Counters counters_;
    // Time and frame count of the last rate measurement, empty until statsReports first runs.
    std::optional<qint64> fpsAtMs_;
    qint64 fpsFrames_ = 0;
    double fps_ = 0;
};

} // namespace

} // namespace velmora

// The library's one entry: libapp looks it up when the first share starts.
extern "C" Q_DECL_EXPORT velmora::PeerEngine*
velmoraNewGstPeerEngine(const velmora::ScreenShareOptions* options) {
    // The options are copied, so the caller's object need not outlive this call. The caller
    // receives a plain pointer to a new engine and has to delete it.
    return new velmora::GstPeerEngine(*options);
}
