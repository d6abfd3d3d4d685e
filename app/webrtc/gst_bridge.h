/*
 * Turns the promises of webrtcbin into answers a coroutine can await on the Qt thread.
 * newPromise() enters a PromiseState in the Bridge and makes a GstPromise; when that is settled,
 * onPromise() copies the reply, finish() queues it to the bridge's context, and resume() wakes the
 * coroutine there. describe() runs this whole path for an SDP text. The Bridge's mutex ties each
 * hand-over to the check of `closed`, so close() has to come before the context object is
 * destroyed.
 */
#pragma once

// What the WebRTC engines on GStreamer share: GStreamer's start, the bridge that hands callbacks and
// promise answers to the Qt thread, and small readers of what webrtcbin reports.

#include "app_error.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace velmora::gst {

class EngineException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("WebRtcException"); }
};

inline void ensureGstreamer() {
    // Runs once, even when several threads arrive together. A failure is remembered as well: later
    // calls throw again without another try.
    static const bool ready = [] {
        GError* error = nullptr;
        const bool ok = gst_init_check(nullptr, nullptr, &error);
        if (error)
            g_error_free(error);
        return ok;
    }();
    if (!ready)
        throw EngineException(QStringLiteral("GStreamer could not start"));
}

// What waits for one GStreamer promise on the Qt thread.
struct PromiseState {
    std::coroutine_handle<> handle;
    bool done = false;
    // Owned by this state, and null when the promise was answered without data or ended without an
    // answer.
    GstStructure* reply = nullptr;
    QString error;
    ~PromiseState() {
        if (reply)
            gst_structure_free(reply);
    }
};

// The one way from GStreamer's threads to the Qt thread. Closed before the engine goes: nothing is handed
// over after that, and every promise still waited on ends with an error.
struct Bridge {
    std::mutex mutex;
    QObject* context = nullptr;
    bool closed = false;
    std::set<std::shared_ptr<PromiseState>> waiting;

    // The lock is held while queuing, so close() cannot slip in between the check and the
    // hand-over. `fn` runs later from the context's event loop, not under the lock; after close()
    // it is dropped.
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex);
        if (!closed && context)
            QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    }
    // Takes ownership of `reply`: it is freed here when the bridge is closed, otherwise it passes
    // to the state.
    void finish(const std::shared_ptr<PromiseState>& state, GstStructure* reply, const QString& error) {
        std::lock_guard lock(mutex);
        if (closed || !context) {
            if (reply)
                gst_structure_free(reply);
            return;
        }
        QMetaObject::invokeMethod(
            context,
            [this, state, reply, error] {
                // The state leaves `waiting` only when the queued call runs. If the context is
                // destroyed first and Qt drops the call, close() still finds the state and ends
                // the wait.
                waiting.erase(state);
                resume(state, reply, error);
            },
            Qt::QueuedConnection);
    }
    static void resume(const std::shared_ptr<PromiseState>& state, GstStructure* reply,
                       const QString& error) {
        // The first answer wins. An answer and the error from close() can both be queued for one
        // state, and a coroutine handle must not be resumed twice for the same wait.
        if (state->done)
            return;
        state->done = true;
        state->reply = reply;
        state->error = error;
        if (state->handle)
            state->handle.resume();
    }
    // Ends every wait with an error, from the event loop.
    void close() {
        std::set<std::shared_ptr<PromiseState>> left;
        {
            std::lock_guard lock(mutex);
            closed = true;
            left = std::move(waiting);
        }
        // Queued rather than resumed here, so that no coroutine runs in the middle of the engine's
        // teardown. The receiver is qApp because calls queued for the context would be lost if it
        // is deleted right after close().
        for (const auto& state : left) {
            QMetaObject::invokeMethod(
                qApp, [state] { resume(state, nullptr, QStringLiteral("the connection was closed")); },
                Qt::QueuedConnection);
        }
    }
};

struct PromiseHolder {
    std::shared_ptr<Bridge> bridge;
    std::shared_ptr<PromiseState> state;
};

inline void onPromise(GstPromise* promise, gpointer data) {
    auto* holder = static_cast<PromiseHolder*>(data);
    GstStructure* reply = nullptr;
    QString error;
    // The promise is already settled when its change function runs, so this reads the result
    // without blocking.
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        // The reply belongs to the promise, so a copy is made that can outlive it on the way to
        // the Qt thread.
        if (const GstStructure* r = gst_promise_get_reply(promise))
            reply = gst_structure_copy(r);
    } else {
        error = QStringLiteral("no answer from the connection");
    }
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* e = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &e, nullptr);
        error = e ? QString::fromUtf8(e->message) : QStringLiteral("refused");
        if (e)
            g_error_free(e);
    }
    holder->bridge->finish(holder->state, reply, error);
}

// Awaits a promise handed to a webrtcbin action.
struct PromiseWait {
    std::shared_ptr<PromiseState> state;
    // True when the answer came before anyone awaited it; resume() then found no handle to wake,
    // and the coroutine goes on without suspending.
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->handle = h; }
    GstStructure* await_resume() {
        if (!state->error.isEmpty())
            throw EngineException(state->error);
        // The state keeps ownership, so the pointer is good only while the state lives. It can be
        // null without an error.
        return state->reply;
    }
};

