/*
 * Records and plays voice messages through audio devices made by a library that is loaded on
 * demand. A recording goes from the device into a randomly named private file, which stop() reads
 * into memory and deletes. Playback goes the other way: load() stores the bytes in a cache file
 * and hands its path to the device, whose callbacks become Qt signals. Both classes own their
 * device until dispose(); afterwards start, stop, load, play, pause and seek fail, while cancel
 * does nothing.
 */
#include "voice.h"

#include "app_error.h"
#include "clock.h"
#include "file_transfer_error.h"
#include "l10n.h"
#include "private_files.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// Takes the reason from errno, so nothing that may change errno can come between the failed call
// and this one.
[[noreturn]] void failFolder(const QString& what) {
    throw FileSystemException(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
}

// A folder of this user's own, closed to everybody else; never a link.
QString privateFolder(const QString& name) {
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a runtime folder the user's cache folder serves instead; with neither, recording and
    // caching fail rather than use a shared place.
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty() || !QDir().mkpath(base))
        throw FileSystemException(QStringLiteral("voice folder: no runtime or cache folder"));
    const QString path = base + u'/' + name;
    makePrivateFolder(path, QStringLiteral("voice folder"));
    return path;
}

// Loaded at the first recording or playback and kept.
QFunctionPointer mediaEntry(const char* symbol) {
    // One library object serves both symbols, so the recorder and the player come from the same
    // loaded library.
    static QLibrary library(besideAppLibrary(QStringLiteral("libvelmora-voice.so")));
    const QFunctionPointer entry = library.resolve(symbol);
    if (!entry)
        throw AppException(QStringLiteral("voice media library: ") + library.errorString());
    return entry;
}

QString randomHex(int bytes) {
    return QString::fromLatin1(Random::current().bytes(bytes).toHex());
}

} // namespace

std::function<std::unique_ptr<VoiceRecorder>()> newVoiceRecorder = [] {
    return std::unique_ptr<VoiceRecorder>(std::make_unique<MicRecorder>(newAudioRecorderDevice()));
};

std::function<std::unique_ptr<VoicePlayer>()> newVoicePlayer = [] {
    return std::unique_ptr<VoicePlayer>(std::make_unique<FilePlayer>(newAudioPlayerDevice()));
};

std::unique_ptr<AudioRecorderDevice> newAudioRecorderDevice() {
    const auto make = reinterpret_cast<VelmoraNewAudioRecorder>(mediaEntry(kVelmoraNewAudioRecorderSymbol));
    return std::unique_ptr<AudioRecorderDevice>(make());
}

std::unique_ptr<AudioPlayerDevice> newAudioPlayerDevice() {
    const auto make = reinterpret_cast<VelmoraNewAudioPlayer>(mediaEntry(kVelmoraNewAudioPlayerSymbol));
    return std::unique_ptr<AudioPlayerDevice>(make());
}

// ---- Names and clock

QString voiceName(const QDateTime& localTime) {
    // 7 March 2024, 09:05:02 gives voice-20240307-090502.m4a; the padding keeps month, day and
    // time at two digits each.
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    return QStringLiteral("voice-%1%2%3-%4%5%6.m4a")
        .arg(d.year())
        .arg(d.month(), 2, 10, QChar(u'0'))
        .arg(d.day(), 2, 10, QChar(u'0'))
        .arg(t.hour(), 2, 10, QChar(u'0'))
        .arg(t.minute(), 2, 10, QChar(u'0'))
        .arg(t.second(), 2, 10, QChar(u'0'));
}

