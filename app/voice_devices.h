#pragma once

// The platform's audio recorder and player as the voice messages use them. The real ones live in the media
// library (libvelmora-voice.so, on GStreamer), which the application loads at the first recording or
// playback, so the audio stack is not loaded at start-up; tests hand in their own.

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace velmora {

using Micros = std::chrono::microseconds;

// What a recording is made with.
struct RecordingSettings {
    int bitRate = 96'000;
    int sampleRate = 44'100;
    int channels = 1;
};

class AudioRecorderDevice {
public:
    virtual ~AudioRecorderDevice() = default;
    // Whether the program may use a microphone.
    virtual bool hasPermission() = 0;
    // How many audio inputs the system has.
    virtual int inputCount() = 0;
    // Starts recording AAC in an MPEG-4 audio file for `path` from the default input; completes once sound
    // is being recorded. Fails with a description of what went wrong, leaving no file. Until stop() the
    // file need not have its name: a recording that ends otherwise leaves nothing behind.
    virtual QCoro::Task<> start(QString path, RecordingSettings settings) = 0;
    // Stops and finishes the file; answers the path written, when the recorder tells it.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
    // Stops and discards what was recorded. Destroying a recorder that records discards it too.
    virtual QCoro::Task<> cancel() = 0;
};

class AudioPlayerDevice {
public:
    virtual ~AudioPlayerDevice() = default;
    // Makes a local file the source; completes once it can play. Fails when it cannot be played.
    virtual QCoro::Task<> setSource(QString path) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(Micros position) = 0;
    // What the player reports, on the thread of the event loop.
    std::function<void(Micros)> onPosition;
    std::function<void(Micros)> onDuration;
    std::function<void(bool)> onPlaying;
    std::function<void()> onCompleted;
};

} // namespace velmora

extern "C" {
// The media library's entry points: each makes a new device, owned by the caller.
using VelmoraNewAudioRecorder = velmora::AudioRecorderDevice* (*)();
using VelmoraNewAudioPlayer = velmora::AudioPlayerDevice* (*)();
}
inline constexpr char kVelmoraNewAudioRecorderSymbol[] = "velmoraNewAudioRecorder";
inline constexpr char kVelmoraNewAudioPlayerSymbol[] = "velmoraNewAudioPlayer";
