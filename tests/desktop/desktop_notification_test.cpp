// Desktop notifications through a real notification daemon: run by scripts/test under Xvfb with a private
// D-Bus session and dunst (tests/desktop/dunstrc), which records every notification it shows in the file
// that VELMORA_NOTIFY_RECORD names and runs the default action on a click.
#include "../unit/state_fixture.h"
#include "desktop_notifications.h"
#include "desktop_shell.h"
#include "l10n.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QWidget>

using namespace velmora;
using velmora::test::await;
using velmora::test::kBob;

namespace {

QString recordFile() {
    return qEnvironmentVariable("VELMORA_NOTIFY_RECORD");
}

QStringList recorded() {
    QFile f(recordFile());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Runs a program to its end and answers its standard output.
QString run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class DesktopNotificationTest : public velmora::test::StateFixture {
protected:
    void SetUp() override {
        StateFixture::SetUp();
        ASSERT_FALSE(recordFile().isEmpty()) << "run under scripts/test: VELMORA_NOTIFY_RECORD is not set";
        QFile::remove(recordFile());
        // Messages arrive untranslated, so their text is shown as written.
        server.data().translationAvailable = false;
    }
    void TearDown() override {
        run(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});
        shell.reset();
        StateFixture::TearDown();
    }

    // The real shell on the test's window: the session bus's notification service, no sound, no exit.
    void startShell() {
        shell = std::make_unique<DesktopShell>(*state, &window);
        shell->playSound = [](const QString&) {};
        shell->exitProcess = [](int) {};
        await(shell->start());
        shell->startDesktopServices();
    }
    // Bob writes to Alice over the server; the realtime link brings it in.
    void bobWrites(const QString& text) {
        ApiClient bob(createHttpClient());
        bob.apiBase = server.baseUrl();
        bob.token = server.issueToken(kBob.id);
        await(bob.sendMessage(QStringLiteral("r2"), QUuid::createUuid().toString(QUuid::WithoutBraces),
                              MessageContent{.body = text}));
    }

    QWidget window;
    std::unique_ptr<DesktopShell> shell;
};

TEST_F(DesktopNotificationTest, AMessageWhileHiddenPopsUpAndItsClickShowsTheWindowAndOpensTheConversation) {
    L10n::use(QStringLiteral("en"));
    signInSettled(); // alice
    startShell();
    ASSERT_FALSE(log.mentions("notifications unavailable")) << log.lines.join('\n').toStdString();

    // The window is hidden: the user is elsewhere.
    window.hide();
    state->appVisible = false;
    QSignalSpy opens(state.get(), &AppState::openRequests);

    bobWrites(QStringLiteral("Are you free at <b>three</b>?"));

    ASSERT_TRUE(waitFor([] { return !recorded().isEmpty(); }, 10000))
        << "the daemon showed nothing; log:\n"
        << log.lines.join(QLatin1Char('\n')).toStdString();
    const QStringList fields = recorded().constFirst().split(QLatin1Char('\t'));
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0], "Velmora");
    EXPECT_EQ(fields[1], "Bob Lee");
    // The daemon reads markup in bodies: the text arrives escaped, so it is shown as the user typed it.
    EXPECT_EQ(fields[2].toStdString(), "Are you free at &lt;b&gt;three&lt;/b&gt;?");
    EXPECT_EQ(run(QStringLiteral("dunstctl"), {QStringLiteral("count"), QStringLiteral("displayed")}), "1");
    EXPECT_FALSE(window.isVisible());

    // A click on the pop-up, as a user makes it.
    const QString popup =
        run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--class"), QStringLiteral("Dunst")})
            .section(QLatin1Char('\n'), 0, 0);
    ASSERT_FALSE(popup.isEmpty()) << "no dunst window";
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--window"), popup, QStringLiteral("20"),
         QStringLiteral("10"), QStringLiteral("click"), QStringLiteral("1")});

    ASSERT_TRUE(waitFor([&] { return opens.size() == 1; }, 10000)) << "the click did not come back";
    EXPECT_EQ(opens[0][0].toString(), "r2");
    EXPECT_TRUE(window.isVisible());
}

TEST_F(DesktopNotificationTest, WhileLockedThePopUpNamesNeitherSenderNorText) {
    L10n::use(QStringLiteral("en"));
    signInSettled();
    startShell();
    await(state->lock());
    state->appVisible = false;

    bobWrites(QStringLiteral("the secret plan"));

    ASSERT_TRUE(waitFor([] { return !recorded().isEmpty(); }, 10000))
        << "the daemon showed nothing; log:\n"
        << log.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(recorded().constFirst(), "Velmora\tVelmora\tYou have a new message");
}
