/*
 * Checks the startup rules of the tessaly program, first on the plain functions for arguments,
 * roles and requests, then on real processes. Each process is wrapped in a Tessaly object.
 * Processes given the same RuntimeDir can find one another, while each keeps its own data folder
 * and logs. Progress is followed by waiting for log lines, so the wording of those lines is
 * something the tests depend on. A start that must meet a running one comes after that one's
 * window line has been seen.
 */
#include "command_line.h"
#include "picture_window.h"
#include "private_user.h"
#include "single_instance.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <sys/stat.h>

using namespace velmora::host;
using velmora::test::PrivateUser;
using velmora::test::runUntil;

// The argument that is not valid UTF-8 becomes an empty string instead of vanishing, so the ones
// after it keep their place: six entries in argv give five results.
TEST(CommandLine, ArgumentsArriveWithoutProgramPathInOrder) {
    const char* argv[] = {"/opt/velmora/tessaly", "--chat=r1", "two words", "", "\xff\xfe bad", "한국어"};
    const QStringList args = commandLineArgumentsUtf8(6, argv);
    EXPECT_EQ(args, QStringList({"--chat=r1", "two words", "", "", QStringLiteral("한국어")}));
    const char* none[] = {"tessaly"};
    EXPECT_TRUE(commandLineArgumentsUtf8(1, none).isEmpty());
}

TEST(CommandLine, RoleSubstringTable) {
    struct Case {
        const char* line;
        bool role;
    } cases[] = {
        {"tessaly", false},
        {"tessaly --at=100,200", false},
        {"tessaly --chat=r1", true},
        {"tessaly --media=r1 --at=5,5", true},
        {"tessaly --remote=s1", true},
        {"tessaly --picture=eyJ9", true},
        {"tessaly --note=see--chat=inside", true}, // inside another argument's text still counts
        {"tessaly --chat", false},
        {"tessaly --CHAT=r1", false}, // the test is case-sensitive
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasRoleSubstring(c.line), c.role) << c.line;
        // The title depends on the role flag alone, so media, remote and picture starts get the
        // chat title too.
        EXPECT_EQ(firstWindowTitle(c.role),
                  c.role ? QStringLiteral("Velmora - chat") : QStringLiteral("Velmora"));
    }
}

// Both user ids must be equal and the text must be exactly "show" with its newline; the same word
// without the newline is refused.
TEST(SingleInstance, AcceptsOnlyTheFixedRequestFromTheSameUser) {
    EXPECT_TRUE(SingleInstance::isAcceptedRequest(1000, 1000, "show\n"));
    EXPECT_FALSE(SingleInstance::isAcceptedRequest(1001, 1000, "show\n"));
    EXPECT_FALSE(SingleInstance::isAcceptedRequest(1000, 1000, "show"));
    EXPECT_FALSE(SingleInstance::isAcceptedRequest(1000, 1000, "open /etc/passwd\n"));
    EXPECT_FALSE(SingleInstance::isAcceptedRequest(1000, 1000, ""));
}

namespace {

// A tessaly process of a private user (folders, session bus and keyring of its own) with the given runtime
// folder and a private data folder; its stderr is collected, and so is its file log once the application has
// installed it.
class Tessaly {
public:
    Tessaly(const QString& runtimeDir, const QStringList& args, const QString& platform = "offscreen") {
        // A failure here is only noted in log and the process is started anyway; tests that print
        // log on failure then show the reason.
        if (!user.start())
            log = QStringLiteral("no private user: ") + user.error() + QLatin1Char('\n');
        QProcessEnvironment env = user.environment();
        env.insert("XDG_RUNTIME_DIR", runtimeDir);
        // fileLog() reads below this same folder, so the two have to agree.
        env.insert("LOCALAPPDATA", dataDir.path());
        env.insert("QT_QPA_PLATFORM", platform);
        // In a build with AddressSanitizer a leak report at exit would change the exit code, which
        // tests here compare with 0 and 1.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        // Without DISPLAY the xcb platform has no server to connect to, even when the tests
        // themselves run on a desktop.
        if (platform == "xcb")
            env.remove("DISPLAY");
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { log += QString::fromUtf8(process.readAllStandardError()); });
        process.start(QStringLiteral(VELMORA_TESSALY), args);
    }
    // Ends the process while all members are still alive. They are destroyed in reverse order, log
    // first, and the stderr handler writes to log; the data folder and the private user go after
    // the process.
    ~Tessaly() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // A program built with the sanitizers can take many seconds to start on a loaded machine; the waits
    // end as soon as the line is there.
    bool waitForLog(const QString& text, int ms = 60000) {
        // A line may turn up on stderr or in a log file, so both are searched, and the files are
        // read afresh on each poll.
        return runUntil([&] { return log.contains(text) || fileLog().contains(text); }, ms);
    }
    // Every log file of the process's data folder.
    QString fileLog() const {
        QString text;
        // Until the process has made this folder the listing is empty, and so is the result.
        const QDir logs(dataDir.filePath(QStringLiteral("Quenrith/logs")));
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
            QFile f(logs.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
        return text;
    }
    bool waitForExit(int ms = 60000) {
        return runUntil([&] { return process.state() == QProcess::NotRunning; }, ms);
    }
    PrivateUser user;
    QTemporaryDir dataDir;
    QProcess process;
    QString log;
};

struct RuntimeDir {
    QTemporaryDir dir;
    // A runtime folder is meant for its owner alone, hence mode 0700.
    RuntimeDir() { ::chmod(QFile::encodeName(dir.path()).constData(), 0700); }
    QString path() const { return dir.path(); }
};

} // namespace

