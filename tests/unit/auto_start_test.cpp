// Starting with the desktop session: the autostart entry's round trip, its switched-off forms, folders that
// cannot be written, and the quoting of the program path in Exec=.

#include "auto_start_io.h"
#include "file_helpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// desktop-file-validate's verdict on an entry: empty when it accepts it, else what it said.
QString validatorComplaints(const QString& path) {
    // Standard output and standard error are joined, so advice printed with exit code 0 also comes
    // back as a complaint. A test that expects "" therefore demands a silent run as well as a
    // successful one.
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    // waitForFinished is also false when the program cannot be started, so a machine without the
    // validator gets this message and the comparison with "" fails instead of passing unchecked.
    if (!validate.waitForFinished(10000))
        return QStringLiteral("desktop-file-validate did not run");
    const QString said =
        QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
    // The exit status is tested as well because an exit code means nothing after a crash. A
    // refusal without any output is given a word of its own, since an empty result would read as
    // acceptance.
    if (validate.exitStatus() != QProcess::NormalExit || validate.exitCode() != 0)
        return said.isEmpty() ? QStringLiteral("refused") : said;
    return said.trimmed();
}

// How a launcher reads an Exec= value back into its one argument: first the value's string escapes, then
// the double quotes with their backslash escapes, then "%%" as a literal "%". Written from the format's
// description, independently of the writer.
std::optional<QString> launcherArgument(const QString& value) {
    // First pass, over the value as it stands in the file. The two passes cannot be merged: the
    // file's \\$ becomes \$ here, and only the second pass turns that into a plain $.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\')) {
            unescaped += value[i];
            continue;
        }
        // Steps onto the escaped character. A backslash that ends the value has none, and the
        // value is rejected before anything is read past its end.
        if (++i == value.size())
            return std::nullopt;
        const QChar c = value[i];
        unescaped += c == QLatin1Char('n')   ? QChar('\n')
                     : c == QLatin1Char('t') ? QChar('\t')
                     : c == QLatin1Char('r') ? QChar('\r')
                     : c == QLatin1Char('s') ? QChar(' ')
                                             : c;
    }
    // The length test comes first because a lone quote would pass as both the opening and the
    // closing one.
    if (unescaped.size() < 2 || !unescaped.startsWith(QLatin1Char('"')) ||
        !unescaped.endsWith(QLatin1Char('"')))
        return std::nullopt;
    QString argument;
    // Runs strictly between the outer quotes: i starts after the opening one and stops before the
    // last character.
    for (qsizetype i = 1; i + 1 < unescaped.size(); ++i) {
        QChar c = unescaped[i];
        if (c == QLatin1Char('\\')) {
            // The index stays in range, as the loop guarantees one more character. If that
            // character is the closing quote, the check below rejects the value, because the
            // backslash would leave the argument unterminated.
            c = unescaped[++i];
            if (i + 1 >= unescaped.size() || !QStringLiteral("\"`$\\").contains(c))
                return std::nullopt; // only these may be escaped inside quotes
        } else if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')) {
            return std::nullopt; // must have been escaped
        } else if (c == QLatin1Char('%')) {
            // The second % must come before the closing quote, so 100%% reads as 100%, while a
            // single % at the end of the argument is refused.
            if (i + 2 >= unescaped.size() || unescaped[i + 1] != QLatin1Char('%'))
                return std::nullopt; // a field code
            // Skips the second % of the pair, so that one % is appended for the two.
            ++i;
        }
        argument += c;
    }
    return argument;
}

// Every test gets a fresh temporary folder in which config/autostart does not exist yet; tests
// that need it beforehand create it themselves.
class AutoStartTest : public ::testing::Test {
protected:
    // Must stay declared above autoStart, whose initializer calls dir.filePath: members are
    // initialized in declaration order.
    QTemporaryDir dir;
    QString folder() const { return dir.filePath("config/autostart"); }
    XdgAutoStart autoStart{"/opt/Velmora/tessaly", dir.filePath("config/autostart")};
};

} // namespace

