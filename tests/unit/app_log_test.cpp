#include "app_error.h"
#include "app_log.h"
#include "spawn.h"
#include "test_support.h"
#include "virtual_time.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

// Texts compared as UTF-8 so a failure shows them readably.
std::string u8(const QString& text) {
    return text.toStdString();
}

constexpr qint64 kDayMs = 24LL * 3600 * 1000;

// A local time that prints the same in every time zone.
qint64 localMs(int y, int mo, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime).toMSecsSinceEpoch();
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes, std::optional<qint64> modifiedMs = {}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    ASSERT_TRUE(file.flush()); // before the time is set: writing would change it
    if (modifiedMs)
        ASSERT_TRUE(
            file.setFileTime(QDateTime::fromMSecsSinceEpoch(*modifiedMs), QFileDevice::FileModificationTime));
}

int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Sets or clears an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<QByteArray> value)
        : name_(name)
        , had_(qEnvironmentVariableIsSet(name))
        , old_(qgetenv(name)) {
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~ScopedEnv() { had_ ? qputenv(name_, old_) : qunsetenv(name_); }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

TEST(AppLogTest, ALineIsTheLocalTimeWithMillisecondsABlankAndTheText) {
    ScopedVirtualTime time(localMs(2026, 3, 4, 9, 15, 2, 123));
    QTemporaryDir dir;
    FileLog log(QStringLiteral("main"));
    ASSERT_TRUE(log.open(dir.path()));
    log.write(QStringLiteral("send failed: ApiException"));
    time.time.advance(Millis(1000 * 3600 * 5 + 7));
    log.write(QStringLiteral("uncaught: boom\n  at frame 1"));
    log.write(QStringLiteral("한국어 ✓"));
    EXPECT_EQ(u8(QString::fromUtf8(readAll(dir.filePath(QStringLiteral("main.log"))))),
              u8(QStringLiteral("2026-03-04T09:15:02.123 send failed: ApiException\n"
                                "2026-03-04T14:15:02.130 uncaught: boom\n  at frame 1\n"
                                "2026-03-04T14:15:02.130 한국어 ✓\n")));
}

TEST(AppLogTest, LinesBeforeTheFileOpensAreHeldUpToFiveHundred) {
    QTemporaryDir dir;
    FileLog log(QStringLiteral("chat-window"));
    for (int i = 1; i <= 501; ++i)
        log.write(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(log.heldLineCount(), 500);
    ASSERT_TRUE(log.open(dir.path()));
    log.write(QStringLiteral("after open"));

    const QStringList lines = QString::fromUtf8(readAll(dir.filePath(QStringLiteral("chat-window.log"))))
                                  .split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 501);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral(" line 1")));
    EXPECT_TRUE(lines.at(499).endsWith(QStringLiteral(" line 500")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral(" after open"))); // line 501 was dropped
    EXPECT_EQ(log.heldLineCount(), 0);
}

TEST(AppLogTest, AFolderThatCannotBeMadeLeavesTheLinesHeld) {
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("blocker")), "a file where the folder should go");
    FileLog log(QStringLiteral("main"));
    log.write(QStringLiteral("first"));
    EXPECT_FALSE(log.open(dir.filePath(QStringLiteral("blocker/logs"))));
    EXPECT_FALSE(log.isOpen());
    log.write(QStringLiteral("second"));
    EXPECT_EQ(log.heldLineCount(), 2);
    // A later open with a usable folder still gets every held line.
    ASSERT_TRUE(log.open(dir.filePath(QStringLiteral("logs"))));
    EXPECT_EQ(QString::fromUtf8(readAll(log.filePath())).count('\n'), 2);
}

struct RotationCase {
    qint64 size;
    bool rotated;
};

