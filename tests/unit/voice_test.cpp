// The voice messages' rules: the clock text, the file name, which files are voice messages, the
// microphone recorder's flow over a stand-in platform recorder, the private folders and the player's cache.

#include "l10n.h"
#include "rich_content.h"
#include "test_support.h"
#include "virtual_time.h"
#include "voice.h"
#include "voice_fakes.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

using test::FakePlayerDevice;
using test::FakeRecorderDevice;
using test::VoiceFolders;

// Checks the voice code's rules from tables, MicRecorder and FilePlayer over fake devices, and the
// recording and cache folders with real files. The recorder and cache fixtures hold a
// VoiceFolders, which points XDG_RUNTIME_DIR at a temporary folder, so each of their tests starts
// with empty private folders. A device is moved into the object under test, so its shared log is
// taken before the move and read afterwards. The helper here takes milliseconds: micros(1500) is
// 1,500,000 microseconds.
Micros micros(qint64 v) {
    return Micros(v * 1000);
}

// Parts of a second are dropped, not rounded: 65,900 ms is 65 whole seconds, shown as 1:05.
// Negative lengths show as 0:00. 5,999,999 ms is 5,999 seconds or 99:59, and from 6,000,000 ms,
// which would be 100:00, the text stays at 99:59.
TEST(VoiceRulesTest, FormatClockTakesWholeSecondsClampedToNinetyNineMinutes) {
    const struct {
        Micros duration;
        const char* shown;
    } cases[] = {
        {Micros(0), "0:00"},          {micros(-1000), "0:00"},      {Micros(999'999), "0:00"},
        {micros(59'999), "0:59"},     {micros(65'900), "1:05"},     {micros(300'000), "5:00"},
        {micros(5'999'999), "99:59"}, {micros(6'000'000), "99:59"}, {micros(36'000'000), "99:59"},
        {micros(600'000), "10:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatClock(c.duration), QString::fromLatin1(c.shown)) << c.duration.count();
}

// Only the fields after the year are padded: the year 987 gives 9870708, seven digits, with month
// 7 and day 8 as 07 and 08.
TEST(VoiceRulesTest, VoiceNameIsTheLocalDateAndTimeInTwoDigitFields) {
    const struct {
        QDateTime time;
        const char* name;
    } cases[] = {
        {QDateTime(QDate(2024, 3, 5), QTime(9, 15, 2)), "voice-20240305-091502.m4a"},
        {QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)), "voice-20261231-235959.m4a"},
        {QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0)), "voice-20250101-000000.m4a"},
        {QDateTime(QDate(987, 7, 8), QTime(1, 2, 3)), "voice-9870708-010203.m4a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(voiceName(c.time), QString::fromLatin1(c.name));
}

// Either sign is enough: a type that starts with audio/, or a name that starts with voice- and
// ends in .m4a. Both are case-sensitive, so clip.m4a with the type Audio/mp4 fails on both counts,
// and a name that merely contains the pattern does not pass.
TEST(VoiceRulesTest, VoiceMessagesAreAudioTypesOrRecordingNames) {
    const struct {
        const char* name;
        const char* type;
        bool voice;
    } cases[] = {
        {"song.mp3", "audio/mpeg", true},
        {"anything", "audio/ogg", true},
        {"voice-x.m4a", "application/octet-stream", true},
        {"voice-20240305-091502.m4a", "", true},
        {"Voice-1.m4a", "application/octet-stream", false},
        {"voice-1.M4A", "application/octet-stream", false},
        {"voice-1.m4a.txt", "text/plain", false},
        {"my-voice-1.m4a", "application/octet-stream", false},
        {"clip.m4a", "Audio/mp4", false},
        {"photo.png", "image/png", false},
    };
    for (const auto& c : cases) {
        FileInfo file;
        file.name = QString::fromLatin1(c.name);
        file.mimeType = QString::fromLatin1(c.type);
        EXPECT_EQ(isVoiceMessage(file), c.voice) << c.name << " " << c.type;
    }
}

class MicRecorderTest : public ::testing::Test {
protected:
    // The refusals are compared as English text, so the language is fixed first.
    void SetUp() override { L10n::use(QStringLiteral("en")); }
    VoiceFolders folders;
};

// A refusal is an answer of start(), not an exception. The log shows the order: permission is
// asked first, and without it the inputs are not even counted. In neither case does the device's
// start() run.
TEST_F(MicRecorderTest, RefusesWithoutPermissionOrMicrophoneBeforeStarting) {
    {
        auto device = std::make_unique<FakeRecorderDevice>();
        device->permission = false;
        auto log = device->log;
        MicRecorder recorder(std::move(device));
        EXPECT_EQ(test::await(recorder.start()),
                  QStringLiteral("No microphone permission. Allow it in Settings."));
        EXPECT_EQ(log->calls, QStringList({"permission"}));
        EXPECT_FALSE(recorder.path());
    }
    {
        auto device = std::make_unique<FakeRecorderDevice>();
        device->inputs = 0;
        auto log = device->log;
        MicRecorder recorder(std::move(device));
        EXPECT_EQ(test::await(recorder.start()),
                  QStringLiteral("No microphone is connected. On a remote desktop, microphone redirection is "
                                 "required."));
        EXPECT_EQ(log->calls, QStringList({"permission", "inputs"}));
    }
}

TEST_F(MicRecorderTest, RecordsIntoAnUnguessableFileOfAPrivateFolderWithTheSettings) {
    QStringList paths;
    // Two recorders in turn, so that their file names can be compared.
    for (int i = 0; i < 2; ++i) {
        auto device = std::make_unique<FakeRecorderDevice>();
        auto log = device->log;
        MicRecorder recorder(std::move(device));
        EXPECT_EQ(test::await(recorder.start()), std::nullopt);
        // The numbers are the bit rate, the sample rate and the channel count, in the order the
        // fake device writes them.
        EXPECT_EQ(log->calls, QStringList({"permission", "inputs", "start 96000 44100 1"}));
        ASSERT_TRUE(recorder.path());
        EXPECT_EQ(*recorder.path(), log->startedPath);
        paths << *recorder.path();
        recorder.dispose();
    }
    EXPECT_NE(paths[0], paths[1]);
    for (const QString& path : paths) {
        const QFileInfo file(path);
        EXPECT_EQ(file.absolutePath(), voiceRecordingFolder());
        EXPECT_TRUE(file.fileName().startsWith(u"velmora-voice-")) << path.toStdString();
        EXPECT_TRUE(file.fileName().endsWith(u".m4a")) << path.toStdString();
        // 16 random bytes in hex between the prefix and the extension.
        EXPECT_EQ(file.fileName().size(), QStringLiteral("velmora-voice-.m4a").size() + 32)
            << path.toStdString();
    }
    // Unlike stat, lstat describes the entry itself and does not follow a link, so the mode
    // checked is that of the name in the runtime folder.
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(voiceRecordingFolder()).constData(), &info), 0);
    // The mask leaves out the file type bits; 0700 gives access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(voiceRecordingFolder().startsWith(folders.path()));
}

TEST_F(MicRecorderTest, AFolderNameTakenByALinkIsRefused) {
    QDir(folders.path()).mkdir(QStringLiteral("elsewhere"));
    // The link leads to a real folder of the same user, and it must be refused all the same. It
    // has to exist before start(), which would otherwise make the folder itself.
    ASSERT_TRUE(QFile::link(folders.path() + QStringLiteral("/elsewhere"),
                            folders.path() + QStringLiteral("/velmora-recordings")));
    MicRecorder recorder(std::make_unique<FakeRecorderDevice>());
    // This failure comes out of start() as an exception, unlike the refusals for permission and
    // microphone, which come back as text.
    EXPECT_ANY_THROW(test::await(recorder.start()));
}

TEST_F(MicRecorderTest, StopReadsTheFileThenDeletesIt) {
    // The fake writes its file only in stop(). An empty QByteArray leaves a file of no bytes,
    // while nullopt writes no file at all; both must end as no recording.
    const struct {
        const char* what;
        bool answersPath;
        std::optional<QByteArray> recorded;
        std::optional<QByteArray> expected;
    } cases[] = {
        {"path answered", true, QByteArray("abc"), QByteArray("abc")},
        {"no path answered: the kept one", false, QByteArray("xyz"), QByteArray("xyz")},
        {"an empty file", true, QByteArray(), std::nullopt},
        {"no file at all", true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto device = std::make_unique<FakeRecorderDevice>();
        device->answersPath = c.answersPath;
        device->recorded = c.recorded;
        auto log = device->log;
        MicRecorder recorder(std::move(device));
        ASSERT_EQ(test::await(recorder.start()), std::nullopt);
        // When the device answers no path, the recorder has to read the file at the path it kept
        // from start(). In the xyz case that is the only way to the bytes.
        EXPECT_EQ(test::await(recorder.stop()), c.expected) << c.what;
        // The file must be gone in the empty case too, where stop() has nothing to hand back.
        EXPECT_FALSE(QFileInfo::exists(log->startedPath)) << c.what;
        EXPECT_FALSE(recorder.path()) << c.what;
    }
}

TEST_F(MicRecorderTest, AStartFailureReachesTheCallerAndCancelForgetsThePath) {
    auto device = std::make_unique<FakeRecorderDevice>();
    device->startError = QStringLiteral("device busy");
    MicRecorder failing(std::move(device));
    // The device's exception passes through start() unchanged in kind; it is not turned into a
    // refusal text.
    EXPECT_THROW(test::await(failing.start()), std::runtime_error);

    auto other = std::make_unique<FakeRecorderDevice>();
    auto log = other->log;
    MicRecorder recorder(std::move(other));
    ASSERT_EQ(test::await(recorder.start()), std::nullopt);
    test::await(recorder.cancel());
    EXPECT_FALSE(recorder.path());
    EXPECT_EQ(log->calls.last(), QStringLiteral("cancel"));
}

class VoiceCacheTest : public ::testing::Test {
protected:
    VoiceFolders folders;
};

TEST_F(VoiceCacheTest, TheFileIsNamedByADigestOfTheIdInsideThePrivateFolder) {
    // Ids with separators, parent steps or a line break must not shape the path, since the name
    // comes from a digest of the id.
    for (const QString& id : {QStringLiteral("f1"), QStringLiteral("../../escape"),
                              QStringLiteral("/etc/passwd"), QStringLiteral("a\nb")}) {
        const QString path = storeVoiceFile(id, QByteArray("bytes"));
        EXPECT_EQ(QFileInfo(path).absolutePath(), voiceCacheFolder()) << id.toStdString();
        EXPECT_FALSE(QFileInfo(path).fileName().contains(id)) << id.toStdString();
        // 64 characters of digest and 4 for the ending, the same length whatever the id.
        EXPECT_EQ(QFileInfo(path).fileName().size(), 64 + 4) << id.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("bytes"));
    }
    EXPECT_NE(voiceCachePath(QStringLiteral("f1")), voiceCachePath(QStringLiteral("f2")));
    // Four ids give exactly four files. Hidden entries are listed as well, so a temporary file
    // left behind by a store would raise the count.
    EXPECT_EQ(QDir(voiceCacheFolder()).entryList(QDir::Files | QDir::Hidden).size(), 4); // no leftovers
}

TEST_F(VoiceCacheTest, AFileIsReusedOnlyWhenItsContentMatches) {
    const QString path = storeVoiceFile(QStringLiteral("f1"), QByteArray("first"));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    EXPECT_EQ(storeVoiceFile(QStringLiteral("f1"), QByteArray("first")), path);
    struct stat same {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &same), 0);
    // Replacing the file with a new one would change the inode number, even though the path and
    // the content stayed the same.
    EXPECT_EQ(same.st_ino, before.st_ino); // left as it was

    // FIRST has the same five bytes in length as first, so comparing sizes alone would wrongly
    // reuse the old file. The second value differs in length too.
    for (const QByteArray& next : {QByteArray("FIRST"), QByteArray("longer bytes")}) {
        storeVoiceFile(QStringLiteral("f1"), next);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), next);
    }
}

