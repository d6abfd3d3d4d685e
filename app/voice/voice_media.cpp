// The media library (libvelmora-voice.so): the platform's audio recorder and player for voice messages, on
// GStreamer pipelines of their own. The application loads it at the first recording or playback
// (voice.cpp).
//
// The recorder is a fixed chain from the default input to an AAC file in an MPEG-4 container with the
// recording's settings (mono, 44.1 kHz, the bit rate) forced on it; it counts as begun once encoded sound
// leaves the encoder. While it runs its file has no name, so nothing is left behind by a recording that is
// refused, cancelled or ended with its process; stop() gives it the caller's name once the file is whole.
//
// The player is a playbin of one local file. At the end it releases the sound device and keeps its
// source: the next play prepares the file again from the position asked for.

#include "voice_devices.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <gst/gst.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using velmora::Micros;

constexpr auto kPoll = 20ms;
// How long the recorder may take to begin or to finish its file, and the player to open a file.
constexpr auto kStartLimit = 10s;
constexpr auto kStopLimit = 10s;
// How often a playing player tells its position.
constexpr auto kPositionTick = 100ms;

void ensureGstreamer() {
    static const bool ready = [] {
        GError* error = nullptr;
        const bool ok = gst_init_check(nullptr, nullptr, &error);
        if (error)
            g_error_free(error);
        return ok;
    }();
    if (!ready)
        throw std::runtime_error("GStreamer could not start");
}

// Waits on the event loop until `done` holds, the limit passes or the device goes (`alive` false); answers
// whether `done` holds. Tasks are named before they are awaited: a temporary in a co_await expression is not
// safe with this compiler.
QCoro::Task<bool> waitUntil(std::shared_ptr<bool> alive, std::function<bool()> done,
                            std::chrono::milliseconds limit) {
    for (auto waited = 0ms; *alive && !done(); waited += kPoll) {
        if (waited >= limit)
            co_return false;
        QCoro::Task<> sleeping = QCoro::sleepFor(kPoll);
        co_await std::move(sleeping);
    }
    co_return *alive;
}

using Message = std::shared_ptr<GstMessage>;

// The messages of a pipeline's bus, handed from GStreamer's threads to the Qt thread. Closed before the
// device goes: nothing is handed over after that.
class BusRelay {
public:
    BusRelay(GstElement* pipeline, std::function<void(const Message&)> onMessage)
        : bus_(gst_element_get_bus(pipeline))
        , shared_(std::make_shared<Shared>()) {
        shared_->context = &context_;
        shared_->onMessage = std::move(onMessage);
        gst_bus_set_sync_handler(bus_, &BusRelay::hand, new std::shared_ptr<Shared>(shared_),
                                 [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
    }
    BusRelay(const BusRelay&) = delete;
    BusRelay& operator=(const BusRelay&) = delete;
    ~BusRelay() {
        close();
        gst_bus_set_sync_handler(bus_, nullptr, nullptr, nullptr);
        gst_object_unref(bus_);
    }
    void close() {
        std::lock_guard lock(shared_->mutex);
        shared_->context = nullptr;
    }

private:
    struct Shared {
        std::mutex mutex;
        QObject* context = nullptr;
        std::function<void(const Message&)> onMessage;
    };
    static GstBusSyncReply hand(GstBus*, GstMessage* message, gpointer data) {
        const std::shared_ptr<Shared> shared = *static_cast<std::shared_ptr<Shared>*>(data);
        std::lock_guard lock(shared->mutex);
        if (shared->context) {
            Message held(gst_message_ref(message), gst_message_unref);
            QMetaObject::invokeMethod(
                shared->context,
                [shared, held] {
                    if (shared->context)
                        shared->onMessage(held);
                },
                Qt::QueuedConnection);
        }
        // Nobody pops the bus: every message is handed over here or dropped.
        return GST_BUS_DROP;
    }

    GstBus* bus_;
    QObject context_; // queued hand-overs die with it
    std::shared_ptr<Shared> shared_;
};

QString errorText(const Message& message) {
    GError* error = nullptr;
    gst_message_parse_error(message.get(), &error, nullptr);
    const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("media error");
    if (error)
        g_error_free(error);
    return text;
}

GstElement* make(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element)
        throw std::runtime_error(std::string("missing media element: ") + factory);
    return element;
}

// ---- The recorder

class GstRecorder final : public velmora::AudioRecorderDevice {
public:
    GstRecorder() { ensureGstreamer(); }
    ~GstRecorder() override {
        *alive_ = false;
        discard();
    }

