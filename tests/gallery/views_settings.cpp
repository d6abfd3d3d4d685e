// The settings dialog's tabs over a main window, the problem report (ready, sending, failed) and the
// backup dialog (ready for one or all conversations, running, done, failed), each against an in-process
// test server that lives as long as the view.

#include "app_log.h"
#include "app_update.h"
#include "fake_server.h"
#include "file_transfer_io.h"
#include "gallery.h"
#include "l10n.h"
#include "screens/backup_dialog.h"
#include "screens/settings_dialog.h"

#include <QAbstractButton>
#include <QDir>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <chrono>

namespace velmora::gallery {
namespace {

using namespace std::chrono_literals;

// Defined above the registrations on purpose of order: constants of one file are initialised from
// top to bottom, and the registrations copy these sizes.
const QSize kSettingsSize{560, 660};
const QSize kSmallDialogSize{420, 360};
const QSize kReportSize{540, 560};

// A signed-in state on a test server (Kim Minji, a groupware-managed account on "gw.quenrith.example").
fake::FakeServer* serveSettings(ViewContext& ctx, QObject* owner, bool managed = false) {
    // The sample is changed first and then moved into the server, so later edits to data would not
    // reach it.
    auto data = fake::FakeData::sample();
    data.config.insert(QStringLiteral("server_version"), QStringLiteral("1.8.2"));
    data.mutedModules.insert(QStringLiteral("u2"), {QStringLiteral("mail"), QStringLiteral("resource")});
    // The owner deletes the server. Callers pass a bare object and hang it under the view once
    // that exists.
    auto* server = new fake::FakeServer(std::move(data), owner);
    server->start();
    ctx.signIn();
    // Needs the sign-in above, since the current user is dereferenced. The record is copied,
    // changed and handed back through setMe().
    User me = *ctx.state().me();
    me.managed = managed;
    me.loginId = QStringLiteral("minji.kim");
    ctx.state().setMe(me);
    // Points the API at the test server and gives it a token issued by that server for u2. Callers
    // build their dialogs after this, so the dialogs' requests go there.
    ctx.api().apiBase = server->baseUrl();
    ctx.api().token = server->issueToken(QStringLiteral("u2"));
    ctx.state().serverAddress = QStringLiteral("gw.quenrith.example");
    ctx.state().serverLanguages = {QStringLiteral("ko"), QStringLiteral("en")};
    ctx.settleMs = 600;
    return server;
}

// A dialog drawn inside a dimmed stand-in of the window that opened it.
QWidget* over(ViewContext& ctx, QDialog* dialog) {
    auto* host = new QWidget(ctx.host());
    // A child widget does not paint its own background by default. Without this the darker palette
    // would have no visible effect.
    host->setAutoFillBackground(true);
    QPalette palette = host->palette();
    // A factor of 130 divides the brightness by 1.3, so a value of 195 becomes 150.
    palette.setColor(QPalette::Window, palette.color(QPalette::Window).darker(130));
    host->setPalette(palette);
    // Passing the plain widget type along with the parent matters: otherwise the dialog would
    // remain a separate window and not appear inside the host.
    dialog->setParent(host, Qt::Widget);
    dialog->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(20, 20, 20, 20);
    // The alignment lets the dialog keep its preferred size in the middle instead of being
    // stretched over the host.
    layout->addWidget(dialog, 0, Qt::AlignCenter);
    return host;
}

// The owner starts without a parent because the view does not exist yet. It collects the server
// and the updater, and moves under the view at the end so that all of them go together.
QWidget* settingsTab(ViewContext& ctx, int tab, bool managed = false, bool updater = false) {
    auto* owner = new QObject;
    serveSettings(ctx, owner, managed);
    if (updater) {
        auto* folder = new QTemporaryDir;
        auto* u = new AppUpdater(folder->path(), folder->filePath(QStringLiteral("velmora")),
                                 QStringLiteral("https://updates.example/"), QStringLiteral("AAAA"), owner);
        // The temporary folder is no QObject and cannot have a parent, so it is deleted by hand,
        // which also removes it from disk. The signal comes from the base destructor, so the
        // folder is still there while the updater's own destructor runs.
        QObject::connect(u, &QObject::destroyed, [folder] { delete folder; });
        // The state is written directly, with no check or download. It is in place before the
        // dialog is built and reads it.
        u->status = UpdateStatus::ready;
        u->version = QStringLiteral("0.4.0");
        ctx.state().setUpdater(u);
    }
    QWidget* view = over(ctx, new SettingsDialog(ctx.state(), nullptr, tab));
    owner->setParent(view);
    return view;
}

// The number is the index of the tab to open, and it depends on the order of the tabs in the
// dialog.
const Registration general{"settings/general", kSettingsSize,
                           [](ViewContext& ctx) { return settingsTab(ctx, 0); }};
const Registration look{"settings/look", kSettingsSize, [](ViewContext& ctx) { return settingsTab(ctx, 1); }};
const Registration security{"settings/security", kSettingsSize,
                            [](ViewContext& ctx) { return settingsTab(ctx, 2); }};
const Registration notify{"settings/notify", kSettingsSize,
                          [](ViewContext& ctx) { return settingsTab(ctx, 3); }};
const Registration manage{"settings/manage", kSettingsSize,
                          [](ViewContext& ctx) { return settingsTab(ctx, 4); }};
const Registration manageUpdate{"settings/manage-update-ready", kSettingsSize,
                                [](ViewContext& ctx) { return settingsTab(ctx, 4, false, true); }};
// The one settings view with a managed account.
const Registration groupware{"settings/groupware", kSettingsSize,
                             [](ViewContext& ctx) { return settingsTab(ctx, 5, true); }};

// The report dialog over sample log files; the state after pressing Send when `send` is set.
QWidget* report(ViewContext& ctx, bool send, const std::function<void(fake::FakeServer&)>& arrange = {}) {
    // Same ownership as in settingsTab. Whatever arrange sets up on the server is in force before
    // the dialog exists and before Send is pressed.
    auto* owner = new QObject;
    fake::FakeServer* server = serveSettings(ctx, owner);
    if (arrange)
        arrange(*server);
    // These hooks are shared by the whole process. They are replaced for this dialog and put back
    // before returning, so other views are not affected.
    const auto savedList = listLogsForReport;
    const auto savedBundle = bundleLogsForReport;
    // The sizes cover different magnitudes: tens of thousands of bytes, one byte over 1024, and
    // exactly 2 MiB. The hook is put back right after the dialog's constructor, which is the span
    // in which the sample list is seen.
    listLogsForReport = [] {
        return QList<LogFileInfo>{{QStringLiteral("main.log"), 48'213},
                                  {QStringLiteral("chat-window.log"), 1025},
                                  {QStringLiteral("main.1.log"), 2'097'152}};
    };
    bundleLogsForReport = [](qint64) { return QStringLiteral("bundle"); };
    auto* dialog = new ReportDialog(ctx.state());
    listLogsForReport = savedList;
    // The note is filled in before the click, because the click runs the dialog's handler at once,
    // before it returns.
    if (send) {
        dialog->findChild<QPlainTextEdit*>(QStringLiteral("note"))
            ->setPlainText(ctx.language() == u"ko"
                               ? QStringLiteral("새 창에서 알림을 끄면 아이콘이 바뀌지 않아요.")
                               : QStringLiteral("The bell icon stays the same after muting."));
        dialog->findChild<QAbstractButton*>(QStringLiteral("send"))->click();
    }
    // The bundle function is read when sending starts, which the click did.
    bundleLogsForReport = savedBundle;
    QWidget* view = over(ctx, dialog);
    owner->setParent(view);
    return view;
}

const Registration reportReady{"report/ready", kReportSize,
                               [](ViewContext& ctx) { return report(ctx, false); }};
// The answer is held back for 60 seconds, far beyond the 600 ms settle time, so the dialog is
// still waiting for it.
const Registration reportSending{"report/sending", kReportSize, [](ViewContext& ctx) {
                                     return report(ctx, true, [](fake::FakeServer& s) {
                                         s.delayNext("POST", QStringLiteral("/api/v1/diagnostics"), 60s);
                                     });
                                 }};
// The text is chosen by the view's language here, since it arrives as the server's own message in
// the 503 answer.
const Registration reportFailed{
    "report/failed", kReportSize, [](ViewContext& ctx) {
        const QString message = ctx.language() == u"ko"
                                    ? QStringLiteral("서버 점검 중입니다. 잠시 후 다시 시도해 주세요.")
                                    : QStringLiteral("The server is under maintenance. Try again shortly.");
        return report(ctx, true, [message](fake::FakeServer& s) {
            s.failNext("POST", QStringLiteral("/api/v1/diagnostics"), 503, QStringLiteral("maintenance"),
                       message);
        });
    }};

// Reads the whole backup without writing it anywhere: the gallery shows the dialog, not the file.
QCoro::Task<bool> drainSave(QString, StreamOpener provider) {
    std::unique_ptr<ByteStream> stream = co_await provider();
    // Runs until next() yields a false result and drops each piece, so memory use does not grow
    // with the backup. An error from the stream passes on to whoever awaits the save.
    while (co_await stream->next()) {
    }
    co_return true;
}

// Fails without calling the opener, so no backup is read. The co_return is never reached, but it
// makes this a coroutine: the exception is then kept in the task and not thrown at the call.
QCoro::Task<bool> failedSave(QString, StreamOpener) {
    throw FileSaveException(QStringLiteral("disk full"));
    co_return false;
}

// The save function decides how a started backup ends, and arrange can slow the server down. With
// start unset the dialog stays as it opens.
QWidget* backup(ViewContext& ctx, bool oneRoom, BackupSave save, bool start,
                const std::function<void(fake::FakeServer&)>& arrange = {}) {
    auto* owner = new QObject;
    fake::FakeServer* server = serveSettings(ctx, owner);
    if (arrange)
        arrange(*server);
    ConversationSummary room;
    room.id = QStringLiteral("r1");
    room.kind = QStringLiteral("group");
    room.title = ctx.language() == u"ko" ? QStringLiteral("개발팀") : QStringLiteral("Engineering");
    // The sole conversation in the state, also when the dialog is opened for all of them.
    ctx.state().conversations = {room};
    auto* dialog = new BackupDialog(
        ctx.state(), oneRoom ? std::optional<ConversationSummary>(room) : std::nullopt, std::move(save));
    if (start)
        dialog->findChild<QAbstractButton*>(QStringLiteral("main"))->click();
    QWidget* view = over(ctx, dialog);
    owner->setParent(view);
    return view;
}

const Registration backupRoom{"backup/ready-room", kSmallDialogSize,
                              [](ViewContext& ctx) { return backup(ctx, true, drainSave, false); }};
const Registration backupAll{"backup/ready-all", kSmallDialogSize,
                             [](ViewContext& ctx) { return backup(ctx, false, drainSave, false); }};
// Holds up the messages of r1, the one conversation there is, so the backup cannot get past it
// while the view is shown.
const Registration backupRunning{"backup/running", kSmallDialogSize, [](ViewContext& ctx) {
                                     return backup(ctx, false, drainSave, true, [](fake::FakeServer& s) {
                                         s.delayNext(
                                             "GET", QStringLiteral("/api/v1/conversations/r1/messages"), 60s);
                                     });
                                 }};
const Registration backupDone{"backup/done", kSmallDialogSize,
                              [](ViewContext& ctx) { return backup(ctx, false, drainSave, true); }};
// Uses the single room, unlike the running and done views, which back up all conversations.
const Registration backupFailed{"backup/failed", kSmallDialogSize,
                                [](ViewContext& ctx) { return backup(ctx, true, failedSave, true); }};

} // namespace
} // namespace velmora::gallery
