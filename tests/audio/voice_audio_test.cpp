// The real recorder and player, and the notification sounds, under a private PulseAudio server that this
// test starts with a null sink (its monitor, offered again as a source of its own, is the default input) and,
// where sound must be heard, a sine tone played into that sink by the server itself. What reaches the server
// is read back from it: its streams (pactl) and the sound on the null sink's monitor (parec).

#include "../unit/chat_fixture.h"

#include "notification_sound_io.h"
#include "screens/voice_bubble.h"
#include "voice.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Runs pactl against the private server (PULSE_SERVER is set for the whole process); answers its output.
QString pactl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The streams of one kind ("sink-inputs", "source-outputs") that programs opened on the server (the
// server's own modules left out).
int clientStreams(const QString& kind) {
    int count = 0;
    for (const QString& line : pactl({QStringLiteral("list"), QStringLiteral("short"), kind}).split(u'\n')) {
        if (line.contains(QStringLiteral("protocol-native.c")))
            ++count;
    }
    return count;
}

// A PulseAudio server of the test's own, reached only through its socket in a private folder.
class PrivatePulse {
public:
    bool start() {
        if (!folder_.isValid())
            return fail(QStringLiteral("no folder"));
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty())
            return fail(QStringLiteral("pulseaudio is not installed (scripts/install-deps)"));
        const QString run = folder_.filePath(QStringLiteral("run"));
        QDir().mkpath(run);
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        socket_ = run + QStringLiteral("/native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), folder_.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), run);
        env.insert(QStringLiteral("PULSE_STATE_PATH"), folder_.filePath(QStringLiteral("state")));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        server_.setProcessEnvironment(env);
        server_.setProcessChannelMode(QProcess::MergedChannels);
        // The server ends with this process, also when a sanitizer aborts it.
        server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        server_.start(program, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                                QStringLiteral("--use-pid-file=no"),
                                QStringLiteral("--load=module-native-protocol-unix socket=") + socket_ +
                                    QStringLiteral(" auth-anonymous=1"),
                                QStringLiteral("--load=module-null-sink sink_name=velmora_null"),
                                // Qt lists no monitor as an input: the monitor is offered again as a source
                                // of its own, which becomes the default input.
                                QStringLiteral("--load=module-remap-source master=velmora_null.monitor "
                                               "source_name=velmora_mic")});
        if (!server_.waitForStarted(5000))
            return fail(QStringLiteral("pulseaudio did not start"));
        if (!runUntil([&] { return QFile::exists(socket_) || server_.state() != QProcess::Running; },
                      10000) ||
            server_.state() != QProcess::Running)
            return fail(QStringLiteral("pulseaudio: ") + QString::fromLocal8Bit(server_.readAll()));
        // Every client of this process (the media libraries', pactl, parec) reaches only this server.
        qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + socket_));
        return true;
    }
    ~PrivatePulse() {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(3000))
                server_.kill();
        }
    }
    QString error() const { return error_; }

private:
    bool fail(const QString& why) {
        error_ = why;
        return false;
    }
    QTemporaryDir folder_;
    QProcess server_;
    QString socket_;
    QString error_;
};

// A sine tone that the server plays into the null sink while this lives: what the microphone hears.
class Tone {
public:
    Tone() {
        module_ = pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                         QStringLiteral("sink=velmora_null"), QStringLiteral("frequency=440")})
                      .trimmed();
        EXPECT_FALSE(module_.isEmpty()) << "no tone";
    }
    ~Tone() { stop(); }
    void stop() {
        if (!module_.isEmpty())
            pactl({QStringLiteral("unload-module"), std::exchange(module_, QString())});
    }

private:
    QString module_;
};

// The default input, suspended while this lives: a microphone that gives no sound at all.
class SilentInput {
public:
    SilentInput() {
        pactl({QStringLiteral("suspend-source"), QStringLiteral("velmora_mic"), QStringLiteral("1")});
    }
    ~SilentInput() {
        pactl({QStringLiteral("suspend-source"), QStringLiteral("velmora_mic"), QStringLiteral("0")});
    }
};