    // The platform grants every program the microphone here.
    bool hasPermission() override { return true; }

    // The sound inputs the system offers, without the monitors of its outputs (what plays is no microphone).
    int inputCount() override {
        GstDeviceMonitor* monitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
        GList* devices = gst_device_monitor_get_devices(monitor);
        int count = 0;
        for (GList* d = devices; d; d = d->next) {
            GstStructure* properties = gst_device_get_properties(GST_DEVICE(d->data));
            const gchar* kind = properties ? gst_structure_get_string(properties, "device.class") : nullptr;
            if (!kind || std::strcmp(kind, "monitor") != 0)
                ++count;
            if (properties)
                gst_structure_free(properties);
        }
        g_list_free_full(devices, gst_object_unref);
        gst_object_unref(monitor);
        return count;
    }

    QCoro::Task<> start(QString path, velmora::RecordingSettings settings) override {
        if (pipeline_)
            throw std::runtime_error("already recording");
        try {
            openOutput(path);
            build(settings);
        } catch (...) {
            discard();
            throw;
        }
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            const QString error = error_.isEmpty() ? QStringLiteral("the recorder did not begin") : error_;
            discard();
            throw std::runtime_error(error.toStdString());
        }
        const std::shared_ptr<bool> alive = alive_;
        const std::shared_ptr<std::atomic<bool>> flowing = flowing_;
        std::function<bool()> begun = [this, flowing] { return *flowing || !error_.isEmpty(); };
        QCoro::Task<bool> waiting = waitUntil(alive, std::move(begun), kStartLimit);
        const bool ran = co_await std::move(waiting);
        if (!*alive)
            throw std::runtime_error("recorder released");
        if (!ran || !error_.isEmpty()) {
            const QString error = error_.isEmpty() ? QStringLiteral("the recorder did not begin") : error_;
            discard();
            throw std::runtime_error(error.toStdString());
        }
    }

    QCoro::Task<std::optional<QString>> stop() override {
        if (!pipeline_)
            co_return std::nullopt;
        // The end of the stream makes the container write its index; the file is whole once the end has
        // reached the sink.
        gst_element_send_event(pipeline_, gst_event_new_eos());
        const std::shared_ptr<bool> alive = alive_;
        std::function<bool()> ended = [this] { return ended_ || !error_.isEmpty(); };
        QCoro::Task<bool> waiting = waitUntil(alive, std::move(ended), kStopLimit);
        const bool finished = co_await std::move(waiting);
        if (!*alive)
            co_return std::nullopt;
        if (!finished || !error_.isEmpty()) {
            const QString error = error_.isEmpty() ? QStringLiteral("the recording did not end") : error_;
            discard();
            throw std::runtime_error(error.toStdString());
        }
        endPipeline();
        const QString written = name();
        discard();
        co_return written;
    }

