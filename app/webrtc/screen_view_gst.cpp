// The WebRTC engine of the viewing side on GStreamer: webrtcbin answering the sharing side's offer, the
// received VP8 decoded into the newest picture, and the sharing side's data channel. GStreamer calls back
// on its own threads; every callback is handed to the Qt thread before it touches anything.

#include "remote/screen_view.h"
#include "webrtc/gst_bridge.h"

#include <QDebug>
#include <QImage>

#include <atomic>

namespace velmora {

namespace {

using namespace gst;

// The viewing peer answers: open starts webrtcbin, setRemoteOffer applies the offer, and answer
// creates, applies and returns the reply. Incoming media adds a pad, decodeFrom hangs a decoder on
// it, and onFrame stores pictures and posts a notice. Streaming code works through Shared, while
// channel_ and the callbacks are used on the Qt thread.
class GstViewEngine final : public ViewEngine {
public:
    explicit GstViewEngine(ScreenViewOptions options)
        : options_(options)
        , context_(std::make_unique<QObject>())
        , bridge_(std::make_shared<Bridge>())
        , frames_(std::make_shared<VideoFrames>())
        , shared_(std::make_shared<Shared>()) {
        bridge_->context = context_.get();
        // Shared gets the same bridge and picture store as the engine, so what the streaming
        // threads write is what frames() hands out.
        shared_->bridge = bridge_;
        shared_->frames = frames_;
        shared_->pictureDelayMs = options.pictureDelayMs;
    }

    ~GstViewEngine() override { teardown(); }

    QCoro::Task<> open(QList<QJsonObject> iceServers) override {
        ensureGstreamer();
        pipeline_ = gst_pipeline_new("remote-view");
        webrtc_ = gst_element_factory_make("webrtcbin", "webrtc");
        // If either is missing, the other stays in its member and is released by teardown.
        if (!pipeline_ || !webrtc_)
            throw EngineException(QStringLiteral("webrtcbin is missing"));
        // A latency of 0 tells the jitter buffer not to hold packets back, which trades smoothness
        // for the shortest delay.
        g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 0, nullptr);
        // A new element's reference is floating, and the bin takes that one over. The extra
        // reference taken here is the engine's own, which teardown releases.
        gst_bin_add(GST_BIN(pipeline_), GST_ELEMENT(gst_object_ref(webrtc_)));
        configureIce(webrtc_, options_.loopbackOnly, iceServers);
        // Set before the pipeline starts, because decodeFrom reads it on a streaming thread as
        // soon as a pad appears. It is a plain pointer that adds no reference.
        shared_->pipeline = pipeline_;

        struct Data {
            std::shared_ptr<Shared> shared;
            GstViewEngine* engine;
        };
        connect(
            webrtc_, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, Data* d) {
                // Copied here because the signal's string is gone by the time the posted call
                // runs.
                const QString text = QString::fromUtf8(candidate);
                GstViewEngine* engine = d->engine;
                d->shared->bridge->post([engine, mline, text] { engine->localCandidate(int(mline), text); });
            }),
            new Data{shared_, this});
        connect(webrtc_, "notify::connection-state",
                G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, Data* d) {
                    GstWebRTCPeerConnectionState state{};
                    g_object_get(webrtc, "connection-state", &state, nullptr);
                    GstViewEngine* engine = d->engine;
                    d->shared->bridge->post([engine, name = connectionStateName(state)] {
                        if (engine->onConnectionState)
                            engine->onConnectionState(name);
                    });
                }),
                new Data{shared_, this});
        connect(webrtc_, "on-data-channel",
                G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, Data* d) {
                    // Runs directly on GStreamer's thread, so that the channel's handlers are
                    // connected before this signal returns and early messages are not missed.
                    d->engine->announce(channel);
                }),
                new Data{shared_, this});
        connect(webrtc_, "pad-added",
                G_CALLBACK(+[](GstElement*, GstPad* pad, Data* d) { decodeFrom(pad, d->shared); }),
                new Data{shared_, this});
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            throw EngineException(QStringLiteral("the connection could not start"));
        co_return;
    }

    QCoro::Task<> setRemoteOffer(QString sdp) override {
        // Stored before the offer is applied. Both directions use these mids: addCandidate
        // resolves the peer's candidates with them, and localCandidate labels our own.
        remoteMids_ = midsOf(sdp);
        QCoro::Task<> describing = describe("set-remote-description", GST_WEBRTC_SDP_TYPE_OFFER, sdp);
        co_await std::move(describing);
    }

    QCoro::Task<QString> answer() override {
        if (!webrtc_)
            throw EngineException(QStringLiteral("no connection"));
        // setRemoteOffer must have finished first, as an answer is built from the remote
        // description.
        auto [promise, wait] = newPromise(bridge_);
        g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
        gst_promise_unref(promise);
        GstStructure* reply = co_await wait;
        GstWebRTCSessionDescription* answer = nullptr;
        // The description read from the reply is a copy, freed below once its text has been taken.
        if (!reply ||
            !gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr))
            throw EngineException(QStringLiteral("no answer"));
        gchar* text = gst_sdp_message_as_text(answer->sdp);
        const QString sdp = QString::fromUtf8(text);
        g_free(text);
        gst_webrtc_session_description_free(answer);
        // The answer is applied locally before it is returned, so this side is already set up, and
        // gathering candidates, when the caller sends the text to the peer.
        QCoro::Task<> describing = describe("set-local-description", GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        co_await std::move(describing);
        co_return sdp;
    }

    QCoro::Task<> addCandidate(std::optional<QString> candidate, std::optional<QString> mid,
                               std::optional<int> mLineIndex) override {
        if (!webrtc_ || !candidate)
            co_return; // the end of the peer's candidates needs no word here
        int index = mLineIndex.value_or(-1);
        if (index < 0 && mid)
            index = int(remoteMids_.indexOf(*mid));
        g_signal_emit_by_name(webrtc_, "add-ice-candidate", guint(std::max(0, index)),
                              candidate->toUtf8().constData());
        co_return;
    }

    bool channelOpen() const override {
        if (!channel_)
            return false;
        GstWebRTCDataChannelState state{};
        g_object_get(channel_, "ready-state", &state, nullptr);
        return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
    }

    void sendText(const QByteArray& text) override {
        // The text goes out up to its first zero byte, since send-string takes a zero-terminated
        // string. Without a channel nothing is sent.
        if (channel_)
            g_signal_emit_by_name(channel_, "send-string", text.constData());
    }

    QCoro::Task<> close() override {
        teardown();
        co_return;
    }

    // The caller shares ownership, so the picture store can outlive the engine; teardown empties
    // it but does not replace it.
    std::shared_ptr<VideoFrames> frames() const override { return frames_; }

