#pragma once

// Voice messages: the microphone recorder behind VoiceRecorder, the player behind VoicePlayer, the
// replaceable factories that make them, the name of a recorded message's file and the clock text shown
// while recording and playing. A voice message is an ordinary file message (see isVoiceMessage in
// rich_content.h).

#include "voice_devices.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// One recording. The caller calls dispose() after stop(), after a start() that did not begin and after
// cancel(), and does not use the recorder afterwards.
class VoiceRecorder {
public:
    virtual ~VoiceRecorder() = default;
    // None: recording has begun. A text: the localized reason why not (no permission, no microphone).
    // Fails when the recorder itself fails.
    virtual QCoro::Task<std::optional<QString>> start() = 0;
    // The recorded bytes; none when nothing usable was recorded.
    virtual QCoro::Task<std::optional<QByteArray>> stop() = 0;
    virtual QCoro::Task<> cancel() = 0;
    virtual void dispose() = 0;
};

// Plays one voice message. The signals come from the event loop's thread.
class VoicePlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Makes the bytes of the file `fileId` the source.
    virtual QCoro::Task<> load(QByteArray bytes, QString fileId) = 0;
    // From the current position (also the first start).
    virtual QCoro::Task<> play() = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> seek(Micros position) = 0;
    virtual void dispose() = 0;

signals:
    void position(velmora::Micros at);
    void duration(velmora::Micros length);
    void playing(bool running);
    void completed();
};

// The process-wide factories: by default the microphone recorder and the file player on the platform's
// audio facilities. Tests put their own in place.
extern std::function<std::unique_ptr<VoiceRecorder>()> newVoiceRecorder;
extern std::function<std::unique_ptr<VoicePlayer>()> newVoicePlayer;

// The recorder on the platform's audio recorder: the recording goes to a file of its own in the user's
// private voice folder and is read and deleted at stop().
class MicRecorder final : public VoiceRecorder {
public:
    explicit MicRecorder(std::unique_ptr<AudioRecorderDevice> recorder);
    ~MicRecorder() override;
    QCoro::Task<std::optional<QString>> start() override;
    QCoro::Task<std::optional<QByteArray>> stop() override;
    QCoro::Task<> cancel() override;
    void dispose() override;
    // The file being recorded, from start() to stop() or cancel().
    const std::optional<QString>& path() const { return path_; }

private:
    std::unique_ptr<AudioRecorderDevice> recorder_;
    std::optional<QString> path_;
};

// The player on the platform's audio player: load() keeps the bytes in the private cache folder under a
// name derived from the file id, and plays that file.
class FilePlayer final : public VoicePlayer {
    Q_OBJECT
public:
    explicit FilePlayer(std::unique_ptr<AudioPlayerDevice> player);
    ~FilePlayer() override;
    QCoro::Task<> load(QByteArray bytes, QString fileId) override;
    QCoro::Task<> play() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> seek(Micros position) override;
    void dispose() override;

private:
    std::unique_ptr<AudioPlayerDevice> player_;
};

// The folders of this user's own (0700, never a link) that hold recordings while they run and the played
// voice messages; made when missing.
QString voiceRecordingFolder();
QString voiceCacheFolder();
// The cache file of a voice message: a digest of the file id, so the server's id never forms a path.
QString voiceCachePath(const QString& fileId);
// Writes the bytes to the cache file unless it holds them already (written beside it and renamed over
// it); answers its path.
QString storeVoiceFile(const QString& fileId, const QByteArray& bytes);

// The platform's recorder and player from the media library; fail when it cannot be loaded.
std::unique_ptr<AudioRecorderDevice> newAudioRecorderDevice();
std::unique_ptr<AudioPlayerDevice> newAudioPlayerDevice();

// "voice-" YYYYMMDD "-" HHMMSS ".m4a" of a local time.
QString voiceName(const QDateTime& localTime);
// Whole seconds clamped to 0 … 5999, as minutes ":" two-digit seconds.
QString formatClock(Micros duration);

} // namespace velmora
