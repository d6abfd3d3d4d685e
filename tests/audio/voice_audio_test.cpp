// The real recorder and player on Qt Multimedia, under a private PulseAudio server that this test starts
// with a null sink (its monitor is the default input): two seconds recorded from the composer, checked to be
// AAC in an MPEG-4 file of about that length, sent through the stand-in server, and played back from the
// message list through the real player to its end.

#include "../unit/chat_fixture.h"

#include "screens/voice_bubble.h"
#include "voice.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <sys/prctl.h>

using namespace velmora;
using namespace velmora::test;

namespace {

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
        // Every client of this process (the media library's) reaches only this server.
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
    static inline PrivatePulse* pulse = nullptr;
    static inline bool started = false;
    QTemporaryDir runtime;
    QTemporaryDir scratch;
};

TEST_F(VoiceAudioTest, TwoSecondsRecordedAreSentAsAacAndPlayToTheirEnd) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    press(button(QStringLiteral("voiceButton")));
    press(button(QStringLiteral("voiceStart")));
    ASSERT_TRUE(waitFor([&] { return screen->recording(); }, 30000)) << snackText().toStdString();
    settle(2000);
    press(button(QStringLiteral("voiceSend")));

    // The recording arrives at the server as a voice message's file.
    QJsonObject sent;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const QJsonObject& m : server.data().messages.value(QStringLiteral("r1"))) {
                if (m.value("file").toObject().value("name").toString().startsWith(u"voice-"))
                    sent = m;
            }
            return !sent.isEmpty();
        },
        20000))
        << snackText().toStdString();
    const QJsonObject file = sent.value("file").toObject();
    EXPECT_TRUE(file.value("name").toString().endsWith(u".m4a"));
    const QByteArray bytes = server.data().fileContents.value(file.value("id").toString());
    ASSERT_FALSE(bytes.isEmpty());
    const QString report = discover(bytes, scratch);
    EXPECT_TRUE(report.contains(QStringLiteral("MPEG-4 AAC")) ||
                report.contains(QStringLiteral("mpeg-4 aac")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Quicktime")) || report.contains(QStringLiteral("ISO MP4")))
        << report.toStdString();
    const double seconds = durationOf(report);
    EXPECT_GT(seconds, 1.5) << report.toStdString();
    EXPECT_LT(seconds, 3.5) << report.toStdString();
    // The recording file is gone from the private folder.
    EXPECT_TRUE(QDir(voiceRecordingFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());

    // Played back from the list through the real player, to its end.
    MessageList* list = screen->list();
    const qint64 seq = sent.value("seq").toInteger();
    ASSERT_TRUE(waitFor([&] { return list->indexOfSeq(seq).has_value(); }, 10000));
    list->scrollToIndex(*list->indexOfSeq(seq), 0.5);
    settle(50);
    auto* bubble = qobject_cast<VoiceBubble*>(list->hosted(QString::number(seq)));
    ASSERT_NE(bubble, nullptr);
    press(bubble->button());
    ASSERT_TRUE(waitFor([&] { return bubble->state().playing() || bubble->state().failed(); }, 15000));
    ASSERT_FALSE(bubble->state().failed());
    QStringList clocks;
    ASSERT_TRUE(waitFor(
        [&] {
            if (clocks.isEmpty() || clocks.last() != bubble->clock()->text())
                clocks << bubble->clock()->text();
            return bubble->state().finished();
        },
        15000))
        << clocks.join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(bubble->state().playing());
    ASSERT_TRUE(bubble->state().duration());
    EXPECT_NEAR(double(bubble->state().duration()->count()) / 1e6, seconds, 0.5);
    EXPECT_EQ(bubble->clock()->text(), QStringLiteral("0:00 / ") + formatClock(*bubble->state().duration()));
    // The clock ran while it played.
    EXPECT_TRUE(clocks.contains(QStringLiteral("0:01 / ") + formatClock(*bubble->state().duration())))
        << clocks.join(QStringLiteral(", ")).toStdString();
}

} // namespace
