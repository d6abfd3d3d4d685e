/*
 * Receives a WebRTC session through a GStreamer pipeline: the caller feeds the offer and remote
 * candidates to signal(), and the answer and local candidates come back through the SignalOut
 * callback. An incoming video pad gets a decoding branch whose sink reports frames to onFrame().
 * GStreamer's callbacks run on its own threads and share one Shared object with the Qt side.
 * Signalling, connection state and channel messages cross over as calls queued on the application
 * object, so a QCoreApplication must exist and its event loop must turn; frame data crosses
 * through a mutex and an atomic counter.
 */
#pragma once

// A viewing peer for tests and benchmarks of the sharing side: webrtcbin on 127.0.0.1 only, answering the
// offer, decoding the video and keeping the size and one probe pixel of the newest frame, and the data
// channel's messages. Everything it reports is handed to the Qt thread first.

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSize>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora::test {

class WebRtcTestViewer {
public:
    using SignalOut = std::function<void(const QJsonObject&)>;

    explicit WebRtcTestViewer(SignalOut out)
        : shared_(std::make_shared<Shared>()) {
        shared_->out = std::move(out);
        gst_init(nullptr, nullptr);
        pipeline_ = gst_pipeline_new("viewer");
        webrtc_ = gst_element_factory_make("webrtcbin", "viewer-webrtc");
        g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        // The bin takes over the new element's floating reference, so the destructor releases only
        // the pipeline.
        gst_bin_add(GST_BIN(pipeline_), webrtc_);
        GObject* ice = nullptr;
        g_object_get(webrtc_, "ice-agent", &ice, nullptr);
        gboolean added = FALSE;
        // The address is given to the ICE agent before the pipeline starts, so that candidate
        // gathering is already limited to loopback.
        g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
        gst_object_unref(ice);
        Shared* s = shared_.get();
        g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(onCandidate), s);
        g_signal_connect(webrtc_, "pad-added", G_CALLBACK(onPad), s);
        g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(onChannel), s);
        g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(onState), s);
        // The callbacks reach the pipeline and webrtcbin through these two pointers, so they are
        // filled in before the state change below can start any activity.
        s->pipeline = pipeline_;
        s->webrtc = webrtc_;
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }

    ~WebRtcTestViewer() {
        // Set first, so that callbacks still arriving during the teardown queue nothing more
        // through post().
        shared_->closed = true;
        if (shared_->channel)
            g_object_unref(shared_->channel);
        // An element must be in the NULL state before its last reference goes; this also stops the
        // streaming threads that call onFrame().
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }

    // An offer or a candidate of the sharing side.
    void signal(const QJsonObject& signal) {
        const QString type = signal.value("type").toString();
        // Only the first offer is answered; a later one is ignored, so renegotiation is not
        // covered by this viewer.
        if (type == "offer" && !offered_) {
            offered_ = true;
            GstSDPMessage* sdp = nullptr;
            gst_sdp_message_new(&sdp);
            const QByteArray text = signal.value("sdp").toString().toUtf8();
            gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()),
                                         guint(text.size()), sdp);
            // The description takes ownership of the parsed message, so freeing the offer below
            // frees both.
            GstWebRTCSessionDescription* offer =
                gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
            g_signal_emit_by_name(webrtc_, "set-remote-description", offer, nullptr);
            gst_webrtc_session_description_free(offer);
            // The answer is built from the remote description, hence its request comes second. The
            // result arrives later in onAnswer(), which also releases the promise.
            GstPromise* promise = gst_promise_new_with_change_func(onAnswer, shared_.get(), nullptr);
            g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
        } else if (type == "candidate" && signal.value("candidate").isString()) {
            g_signal_emit_by_name(webrtc_, "add-ice-candidate", guint(signal.value("sdpMLineIndex").toInt()),
                                  signal.value("candidate").toString().toUtf8().constData());
        }
    }

    void send(const QJsonObject& message) {
        // Before onChannel() has stored a channel, the message is dropped without an error; wait
        // for channelOpen() first.
        if (shared_->channel)
            g_signal_emit_by_name(shared_->channel, "send-string",
                                  QJsonDocument(message).toJson(QJsonDocument::Compact).constData());
    }

    // Read on the Qt thread.
    QString state() const { return shared_->state; }
    bool channelOpen() const { return shared_->channelOpen; }
    // A reference to the live list, which grows as queued calls run; copy it to compare across
    // turns of the event loop.
    const QList<QJsonObject>& messages() const { return shared_->messages; }
    int frames() const { return shared_->frames.load(); }
    QSize frameSize() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->size;
    }
    // The colour of the newest frame at a quarter of its width and height.
    QColor probe() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->probe;
    }
    // Called on a streaming thread for every decoded frame with its probe colour.
    void setFrameWatch(std::function<void(QColor)> watch) {
        // onFrame() copies the watch under this same lock but calls it afterwards, so a replaced
        // watch may still run once for a frame already in progress.
        std::lock_guard lock(shared_->mutex);
        shared_->watch = std::move(watch);
    }

