#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmora {

inline constexpr qint64 kLogRotateBytes = 2 * 1024 * 1024; // a larger file is rotated at start
inline constexpr qint64 kReportBytesPerFile = 1572864;     // 1.5 MiB of each file's end in a report
inline constexpr int kHeldLogLines = 500;                  // lines kept while no file is open
inline constexpr qint64 kLogKeepMs = 7LL * 24 * 3600 * 1000;

// Installs the process's file log under the role's log name ("main", "chat-window", ...): from now on every
// debug line of the process goes to the role's file in logDirectory() and nowhere else (standard output
// carries the pipe to the main process). Tidies and rotates the folder first. Never fails; without a
// usable folder the first lines are held in memory.
void installFileLog(const QString& role);
// Gives debug output back to the handler that was there before installFileLog and forgets the installed
// log. The program never calls it; tests that install the log do.
void uninstallFileLog();

// The user's local data folder, below which the company's folder holds the logs, updates and the message
// cache: "$LOCALAPPDATA" when set and not empty, else the XDG data home; nothing when neither can be named.
std::optional<QString> localDataDirectory();

// The log folder: the one the installed log created, else "Quenrith/logs" below localDataDirectory();
// nothing when there is no local data folder.
std::optional<QString> logDirectory();

// "app=<version> os=<osSummary> host=<host name>" and, with a GUI, " scale=<device pixel ratio>".
QString deviceSummary();
// "linux " and the system's version text.
QString osSummary();

// The ".log" files of the log folder (rotated copies included), newest first.
QStringList logFiles();

// The report bundle: a header and the last perFileBytes of every log file.
QString bundleLogs(qint64 perFileBytes = kReportBytesPerFile);
// The same for the given files, in that order. A file can vanish between listing and reading (another
// process tidies): it gets an "unreadable" heading.
QString bundleLogs(const QStringList& files, qint64 perFileBytes);
QString bundleHeader(const QString& summary, int fileCount);
// One file's part of the bundle: `bytes` were read from `start` to the end of a file of `size` bytes.
QString bundleSection(const QString& name, qint64 size, qint64 start, const QByteArray& bytes);

struct LogFileInfo {
    QString name; // file name only
    qint64 size = 0;
};
// What the diagnostics report uses; replaceable so its dialog can be tested without real files.
extern std::function<QList<LogFileInfo>()> listLogsForReport;
extern std::function<QString(qint64 perFileBytes)> bundleLogsForReport;

// The time of a log line: local time, ISO-8601 with milliseconds, no zone ("2026-03-04T09:15:02.123").
QString logTime(const QDateTime& time);

// Error texts of transports may quote the address they failed on, and addresses can carry secrets (the
// realtime ticket is a query parameter, a proxy may carry a password). This keeps each address's scheme,
// host, port and path and drops its user information, query and fragment. Use it on any error text that
// goes into a log line.
QString redactUrls(const QString& text);

// The writer behind installFileLog, one per process there. Safe to call from any thread: Qt and the media
// libraries log from their own threads.
class FileLog {
public:
    explicit FileLog(QString role);

    // Appends one line (time, blank, text, line feed). While no file is open the line is held, up to
    // kHeldLogLines; later lines are dropped.
    void write(const QString& text);

    // Creates the folder (0700), tidies it, rotates the role's file when it is larger than
    // kLogRotateBytes, and appends the held lines to the role's file. Answers whether the file is open;
    // when not, lines keep being held.
    bool open(const QString& folder);

    bool isOpen() const;
    QString folder() const;   // set once the folder was created
    QString filePath() const; // empty while no file is open
    int heldLineCount() const;

private:
    bool append(const QByteArray& bytes) const;

    const QString role_;
    mutable QMutex mutex_;
    QString folder_;
    QString file_;
    QList<QByteArray> held_;
};

} // namespace velmora
