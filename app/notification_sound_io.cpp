#include "notification_sound_io.h"

#include "assets.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

namespace velmora {

namespace {

const QString kNone = QStringLiteral("none");
const QString kDefault = QStringLiteral("default");

// One effect per file, loaded on first use and kept, so a repeated sound does not decode the file again.
// The effects belong to the application object and go with it.
QHash<QString, QPointer<QSoundEffect>>& effects() {
    static QHash<QString, QPointer<QSoundEffect>> table;
    return table;
}

QSoundEffect* effectFor(const QString& path) {
    auto& table = effects();
    if (auto effect = table.value(path))
        return effect;
    auto* effect = new QSoundEffect(QCoreApplication::instance());
    // A machine without a sound device (or a file that cannot be decoded) must not disturb anything: the
    // failure is logged, the sound is not heard, and the next sound tries afresh (a device may appear).
    QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect, path] {
        if (effect->status() != QSoundEffect::Error)
            return;
        qWarning().noquote() << QStringLiteral("notification sound not played: ") +
                                    QFileInfo(path).fileName();
        if (effects().value(path) == effect)
            effects().remove(path);
        effect->deleteLater();
    });
    effect->setSource(QUrl::fromLocalFile(path));
    table.insert(path, effect);
    return effect;
}

} // namespace

const QStringList& shippedNotificationSounds() {
    static const QStringList names{kDefault, QStringLiteral("rising"), QStringLiteral("falling")};
    return names;
}

QString notificationSoundName(const QString& name) {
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
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        qWarning().noquote() << QStringLiteral("notification sound not played: no audio device");
        return false;
    }
    effectFor(file.absoluteFilePath())->play();
    return true;
}

} // namespace velmora