private:
    // Split by how the fields are guarded: state, channelOpen and messages are written by queued
    // calls on the Qt thread, while size, probe and watch are touched under the mutex.
    struct Shared {
        SignalOut out;
        GstElement* pipeline = nullptr;
        GstElement* webrtc = nullptr;
        GstWebRTCDataChannel* channel = nullptr;
        std::atomic<bool> closed{false};
        QString state;
        bool channelOpen = false;
        QList<QJsonObject> messages;
        std::atomic<int> frames{0};
        mutable std::mutex mutex;
        QSize size;
        QColor probe;
        std::function<void(QColor)> watch;

        void post(std::function<void()> fn) {
            if (!closed)
                QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
        }
    };

    static void onCandidate(GstElement*, guint mline, gchar* candidate, Shared* s) {
        // The candidate text belongs to the signal emission, so it is copied into the JSON object
        // before the queued call, which runs later.
        const QJsonObject c{{"type", "candidate"},
                            {"candidate", QString::fromUtf8(candidate)},
                            {"sdpMid", QJsonValue::Null},
                            {"sdpMLineIndex", int(mline)}};
        s->post([s, c] { s->out(c); });
    }
    static void onAnswer(GstPromise* promise, gpointer data) {
        auto* s = static_cast<Shared*>(data);
        const GstStructure* reply = gst_promise_get_reply(promise);
        GstWebRTCSessionDescription* answer = nullptr;
        // This hands out a copy of the boxed description, so the promise can be released before
        // the answer is used; the copy is freed at the end.
        gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
        gst_promise_unref(promise);
        g_signal_emit_by_name(s->webrtc, "set-local-description", answer, nullptr);
        gchar* text = gst_sdp_message_as_text(answer->sdp);
        const QJsonObject signal{{"type", "answer"}, {"sdp", QString::fromUtf8(text)}};
        g_free(text);
        gst_webrtc_session_description_free(answer);
        s->post([s, signal] { s->out(signal); });
    }
    static void onState(GstElement* webrtc, GParamSpec*, Shared* s) {
        GstWebRTCPeerConnectionState state{};
        g_object_get(webrtc, "connection-state", &state, nullptr);
        // In the order of GstWebRTCPeerConnectionState, whose values index it: value 2 gives
        // "connected".
        static const char* names[] = {"new", "connecting", "connected", "disconnected", "failed", "closed"};
        const QString name = QString::fromLatin1(names[int(state)]);
        s->post([s, name] { s->state = name; });
    }
    static void onChannel(GstElement*, GstWebRTCDataChannel* channel, Shared* s) {
        // The extra reference keeps the channel alive for send(); the destructor gives it back.
        s->channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel));
        g_signal_connect(channel, "on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, Shared* s) {
                             s->post([s] { s->channelOpen = true; });
                         }),
                         s);
        g_signal_connect(channel, "on-message-string",
                         G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* text, Shared* s) {
                             const QJsonObject m = QJsonDocument::fromJson(QByteArray(text)).object();
                             s->post([s, m] { s->messages.append(m); });
                         }),
                         s);
        // An open channel may already be open when it arrives.
        GstWebRTCDataChannelState state{};
        // Read after the handlers are connected, so an opening in between is not missed. Seeing it
        // both ways only sets the flag twice.
        g_object_get(channel, "ready-state", &state, nullptr);
        if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
            s->post([s] { s->channelOpen = true; });
    }
    static void onPad(GstElement*, GstPad* pad, Shared* s) {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        // TRUE exposes the unlinked input of the depayloader as a ghost pad named "sink", linked
        // below. RGBx fixes four bytes per pixel, which onFrame() relies on, and sync=false
        // delivers frames without waiting for the clock.
        GstElement* decode =
            gst_parse_bin_from_description("rtpvp8depay request-keyframe=true wait-for-keyframe=true ! "
                                           "vp8dec ! videoconvert ! video/x-raw,format=RGBx ! "
                                           "fakesink name=frames signal-handoffs=true sync=false",
                                           TRUE, nullptr);
        gst_bin_add(GST_BIN(s->pipeline), decode);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(decode), "frames");
        // Connected before the branch starts and is linked, so the first decoded frame is already
        // counted.
        g_signal_connect(sink, "handoff", G_CALLBACK(onFrame), s);
        gst_object_unref(sink);
        gst_element_sync_state_with_parent(decode);
        GstPad* in = gst_element_get_static_pad(decode, "sink");
        gst_pad_link(pad, in);
        gst_object_unref(in);
    }
    static void onFrame(GstElement*, GstBuffer* buffer, GstPad* pad, Shared* s) {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        int w = 0;
        int h = 0;
        if (caps) {
            const GstStructure* st = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(st, "width", &w);
            gst_structure_get_int(st, "height", &h);
            gst_caps_unref(caps);
        }
        QColor probe;
        GstMapInfo map;
        if (w > 0 && h > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // A quarter in from the top left: the pointer, which the capture shows, starts at the centre.
            const int stride = ((w * 4) + 3) & ~3;
            // Row offset plus column offset: at 640 by 480 the stride is 2560, so the probe lies
            // at 120 * 2560 + 160 * 4 = 307840.
            const gsize at = gsize((h / 4) * stride + (w / 4) * 4);
            if (at + 3 < map.size)
                probe = QColor(map.data[at], map.data[at + 1], map.data[at + 2]);
            gst_buffer_unmap(buffer, &map);
        }
        // Copied out so that it runs without the lock; the mutex is not recursive, and a watch
        // that called probe() or frameSize() would otherwise deadlock.
        std::function<void(QColor)> watch;
        {
            std::lock_guard lock(s->mutex);
            s->size = QSize(w, h);
            s->probe = probe;
            watch = s->watch;
        }
        // Counted after the size and probe are stored, so a reader who sees the new count finds
        // this frame's data or a newer one's. A frame whose size is unknown still counts, with an
        // invalid colour.
        s->frames.fetch_add(1);
        if (watch)
            watch(probe);
    }

    std::shared_ptr<Shared> shared_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    bool offered_ = false;
};

} // namespace velmora::test