    QCoro::Task<> cancel() override {
        discard();
        co_return;
    }

private:
    void openOutput(const QString& path) {
        path_ = path;
        const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
        fd_ = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            return;
        // A file system without unnamed files: the file has its name from the start and is deleted on
        // every ending but stop().
        fd_ = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW,
                     0600);
        if (fd_ < 0)
            throw std::runtime_error(std::string("recording file: ") + std::strerror(errno));
        named_ = true;
    }

    void build(const velmora::RecordingSettings& settings) {
        pipeline_ = gst_pipeline_new("voice-recording");
        gst_object_ref_sink(pipeline_);
        GstElement* source = add("autoaudiosrc");
        GstElement* convert = add("audioconvert");
        GstElement* resample = add("audioresample");
        GstElement* shape = add("capsfilter");
        GstElement* encoder = add("avenc_aac");
        GstElement* mux = add("mp4mux");
        GstElement* sink = add("fdsink");
        GstCaps* caps = gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, settings.sampleRate,
                                            "channels", G_TYPE_INT, settings.channels, nullptr);
        g_object_set(shape, "caps", caps, nullptr);
        gst_caps_unref(caps);
        g_object_set(encoder, "bitrate", settings.bitRate, nullptr);
        g_object_set(sink, "fd", fd_, nullptr);
        if (!gst_element_link_many(source, convert, resample, shape, encoder, mux, sink, nullptr))
            throw std::runtime_error("the recorder cannot be put together");
        GstPad* encoded = gst_element_get_static_pad(encoder, "src");
        gst_pad_add_probe(
            encoded, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) {
                (*static_cast<std::shared_ptr<std::atomic<bool>>*>(data))->store(true);
                return GST_PAD_PROBE_REMOVE;
            },
            new std::shared_ptr<std::atomic<bool>>(flowing_),
            [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); });
        gst_object_unref(encoded);
        relay_ = std::make_unique<BusRelay>(pipeline_, [this](const Message& message) {
            if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR && error_.isEmpty())
                error_ = errorText(message);
            else if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS)
                ended_ = true;
        });
    }

    // An element of the pipeline, owned by it.
    GstElement* add(const char* factory) {
        GstElement* element = make(factory);
        gst_bin_add(GST_BIN(pipeline_), element);
        return element;
    }

    void endPipeline() {
        if (relay_)
            relay_->close();
        if (pipeline_)
            gst_element_set_state(pipeline_, GST_STATE_NULL);
        relay_.reset();
        if (pipeline_) {
            gst_object_unref(pipeline_);
            pipeline_ = nullptr;
        }
    }

    // Gives the whole recording its name; answers it, or an empty text when it cannot be named.
    QString name() {
        if (fd_ < 0)
            return {};
        if (named_) {
            named_ = false; // the caller reads and deletes it
            return path_;
        }
        const QByteArray target = QFile::encodeName(path_);
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0)
            return path_;
        // Without /proc: the bytes are copied to a new file of that name.
        const int out =
            ::open(target.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (out < 0)
            return {};
        bool copied = ::lseek(fd_, 0, SEEK_SET) == 0;
        char buffer[64 * 1024];
        while (copied) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0 && errno == EINTR)
                continue;
            copied = n > 0 && ::write(out, buffer, size_t(n)) == n;
        }
        ::close(out);
        if (!copied) {
            ::unlink(target.constData());
            return {};
        }
        return path_;
    }

    // Ends the pipeline and lets go of the file; a named file that was not handed over is deleted.
    void discard() {
        endPipeline();
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (named_) {
            ::unlink(QFile::encodeName(path_).constData());
            named_ = false;
        }
        flowing_ = std::make_shared<std::atomic<bool>>(false);
        ended_ = false;
        error_.clear();
    }

    // False once the device is gone, for the waits that outlive it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Set from GStreamer's thread once encoded sound leaves the encoder.
    std::shared_ptr<std::atomic<bool>> flowing_ = std::make_shared<std::atomic<bool>>(false);
    GstElement* pipeline_ = nullptr;
    std::unique_ptr<BusRelay> relay_;
    int fd_ = -1;
    bool named_ = false; // the file under path_ is this recording's and not handed over yet
    QString path_;
    bool ended_ = false;
    QString error_;
};

// ---- The player

class GstPlayer final : public velmora::AudioPlayerDevice {
public:
    GstPlayer() {
        ensureGstreamer();
        playbin_ = make("playbin");
        gst_object_ref_sink(playbin_);
        // Sound only: a voice message has no picture or subtitles to show.
        constexpr int kAudioOnly = 1 << 1;
        g_object_set(playbin_, "flags", kAudioOnly, nullptr);
        relay_ = std::make_unique<BusRelay>(playbin_, [this](const Message& message) { handle(message); });
        ticker_.setInterval(kPositionTick);
        QObject::connect(&ticker_, &QTimer::timeout, &ticker_, [this] { tellPosition(); });
    }

    ~GstPlayer() override {
        *alive_ = false;
        ticker_.stop();
        relay_->close();
        gst_element_set_state(playbin_, GST_STATE_NULL);
        relay_.reset();
        gst_object_unref(playbin_);
    }

    QCoro::Task<> setSource(QString path) override {
        gst_element_set_state(playbin_, GST_STATE_NULL);
        prepared_ = false;
        wantPlaying_ = false;
        pendingSeek_.reset();
        error_.clear();
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
        g_object_set(playbin_, "uri", uri.constData(), nullptr);
        prepare();
        const std::shared_ptr<bool> alive = alive_;
        std::function<bool()> ready = [this] { return prepared_ || !error_.isEmpty(); };
        QCoro::Task<bool> waiting = waitUntil(alive, std::move(ready), kStartLimit);
        const bool loaded = co_await std::move(waiting);
        if (!*alive)
            throw std::runtime_error("player released");
        if (!loaded || !error_.isEmpty()) {
            const QString error = error_.isEmpty() ? QStringLiteral("the file cannot be played") : error_;
            release();
            throw std::runtime_error(error.toStdString());
        }
    }

    void play() override {
        wantPlaying_ = true;
        if (prepared_)
            gst_element_set_state(playbin_, GST_STATE_PLAYING);
        else
            prepare();
    }