QString formatClock(Micros duration) {
    // 75,900,000 µs is cut to 75 seconds and shown as 1:15. Negative lengths show 0:00 and very
    // long ones stop at 99:59.
    const qint64 seconds = std::clamp<qint64>(duration.count() / 1'000'000, 0, 5999);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

// ---- Folders and the cache

QString voiceRecordingFolder() {
    return privateFolder(QStringLiteral("velmora-recordings"));
}

QString voiceCacheFolder() {
    return privateFolder(QStringLiteral("velmora-voice"));
}

// The name is always 64 hex digits plus the extension, whatever characters or length the id has.
QString voiceCachePath(const QString& fileId) {
    return voiceCacheFolder() + u'/' +
           QString::fromLatin1(
               QCryptographicHash::hash(fileId.toUtf8(), QCryptographicHash::Sha256).toHex()) +
           QStringLiteral(".m4a");
}

QString storeVoiceFile(const QString& fileId, const QByteArray& bytes) {
    const QString path = voiceCachePath(fileId);
    if (sameContent(path, bytes))
        return path;
    // Written beside the final name and renamed over it: whatever lies under that name is replaced, never
    // written through, and a reader never sees half a file.
    QTemporaryFile temp(QFileInfo(path).absolutePath() + QStringLiteral("/.voice-XXXXXX"));
    temp.setAutoRemove(true);
    // A short write counts as failure. flush() empties Qt's buffer and fsync() puts the bytes on
    // disk before the rename, so that a crash cannot leave the final name on a file whose data was
    // never written.
    if (!temp.open() || temp.write(bytes) != bytes.size() || !temp.flush() || ::fsync(temp.handle()) != 0)
        throw FileSystemException(QStringLiteral("voice file not written: ") + temp.errorString());
    temp.close();
    if (::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        failFolder(QStringLiteral("voice file not written"));
    // Up to here an exception deletes the temporary file along with its object; now the file
    // belongs to the cache.
    temp.setAutoRemove(false);
    return path;
}

// ---- The microphone recorder

MicRecorder::MicRecorder(std::unique_ptr<AudioRecorderDevice> recorder)
    : recorder_(std::move(recorder)) {}

MicRecorder::~MicRecorder() = default;

QCoro::Task<std::optional<QString>> MicRecorder::start() {
    if (!recorder_)
        throw AppException(QStringLiteral("recorder disposed"));
    if (!recorder_->hasPermission())
        co_return L10n::current().voiceNoPermission();
    if (recorder_->inputCount() == 0)
        co_return L10n::current().voiceNoMicrophone();
    // A name nobody can guess, in a folder nobody else can enter.
    path_ =
        voiceRecordingFolder() + QStringLiteral("/velmora-voice-") + randomHex(16) + QStringLiteral(".m4a");
    // The task is kept in a variable before it is awaited, as in voice_media.cpp, where a
    // temporary in a co_await expression is noted as not safe.
    QCoro::Task<> starting = recorder_->start(*path_, RecordingSettings{});
    try {
        co_await std::move(starting);
    } catch (...) {
        // Nothing is being recorded: there is no file to keep a path for.
        path_.reset();
        throw;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> MicRecorder::stop() {
    if (!recorder_)
        throw AppException(QStringLiteral("recorder disposed"));
    // Cleared before the wait, so path() is already empty while the device finishes; the copy
    // serves as the fallback below.
    const std::optional<QString> kept = std::exchange(path_, std::nullopt);
    QCoro::Task<std::optional<QString>> stopping = recorder_->stop();
    std::optional<QString> path = co_await std::move(stopping);
    // The device may answer with no path or an empty one, as GstRecorder does when it cannot name
    // its file. The path chosen at start() is then tried, and if no file exists there the result
    // is none.
    if (!path || path->isEmpty())
        path = kept;
    if (!path || !QFileInfo::exists(*path))
        co_return std::nullopt;
    QFile file(*path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    file.close();
    // A file that cannot be deleted stays behind in the private folder.
    QFile::remove(*path);
    // A file that could not be opened ends here too, so the caller gets none instead of an empty
    // recording.
    if (bytes.isEmpty())
        co_return std::nullopt;
    co_return bytes;
}

QCoro::Task<> MicRecorder::cancel() {
    // Forgotten even when the recorder is already disposed; removing an unfinished file is left to
    // the device.
    path_.reset();
    if (!recorder_)
        co_return;
    QCoro::Task<> cancelling = recorder_->cancel();
    co_await std::move(cancelling);
}

void MicRecorder::dispose() {
    recorder_.reset();
}

// ---- The file player

FilePlayer::FilePlayer(std::unique_ptr<AudioPlayerDevice> player)
    : player_(std::move(player)) {
    // The callbacks capture this object, which is why dispose() clears them before the device
    // goes. The device must not be null here.
    player_->onPosition = [this](Micros at) { emit position(at); };
    player_->onDuration = [this](Micros length) { emit duration(length); };
    player_->onPlaying = [this](bool running) { emit playing(running); };
    player_->onCompleted = [this] { emit completed(); };
}

FilePlayer::~FilePlayer() {
    dispose();
}

// The bytes and the id are taken by value, so they live in the coroutine while it waits for the
// device.
QCoro::Task<> FilePlayer::load(QByteArray bytes, QString fileId) {
    if (!player_)
        throw AppException(QStringLiteral("player disposed"));
    const QString path = storeVoiceFile(fileId, bytes);
    QCoro::Task<> loading = player_->setSource(path);
    co_await std::move(loading);
}

// The task is finished once the request has been passed on; whether sound is really running is
// told by the playing signal.
QCoro::Task<> FilePlayer::play() {
    if (!player_)
        throw AppException(QStringLiteral("player disposed"));
    player_->play();
    co_return;
}

QCoro::Task<> FilePlayer::pause() {
    if (!player_)
        throw AppException(QStringLiteral("player disposed"));
    player_->pause();
    co_return;
}

QCoro::Task<> FilePlayer::seek(Micros position) {
    if (!player_)
        throw AppException(QStringLiteral("player disposed"));
    // GstPlayer keeps a position given before the file is prepared and applies it once it is.
    player_->seek(position);
    co_return;
}

// May be called repeatedly, and the destructor relies on that. The callbacks are cleared first, so
// that a device stopping during its own destruction cannot emit signals through this object.
void FilePlayer::dispose() {
    if (!player_)
        return;
    player_->onPosition = nullptr;
    player_->onDuration = nullptr;
    player_->onPlaying = nullptr;
    player_->onCompleted = nullptr;
    player_.reset();
}

} // namespace velmora