// The null sink, suspended while this lives: an output that takes no sound (as one whose device went away).
class StalledOutput {
public:
    StalledOutput() {
        pactl({QStringLiteral("suspend-sink"), QStringLiteral("velmora_null"), QStringLiteral("1")});
    }
    ~StalledOutput() {
        pactl({QStringLiteral("suspend-sink"), QStringLiteral("velmora_null"), QStringLiteral("0")});
    }
};

// Listens to what reaches the null sink (its monitor) and tells whether sound was heard since the last
// reset.
class SinkListener {
public:
    SinkListener() {
        QObject::connect(&parec_, &QProcess::readyReadStandardOutput, [this] { read(); });
        parec_.start(QStringLiteral("parec"),
                     {QStringLiteral("--device=velmora_null.monitor"), QStringLiteral("--format=s16le"),
                      QStringLiteral("--rate=44100"), QStringLiteral("--channels=1"), QStringLiteral("--raw"),
                      QStringLiteral("--latency-msec=20")});
        EXPECT_TRUE(parec_.waitForStarted(5000));
    }
    ~SinkListener() {
        parec_.kill();
        parec_.waitForFinished(3000);
    }
    void reset() {
        read();
        peak_ = 0;
    }
    // Louder than the noise floor of a silent sink by far; the tone played back peaks near full scale.
    bool heard() const { return peak_ > 2000; }

private:
    void read() {
        pending_.append(parec_.readAllStandardOutput());
        const qsizetype whole = pending_.size() / 2 * 2;
        const auto* samples = reinterpret_cast<const qint16*>(pending_.constData());
        for (qsizetype i = 0; i < whole / 2; ++i)
            peak_ = std::max(peak_, std::abs(int(samples[i])));
        pending_.remove(0, whole);
    }
    QProcess parec_;
    QByteArray pending_;
    int peak_ = 0;
};

