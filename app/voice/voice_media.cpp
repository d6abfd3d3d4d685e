// The media library (libvelmora-voice.so): the platform's audio recorder and player for voice messages, on
// Qt Multimedia. The application loads it at the first recording or playback (voice.cpp).

#include "voice_devices.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioOutput>
#include <QCoro/QCoroTimer>
#include <QFile>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using velmora::Micros;

constexpr auto kPoll = 20ms;
// How long the recorder may take to begin or to finish its file, and the player to open a file.
constexpr auto kStartLimit = 10s;
constexpr auto kStopLimit = 10s;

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

class QtRecorder final : public velmora::AudioRecorderDevice {
public:
    QtRecorder() {
        // The input joins the session before anything is recorded: one added just before record() may leave
        // the recording without sound for a while.
        if (const QAudioDevice device = QMediaDevices::defaultAudioInput(); !device.isNull()) {
            input_ = std::make_unique<QAudioInput>(device);
            session_.setAudioInput(input_.get());
        }
        session_.setRecorder(&recorder_);
        QObject::connect(&recorder_, &QMediaRecorder::errorOccurred, &recorder_,
                         [this](QMediaRecorder::Error, const QString& text) { error_ = text; });
    }

    // The platform grants every program the microphone here.
    bool hasPermission() override { return true; }
    int inputCount() override { return int(QMediaDevices::audioInputs().size()); }

    QCoro::Task<> start(QString path, velmora::RecordingSettings settings) override {
        if (!input_)
            throw std::runtime_error("no default audio input");
        QMediaFormat format(QMediaFormat::Mpeg4Audio);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        recorder_.setMediaFormat(format);
        recorder_.setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
        recorder_.setAudioBitRate(settings.bitRate);
        recorder_.setAudioSampleRate(settings.sampleRate);
        recorder_.setAudioChannelCount(settings.channels);
        recorder_.setOutputLocation(QUrl::fromLocalFile(path));
        path_ = path;
        error_.clear();
        recorder_.record();
        const std::shared_ptr<bool> alive = alive_;
        // Begun once sound is being written, not when the recorder says it records: the pipeline may take a
        // moment to start, and the clock the user sees must not run ahead of what is recorded.
        std::function<bool()> begun = [this] {
            return !error_.isEmpty() ||
                   (recorder_.recorderState() == QMediaRecorder::RecordingState && recorder_.duration() > 0);
        };
        QCoro::Task<bool> waiting = waitUntil(alive, std::move(begun), kStartLimit);
        const bool running = co_await std::move(waiting);
        if (!*alive)
            throw std::runtime_error("recorder released");
        if (!error_.isEmpty())
            throw std::runtime_error(error_.toStdString());
        if (!running)
            throw std::runtime_error("the recorder did not begin");
    }

    QCoro::Task<std::optional<QString>> stop() override {
        recorder_.stop();
        const std::shared_ptr<bool> alive = alive_;
        QCoro::Task<bool> waiting = waitUntil(alive, stopped(), kStopLimit);
        co_await std::move(waiting);
        if (!*alive)
            co_return std::nullopt;
        if (!error_.isEmpty())
            throw std::runtime_error(error_.toStdString());
        const QUrl written = recorder_.actualLocation();
        if (written.isLocalFile() && !written.toLocalFile().isEmpty())
            co_return written.toLocalFile();
        co_return std::nullopt;
    }

    QCoro::Task<> cancel() override {
        recorder_.stop();
        const std::shared_ptr<bool> alive = alive_;
        QCoro::Task<bool> waiting = waitUntil(alive, stopped(), kStopLimit);
        co_await std::move(waiting);
        if (!*alive)
            co_return;
        const QUrl written = recorder_.actualLocation();
        QFile::remove(written.isLocalFile() ? written.toLocalFile() : path_);
    }

    ~QtRecorder() override { *alive_ = false; }

private:
    std::function<bool()> stopped() {
        return [this] { return recorder_.recorderState() == QMediaRecorder::StoppedState; };
    }

    // False once the device is gone, for the waits that outlive it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QMediaCaptureSession session_;
    QMediaRecorder recorder_;
    std::unique_ptr<QAudioInput> input_;
    QString path_;
    QString error_;
};

class QtPlayer final : public velmora::AudioPlayerDevice {
public:
    QtPlayer() {
        player_.setAudioOutput(&output_);
        QObject::connect(&player_, &QMediaPlayer::positionChanged, &player_, [this](qint64 ms) {
            if (onPosition)
                onPosition(Micros(ms * 1000));
        });
        QObject::connect(&player_, &QMediaPlayer::durationChanged, &player_, [this](qint64 ms) {
            if (onDuration)
                onDuration(Micros(ms * 1000));
        });
        QObject::connect(&player_, &QMediaPlayer::playbackStateChanged, &player_,
                         [this](QMediaPlayer::PlaybackState state) {
                             if (onPlaying)
                                 onPlaying(state == QMediaPlayer::PlayingState);
                         });
        // At the end the player stops and keeps its source: the next play starts again.
        QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &player_,
                         [this](QMediaPlayer::MediaStatus status) {
                             if (status == QMediaPlayer::EndOfMedia && onCompleted)
                                 onCompleted();
                         });
        QObject::connect(&player_, &QMediaPlayer::errorOccurred, &player_,
                         [this](QMediaPlayer::Error, const QString& text) { error_ = text; });
    }

    QCoro::Task<> setSource(QString path) override {
        error_.clear();
        player_.setSource(QUrl::fromLocalFile(path));
        const std::shared_ptr<bool> alive = alive_;
        std::function<bool()> ready = [this] {
            if (!error_.isEmpty())
                return true;
            const auto status = player_.mediaStatus();
            return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
                   status == QMediaPlayer::InvalidMedia;
        };
        QCoro::Task<bool> waiting = waitUntil(alive, std::move(ready), kStartLimit);
        const bool loaded = co_await std::move(waiting);
        if (!*alive)
            throw std::runtime_error("player released");
        if (!error_.isEmpty())
            throw std::runtime_error(error_.toStdString());
        if (!loaded || player_.mediaStatus() == QMediaPlayer::InvalidMedia)
            throw std::runtime_error("the file cannot be played");
        if (player_.duration() > 0 && onDuration)
            onDuration(Micros(player_.duration() * 1000));
    }

    ~QtPlayer() override { *alive_ = false; }

    void play() override { player_.play(); }
    void pause() override { player_.pause(); }
    void seek(Micros position) override { player_.setPosition(position.count() / 1000); }

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QMediaPlayer player_;
    QAudioOutput output_;
    QString error_;
};

} // namespace

extern "C" Q_DECL_EXPORT velmora::AudioRecorderDevice* velmoraNewAudioRecorder() {
    return new QtRecorder;
}

extern "C" Q_DECL_EXPORT velmora::AudioPlayerDevice* velmoraNewAudioPlayer() {
    return new QtPlayer;
}
