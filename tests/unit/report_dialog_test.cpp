// The problem report: what the list says, the note's limit, sending and its failures, and what the bundle
// of a real session holds (no chat content, no secrets).

#include "dialog_fixture.h"

#include "app_log.h"
#include "app_theme.h"
#include "desktop_style.h"
#include "message_log.h"
#include "screens/settings_dialog.h"
#include "screens/snack_bar_host.h"

#include <QLabel>
#include <QPlainTextEdit>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

class ReportDialogTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        savedList_ = listLogsForReport;
        savedBundle_ = bundleLogsForReport;
        listLogsForReport = [this] { return files; };
        bundleLogsForReport = [this](qint64 perFileBytes) {
            askedBytes = perFileBytes;
            if (bundleFails)
                throw AppException("disk trouble");
            return bundle;
        };
    }
    void TearDown() override {
        listLogsForReport = savedList_;
        bundleLogsForReport = savedBundle_;
        DialogFixture::TearDown();
    }
    ReportDialog* openReport() { return dialog = open<ReportDialog>(*state); }
    QString listed() const { return dialog->findChild<QLabel*>("files")->text(); }
    QPlainTextEdit* note() const { return dialog->findChild<QPlainTextEdit*>("note"); }
    QAbstractButton* sendButton() const { return dialog->findChild<QAbstractButton*>("send"); }
    QString formField(const fake::DiagnosticsReport& report, const QString& name) const {
        for (const auto& part : report.parts) {
            if (part.name == name)
                return QString::fromUtf8(part.body);
        }
        return QStringLiteral("<missing>");
    }

    QList<LogFileInfo> files;
    QString bundle = QStringLiteral("== bundle ==\nline one\n");
    bool bundleFails = false;
    qint64 askedBytes = 0;
    ReportDialog* dialog = nullptr;

private:
    std::function<QList<LogFileInfo>()> savedList_;
    std::function<QString(qint64)> savedBundle_;
};

TEST_F(ReportDialogTest, ListsTheFilesInWholeKilobytesRoundedUp) {
    const QList<std::pair<qint64, qint64>> sizes = {{0, 0},    {1, 1},    {1023, 1},      {1024, 1},
                                                    {1025, 2}, {2048, 2}, {1572865, 1537}};
    for (const auto& [bytes, kb] : sizes)
        EXPECT_EQ(ReportDialog::sizeInKb(bytes), kb) << bytes;
    files = {{"main.log", 1025}, {"chat-window.log", 0}, {"main.1.log", 1024}};
    openReport();
    EXPECT_EQ(listed(), "• App version, operating system, device name\n"
                        "• main.log (2KB)\n"
                        "• chat-window.log (0KB)\n"
                        "• main.1.log (1KB)\n"
                        "• The note you write below");
    dialog->close();
    files.clear();
    openReport();
    EXPECT_EQ(listed(), "• App version, operating system, device name\n"
                        "• No log files (this build doesn't keep logs)\n"
                        "• The note you write below");
}

TEST_F(ReportDialogTest, TheNoteHoldsThreeLinesAtTheLargestTextSize) {
    // The program's look, through which the text size reaches a window as it is shown.
    applyTheme(buildTheme(Brightness::light, QString()));
    setAppliedTextScale(1.25);
    openReport();
    settle(5);
    const QFontMetrics metrics(note()->font());
    EXPECT_GT(metrics.height(), QFontMetrics(QApplication::font()).height()); // the size reached the field
    EXPECT_GE(note()->height(), 3 * metrics.lineSpacing() + 16);
    setAppliedTextScale(1.0);
}

TEST_F(ReportDialogTest, TheNoteStopsAtTwoThousandCharacters) {
    openReport();
    note()->setPlainText(QString(2100, u'a'));
    EXPECT_EQ(note()->toPlainText().size(), 2000);
    EXPECT_EQ(dialog->findChild<QLabel*>("noteCounter")->text(), "2000/2000");
}

TEST_F(ReportDialogTest, SendsTheBundleWithABlankNoteAsEmptyAndConfirmsInTheWindow) {
    signInSettled();
    openReport();
    note()->setPlainText("   \n ");
    server.delayNext("POST", "/api/v1/diagnostics", 1s);
    press(sendButton());
    EXPECT_EQ(sendButton()->text(), "Sending…");
    EXPECT_FALSE(sendButton()->isEnabled());
    EXPECT_FALSE(dialog->findChild<QAbstractButton*>("cancel")->isEnabled());
    ASSERT_TRUE(waitFor([&] { return callsTo("POST", "/api/v1/diagnostics") == 1; }));
    note()->setPlainText("typed during the upload");
    advance(1s);
    ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); })) << errorOf(dialog).toStdString();
    ASSERT_EQ(server.diagnostics().size(), 1);
    const fake::DiagnosticsReport& report = server.diagnostics().first();
    EXPECT_EQ(formField(report, "note"), "");
    EXPECT_EQ(formField(report, "file"), bundle);
    EXPECT_EQ(formField(report, "app_version"), VELMORA_VERSION);
    EXPECT_EQ(formField(report, "os"), osSummary());
    EXPECT_EQ(formField(report, "device"), deviceSummary());
    EXPECT_EQ(askedBytes, 1572864);
    EXPECT_TRUE(log.mentions(QStringLiteral("diagnostics: sent %1 chars").arg(bundle.size())));
    EXPECT_EQ(SnackBarHost::of(window.get())->currentText(),
              "Problem report sent. The operations team will take a look.");
}