TEST(AppLogTest, AFileJustOverTwoMebibytesIsRotatedAndOneOfExactlyTwoIsNot) {
    for (const RotationCase c :
         {RotationCase{kLogRotateBytes + 1, true}, RotationCase{kLogRotateBytes, false}}) {
        SCOPED_TRACE(c.size);
        QTemporaryDir dir;
        const QByteArray previous(c.size, 'x');
        writeFile(dir.filePath(QStringLiteral("main.log")), previous);
        writeFile(dir.filePath(QStringLiteral("main.1.log")), "older copy\n");
        FileLog log(QStringLiteral("main"));
        log.write(QStringLiteral("--- start main"));
        ASSERT_TRUE(log.open(dir.path()));

        const QByteArray current = readAll(dir.filePath(QStringLiteral("main.log")));
        const QByteArray copy = readAll(dir.filePath(QStringLiteral("main.1.log")));
        if (c.rotated) {
            EXPECT_TRUE(current.endsWith(" --- start main\n"));
            EXPECT_LT(current.size(), 100);
            EXPECT_EQ(copy, previous); // the older copy is replaced
        } else {
            EXPECT_TRUE(current.startsWith(previous));
            EXPECT_TRUE(current.endsWith(" --- start main\n"));
            EXPECT_EQ(copy, "older copy\n");
        }
    }
}

TEST(AppLogTest, LogFilesUnchangedForSevenDaysAreDeletedAtStart) {
    ScopedVirtualTime time;
    const qint64 now = time.time.nowMs();
    QTemporaryDir dir;
    auto path = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    writeFile(path("media-window.log"), "old\n", now - 8 * kDayMs);
    writeFile(path("main.1.log"), "old copy\n", now - 8 * kDayMs);
    writeFile(path("chat-window.log"), "recent\n", now - 6 * kDayMs);
    writeFile(path("notes.txt"), "not a log\n", now - 30 * kDayMs);
    // The role's own old file is deleted rather than rotated, large as it is.
    writeFile(path("main.log"), QByteArray(3 * 1024 * 1024, 'x'), now - 8 * kDayMs);

    FileLog log(QStringLiteral("main"));
    log.write(QStringLiteral("hello"));
    ASSERT_TRUE(log.open(dir.path()));

    EXPECT_FALSE(QFile::exists(path("media-window.log")));
    EXPECT_FALSE(QFile::exists(path("main.1.log")));
    EXPECT_TRUE(QFile::exists(path("chat-window.log")));
    EXPECT_TRUE(QFile::exists(path("notes.txt")));
    EXPECT_TRUE(readAll(path("main.log")).endsWith(" hello\n"));
    EXPECT_LT(readAll(path("main.log")).size(), 100);
}

TEST(AppLogTest, TheFolderIsPrivateToTheUserAndSoIsTheFile) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("appdata/Quenrith/logs"));
    FileLog log(QStringLiteral("picture-window"));
    ASSERT_TRUE(log.open(folder));
    log.write(QStringLiteral("x"));
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/picture-window.log")), 0600);
    EXPECT_EQ(log.folder(), folder);
}

TEST(AppLogTest, TheLogFolderIsBelowLocalAppDataElseBelowTheXdgDataHome) {
    ScopedEnv xdg("XDG_DATA_HOME", QByteArray("/tmp/velmora-xdg"));
    {
        ScopedEnv local("LOCALAPPDATA", QByteArray("/tmp/velmora-local"));
        EXPECT_EQ(localDataDirectory(), QStringLiteral("/tmp/velmora-local"));
        EXPECT_EQ(logDirectory(), QStringLiteral("/tmp/velmora-local/Quenrith/logs"));
    }
    {
        ScopedEnv local("LOCALAPPDATA", QByteArray());
        EXPECT_EQ(localDataDirectory(), QStringLiteral("/tmp/velmora-xdg"));
        EXPECT_EQ(logDirectory(), QStringLiteral("/tmp/velmora-xdg/Quenrith/logs"));
    }
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(localDataDirectory(), QStringLiteral("/tmp/velmora-xdg"));
    EXPECT_EQ(logDirectory(), QStringLiteral("/tmp/velmora-xdg/Quenrith/logs"));
}