// "--at" names no role, so a start with it falls under the single-instance rule just like one
// without arguments. Each later start must end by itself with code 0 and without a window, while
// the first keeps running.
TEST(TessalyStart, SecondMainStartAsksTheFirstToShowAndExitsZero) {
    RuntimeDir runtime;
    Tessaly first(runtime.path(), {});
    ASSERT_TRUE(first.waitForLog("host: window created: Velmora")) << first.log.toStdString();

    for (const QStringList& args : {QStringList{}, QStringList{"--at=100,200"}}) {
        Tessaly second(runtime.path(), args);
        ASSERT_TRUE(second.waitForExit()) << args.join(' ').toStdString();
        EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.process.exitCode(), 0);
        EXPECT_FALSE(second.log.contains("window created"));
    }
    EXPECT_TRUE(first.waitForLog("host: another start asked to show the window"));
    EXPECT_EQ(first.process.state(), QProcess::Running);
}

TEST(TessalyStart, TheMainWindowStillAsksForTheTrayAfterItsFirstScreen) {
    RuntimeDir runtime;
    Tessaly main(runtime.path(), {});
    // The offscreen platform has no notification area: the attempt is logged.
    ASSERT_TRUE(main.waitForLog("root: page shown:")) << main.log.toStdString();
    // Searched for only after the first page has been shown; the logged failure is the proof that
    // the tray was asked for.
    EXPECT_TRUE(main.waitForLog("tray unavailable: TrayUnavailableException"))
        << main.fileLog().toStdString();
}

// The main process is still running, so another main start would give way to it. The role text
// buried in "--note" is enough to get a window of its own.
TEST(TessalyStart, RoleSubstringSkipsTheRuleAndTitlesTheWindowForChat) {
    RuntimeDir runtime;
    Tessaly main(runtime.path(), {});
    ASSERT_TRUE(main.waitForLog("host: window created: Velmora"));
    Tessaly role(runtime.path(), {"--note=x--chat=r1"});
    // The full title is needed here: the shorter "Velmora" line is a prefix of this one and would
    // match either window.
    EXPECT_TRUE(role.waitForLog("host: window created: Velmora - chat")) << role.log.toStdString();
    EXPECT_EQ(role.process.state(), QProcess::Running);
}

TEST(TessalyStart, LockOfAKilledProcessDoesNotBlockTheNextStart) {
    RuntimeDir runtime;
    {
        Tessaly killed(runtime.path(), {});
        ASSERT_TRUE(killed.waitForLog("host: window created: Velmora"));
        killed.process.kill(); // SIGKILL: the lock file and the socket stay behind
        ASSERT_TRUE(killed.waitForExit());
    }
    // Uses the killed process's runtime folder, so it meets whatever was left there.
    Tessaly next(runtime.path(), {});
    EXPECT_TRUE(next.waitForLog("host: window created: Velmora")) << next.log.toStdString();
    // And it answers later starts through the socket it took over.
    Tessaly later(runtime.path(), {});
    ASSERT_TRUE(later.waitForExit());
    EXPECT_EQ(later.process.exitCode(), 0);
    EXPECT_TRUE(next.waitForLog("host: another start asked to show the window"));
}

