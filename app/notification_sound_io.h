#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

// The sounds the program ships, besides "none" (silence).
const QStringList& shippedNotificationSounds();

// The sound a conversation's sound name plays. The name comes from the server: only a shipped name or
// "none" stands; anything else plays "default", and a name never becomes part of a path on its own.
QString notificationSoundName(const QString& name);

// The WAV file of a sound name (after notificationSoundName), or an empty text for "none".
QString notificationSoundPath(const QString& name);

// Plays a conversation's notification sound without waiting. Answers nothing and never fails.
void playNotificationSound(const QString& name);

// Starts playing a WAV file and returns at once. Answers whether playback was started: false for a missing
// or unreadable file, without a running application or without a sound device (logged). A failure that
// shows only while playing is logged later.
bool playWaveFile(const QString& path);

} // namespace velmora