TEST_F(ReportDialogTest, AFailureKeepsTheDialogAndTheNoteAndAllowsAnotherTry) {
    signInSettled();
    openReport();
    note()->setPlainText("  the icon does not change  ");
    struct Case {
        std::function<void()> arrange;
        QString shown;
        QString logged;
    };
    const QList<Case> table = {
        {[&] { server.failNext("POST", "/api/v1/diagnostics", 503, "maintenance", "Down for maintenance."); },
         "Down for maintenance.", "diagnostics: not sent: ApiException"},
        {[&] { bundleFails = true; }, "Couldn't send. Check your network connection.",
         "diagnostics: not sent: AppException: disk trouble"},
    };
    for (const Case& c : table) {
        c.arrange();
        press(sendButton());
        ASSERT_TRUE(waitFor([&] { return !errorOf(dialog).isEmpty(); }));
        EXPECT_EQ(errorOf(dialog), c.shown);
        EXPECT_TRUE(log.mentions(c.logged)) << c.logged.toStdString();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(sendButton()->isEnabled());
        EXPECT_EQ(sendButton()->text(), "Send");
        EXPECT_EQ(note()->toPlainText(), "  the icon does not change  ");
        bundleFails = false;
    }
    EXPECT_TRUE(server.diagnostics().isEmpty());
    press(sendButton());
    ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(formField(server.diagnostics().first(), "note"), "the icon does not change");
}

// A whole session on the server with the real log: what the report sends holds none of the messages, the
// search, the session token or the realtime ticket.
class ReportContentTest : public StateFixture {};

TEST_F(ReportContentTest, TheBundleOfARealSessionHoldsNoChatContentAndNoSecrets) {
    L10n::use("en");
    installFileLog(QStringLiteral("main"));
    const QString ticket = server.issueTicket(kAlice.id);
    server.answerNext("POST", "/api/v1/ws-ticket",
                      fake::HttpResponse::json(200, QJsonObject{{"ticket", ticket}}));
    signInSettled();
    const QString token = *api.token;
    const QString sent = QStringLiteral("sent-body-Quartz-7731");
    const QString searched = QStringLiteral("searched-Juniper-4410");
    const QString received = QStringLiteral("received-body-Falcon-2290");
    openQuietly("r1");
    await(state->sendText("r1", sent));
    await(api.searchMessages("r1", searched));
    await(api.searchAllMessages(searched));
    server.addMessage("r1", kCarol.id, "text", received);
    ASSERT_TRUE(waitFor([&] {
        const auto m = state->logFor("r1")->messages();
        return !m.isEmpty() && m.last().body == received;
    }));
    // A failing call logs its error too.
    server.failNext("GET", "/api/v1/conversations/r1/messages/search", 500, "error", sent);
    EXPECT_ANY_THROW(await(api.searchMessages("r1", searched)));
    settle(100);

    auto window = std::make_unique<QWidget>();
    window->show();
    auto* dialog = new ReportDialog(*state, window.get());
    dialog->open();
    settle(20);
    EXPECT_TRUE(dialog->findChild<QLabel*>("files")->text().contains("main.log"));
    dialog->findChild<QAbstractButton*>("send")->click();
    ASSERT_TRUE(waitFor([&] { return server.diagnostics().size() == 1; }));
    uninstallFileLog();

    QByteArray everything;
    for (const auto& part : server.diagnostics().first().parts)
        everything += part.body + '\n';
    EXPECT_TRUE(everything.contains("session: ") || everything.contains("api: ") || everything.size() > 200)
        << "the bundle carries the session's log";
    for (const QString& secret : {sent, searched, received, token, ticket})
        EXPECT_FALSE(everything.contains(secret.toUtf8())) << secret.toStdString();
    // Also in their encoded forms, as they travel in addresses.
    EXPECT_FALSE(everything.contains(QUrl::toPercentEncoding(searched)));
    EXPECT_FALSE(everything.contains(QUrl::toPercentEncoding(ticket)));
}

} // namespace
