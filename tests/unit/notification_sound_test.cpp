/*
 * Checks the way from a conversation's sound name to a playing file: the name is reduced to a
 * known one, turned into a path among the assets and handed to the player. The tests cover
 * unexpected names, the shipped files themselves, missing files and a machine without audio
 * output. That last test runs only where no output device exists and reads the outcome from the
 * process log.
 */
#include "assets.h"
#include "notification_sound_io.h"
#include "test_support.h"

#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace velmora {
namespace {

// The name as received, and the one that must be used in its place.
struct NameCase {
    const char* given;
    const char* plays;
};

// A conversation's sound name comes from the server: only shipped names and "none" survive.
TEST(NotificationSoundTest, NamesOutsideTheShippedSetPlayTheDefault) {
    // Matching is exact: a capital letter, a file extension, a folder part or a trailing space
    // each turn the name into "default". "none" passes through as a choice of its own.
    const NameCase cases[] = {
        {"default", "default"},
        {"rising", "rising"},
        {"falling", "falling"},
        {"none", "none"},
        {"", "default"},
        {"Rising", "default"},
        {"chime", "default"},
        {"rising.wav", "default"},
        {"../../../etc/passwd", "default"},
        {"sounds/rising", "default"},
        {"/tmp/x", "default"},
        {"none ", "default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(notificationSoundName(QString::fromUtf8(c.given)), QString::fromUtf8(c.plays)) << c.given;
}

TEST(NotificationSoundTest, EveryShippedSoundIsASmallWaveFileAmongTheAssets) {
    ASSERT_EQ(shippedNotificationSounds(), (QStringList{"default", "rising", "falling"}));
    const QString folder = QFileInfo(assetPath(QStringLiteral("sounds"))).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so this stops the test before the
    // folder comparisons lose their meaning.
    ASSERT_FALSE(folder.isEmpty());
    for (const QString& name : shippedNotificationSounds()) {
        const QFileInfo file(notificationSoundPath(name));
        EXPECT_EQ(file.fileName(), name + ".wav");
        // The canonical path resolves links and dot segments, so the file must really sit in the
        // sounds folder itself.
        EXPECT_EQ(file.canonicalPath(), folder) << name.toStdString();
        ASSERT_TRUE(file.isFile()) << name.toStdString();
        // The limit is exclusive: a file must stay below 40960 bytes.
        EXPECT_LT(file.size(), 40 * 1024) << name.toStdString();
        QFile wav(file.filePath());
        ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
        // Twelve bytes cover the start of a wave file: "RIFF" in bytes 0 to 3, a size in 4 to 7,
        // which is not checked, and "WAVE" in 8 to 11.
        const QByteArray head = wav.read(12);
        EXPECT_TRUE(head.startsWith("RIFF") && head.mid(8, 4) == "WAVE") << name.toStdString();
    }
}

TEST(NotificationSoundTest, NoneHasNoFileAndUnknownNamesUseTheDefaultFile) {
    // An empty path is how "none" says there is nothing to play, unlike unknown names, which get
    // the default file.
    EXPECT_TRUE(notificationSoundPath(QStringLiteral("none")).isEmpty());
    const QString fallback = notificationSoundPath(QStringLiteral("default"));
    EXPECT_EQ(notificationSoundPath(QStringLiteral("../../secret")), fallback);
    EXPECT_EQ(notificationSoundPath(QStringLiteral("unknown")), fallback);
    EXPECT_NE(notificationSoundPath(QStringLiteral("rising")), fallback);
}

TEST(NotificationSoundTest, AFileThatIsNotThereIsNotPlayed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(playWaveFile(dir.filePath(QStringLiteral("missing.wav"))));
    EXPECT_FALSE(playWaveFile(dir.path())); // a folder is not a sound
}

// Collects what the process logs while it lives.
class SoundLogCapture {
public:
    // Qt takes a plain function pointer as its handler, so the lambda cannot capture and writes to
    // the static list instead. The list outlives each object and is therefore cleared here.
    SoundLogCapture() {
        lines().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { lines().append(text); });
    }
    // Puts the earlier handler back; until then messages are only collected, not passed on to it.
    ~SoundLogCapture() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        static QStringList captured;
        return captured;
    }

private:
    QtMessageHandler previous_;
};

// Headless machines have no sound device: playing must neither crash nor throw, only log.
TEST(NotificationSoundTest, WithoutASoundDeviceNothingPlaysAndTheReasonIsLogged) {
    if (!QMediaDevices::defaultAudioOutput().isNull())
        GTEST_SKIP() << "this machine has a sound device";
    SoundLogCapture log;
    EXPECT_FALSE(playWaveFile(notificationSoundPath(QStringLiteral("default"))));
    for (const char* name : {"default", "rising", "falling", "../nothing"})
        playNotificationSound(QString::fromUtf8(name));
    playNotificationSound(QStringLiteral("none"));
    // Five lines are expected: one from the direct playWaveFile call and one for each of the four
    // names in the loop, where "../nothing" plays the default. "none" must add no line, since it
    // never tries to play.
    EXPECT_EQ(SoundLogCapture::lines().count(QStringLiteral("notification sound not played: no audio device")), 5)
        << SoundLogCapture::lines().join('\n').toStdString();
}

} // namespace
} // namespace velmora