// The program has to notice the missing display and end in an orderly way with code 1; an abort
// inside the platform plugin would show up as a crash exit instead.
TEST(TessalyStart, MissingDisplayEndsWithExitCodeOne) {
    RuntimeDir runtime;
    Tessaly noDisplay(runtime.path(), {}, "xcb");
    ASSERT_TRUE(noDisplay.waitForExit());
    EXPECT_EQ(noDisplay.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(noDisplay.process.exitCode(), 1);
    EXPECT_TRUE(noDisplay.log.contains("cannot open the display"));
}

// The payload cannot be read as a picture, so the role ends with code 1. The reason goes to a log
// file named after the role, not to main.log.
TEST(TessalyStart, ARoleThatCannotRunLogsUncaughtAndExitsOne) {
    RuntimeDir runtime;
    Tessaly picture(runtime.path(), {"--picture=not-a-payload"});
    ASSERT_TRUE(picture.waitForExit());
    EXPECT_EQ(picture.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(picture.process.exitCode(), 1);
    EXPECT_TRUE(picture.fileLog().contains("uncaught:")) << picture.fileLog().toStdString();
    EXPECT_TRUE(QFile::exists(picture.dataDir.filePath("Quenrith/logs/picture-window.log")));
}

TEST(TessalyStart, TheMainRoleWritesItsLogAndKeepsRunning) {
    RuntimeDir runtime;
    Tessaly main(runtime.path(), {"--at=100,200"});
    ASSERT_TRUE(main.waitForLog("host: window created: Velmora"));
    // The window line does not prove that the file is there yet, so it gets a wait of its own.
    EXPECT_TRUE(
        runUntil([&] { return QFile::exists(main.dataDir.filePath("Quenrith/logs/main.log")); }, 15000));
    EXPECT_EQ(main.process.state(), QProcess::Running);
}

// A window process of the main window's session, or of an opener's, lives no longer than its opener: when the
// pipe from the opener closes (the opener has ended, closed or crashed), the window closes and the process
// ends.
TEST(TessalyStart, AWindowProcessEndsWhenThePipeFromItsOpenerCloses) {
    // The picture file does not exist; what matters is a payload that the window can decode. The
    // same text serves as the start argument and in the "show:" line.
    velmora::ShownPicture picture;
    picture.file = velmora::FileInfo{"p1", "first.png", "image/png", 10};
    picture.path = QStringLiteral("/nonexistent/p1");
    picture.size = {400, 338};
    const QString payload = picture.encode();
    struct Case {
        QStringList args;
        QString log;
        QByteArray first; // a line the opener writes before it goes
    };
    const Case cases[] = {
        {{"--chat=r1", "--at=100,50"}, "chat-window.log", "focus\n"},
        {{"--media=r1"}, "media-window.log", "look\n"},
        {{"--picture=" + payload}, "picture-window.log", "show:" + payload.toLatin1() + "\n"},
    };
    RuntimeDir runtime;
    for (const Case& c : cases) {
        // Cut to 20 characters because the picture payload is long.
        SCOPED_TRACE(c.args.first().left(20).toStdString());
        Tessaly window(runtime.path(), c.args);
        // All three are role starts, so they share the chat title; the log file's name is what
        // tells them apart.
        ASSERT_TRUE(window.waitForLog("host: window created: Velmora - chat")) << window.log.toStdString();
        ASSERT_TRUE(runUntil([&] { return QFile::exists(window.dataDir.filePath("Quenrith/logs/" + c.log)); },
                             15000));
        window.process.write(c.first);
        // The line has to be out before the pipe closes. The process must still be running
        // afterwards, since a line alone is no reason to end.
        ASSERT_TRUE(window.process.waitForBytesWritten(5000));
        EXPECT_EQ(window.process.state(), QProcess::Running);

        window.process.closeWriteChannel(); // as when the opener's process ends
        ASSERT_TRUE(window.waitForExit()) << window.fileLog().toStdString();
        EXPECT_EQ(window.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(window.process.exitCode(), 0);
        // Shows that the closed pipe was the cause; exit code 0 alone would also fit a window that
        // closed for another reason.
        EXPECT_TRUE(window.fileLog().contains("input ended")) << window.fileLog().toStdString();
    }
}
