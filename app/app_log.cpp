/*
 * Keeps one log file per process role and gathers the log files into a text for problem reports.
 * Lines written before a folder is open are held in memory and go to the file first once opening
 * succeeds. Installing the log also routes Qt messages and uncaught exceptions into it; a mutex
 * guards the shared pointer to the installed log, and each FileLog guards its own state with
 * another. The reporting functions read the folder directly, so they cover the files of other
 * roles and rotated copies too.
 */
#include "app_log.h"

#include "app_error.h"
#include "clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

namespace velmora {

namespace {

// The owner's execute right is what allows entering the folder; files do without it.
constexpr auto kPrivateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// An empty result means that no base folder is known, and callers test for that.
QString derivedLogDirectory() {
    const std::optional<QString> base = localDataDirectory();
    if (!base)
        return {};
    return QDir::cleanPath(*base + QStringLiteral("/Quenrith/logs"));
}

QByteArray formatLine(const QString& text) {
    return (logTime(Clock::current().now()) + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8();
}

// The folder and every missing parent; the log folder itself only for this user.
bool makePrivateFolder(const QString& folder) {
    const QFileInfo info(folder);
    if (info.isDir())
        return true;
    // Something other than a folder already has this name, so creation cannot succeed.
    if (info.exists())
        return false;
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // Another process may create the folder between the check above and this call. mkdir then
    // fails, but the second look accepts the folder.
    return QDir().mkdir(folder, kPrivateFolder) || QFileInfo(folder).isDir();
}

// ".log" files not changed for seven days go; a file that cannot be removed stays.
void tidy(const QString& folder) {
    const qint64 limit = Clock::current().nowMs() - kLogKeepMs;
    const auto entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        // Rotated copies such as "<role>.1.log" end the same way and age out too, whichever role
        // wrote them.
        if (!entry.fileName().endsWith(QLatin1String(".log")))
            continue;
        const QDateTime modified = entry.lastModified();
        // A file without a readable change time is kept, since its age is unknown.
        if (modified.isValid() && modified.toMSecsSinceEpoch() < limit)
            QFile::remove(entry.filePath());
    }
}

// A large role file becomes "<role>.1.log", replacing the previous copy. Exactly the limit stays.
bool rotate(const QString& folder, const QString& role) {
    const QString current = QDir(folder).filePath(role + QStringLiteral(".log"));
    const QFileInfo info(current);
    if (!info.exists() || info.size() <= kLogRotateBytes)
        return true;
    const QString rotated = QDir(folder).filePath(role + QStringLiteral(".1.log"));
    // QFile::rename does not overwrite an existing file, so the older copy has to go first. If it
    // cannot be removed, the current file stays untouched and opening the log fails.
    if (QFileInfo::exists(rotated) && !QFile::remove(rotated))
        return false;
    return QFile::rename(current, rotated);
}

QString decimal(double value) {
    // Shortest text that reads back as the same number, with ".0" added to whole values: 2 becomes
    // "2.0", 1.25 stays. The test for "e" leaves exponents alone, the one for "n" leaves "nan" and
    // "inf" alone.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
        !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

// The installed log of the process.
QMutex installedMutex;
std::shared_ptr<FileLog> installed;
// Handler to put back on uninstall; messages are not passed on to it while the log is installed.
QtMessageHandler previousHandler = nullptr;

// Returns a shared copy, so a thread that is writing keeps its log alive even if uninstallFileLog
// drops the global one meanwhile.
std::shared_ptr<FileLog> installedLog() {
    QMutexLocker lock(&installedMutex);
    return installed;
}

// One flag per thread: a thread blocks only its own nested messages, not those of others.
thread_local bool writingLogLine = false;

void messageHandler(QtMsgType, const QMessageLogContext&, const QString& text) {
    // A message raised while writing a line (a file warning) would recurse; it is dropped.
    if (text.isEmpty() || writingLogLine)
        return;
    writingLogLine = true;
    // Qt's own messages may quote an address with its secrets (the realtime ticket); none reaches the file.
    if (auto log = installedLog())
        log->write(redactUrls(text));
    writingLogLine = false;
}

std::terminate_handler previousTerminate = nullptr;

// An exception that escapes everything (an event handler, a destructor) ends the process; its text is
// the last line of the log.
[[noreturn]] void logTerminate() {
    // Null when the program is terminated without an active exception; then no line is written.
    if (auto error = std::current_exception()) {
        if (auto log = installedLog())
            log->write(QStringLiteral("uncaught: ") + describeException(error));
    }
    if (previousTerminate)
        previousTerminate();
    // Reached when there is no earlier handler or it returns, since a terminate handler must not
    // return.
    std::abort();
}

} // namespace

std::function<QList<LogFileInfo>()> listLogsForReport = [] {
    QList<LogFileInfo> out;
    for (const QString& path : logFiles()) {
        const QFileInfo info(path);
        out.append({info.fileName(), info.size()});
    }
    return out;
};

// The lambda selects the overload that collects the files itself.
std::function<QString(qint64)> bundleLogsForReport = [](qint64 perFileBytes) {
    return bundleLogs(perFileBytes);
};

QString logTime(const QDateTime& time) {
    // Milliseconds are the clock's resolution, so the microsecond digits never apply.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

FileLog::FileLog(QString role)
    : role_(std::move(role)) {}

void FileLog::write(const QString& text) {
    // The time is taken here, so a held line keeps the moment it was written, not the moment the
    // file opened.
    const QByteArray line = formatLine(text);
    QMutexLocker lock(&mutex_);
    if (file_.isEmpty()) {
        // When the limit is reached, later lines are dropped and the earliest kept, so the start
        // line survives.
        if (held_.size() < kHeldLogLines)
            held_.append(line);
        return;
    }
    append(line); // a failed write loses this line only
}

// The caller must hold mutex_. The permissions matter only when this call creates the file.
bool FileLog::append(const QByteArray& bytes) const {
    // Opened by path for every line: when another process rotates or tidies the file away, the next line
    // starts a new file of the same name.
    QFile file(file_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, kPrivateFile))
        return false;
    const bool written = file.write(bytes) == bytes.size();
    // Flushes even after a short write, so whatever was accepted still reaches the file.
    return file.flush() && written;
}

bool FileLog::open(const QString& folder) {
    // Held to the end, so no line from another thread can land before the held ones.
    QMutexLocker lock(&mutex_);
    // Until every step has succeeded the log counts as closed, and new lines are held again.
    file_.clear();
    if (folder.isEmpty() || !makePrivateFolder(folder))
        return false;
    folder_ = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Runs before rotation, so an outdated role file is deleted instead of replacing the rotated
    // copy.
    tidy(folder_);
    if (!rotate(folder_, role_))
        return false;
    file_ = QDir(folder_).filePath(role_ + QStringLiteral(".log"));
    QByteArray lines;
    for (const QByteArray& line : std::as_const(held_))
        lines += line;
    // Even with nothing held this creates the file and proves it writable. On failure the held
    // lines remain for a later attempt.
    if (!append(lines)) {
        file_.clear();
        return false;
    }
    held_.clear();
    return true;
}

bool FileLog::isOpen() const {
    QMutexLocker lock(&mutex_);
    return !file_.isEmpty();
}

QString FileLog::folder() const {
    QMutexLocker lock(&mutex_);
    return folder_;
}

QString FileLog::filePath() const {
    QMutexLocker lock(&mutex_);
    return file_;
}

int FileLog::heldLineCount() const {
    QMutexLocker lock(&mutex_);
    return int(held_.size());
}

void installFileLog(const QString& role) {
    auto log = std::make_shared<FileLog>(role);
    const QString exe = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    // Written before the log is installed, which makes it the first held line and so the first of
    // this run in the file.
    log->write(QStringLiteral("--- start ") + role + QLatin1Char(' ') + deviceSummary() +
               QStringLiteral(" exe=") + exe);
    {
        QMutexLocker lock(&installedMutex);
        installed = log;
    }
    QtMessageHandler before = qInstallMessageHandler(messageHandler);
    // On a second install the handler found is our own; storing it would make uninstallFileLog
    // restore it.
    if (before != messageHandler)
        previousHandler = before;
    static std::once_flag terminateOnce;
    // Registered once per process: a second call would return logTerminate as the previous
    // handler, and it would then call itself without end. It stays registered after uninstalling
    // and simply finds no log.
    std::call_once(terminateOnce, [] { previousTerminate = std::set_terminate(logTerminate); });
    const QString folder = derivedLogDirectory();
    if (!folder.isEmpty())
        log->open(folder);
}

void uninstallFileLog() {
    {
        QMutexLocker lock(&installedMutex);
        // Without this a repeated call would replace the current message handler with Qt's default
        // one.
        if (!installed)
            return;
        installed.reset();
    }
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

std::optional<QString> localDataDirectory() {
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(base);
}

std::optional<QString> logDirectory() {
    if (auto log = installedLog()) {
        // Prefers the folder the log really opened. The derived one below may not exist yet.
        const QString folder = log->folder();
        if (!folder.isEmpty())
            return folder;
    }
    const QString folder = derivedLogDirectory();
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

QString osSummary() {
    return QStringLiteral("linux ") + QSysInfo::prettyProductName().trimmed();
}

QString deviceSummary() {
    QString summary = QStringLiteral("app=" VELMORA_VERSION " os=") + osSummary() + QStringLiteral(" host=") +
                      QSysInfo::machineHostName();
    // A plain core application has no screens, so the scale is left out there; the cast also gives
    // null when no application object exists.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            summary += QStringLiteral(" scale=") + decimal(screen->devicePixelRatio());
    }
    return summary;
}

QStringList logFiles() {
    const auto folder = logDirectory();
    if (!folder)
        return {};
    auto entries = QDir(*folder).entryInfoList(QDir::Files | QDir::Hidden);
    entries.erase(
        std::remove_if(entries.begin(), entries.end(),
                       [](const QFileInfo& e) { return !e.fileName().endsWith(QLatin1String(".log")); }),
        entries.end());
    // Newest first; files with equal times keep the order of the listing.
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    QStringList out;
    for (const QFileInfo& entry : std::as_const(entries))
        out.append(entry.filePath());
    return out;
}

QString bundleHeader(const QString& summary, int fileCount) {
    return QStringLiteral("Velmora 문제 보고 ") + logTime(Clock::current().now()) + QLatin1Char('\n') +
           summary + QStringLiteral("\nfiles=") + QString::number(fileCount) + QStringLiteral("\n\n");
}

QString bundleSection(const QString& name, qint64 size, qint64 start, const QByteArray& bytes) {
    // A cut at the start may split a character: malformed sequences become U+FFFD.
    QString text = QString::fromUtf8(bytes);
    // After a cut, the text up to the first line end is probably a partial line and is removed.
    // Without any line end everything is kept.
    if (start > 0) {
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
        if (lineEnd >= 0)
            text.remove(0, lineEnd + 1);
    }
    QString note;
    // Sizes are whole KB rounded down, and the first one counts the bytes read, including the
    // partial line removed above.
    if (start > 0)
        note = QStringLiteral(" (마지막 %1KB, 전체 %2KB)").arg(bytes.size() / 1024).arg(size / 1024);
    QString section = QStringLiteral("===== ") + name + note + QStringLiteral(" =====\n") + text;
    if (!text.endsWith(QLatin1Char('\n')))
        section += QLatin1Char('\n');
    return section + QLatin1Char('\n');
}

QString bundleLogs(const QStringList& files, qint64 perFileBytes) {
    QString sections;
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        QFile file(path);
        // Stays false if opening, seeking or reading fails, so the file still gets a section and
        // the sections match the count in the header.
        bool read = false;
        if (file.open(QIODevice::ReadOnly)) {
            const qint64 size = file.size();
            // Keeps the end of a large file: 1,000,000 bytes with a limit of 262,144 start at
            // 737,856.
            const qint64 start = size > perFileBytes ? size - perFileBytes : 0;
            if (file.seek(start)) {
                const QByteArray bytes = file.readAll();
                if (file.error() == QFileDevice::NoError) {
                    sections += bundleSection(name, size, start, bytes);
                    read = true;
                }
            }
        }
        if (!read)
            sections += QStringLiteral("===== ") + name + QStringLiteral(" (읽지 못함) =====\n");
    }
    return bundleHeader(deviceSummary(), int(files.size())) + sections;
}

QString bundleLogs(qint64 perFileBytes) {
    return bundleLogs(logFiles(), perFileBytes);
}

// Rebuilds the text, keeping scheme, host, port and path of each address and leaving out user
// data, query and fragment.
QString redactUrls(const QString& text) {
    // Every address has "://": most lines have none, and the expression is compiled only for one that has.
    if (!text.contains(QLatin1String("://")))
        return text;
    static const QRegularExpression address(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s"'<>]+)"));
    QString out;
    qsizetype from = 0;
    auto matches = address.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        out += text.mid(from, match.capturedStart() - from);
        const QString url = match.captured();
        const qsizetype schemeEnd = url.indexOf(QStringLiteral("://")) + 3;
        qsizetype authorityEnd = schemeEnd;
        while (authorityEnd < url.size() && !QStringLiteral("/?#").contains(url.at(authorityEnd)))
            ++authorityEnd;
        QString authority = url.mid(schemeEnd, authorityEnd - schemeEnd);
        // The last "@" ends the user part, so "user:pw@host" becomes "host". Without one, -1 + 1
        // gives 0 and the whole authority stays.
        authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
        qsizetype pathEnd = authorityEnd;
        while (pathEnd < url.size() && url.at(pathEnd) != QLatin1Char('?') &&
               url.at(pathEnd) != QLatin1Char('#'))
            ++pathEnd;
        out += url.left(schemeEnd) + authority + url.mid(authorityEnd, pathEnd - authorityEnd);
        from = match.capturedEnd();
    }
    return out + text.mid(from);
}

} // namespace velmora