TEST(AppLogTest, LogFilesAreTheLogsOfTheFolderNewestFirst) {
    QTemporaryDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().toUtf8());
    const QString folder = dir.filePath(QStringLiteral("Quenrith/logs"));
    EXPECT_TRUE(logFiles().isEmpty()); // no folder yet
    ASSERT_TRUE(QDir().mkpath(folder));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    writeFile(folder + "/main.1.log", "a\n", now - 3000);
    writeFile(folder + "/chat-window.log", "b\n", now - 1000);
    writeFile(folder + "/main.log", "c\n", now - 2000);
    writeFile(folder + "/readme.txt", "d\n", now);
    EXPECT_EQ(logFiles(),
              (QStringList{folder + "/chat-window.log", folder + "/main.log", folder + "/main.1.log"}));

    const auto listed = listLogsForReport();
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed.at(0).name, QStringLiteral("chat-window.log"));
    EXPECT_EQ(listed.at(0).size, 2);
}

TEST(AppLogTest, TheBundleJoinsTheEndsOfAllLogFilesUnderFixedHeadings) {
    ScopedVirtualTime time(localMs(2026, 3, 4, 9, 15, 2, 123));
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("main.log"));
    const QString cut = dir.filePath(QStringLiteral("chat-window.log"));
    const QString vanished = dir.filePath(QStringLiteral("media-window.log"));
    writeFile(small, "first line\nsecond line\n");
    // 2098 bytes; the last 1030 start inside "가" (three bytes), which the cut splits.
    QByteArray big = QByteArray(1066, 'a') + "\n" + "가나 split line\n" + QByteArray(1012, 'z');
    big += "\n";
    ASSERT_EQ(big.size(), 2098);
    ASSERT_EQ(big.mid(2098 - 1030, 2), QByteArray("가").mid(1, 2));
    writeFile(cut, big);

    const QString bundle = bundleLogs({small, cut, vanished}, 1030);
    const QString expected = QStringLiteral("Velmora 문제 보고 2026-03-04T09:15:02.123\n") + deviceSummary() +
                             QStringLiteral("\nfiles=3\n\n"
                                            "===== main.log =====\n"
                                            "first line\nsecond line\n\n"
                                            "===== chat-window.log (마지막 1KB, 전체 2KB) =====\n") +
                             QString(1012, 'z') +
                             QStringLiteral("\n\n"
                                            "===== media-window.log (읽지 못함) =====\n");
    EXPECT_EQ(u8(bundle), u8(expected));
    EXPECT_FALSE(bundle.contains(QChar::ReplacementCharacter));
}

TEST(AppLogTest, WithoutLogFilesTheBundleIsTheHeaderOnly) {
    ScopedVirtualTime time(localMs(2026, 12, 31, 23, 59, 59, 999));
    QTemporaryDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().toUtf8());
    EXPECT_EQ(bundleLogs(), QStringLiteral("Velmora 문제 보고 2026-12-31T23:59:59.999\n") + deviceSummary() +
                                QStringLiteral("\nfiles=0\n\n"));
    EXPECT_EQ(bundleLogsForReport(kReportBytesPerFile), bundleLogs());
}

struct SectionCase {
    const char* what;
    qint64 size;
    qint64 start;
    QByteArray bytes;
    QString expected;
};

TEST(AppLogTest, ASectionStartsAtAWholeLineAndNamesWhatWasRead) {
    const SectionCase cases[] = {
        {"whole file", 9, 0, "one\ntwo\n", "===== f.log =====\none\ntwo\n\n"},
        {"whole file without final line feed", 7, 0, "one\ntwo", "===== f.log =====\none\ntwo\n\n"},
        {"empty file", 0, 0, "", "===== f.log =====\n\n\n"},
        {"cut: the partial first line goes", 5000, 2000, "tial\nnext\n" + QByteArray(2990, 'q'),
         "===== f.log (마지막 2KB, 전체 4KB) =====\nnext\n" + QString(2990, 'q') + "\n\n"},
        {"cut without a line feed keeps the text, split character replaced", 4097, 1,
         QByteArray("\xb0\x80") + QByteArray(4094, 'w'),
         "===== f.log (마지막 4KB, 전체 4KB) =====\n" + QString(QChar::ReplacementCharacter) +
             QString(4094, 'w') + "\n\n"},
    };
    for (const auto& c : cases) {
        QString text = bundleSection(QStringLiteral("f.log"), c.size, c.start, c.bytes);
        // One replacement mark or two for the broken bytes, depending on the decoder: compare as one.
        text.replace(QString(2, QChar::ReplacementCharacter), QString(QChar::ReplacementCharacter));
        EXPECT_EQ(u8(text), u8(c.expected)) << c.what;
    }
}

