/*
 * Carries short commands between processes as text lines over standard streams, and prepares the
 * processes at the other end. PipeReader turns readiness of a descriptor into chunk and ended
 * signals; such bytes can be cut into lines by LineSplitter or, once decoded, scanned whole by
 * readWindowCommands. endWithOpener ties the ended signal to closing the process, and
 * setWindowProgram affects only processes that newWindowProcess builds afterwards.
 */
#include "window_pipes.h"

#include "app_host.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace pipe_lines {

QByteArray theme(ThemeMode mode) {
    return "theme:" + themeModeName(mode).toLatin1() + '\n';
}

QByteArray show(const QString& payload) {
    return "show:" + payload.toUtf8() + '\n';
}

} // namespace pipe_lines

WindowCommands readWindowCommands(const QString& chunk) {
    // The captured word stops at the line feed, so the next line in the same chunk stays out of
    // it. A word that matches none of the three modes leaves theme empty.
    static const QRegularExpression themeWord(QStringLiteral("theme:([A-Za-z0-9_]+)"));
    WindowCommands commands;
    commands.focus = chunk.contains(QLatin1String("focus"));
    const QRegularExpressionMatch match = themeWord.match(chunk);
    if (match.hasMatch()) {
        const QString word = match.captured(1);
        for (ThemeMode mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
            if (word == themeModeName(mode))
                commands.theme = mode;
        }
    }
    commands.look = chunk.contains(QLatin1String("look"));
    return commands;
}

bool isForwardLine(const QString& line) {
    return line.trimmed() == QLatin1String("forward");
}

QStringList LineSplitter::feed(const QByteArray& bytes) {
    // Fed "foc" and then "us\nlo", this returns nothing, then "focus", and keeps "lo". Lines are
    // cut as bytes before decoding: a line feed byte never occurs inside a multi-byte UTF-8
    // character, and a character split between chunks is joined again first.
    pending_ += bytes;
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype end; (end = pending_.indexOf('\n', start)) >= 0; start = end + 1)
        lines.append(QString::fromUtf8(pending_.constData() + start, end - start));
    pending_.remove(0, start);
    return lines;
}

QString chatWindowKey(const QString& conversationId, bool media) {
    return media ? QStringLiteral("--media=") + conversationId : conversationId;
}

QStringList chatWindowArguments(const QString& conversationId, bool media, std::optional<QPointF> at) {
    QStringList arguments{(media ? QStringLiteral("--media=") : QStringLiteral("--chat=")) + conversationId};
    if (at) {
        // Halves round away from zero: a place of 12.5, -0.4 gives "--at=13,0".
        arguments.append(QStringLiteral("--at=%1,%2")
                             .arg(qint64(std::llround(at->x())))
                             .arg(qint64(std::llround(at->y()))));
    }
    return arguments;
}

namespace {
QString& programOverride() {
    static QString path;
    return path;
}
} // namespace

QString windowProgram() {
    return programOverride().isEmpty() ? QCoreApplication::applicationFilePath() : programOverride();
}

void setWindowProgram(const QString& path) {
    programOverride() = path;
}

QProcess* newWindowProcess(const QStringList& arguments) {
    auto* process = new QProcess;
    process->setProgram(windowProgram());
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardErrorFile(QProcess::nullDevice());
    return process;
}

PipeReader::PipeReader(int fd, QObject* parent)
    : QObject(parent)
    , fd_(fd) {
    // Non-blocking, so one notification never waits for more than the pipe holds.
    const int flags = ::fcntl(fd_, F_GETFL);
    // On failure notifier_ stays null, so reading() is false and neither signal is ever emitted.
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0)
        return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &PipeReader::readAvailable);
}

PipeReader::~PipeReader() = default;

bool PipeReader::reading() const {
    return notifier_ && notifier_->isEnabled();
}

bool PipeReader::fromPipe() const {
    struct stat status {};
    return ::fstat(fd_, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

void PipeReader::readAvailable() {
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is the end of input (the writer has gone), which is announced; another error will not mend
        // itself either, and the window goes on without its pipe.
        const bool end = n == 0;
        // An emptied pipe gives EAGAIN and leaves the notifier on. The end is tested first because
        // a read of 0 does not set errno. Switching off comes before the signals, so their slots
        // already see reading() as false, and the last bytes go out ahead of ended.
        if (end || (errno != EAGAIN && errno != EWOULDBLOCK))
            notifier_->setEnabled(false);
        if (!bytes.isEmpty())
            emit chunk(bytes);
        if (end)
            emit ended();
        return;
    }
}

void endWithOpener(PipeReader& input) {
    if (!input.fromPipe())
        return;
    QObject::connect(&input, &PipeReader::ended, &input, [] {
        qInfo("input ended: the opener has gone; closing");
        if (QWidget* window = AppHost::instance().window())
            window->close();
        // Reached with or without a window, and also when the window declines to close.
        QCoreApplication::exit(0);
    });
}

void bringWindowToFront(QWidget* window) {
    if (!window)
        return;
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void writeOutputLine(const QByteArray& line) {
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // A write may take only part of the line; the next pass continues at the first unwritten
        // byte.
        written += n;
    }
}

} // namespace velmora