TEST_F(VoiceCacheTest, ALinkUnderTheNameIsReplacedNotWrittenThrough) {
    const QString target = folders.path() + QStringLiteral("/target");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    const QString path = voiceCachePath(QStringLiteral("f1"));
    // The link can only be made if the cache folder already exists, so voiceCachePath has to have
    // created it, as nothing has been stored yet.
    ASSERT_TRUE(QFile::link(target, path));
    // The bytes equal those of the link's target, so a content check that followed the link would
    // find a match and keep it. The link must still give way to a regular file.
    storeVoiceFile(QStringLiteral("f1"), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    // Different bytes force a write, which must go to the new file and leave the target as it was.
    storeVoiceFile(QStringLiteral("f1"), QByteArray("new!"));
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
}

TEST_F(VoiceCacheTest, TheFilePlayerPlaysTheCachedFileAndPassesItsEventsOn) {
    auto device = std::make_unique<FakePlayerDevice>();
    auto log = device->log;
    // The player owns the device after the move. This pointer is only for raising events, and it
    // is not used once dispose() has been called.
    AudioPlayerDevice* raw = device.get();
    FilePlayer player(std::move(device));
    QSignalSpy positions(&player, &VoicePlayer::position);
    QSignalSpy durations(&player, &VoicePlayer::duration);
    QSignalSpy playing(&player, &VoicePlayer::playing);
    QSignalSpy completed(&player, &VoicePlayer::completed);

    test::await(player.load(QByteArray("voice bytes"), QStringLiteral("f9")));
    EXPECT_EQ(log->source, voiceCachePath(QStringLiteral("f9")));
    test::await(player.play());
    test::await(player.seek(micros(1500)));
    test::await(player.pause());
    EXPECT_EQ(log->calls, QStringList({"source", "play", "seek 1500000", "pause"}));

    // The callbacks are called as a platform device would call them; each must come out as exactly
    // one signal with its value unchanged.
    raw->onPosition(micros(250));
    raw->onDuration(micros(2000));
    raw->onPlaying(true);
    raw->onCompleted();
    ASSERT_EQ(positions.size(), 1);
    EXPECT_EQ(positions[0][0].value<Micros>(), micros(250));
    ASSERT_EQ(durations.size(), 1);
    EXPECT_EQ(durations[0][0].value<Micros>(), micros(2000));
    ASSERT_EQ(playing.size(), 1);
    EXPECT_TRUE(playing[0][0].toBool());
    EXPECT_EQ(completed.size(), 1);

    player.dispose();
    // After dispose() a call fails with an exception instead of quietly doing nothing.
    EXPECT_THROW(test::await(player.play()), std::exception);
}

} // namespace
} // namespace velmora