TEST(AppLogTest, DeviceSummaryNamesVersionSystemHostAndScale) {
    const QString summary = deviceSummary();
    EXPECT_TRUE(osSummary().startsWith(QStringLiteral("linux ")));
    EXPECT_EQ(osSummary(), osSummary().trimmed());
    EXPECT_EQ(summary, QStringLiteral("app=0.3.62 os=") + osSummary() + QStringLiteral(" host=") +
                           QSysInfo::machineHostName() + QStringLiteral(" scale=1.0"));
}

// Redirects a standard stream to a file for the scope, to prove nothing is written there.
class CapturedFd {
public:
    explicit CapturedFd(int fd)
        : fd_(fd)
        , saved_(::dup(fd)) {
        file_.open();
        ::fflush(nullptr);
        ::dup2(file_.handle(), fd_);
    }
    ~CapturedFd() { restore(); }
    QByteArray restore() {
        if (saved_ >= 0) {
            ::fflush(nullptr);
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
        file_.seek(0);
        return file_.readAll();
    }

private:
    int fd_;
    int saved_;
    QTemporaryFile file_;
};

QCoro::Task<> failing() {
    throw CancelledException(QStringLiteral("stopped by test"));
    co_return;
}

TEST(AppLogTest, InstalledLogTakesAllDebugOutputAndNothingReachesStandardOutput) {
    ScopedVirtualTime time(localMs(2026, 3, 4, 9, 15, 2, 123));
    QTemporaryDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().toUtf8());

    QByteArray out;
    QByteArray err;
    std::optional<QString> folderWhileInstalled;
    {
        CapturedFd stdoutCapture(STDOUT_FILENO);
        CapturedFd stderrCapture(STDERR_FILENO);
        installFileLog(QStringLiteral("chat-window"));
        qDebug() << "debug line" << 42;
        qWarning("warning %s", "line");
        qWarning("QWebSocket: wss://h/api/v1/ws?ticket=T0P-SECRET closed");
        qInfo("%s", ""); // nothing to say: no line
        spawn(failing());
        folderWhileInstalled = logDirectory();
        uninstallFileLog();
        out = stdoutCapture.restore();
        err = stderrCapture.restore();
    }
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();

    const QString folder = dir.filePath(QStringLiteral("Quenrith/logs"));
    EXPECT_EQ(folderWhileInstalled, folder);
    const QString start = QStringLiteral("2026-03-04T09:15:02.123 ");
    EXPECT_EQ(u8(QString::fromUtf8(readAll(folder + "/chat-window.log"))),
              u8(start + "--- start chat-window " + deviceSummary() +
                 " exe=" + QCoreApplication::applicationFilePath() + "\n" + //
                 start + "debug line 42\n" +                                //
                 start + "warning line\n" +                                 //
                 start + "QWebSocket: wss://h/api/v1/ws closed\n" +         //
                 start + "uncaught: CancelledException: stopped by test\n"));
}

TEST(AppLogTest, AddressesInErrorTextsLoseUserInformationQueryAndFragment) {
    const std::pair<const char*, const char*> cases[] = {
        {"Error transferring wss://chat.example.com/m/api/v1/ws?ticket=SECRET - server replied: Forbidden",
         "Error transferring wss://chat.example.com/m/api/v1/ws - server replied: Forbidden"},
        {"proxy http://bob:hunter2@proxy.local:3128/ refused", "proxy http://proxy.local:3128/ refused"},
        {"https://h/api/v1/files/7?token=abc&x=1#frag", "https://h/api/v1/files/7"},
        {"https://user@h?ticket=t", "https://h"},
        {"two: ws://a/?t=1 and https://b:8443/p?q=2.", "two: ws://a/ and https://b:8443/p"},
        {"Host chat.example.com not found", "Host chat.example.com not found"},
        {"no address here: token=abc", "no address here: token=abc"},
        {"", ""},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(redactUrls(QString::fromUtf8(given)), QString::fromUtf8(expected)) << given;
}

} // namespace
} // namespace velmora
