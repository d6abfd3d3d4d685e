#include "sound_effects.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

namespace {

// Notification sounds last well under a second. One still playing after this never reaches its end: its
// output takes no sound (a suspended or stalled sink) and would hold the stream, and the program's wakeups
// feeding it, for good.
constexpr int kLongestMs = 5000;

} // namespace

// Every sound has an effect of its own that lets go of the sound device as soon as the sound ends, so no
// stream stays open while nothing plays. Decoded files are kept by Qt's sample cache.
extern "C" Q_DECL_EXPORT int velmoraPlayWave(const char16_t* path, std::size_t length) {
    if (QMediaDevices::defaultAudioOutput().isNull())
        return velmoraSoundNoDevice;
    const QString file(reinterpret_cast<const QChar*>(path), qsizetype(length));
    // Owned by the application object until it has played; deleting it closes its stream.
    auto* effect = new QSoundEffect(QCoreApplication::instance());
    // A machine without a sound device (or a file that cannot be decoded) must not disturb anything: the
    // failure is logged and the sound is not heard.
    QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect, file] {
        if (effect->status() != QSoundEffect::Error)
            return;
        qWarning().noquote() << QStringLiteral("notification sound not played: ") +
                                    QFileInfo(file).fileName();
        effect->deleteLater();
    });
    QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
        if (!effect->isPlaying())
            effect->deleteLater();
    });
    QTimer::singleShot(kLongestMs, effect, [effect] {
        effect->stop();
        effect->deleteLater();
    });
    effect->setSource(QUrl::fromLocalFile(file));
    effect->play();
    return velmoraSoundStarted;
}