// What gst-discoverer-1.0 says of a file.
QString discover(const QByteArray& bytes, QTemporaryDir& folder) {
    const QString path = folder.filePath(QStringLiteral("recorded.m4a"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    file.close();
    QProcess discoverer;
    discoverer.setProcessChannelMode(QProcess::MergedChannels);
    discoverer.start(QStringLiteral("gst-discoverer-1.0"), {QStringLiteral("-v"), path});
    discoverer.waitForFinished(30000);
    return QString::fromUtf8(discoverer.readAll());
}

// Seconds of "Duration: H:MM:SS.nnnnnnnnn".
double durationOf(const QString& report) {
    const auto m = QRegularExpression(QStringLiteral("Duration: (\\d+):(\\d+):(\\d+\\.\\d+)")).match(report);
    if (!m.hasMatch())
        return -1;
    return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
}

// The number after a "Name: " line of the stream's report, or -1.
qint64 fieldOf(const QString& report, const QString& name) {
    const auto m =
        QRegularExpression(QStringLiteral("^\\s*%1: (\\d+)").arg(name), QRegularExpression::MultilineOption)
            .match(report);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

class VoiceAudioTest : public ChatFixture {
protected:
    static void SetUpTestSuite() {
        pulse = new PrivatePulse;
        started = pulse->start();
    }
    static void TearDownTestSuite() {
        delete pulse;
        pulse = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(started) << pulse->error().toStdString();
        ChatFixture::SetUp();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }

    // Every recording file anywhere below the runtime folder.
    QStringList recordingFiles() const {
        QStringList found;
        QDirIterator it(runtime.path(), {QStringLiteral("velmora-voice-*")},
                        QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }
    // The conversation's voice messages on the server.
    QList<QJsonObject> voiceMessages() {
        QList<QJsonObject> found;
        for (const QJsonObject& m : server.data().messages.value(QStringLiteral("r1"))) {
            if (m.value("file").toObject().value("name").toString().startsWith(u"voice-"))
                found << m;
        }
        return found;
    }
    // Ready row, Start: answers whether the recording runs (a refusal shows in the transient bar).
    bool startRecording(ChatScreen* screen) {
        if (!screen->voiceReady())
            press(button(QStringLiteral("voiceButton")));
        QAbstractButton* start = button(QStringLiteral("voiceStart"));
        press(start);
        // Start is disabled while the recorder starts, and enabled again once it has answered.
        waitFor([&] { return screen->recording() || start->isEnabled(); }, 30000);
        return screen->recording();
    }
    // Records `ms` milliseconds with the tone playing and sends it; answers the message on the server.
    QJsonObject recordAndSend(ChatScreen* screen, int ms) {
        const qsizetype before = voiceMessages().size();
        {
            Tone tone;
            EXPECT_TRUE(startRecording(screen)) << snackText().toStdString();
            settle(ms); // the length of the recording
            press(button(QStringLiteral("voiceSend")));
        }
        EXPECT_TRUE(waitFor([&] { return voiceMessages().size() == before + 1; }, 20000))
            << snackText().toStdString();
        return voiceMessages().value(before);
    }
    // The player of a message in the list, scrolled into view.
    VoiceBubble* bubbleOf(ChatScreen* screen, qint64 seq) {
        MessageList* list = screen->list();
        EXPECT_TRUE(waitFor([&] { return list->indexOfSeq(seq).has_value(); }, 10000));
        if (!list->indexOfSeq(seq))
            return nullptr;
        list->scrollToIndex(*list->indexOfSeq(seq), 0.5);
        settle(50);
        return qobject_cast<VoiceBubble*>(list->hosted(QString::number(seq)));
    }
    ChatScreen* reopen() {
        auto* screen = show<ChatScreen>(QStringLiteral("r1"), std::function<void()>([this] { ++closed; }));
        window->resize(700, 520);
        waitFor([&] { return !screen->loading(); });
        settle(50);
        return screen;
    }

    static inline PrivatePulse* pulse = nullptr;
    static inline bool started = false;
    QTemporaryDir runtime;
    QTemporaryDir scratch;
};

TEST_F(VoiceAudioTest, StartsTwentyTimesInARowAndLeavesNoFileBehindAnyEnding) {
    Tone tone;
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    qsizetype sent = 0;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(startRecording(screen)) << snackText().toStdString();
        // The recording's stream reached the sound server.
        ASSERT_TRUE(waitFor([] { return clientStreams(QStringLiteral("source-outputs")) == 1; }, 10000));
        switch (i % 4) {
        case 0:
        case 1:
            press(button(QStringLiteral("voiceRecordingClose")));
            break;
        case 2:
            press(button(QStringLiteral("voiceSend")));
            ++sent;
            ASSERT_TRUE(waitFor([&] { return voiceMessages().size() == sent && !screen->transfer(); }, 20000))
                << snackText().toStdString();
            break;
        case 3:
            // The screen goes while recording, as it does when the session locks.
            window.reset();
            screen = nullptr;
            break;
        }
        ASSERT_TRUE(waitFor([] { return clientStreams(QStringLiteral("source-outputs")) == 0; }, 10000));
        EXPECT_EQ(recordingFiles(), QStringList());
        if (!screen)
            screen = reopen();
        ASSERT_FALSE(screen->recording());
    }
    EXPECT_EQ(voiceMessages().size(), 5);
}

TEST_F(VoiceAudioTest, AStartThatHearsNothingIsRefusedAndLeavesNoFile) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    {
        SilentInput silent;
        EXPECT_FALSE(startRecording(screen));
        EXPECT_EQ(snackText(), QStringLiteral("Couldn't start recording. (the recorder did not begin)"));
        EXPECT_EQ(recordingFiles(), QStringList());
        EXPECT_TRUE(waitFor([] { return clientStreams(QStringLiteral("source-outputs")) == 0; }, 10000));
    }
    // The next try records.
    Tone tone;
    EXPECT_TRUE(startRecording(screen)) << snackText().toStdString();
    press(button(QStringLiteral("voiceRecordingClose")));
    EXPECT_TRUE(waitFor([] { return clientStreams(QStringLiteral("source-outputs")) == 0; }, 10000));
    EXPECT_EQ(recordingFiles(), QStringList());
}

TEST_F(VoiceAudioTest, ARecordingIsMonoAacAtTheSetRatesAndPlaysToItsEnd) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    const QJsonObject sent = recordAndSend(screen, 3000);
    ASSERT_FALSE(sent.isEmpty());
    const QJsonObject file = sent.value("file").toObject();
    EXPECT_TRUE(file.value("name").toString().endsWith(u".m4a"));
    const QByteArray bytes = server.data().fileContents.value(file.value("id").toString());
    ASSERT_FALSE(bytes.isEmpty());
    const QString report = discover(bytes, scratch);
    EXPECT_TRUE(report.contains(QStringLiteral("MPEG-4 AAC"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("ISO MP4"))) << report.toStdString();
    EXPECT_EQ(fieldOf(report, QStringLiteral("Channels")), 1) << report.toStdString();
    EXPECT_EQ(fieldOf(report, QStringLiteral("Sample rate")), 44100) << report.toStdString();
    // The encoder's rate over a tone: close to the 96,000 bit/s asked for (the default would be 128,000).
    const qint64 bitRate = fieldOf(report, QStringLiteral("Bitrate"));
    EXPECT_GE(bitRate, 86'000) << report.toStdString();
    EXPECT_LE(bitRate, 106'000) << report.toStdString();
    const double seconds = durationOf(report);
    EXPECT_GT(seconds, 2.5) << report.toStdString();
    EXPECT_LT(seconds, 4.5) << report.toStdString();
    EXPECT_EQ(recordingFiles(), QStringList());

    // Played back from the list through the real player, to its end, the clock running.
    VoiceBubble* bubble = bubbleOf(screen, sent.value("seq").toInteger());
    ASSERT_NE(bubble, nullptr);
    press(bubble->button());
    QStringList clocks;
    ASSERT_TRUE(waitFor(
        [&] {
            if (clocks.isEmpty() || clocks.last() != bubble->clock()->text())
                clocks << bubble->clock()->text();
            return bubble->state().finished() || bubble->state().failed();
        },
        15000))
        << clocks.join(QStringLiteral(", ")).toStdString();
    ASSERT_FALSE(bubble->state().failed());
    ASSERT_TRUE(bubble->state().duration());
    EXPECT_NEAR(double(bubble->state().duration()->count()) / 1e6, seconds, 0.5);
    EXPECT_EQ(bubble->clock()->text(), QStringLiteral("0:00 / ") + formatClock(*bubble->state().duration()));
    EXPECT_TRUE(clocks.contains(QStringLiteral("0:02 / ") + formatClock(*bubble->state().duration())))
        << clocks.join(QStringLiteral(", ")).toStdString();
}

TEST_F(VoiceAudioTest, PlaysAgainAfterItsEndAndJumpsWithSoundEachTime) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    const QJsonObject sent = recordAndSend(screen, 5000);
    ASSERT_FALSE(sent.isEmpty());
    VoiceBubble* bubble = bubbleOf(screen, sent.value("seq").toInteger());
    ASSERT_NE(bubble, nullptr);
    const VoiceBubbleState& state = bubble->state();
    SinkListener sink;

    // Played to the end three times: each time sound reaches the sink and the clock reaches the end.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        sink.reset();
        press(bubble->button());
        // Sound at the sink, and the bubble showing Pause.
        ASSERT_TRUE(waitFor([&] { return (sink.heard() && state.playing()) || state.failed(); }, 10000))
            << "no sound";
        ASSERT_FALSE(state.failed());
        ASSERT_TRUE(waitFor([&] { return state.finished(); }, 15000))
            << "stuck at " << bubble->clock()->text().toStdString();
        EXPECT_EQ(state.position(), Micros(0));
    }
    ASSERT_TRUE(state.duration());
    const Micros length = *state.duration();
    ASSERT_GT(length, Micros(3'000'000));

    // Two taps on the bar while it plays: forward past the middle, then back near the start. After each,
    // the positions told continue from the tapped place, with sound, and it plays on to its end.
    press(bubble->button());
    ASSERT_TRUE(waitFor([&] { return sink.heard() && state.playing(); }, 10000));
    const struct { qreal fraction; } taps[] = {{0.6}, {0.15}};
    for (const auto& tap : taps) {
        SCOPED_TRACE(tap.fraction);
        const Micros before = state.position();
        const Micros target(qint64(qreal(length.count()) * tap.fraction));
        QList<Micros> told;
        const QMetaObject::Connection watching = QObject::connect(&state, &VoiceBubbleState::changed, [&] {
            if (told.isEmpty() || told.last() != state.position())
                told << state.position();
        });
        sink.reset();
        QTest::mouseClick(
            bubble->bar(), Qt::LeftButton, {},
            QPoint(int(VoiceBubbleState::kBarWidth * tap.fraction), VoiceBubble::kBarHeight / 2));
        const auto near = [&](Micros at) {
            return at >= target - Micros(150'000) && at <= target + Micros(900'000);
        };
        ASSERT_TRUE(waitFor([&] { return std::any_of(told.begin(), told.end(), near); }, 10000));
        ASSERT_TRUE(waitFor([&] { return sink.heard(); }, 10000)) << "silent after the jump";
        QObject::disconnect(watching);
        // No position between where it was and where it was sent: it jumped.
        for (const Micros at : told) {
            EXPECT_TRUE(near(at) || at > target + Micros(900'000) ||
                        std::chrono::abs(at - before) < Micros(400'000))
                << at.count() << " after a tap from " << before.count() << " to " << target.count();
        }
        EXPECT_TRUE(state.playing());
    }
    ASSERT_TRUE(waitFor([&] { return state.finished(); }, 15000))
        << "stuck at " << bubble->clock()->text().toStdString();
}

// ---- Notification sounds

class NotificationSoundAudioTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pulse = new PrivatePulse;
        started = pulse->start();
    }
    static void TearDownTestSuite() {
        delete pulse;
        pulse = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started) << pulse->error().toStdString(); }
    static inline PrivatePulse* pulse = nullptr;
    static inline bool started = false;
};

TEST_F(NotificationSoundAudioTest, ASoundReachesTheServerAndItsStreamEndsWithIt) {
    SinkListener sink;
    // One sound, then two at once, then the same again while it plays.
    const QList<QStringList> rounds{{QStringLiteral("default")},
                                    {QStringLiteral("rising"), QStringLiteral("falling")},
                                    {QStringLiteral("default"), QStringLiteral("default")}};
    for (const QStringList& names : rounds) {
        SCOPED_TRACE(names.join(u' ').toStdString());
        sink.reset();
        for (const QString& name : names)
            ASSERT_TRUE(playWaveFile(notificationSoundPath(name)));
        ASSERT_TRUE(runUntil([&] { return sink.heard(); }, 10000)) << "no sound";
        // Nothing plays any more: no stream of this program is left open on the server.
        EXPECT_TRUE(runUntil([] { return clientStreams(QStringLiteral("sink-inputs")) == 0; }, 10000))
            << clientStreams(QStringLiteral("sink-inputs")) << " streams open";
    }
}

TEST_F(NotificationSoundAudioTest, ASoundThatCannotBeHeardDoesNotHoldTheDevice) {
    StalledOutput stalled;
    ASSERT_TRUE(playWaveFile(notificationSoundPath(QStringLiteral("rising"))));
    // It reached the server, where the output takes nothing of it; the program lets go all the same.
    ASSERT_TRUE(runUntil([] { return clientStreams(QStringLiteral("sink-inputs")) == 1; }, 10000));
    EXPECT_TRUE(runUntil([] { return clientStreams(QStringLiteral("sink-inputs")) == 0; }, 20000))
        << "the stream stays open";
}

} // namespace
