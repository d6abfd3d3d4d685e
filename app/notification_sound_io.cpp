/*
 * Turns a conversation's sound name into a shipped WAV file and starts playing it. A name passes
 * through notificationSoundName, which narrows it to a known one, then notificationSoundPath, then
 * playWaveFile, which calls into a separately loaded sound library. That library is resolved once,
 * on the first playback that reaches it, and the result is shared by later calls.
 */
#include "notification_sound_io.h"

#include "assets.h"
#include "private_files.h"
#include "sound/sound_effects.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>

namespace velmora {

namespace {

const QString kNone = QStringLiteral("none");
const QString kDefault = QStringLiteral("default");

using PlayWave = int (*)(const char16_t*, std::size_t);

// Loaded on the first sound and kept: Qt Multimedia and the audio system's libraries are large, and most
// starts never play anything before the window is up.
PlayWave playWaveEntry() {
    // The static initializer runs once, so a failed load is remembered as null too: the warning
    // appears once and later sounds return false without another try. Destroying the local
    // QLibrary does not unload the library, so the pointer stays valid.
    static const PlayWave entry = []() -> PlayWave {
        QLibrary library(besideAppLibrary(QStringLiteral("libvelmora-sound.so")));
        const auto resolved = reinterpret_cast<PlayWave>(library.resolve(kVelmoraPlayWaveSymbol));
        if (!resolved)
            qWarning().noquote() << QStringLiteral("notification sounds unavailable: ") +
                                        library.errorString();
        return resolved;
    }();
    return entry;
}

} // namespace

const QStringList& shippedNotificationSounds() {
    static const QStringList names{kDefault, QStringLiteral("rising"), QStringLiteral("falling")};
    return names;
}

QString notificationSoundName(const QString& name) {
    // "none" is not in the shipped list, so it needs its own test. An empty name or "../x" becomes
    // "default" and ends as sounds/default.wav.
    if (name == kNone || shippedNotificationSounds().contains(name))
        return name;
    return kDefault;
}

QString notificationSoundPath(const QString& name) {
    const QString sound = notificationSoundName(name);
    if (sound == kNone)
        return {};
    return assetPath(QStringLiteral("sounds/") + sound + QStringLiteral(".wav"));
}

void playNotificationSound(const QString& name) {
    const QString path = notificationSoundPath(name);
    if (path.isEmpty())
        return;
    playWaveFile(path);
}

bool playWaveFile(const QString& path) {
    if (!QCoreApplication::instance())
        return false;
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable())
        return false;
    const PlayWave play = playWaveEntry();
    if (!play)
        return false;
    const QString absolute = file.absoluteFilePath();
    // The length is counted in UTF-16 units, not bytes.
    if (play(reinterpret_cast<const char16_t*>(absolute.utf16()), std::size_t(absolute.size())) ==
        velmoraSoundNoDevice) {
        qWarning().noquote() << QStringLiteral("notification sound not played: no audio device");
        return false;
    }
    return true;
}

} // namespace velmora