private:
    // What the streaming threads reach: the bridge, the pipeline to add the decoder to, and the pictures.
    struct Shared {
        std::shared_ptr<Bridge> bridge;
        GstElement* pipeline = nullptr;
        std::shared_ptr<VideoFrames> frames;
        // True while a picture notice is on its way to the Qt thread; onFrame sets it and the
        // notice clears it.
        std::atomic<bool> framePosted{false};
        int pictureDelayMs = 0;
    };

    static void decodeFrom(GstPad* pad, const std::shared_ptr<Shared>& shared) {
        // webrtcbin also announces its sink pads through this signal; just source pads carry
        // received media.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        // Only the first video stream is shown. A viewer slower than the sender would otherwise fall ever
        // further behind: the packets wait in a queue of their own that drops the oldest once they span more
        // than 200 ms, and the depayloader, seeing the gap, waits for the next whole picture and asks the
        // sender for one.
        GError* error = nullptr;
        // The TRUE argument exposes the queue's free input as the bin's own "sink" pad, which is
        // linked below. sync=false hands pictures over as soon as they are decoded, without
        // waiting for their clock time, and signal-handoffs makes the sink call onFrame.
        GstElement* decode = gst_parse_bin_from_description(
            "queue name=incoming leaky=downstream max-size-buffers=0 max-size-bytes=0 "
            "max-size-time=200000000 ! "
            "rtpvp8depay request-keyframe=true wait-for-keyframe=true ! vp8dec threads=1 ! "
            "videoconvert ! video/x-raw,format=BGRx ! fakesink name=frames signal-handoffs=true sync=false",
            TRUE, &error);
        if (error) {
            g_error_free(error);
            return;
        }
        gst_bin_add(GST_BIN(shared->pipeline), decode);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(decode), "frames");
        // The handler gets a shared pointer on the heap, so Shared lives as long as the
        // connection. The destroy function deletes it when the signal is disconnected or the sink
        // goes.
        g_signal_connect_data(
            sink, "handoff", G_CALLBACK(onFrame), new std::shared_ptr<Shared>(shared),
            [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(d); }, GConnectFlags(0));
        gst_object_unref(sink);
        // The pipeline is already running, and a bin added to it does not follow its state by
        // itself. It is started before the link, because a pad that is not yet active would refuse
        // the first packets.
        gst_element_sync_state_with_parent(decode);
        GstPad* in = gst_element_get_static_pad(decode, "sink");
        gst_pad_link(pad, in);
        gst_object_unref(in);
    }

    static void onFrame(GstElement*, GstBuffer* buffer, GstPad* pad, std::shared_ptr<Shared>* data) {
        // Runs on the decoder's streaming thread for each decoded buffer.
        const std::shared_ptr<Shared>& shared = *data;
        GstCaps* caps = gst_pad_get_current_caps(pad);
        int w = 0;
        int h = 0;
        if (caps) {
            const GstStructure* st = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(st, "width", &w);
            gst_structure_get_int(st, "height", &h);
            gst_caps_unref(caps);
        }
        GstMapInfo map;
        // The order matters: mapping is tried last, so leaving here means that nothing is mapped
        // and no unmap is owed. Missing caps leave the size at 0 and end here too.
        if (w <= 0 || h <= 0 || !gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        // Four bytes per pixel without row padding: 1920x1080 needs 7680 * 1080 = 8294400 bytes. A
        // shorter buffer is skipped, as QImage would read past its end. The product is computed in
        // gsize so that it does not overflow an int.
        const int stride = w * 4;
        if (map.size >= gsize(stride) * gsize(h)) {
            // BGRx in memory is the 32-bit 0xffRRGGBB of QImage on a little-endian machine.
            shared->frames->put(QImage(map.data, w, h, stride, QImage::Format_RGB32).copy());
        }
        gst_buffer_unmap(buffer, &map);
        // One notice on the way at a time: a slow event loop sees the newest picture, never a queue.
        if (!shared->framePosted.exchange(true)) {
            shared->bridge->post([shared] {
                shared->framePosted = false;
                if (shared->frames->onFrame)
                    shared->frames->onFrame();
            });
        }
        // Sleeping here holds up the decoder's thread, so packets pile up in the "incoming" queue
        // as they would with a slow viewer. g_usleep takes microseconds: 50 ms becomes 50000.
        if (shared->pictureDelayMs > 0)
            g_usleep(gulong(shared->pictureDelayMs) * 1000);
    }

    void announce(GstWebRTCDataChannel* channel) {
        // On a streaming thread: the handlers go on at once, the rest on the Qt thread.
        auto* ref = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel));
        struct Data {
            std::shared_ptr<Shared> shared;
            GstViewEngine* engine;
        };
        connect(channel, "on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, Data* d) {
                    GstViewEngine* engine = d->engine;
                    d->shared->bridge->post([engine] {
                        if (engine->onChannelOpen)
                            engine->onChannelOpen();
                    });
                }),
                new Data{shared_, this});
        connect(channel, "on-close", G_CALLBACK(+[](GstWebRTCDataChannel*, Data* d) {
                    GstViewEngine* engine = d->engine;
                    d->shared->bridge->post([engine] {
                        if (engine->onChannelClosed)
                            engine->onChannelClosed();
                    });
                }),
                new Data{shared_, this});
        connect(channel, "on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* text, Data* d) {
                    QByteArray bytes(text ? text : "");
                    GstViewEngine* engine = d->engine;
                    d->shared->bridge->post([engine, bytes] {
                        if (engine->onChannelText)
                            engine->onChannelText(bytes);
                    });
                }),
                new Data{shared_, this});
        // Read after the handlers are connected: a channel that was already open is seen here, and
        // one that opens later raises on-open. Reading first would leave a gap in which an opening
        // could go unnoticed.
        GstWebRTCDataChannelState state{};
        g_object_get(channel, "ready-state", &state, nullptr);
        const bool open = state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
        bridge_->post([this, ref, open] {
            // A second channel replaces the first, whose reference is released. channel_ is set
            // before onChannel runs, so the callback can already send.
            if (channel_)
                g_object_unref(channel_);
            channel_ = ref;
            if (onChannel)
                onChannel(open);
        });
    }

    QCoro::Task<> describe(const char* action, GstWebRTCSDPType type, QString sdp) {
        return gst::describe(webrtc_, bridge_, action, type, std::move(sdp));
    }

    void localCandidate(int mline, const QString& text) {
        // An SDP answer keeps the offer's sections in the same order, so the offer's mids fit our
        // own line indexes.
        if (onCandidate)
            onCandidate(candidateJson(mline, text, remoteMids_));
    }

    void teardown() {
        // The bridge is closed first, then the channel, then the pipeline is stopped and released.
        // Cleared pointers let the destructor run this again after close.
        bridge_->close();
        if (channel_) {
            g_signal_emit_by_name(channel_, "close");
            g_object_unref(channel_);
            channel_ = nullptr;
        }
        if (pipeline_)
            gst_element_set_state(pipeline_, GST_STATE_NULL);
        for (GstElement** e : {&webrtc_, &pipeline_}) {
            if (*e) {
                gst_object_unref(*e);
                *e = nullptr;
            }
        }
        // Last, because a streaming thread could store another picture as long as the pipeline was
        // running.
        frames_->clear();
    }

    ScreenViewOptions options_;
    std::unique_ptr<QObject> context_;
    std::shared_ptr<Bridge> bridge_;
    std::shared_ptr<VideoFrames> frames_;
    // Held by the signal data as well, so it can outlive the engine's own reference.
    std::shared_ptr<Shared> shared_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    GstWebRTCDataChannel* channel_ = nullptr;
    QStringList remoteMids_;
};

} // namespace

} // namespace velmora

// The viewing side's entry in the WebRTC library.
extern "C" Q_DECL_EXPORT velmora::ViewEngine*
velmoraNewGstViewEngine(const velmora::ScreenViewOptions* options) {
    // The options are copied into the engine. The new engine belongs to the caller, and C linkage
    // keeps the symbol's name plain for a lookup at run time.
    return new velmora::GstViewEngine(*options);
}