inline std::pair<GstPromise*, PromiseWait> newPromise(const std::shared_ptr<Bridge>& bridge) {
    auto state = std::make_shared<PromiseState>();
    {
        std::lock_guard lock(bridge->mutex);
        bridge->waiting.insert(state);
    }
    // The holder is deleted with the promise, not in onPromise(). The caller gets one reference to
    // the promise and drops it after emitting the signal, as describe() does.
    auto* holder = new PromiseHolder{bridge, state};
    GstPromise* promise = gst_promise_new_with_change_func(
        onPromise, holder, [](gpointer data) { delete static_cast<PromiseHolder*>(data); });
    return {promise, PromiseWait{state}};
}

// A handler's user data: the bridge and the engine's Qt-side state reached through it.
template <typename T> gulong connect(gpointer instance, const char* signal, GCallback callback, T* data) {
    // GLib deletes `data` when the handler is disconnected or the instance goes, so each
    // connection needs an object of its own made with new.
    return g_signal_connect_data(
        instance, signal, callback, data, [](gpointer d, GClosure*) { delete static_cast<T*>(d); },
        GConnectFlags(0));
}

// Answers one entry per m-line, in order, empty where a section has no mid: sections "a=mid:0" and
// one without give ["0", ""]. The position is therefore the m-line index that candidateJson()
// looks up. Lines must end in CRLF.
inline QStringList midsOf(const QString& sdp) {
    QStringList mids;
    int section = -1;
    for (const QString& line : sdp.split(QStringLiteral("\r\n"))) {
        if (line.startsWith(QLatin1String("m="))) {
            ++section;
            mids.append(QString());
        } else if (section >= 0 && line.startsWith(QLatin1String("a=mid:"))) {
            mids[section] = line.mid(6).trimmed();
        }
    }
    return mids;
}

// Hands a webrtcbin a description from SDP text (action "set-local-description" or
// "set-remote-description"); completes once it has taken it.
inline QCoro::Task<> describe(GstElement* webrtc, std::shared_ptr<Bridge> bridge, const char* action,
                              GstWebRTCSDPType type, QString sdp) {
    // The raw pointers are used only before the co_await, while `bridge` and `sdp` are held by
    // value in the coroutine.
    if (!webrtc)
        throw EngineException(QStringLiteral("no connection"));
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()), guint(text.size()),
                                     message) != GST_SDP_OK) {
        gst_sdp_message_free(message);
        throw EngineException(QStringLiteral("unreadable SDP"));
    }
    // The description takes over `message`, so from here freeing the description frees both; only
    // the failed parse above frees the message itself.
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(type, message);
    auto [promise, wait] = newPromise(bridge);
    g_signal_emit_by_name(webrtc, action, description, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);
    co_await wait;
}

// A local candidate as the peer reads it: its text, its m-line and that line's mid (null when unknown).
inline QJsonObject candidateJson(int mline, const QString& text, const QStringList& mids) {
    QJsonObject c{{"candidate", text}, {"sdpMLineIndex", mline}};
    c.insert("sdpMid", mline < mids.size() && !mids[mline].isEmpty() ? QJsonValue(mids[mline])
                                                                     : QJsonValue(QJsonValue::Null));
    return c;
}

inline QString connectionStateName(GstWebRTCPeerConnectionState state) {
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return QStringLiteral("new");
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return QStringLiteral("connecting");
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return QStringLiteral("connected");
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return QStringLiteral("disconnected");
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return QStringLiteral("failed");
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return QStringLiteral("closed");
    }
    // Reached only for a value outside the enumerators above.
    return QStringLiteral("unknown");
}

// The ICE servers for a webrtcbin (never logged: TURN entries carry credentials); a loopback-only element
// gathers on 127.0.0.1 and uses none.
inline void configureIce(GstElement* webrtc, bool loopbackOnly, const QList<QJsonObject>& servers) {
    if (loopbackOnly) {
        GObject* ice = nullptr;
        g_object_get(webrtc, "ice-agent", &ice, nullptr);
        if (ice) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
            gst_object_unref(ice);
        }
        return;
    }
    for (const QJsonObject& entry : servers) {
        QStringList urls;
        // `urls` may be one string or an array; toArray() on a string is empty, so just one of the
        // two forms adds entries.
        const QJsonValue u = entry.value("urls");
        if (u.isString())
            urls.append(u.toString());
        for (const QJsonValue& v : u.toArray())
            urls.append(v.toString());
        const QString user = entry.value("username").toString();
        const QString credential = entry.value("credential").toString();
        for (const QString& url : urls) {
            // Keeps what lies between the scheme and the query: "turn:relay:3478?transport=udp"
            // becomes "relay:3478".
            const QString address = url.section(QLatin1Char(':'), 1).section(QLatin1Char('?'), 0, 0);
            if (url.startsWith(QLatin1String("stun:"))) {
                // This is a single property, so the last STUN entry wins, while each TURN entry
                // below is added to the others.
                g_object_set(webrtc, "stun-server", ("stun://" + address).toUtf8().constData(), nullptr);
            } else if (url.startsWith(QLatin1String("turn:")) || url.startsWith(QLatin1String("turns:"))) {
                const QString scheme = url.section(QLatin1Char(':'), 0, 0);
                // User and credential are percent-encoded because a ":" or "@" in them would be
                // read as a separator: "a:b" becomes "a%3Ab".
                const QString full = scheme + "://" + QUrl::toPercentEncoding(user) + ":" +
                                     QUrl::toPercentEncoding(credential) + "@" + address;
                gboolean ok = FALSE;
                g_signal_emit_by_name(webrtc, "add-turn-server", full.toUtf8().constData(), &ok);
            }
        }
    }
}

} // namespace velmora::gst
