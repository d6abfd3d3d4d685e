#include "sound_effects.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

namespace {

// One effect per file, loaded on first use and kept. The effects belong to the application object and go
// with it.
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

extern "C" Q_DECL_EXPORT int velmoraPlayWave(const char16_t* path, std::size_t length) {
    if (QMediaDevices::defaultAudioOutput().isNull())
        return velmoraSoundNoDevice;
    effectFor(QString(reinterpret_cast<const QChar*>(path), qsizetype(length)))->play();
    return velmoraSoundStarted;
}