TEST_F(AutoStartTest, RoundTripWritesAValidEntryAndRemovesIt) {
    EXPECT_FALSE(autoStart.enabled()); // no folder, no entry
    autoStart.setEnabled(false);       // nothing to remove is success
    // Switching off must not create the folder as a side effect.
    EXPECT_FALSE(QFileInfo::exists(folder()));

    autoStart.setEnabled(true);
    EXPECT_TRUE(autoStart.enabled());
    EXPECT_EQ(autoStart.entryPath(), folder() + "/velmora.desktop");
    // Compared byte for byte, so a change in the order of keys or in the final newline fails here
    // too.
    EXPECT_EQ(readFile(autoStart.entryPath()), "[Desktop Entry]\n"
                                               "Type=Application\n"
                                               "Name=Velmora\n"
                                               "Exec=\"/opt/Velmora/tessaly\"\n"
                                               "Terminal=false\n"
                                               "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(validatorComplaints(autoStart.entryPath()), "");
    EXPECT_EQ(folderEntries(folder()), QStringList{"velmora.desktop"}); // no temporary file left
    // Qt's flags keep one hex digit each for owner, user, group and others. The mask drops the
    // owner digit, leaving 0x0644: read and write for the user, read for the group and others.
    EXPECT_EQ(QFile::permissions(autoStart.entryPath()) & 0x0777, QFileDevice::Permissions(0x0644));

    autoStart.setEnabled(true); // again: the same entry
    EXPECT_TRUE(autoStart.enabled());

    autoStart.setEnabled(false);
    EXPECT_FALSE(autoStart.enabled());
    EXPECT_TRUE(folderEntries(folder()).isEmpty());
    // Off a second time, now with the folder present but empty, unlike the first call of this
    // test, which had no folder at all.
    autoStart.setEnabled(false);
}

TEST_F(AutoStartTest, SwitchedOffFormsAndTheirClearing) {
    struct Case {
        const char* content;
        bool enabled;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nExec=x\n", false},
        {"[Desktop Entry]\nHidden = true\n", false},
        {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
        {"[Desktop Entry]\nExec=x\n[Desktop Action other]\nHidden=true\n", true}, // another group
        {"[Desktop Entry]\n# Hidden=true\n", true},
        {"not an entry at all", true}, // any entry of that name starts the program
        {"", true},
    };
    ASSERT_TRUE(QDir().mkpath(folder()));
    // Each round overwrites the entry left by the one before, checks how it is read, then switches
    // on. That last step runs for entries already counted as enabled too.
    for (const Case& c : cases) {
        writeFile(autoStart.entryPath(), c.content);
        EXPECT_EQ(autoStart.enabled(), c.enabled) << c.content;
        autoStart.setEnabled(true);
        EXPECT_TRUE(autoStart.enabled()) << c.content;
        // Looks for the bare word, so Hidden=false, the commented-out line and the key in the
        // other group must be gone as well: switching on replaces the content rather than editing
        // one key.
        EXPECT_FALSE(readFile(autoStart.entryPath()).contains("Hidden")) << c.content;
    }
}

TEST_F(AutoStartTest, FailuresCarryTheSystemErrorNumber) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool on;
        const char* message;
        int error;
    };
    const QString parent = dir.filePath("config");
    const std::vector<Case> cases = {
        // The config folder is a file: the autostart folder cannot be made.
        {"folder blocked", [&] { writeFile(parent, "a file"); }, true, "auto start not set", ENOTDIR},
        // The entry's name is taken by a folder: it can neither be replaced nor removed.
        {"entry is a folder", [&] { QDir().mkpath(folder() + "/velmora.desktop"); }, true,
         "auto start not set", EISDIR},
        {"entry is a folder", [&] { QDir().mkpath(folder() + "/velmora.desktop"); }, false,
         "auto start not removed", EISDIR},
    };
    for (const Case& c : cases) {
        // Both removals are needed, since the previous case may have left the path as a folder or
        // as a plain file. Each one leaves the other kind alone.
        QDir(parent).removeRecursively();
        QFile::remove(parent);
        c.arrange();
        try {
            autoStart.setEnabled(c.on);
            ADD_FAILURE() << c.name << ": did not fail";
        } catch (const OsException& e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
            EXPECT_EQ(e.errorCode(), c.error) << c.name << ": " << strerror(e.errorCode());
        }
        // A folder bearing the entry's name does not count as an entry.
        EXPECT_FALSE(autoStart.enabled()) << c.name;
    }

    // A folder the user may not write into (permissions bind everyone but root).
    if (::geteuid() != 0) {
        // The last case left a folder in the entry's place, which would make the setEnabled(true)
        // below throw.
        QDir(parent).removeRecursively();
        QFile::remove(parent);
        ASSERT_TRUE(QDir().mkpath(folder()));
        autoStart.setEnabled(true);
        // Deleting a file needs write permission on its folder, not on the file. The execute bit
        // stays so that the entry can still be looked up, which the enabled() check after the
        // failure relies on.
        ASSERT_TRUE(QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        try {
            autoStart.setEnabled(false);
            ADD_FAILURE() << "removal in a read-only folder did not fail";
        } catch (const OsException& e) {
            EXPECT_EQ(e.message(), "auto start not removed");
            EXPECT_EQ(e.errorCode(), EACCES);
        }
        EXPECT_TRUE(autoStart.enabled());
        // Write permission is given back so that the temporary folder can delete its contents at
        // the end.
        QFile::setPermissions(folder(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

TEST_F(AutoStartTest, ExecQuotesAndEscapesThePath) {
    struct Case {
        QString path;
        QString exec; // as it stands in the file
    };
    const Case cases[] = {
        {"/opt/Velmora/tessaly", R"("/opt/Velmora/tessaly")"},
        {"/home/kim/my apps/tessaly", R"("/home/kim/my apps/tessaly")"},
        {R"(/opt/say "hi"/tessaly)", R"("/opt/say \\"hi\\"/tessaly")"},
        {"/opt/$HOME/tessaly", R"("/opt/\\$HOME/tessaly")"},
        {"/opt/a`id`/tessaly", R"("/opt/a\\`id\\`/tessaly")"},
        {R"(/opt/back\slash/tessaly)", R"("/opt/back\\\\slash/tessaly")"},
        {"/opt/100%/tessaly", R"("/opt/100%%/tessaly")"},
        {"/opt/%f %u/tessaly", R"("/opt/%%f %%u/tessaly")"},
        {"/opt/it's;|&<>~*?#()/tessaly", R"("/opt/it's;|&<>~*?#()/tessaly")"},
        {"/opt/tab\there/tessaly", R"("/opt/tab\there/tessaly")"},
        {"/opt/한글/tessaly", R"("/opt/한글/tessaly")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktopExecValue(c.path), c.exec) << c.path.toStdString();
        // Reading the value back must give the original path, which catches a mistake made both in
        // the writer and in the expected text above.
        EXPECT_EQ(launcherArgument(desktopExecValue(c.path)), c.path) << c.path.toStdString();

        XdgAutoStart entry(c.path, folder());
        entry.setEnabled(true);
        // The newlines on both sides pin the whole line, so nothing may follow the closing quote.
        EXPECT_TRUE(readFile(entry.entryPath()).contains("\nExec=" + c.exec.toUtf8() + "\n"));
        EXPECT_EQ(validatorComplaints(entry.entryPath()), "") << c.path.toStdString();
    }
}

TEST(AutoStartForThisPc, OnlyAnInstalledCopyHasTheSwitch) {
    QTemporaryDir dir;
    // Remembered separately because qgetenv returns an empty array both for an unset variable and
    // for an empty one, and the two are put back differently.
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    // Set before the first autoStartFor call; the entry path checked below is expected under this
    // folder, away from the user's own configuration.
    qputenv("XDG_CONFIG_HOME", dir.filePath("cfg").toLocal8Bit());
    const QString exe = dir.filePath("bin/tessaly");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("bin")));
    writeFile(exe, "program");

    EXPECT_EQ(autoStartFor(exe), nullptr); // no marker beside it
    EXPECT_EQ(autoStartFor(QString()), nullptr);
    // An empty marker is enough: its presence beside the program is what changes the answer from
    // null.
    writeFile(dir.filePath("bin/velmora.installed"), "");
    const std::unique_ptr<AutoStart> found = autoStartFor(exe);
    ASSERT_NE(found, nullptr);
    auto* xdg = dynamic_cast<XdgAutoStart*>(found.get());
    ASSERT_NE(xdg, nullptr);
    EXPECT_EQ(xdg->exePath, exe);
    EXPECT_EQ(xdg->entryPath(), dir.filePath("cfg/autostart/velmora.desktop"));

    // The test program itself is no installed copy.
    EXPECT_EQ(autoStartForThisPc(), nullptr);
    if (hadConfig)
        qputenv("XDG_CONFIG_HOME", savedConfig);
    else
        qunsetenv("XDG_CONFIG_HOME");
}
