/*
 * Switches starting with the desktop session on and off through one desktop entry file in the
 * autostart folder. The factory functions hand out a switch for an installed copy with a known
 * configuration folder, and nullptr otherwise. Switching on builds the entry with the program path
 * quoted for Exec and moves it into place from a temporary file; switching off deletes it. The
 * state is not cached: each query reads the file again, so an edit made by another program counts
 * too.
 */
#include "auto_start_io.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// The [Desktop Entry] group's switch-offs. Keys are compared exactly, values as the format's booleans.
bool switchedOff(const QByteArray& content) {
    // Lines before the first group header belong to no group, and keys of other groups must not
    // switch the entry off.
    bool inMainGroup = false;
    for (const QByteArray& raw : content.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        // Either key is enough, and the first switch-off found decides; a later line cannot undo
        // it.
        if (key == "Hidden" && value == "true")
            return true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return true;
    }
    return false;
}

[[noreturn]] void failAutoStart(const char* message, int error) {
    // An error number of 0 would read as success, so EIO takes its place.
    throw OsException(QString::fromLatin1(message), error ? error : EIO);
}

} // namespace

QString desktopExecValue(const QString& path) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        // First pass, the quoting: /opt/a$b becomes "/opt/a\$b" here, and the second pass doubles
        // that backslash to give "/opt/a\\$b".
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        // A single percent sign would start a field code in Exec, so 50% is written as 50%%.
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The value's own escapes apply before the quoting is read.
    QString value;
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case '\\':
            value += QStringLiteral("\\\\");
            break;
        case '\n':
            value += QStringLiteral("\\n");
            break;
        case '\t':
            value += QStringLiteral("\\t");
            break;
        case '\r':
            value += QStringLiteral("\\r");
            break;
        default:
            value += c;
        }
    }
    return value;
}

XdgAutoStart::XdgAutoStart(QString exePath_, QString folder_)
    : exePath(std::move(exePath_))
    , folder(std::move(folder_)) {}

QString XdgAutoStart::entryPath() const {
    return folder + QLatin1Char('/') + QLatin1String(kEntryName);
}

QByteArray XdgAutoStart::entry() const {
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Velmora\n"
                             "Exec=") +
           desktopExecValue(exePath).toUtf8() +
           QByteArrayLiteral("\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n");
}

bool XdgAutoStart::enabled() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    // readAll() returns whatever it got before a failure, and a partial text could lack the
    // switch-off line.
    if (file.error() != QFileDevice::NoError)
        return false;
    return !switchedOff(content);
}

void XdgAutoStart::setEnabled(bool on) {
    const QByteArray target = QFile::encodeName(entryPath());
    if (!on) {
        if (::unlink(target.constData()) != 0 && errno != ENOENT)
            failAutoStart("auto start not removed", errno);
        return;
    }
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), ec);
    if (ec)
        failAutoStart("auto start not set", ec.value());
    // Written beside the entry under a temporary name and renamed over it, so a reader never sees half of it.
    QByteArray temp = target + ".XXXXXX";
    // mkstemp replaces the six X in place, so from here on temp holds the real name that rename
    // and unlink need.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        failAutoStart("auto start not set", errno);
    const QByteArray content = entry();
    int error = 0;
    qsizetype written = 0;
    // write may take fewer bytes than it was offered, so each round continues after those already
    // written; a call interrupted by a signal is repeated.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + written, size_t(content.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        written += n;
    }
    // mkstemp gives access to the owner alone; the finished entry is readable by others too.
    if (!error && ::fchmod(fd, 0644) != 0)
        error = errno;
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    // The descriptor is closed on failure as well, but an earlier error is kept because it names
    // the cause.
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temp.constData(), target.constData()) != 0)
        error = errno;
    // The cause was saved in error, so unlink may overwrite errno; the previous entry is still in
    // place, since rename did not succeed.
    if (error) {
        ::unlink(temp.constData());
        failAutoStart("auto start not set", error);
    }
}

std::unique_ptr<AutoStart> autoStartFor(const QString& exePath) {
    if (!isInstalledCopy(exePath))
        return nullptr;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return nullptr;
    return std::make_unique<XdgAutoStart>(exePath, config + QStringLiteral("/autostart"));
}

std::unique_ptr<AutoStart> autoStartForThisPc() {
    return autoStartFor(QCoreApplication::applicationFilePath());
}

} // namespace velmora
