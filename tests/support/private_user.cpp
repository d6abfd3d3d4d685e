/*
 * Gives a test a throwaway user: its own home and XDG folders under a temporary root, its own
 * D-Bus session bus and an unlocked gnome-keyring on that bus. start() makes the folders, launches
 * the bus, then the keyring, which needs the address the bus printed. variables() is the one
 * source of the overrides: environment() lays them over a child's environment, while apply() puts
 * them into this process, and the destructor undoes that and stops both daemons.
 */
#include "private_user.h"

#include "test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <csignal>
#include <sys/prctl.h>

namespace velmora::test {

namespace {

// Made under the root by start(). The names must match the ones variables() and the path getters
// use, or a variable would point at a folder that does not exist.
const char* const kFolders[] = {"home", "data", "config", "cache", "runtime", "local-app-data"};

} // namespace

PrivateUser::PrivateUser() = default;

PrivateUser::~PrivateUser() {
    for (auto it = saved_.cbegin(); it != saved_.cend(); ++it) {
        if (it.value())
            qputenv(it.key().constData(), *it.value());
        else
            qunsetenv(it.key().constData());
    }
    // The keyring first, so it never sees its bus go away under it.
    for (QProcess* process : {keyring_.get(), bus_.get()}) {
        // Either pointer is null when start() failed early or never ran. Each process gets five
        // seconds to end on the terminate request before it is killed.
        if (process && process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
}

QString PrivateUser::home() const {
    return root_.filePath(QStringLiteral("home"));
}
QString PrivateUser::dataHome() const {
    return root_.filePath(QStringLiteral("data"));
}
QString PrivateUser::localAppData() const {
    return root_.filePath(QStringLiteral("local-app-data"));
}
QString PrivateUser::runtimeDir() const {
    return root_.filePath(QStringLiteral("runtime"));
}

QHash<QString, QString> PrivateUser::variables() const {
    QHash<QString, QString> v{
        {QStringLiteral("HOME"), home()},
        {QStringLiteral("XDG_DATA_HOME"), dataHome()},
        {QStringLiteral("XDG_CONFIG_HOME"), root_.filePath(QStringLiteral("config"))},
        {QStringLiteral("XDG_CACHE_HOME"), root_.filePath(QStringLiteral("cache"))},
        {QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir()},
        {QStringLiteral("LOCALAPPDATA"), localAppData()},
    };
    // Empty until the bus has printed its address, so the bus itself starts without this entry,
    // while the keyring and later children get it.
    if (!busAddress_.isEmpty())
        v.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    return v;
}

QProcessEnvironment PrivateUser::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QHash<QString, QString> v = variables();
    for (auto it = v.cbegin(); it != v.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

void PrivateUser::apply() {
    const QHash<QString, QString> v = variables();
    for (auto it = v.cbegin(); it != v.cend(); ++it) {
        const QByteArray name = it.key().toLatin1();
        // Only the first value seen is kept, so a second apply(), say after start() has added the
        // bus address, does not save an override as the original. nullopt records a variable that
        // was unset, which the destructor unsets again rather than leaving it empty.
        if (!saved_.contains(name))
            saved_.insert(name, qEnvironmentVariableIsSet(name.constData())
                                    ? std::optional<QByteArray>(qgetenv(name.constData()))
                                    : std::nullopt);
        qputenv(name.constData(), it.value().toLocal8Bit());
    }
}

// On false, error_ holds the reason, and whatever was already launched is left for the destructor
// to stop.
bool PrivateUser::start() {
    if (!root_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    for (const char* folder : kFolders) {
        const QString path = root_.filePath(QLatin1String(folder));
        if (!QDir().mkpath(path) ||
            !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            error_ = QStringLiteral("cannot make ") + path;
            return false;
        }
    }

    // The bus hands its environment to the services it starts (a keyring started on demand included).
    bus_ = std::make_unique<QProcess>();
    bus_->setProcessEnvironment(environment());
    // The address is read from standard output, so messages on standard error must not mix into
    // it.
    bus_->setProcessChannelMode(QProcess::SeparateChannels);
    // A test that crashes or is killed takes its bus with it (and the bus its keyring).
    bus_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    bus_->start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--print-address"});
    // The wait also ends when the daemon exits; the last canReadLine() then tells an early exit
    // from a printed address.
    if (!bus_->waitForStarted(5000) ||
        !runUntil([&] { return bus_->canReadLine() || bus_->state() == QProcess::NotRunning; }, 10000) ||
        !bus_->canReadLine()) {
        error_ = QStringLiteral("dbus-daemon did not start: ") +
                 QString::fromLocal8Bit(bus_->readAllStandardError());
        return false;
    }
    busAddress_ = QString::fromUtf8(bus_->readLine()).trimmed();

    keyring_ = std::make_unique<QProcess>();
    keyring_->setProcessEnvironment(environment());
    keyring_->setStandardOutputFile(QProcess::nullDevice());
    keyring_->setStandardErrorFile(QProcess::nullDevice());
    keyring_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    keyring_->start(QStringLiteral("gnome-keyring-daemon"),
                    {"--foreground", "--unlock", "--components=secrets"});
    if (!keyring_->waitForStarted(5000)) {
        error_ = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    // With --unlock the daemon reads the keyring password from standard input, and closing the
    // channel marks its end.
    keyring_->write("velmora-test");
    keyring_->closeWriteChannel();

    // Ready when the secret service has its name on the bus.
    const QString connectionName = QStringLiteral("private-user-") + QUuid::createUuid().toString();
    bool ready = false;
    {
        // The inner block drops this handle before disconnectFromBus(), since a connection stays
        // open while a QDBusConnection still refers to it.
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, connectionName);
        ready =
            bus.isConnected() &&
            runUntil(
                [&] {
                    // A keyring that dies ends the wait at once, and the state check after it
                    // turns that into a failure.
                    return keyring_->state() == QProcess::NotRunning ||
                           bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
                },
                10000) &&
            keyring_->state() == QProcess::Running;
    }
    QDBusConnection::disconnectFromBus(connectionName);
    if (!ready) {
        error_ = QStringLiteral("the keyring did not come up on the private bus");
        return false;
    }
    return true;
}

// Needs a successful start() but not apply(), as the tool gets the private environment directly.
// False covers a tool that does not start, takes over ten seconds, crashes or exits with an error.
bool PrivateUser::storeSecret(const QString& service, const QString& key, const QString& value) const {
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("secret-tool"),
               {"store", "--label=" + service, "server", service, "user", key, "type", "plaintext"});
    if (!tool.waitForStarted(10000))
        return false;
    tool.write(value.toUtf8());
    tool.closeWriteChannel();
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace velmora::test