    void pause() override {
        wantPlaying_ = false;
        if (prepared_)
            gst_element_set_state(playbin_, GST_STATE_PAUSED);
    }

    void seek(Micros position) override {
        const gint64 at = gint64(std::max<qint64>(0, position.count())) * GST_USECOND;
        // Before the file is prepared (at the start, after the end) the position is taken when it is.
        if (!prepared_ || !seekTo(at))
            pendingSeek_ = at;
    }

private:
    // Prepares the file for playing; handle() goes on from there once it is.
    void prepare() {
        if (preparing_)
            return;
        preparing_ = true;
        if (gst_element_set_state(playbin_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
            preparing_ = false;
            if (error_.isEmpty())
                error_ = QStringLiteral("the file cannot be played");
        }
    }

    bool seekTo(gint64 at) {
        return gst_element_seek_simple(playbin_, GST_FORMAT_TIME,
                                       GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at);
    }

    // Lets go of the sound device and keeps the source.
    void release() {
        ticker_.stop();
        gst_element_set_state(playbin_, GST_STATE_READY);
        prepared_ = false;
        preparing_ = false;
        wantPlaying_ = false;
    }

    void handle(const Message& message) {
        GstMessage* m = message.get();
        const bool fromPipeline = GST_MESSAGE_SRC(m) == GST_OBJECT(playbin_);
        switch (GST_MESSAGE_TYPE(m)) {
        case GST_MESSAGE_ASYNC_DONE:
            if (fromPipeline)
                onReady();
            break;
        case GST_MESSAGE_STATE_CHANGED:
            if (fromPipeline) {
                GstState before, now;
                gst_message_parse_state_changed(m, &before, &now, nullptr);
                if (now == GST_STATE_PLAYING || before == GST_STATE_PLAYING)
                    onRunning(now == GST_STATE_PLAYING);
            }
            break;
        case GST_MESSAGE_DURATION_CHANGED:
            tellDuration();
            break;
        case GST_MESSAGE_EOS:
            onEnd();
            break;
        case GST_MESSAGE_ERROR: {
            const QString error = errorText(message);
            if (error_.isEmpty())
                error_ = error;
            const bool wasPlaying = running_;
            release();
            if (wasPlaying && onPlaying)
                onPlaying(false);
            break;
        }
        default:
            break;
        }
    }

    // The file is prepared, or a seek has landed.
    void onReady() {
        const bool first = !prepared_;
        prepared_ = true;
        preparing_ = false;
        if (pendingSeek_) {
            const gint64 at = *std::exchange(pendingSeek_, std::nullopt);
            if (seekTo(at))
                return; // goes on when the seek has landed
        }
        if (first)
            tellDuration();
        tellPosition();
        if (wantPlaying_)
            gst_element_set_state(playbin_, GST_STATE_PLAYING);
    }

    void onRunning(bool running) {
        if (running == running_)
            return;
        running_ = running;
        if (running) {
            ticker_.start();
        } else {
            ticker_.stop();
            tellPosition(); // where it stopped
        }
        if (onPlaying)
            onPlaying(running);
    }

    void onEnd() {
        tellPosition();
        release();
        const std::shared_ptr<bool> alive = alive_;
        if (running_) {
            running_ = false;
            if (onPlaying)
                onPlaying(false);
        }
        if (*alive && onCompleted)
            onCompleted();
    }

    void tellPosition() {
        gint64 at = 0;
        if (onPosition && gst_element_query_position(playbin_, GST_FORMAT_TIME, &at) && at >= 0)
            onPosition(Micros(at / GST_USECOND));
    }

    void tellDuration() {
        gint64 length = 0;
        if (onDuration && gst_element_query_duration(playbin_, GST_FORMAT_TIME, &length) && length > 0)
            onDuration(Micros(length / GST_USECOND));
    }

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    GstElement* playbin_ = nullptr;
    std::unique_ptr<BusRelay> relay_;
    QTimer ticker_;
    bool prepared_ = false;  // paused or playing, ready to seek
    bool preparing_ = false; // on its way there
    bool wantPlaying_ = false;
    bool running_ = false; // what onPlaying last said
    std::optional<gint64> pendingSeek_;
    QString error_;
};

} // namespace

extern "C" Q_DECL_EXPORT velmora::AudioRecorderDevice* velmoraNewAudioRecorder() {
    return new GstRecorder;
}

extern "C" Q_DECL_EXPORT velmora::AudioPlayerDevice* velmoraNewAudioPlayer() {
    return new GstPlayer;
}
