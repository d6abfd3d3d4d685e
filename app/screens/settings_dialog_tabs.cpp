// The Security, Notify, Manage and Groupware tabs of the settings dialog, and the install confirmation.

#include "settings_dialog.h"

#include "api.h"
#include "app_log.h"
#include "app_state.h"
#include "app_theme.h"
#include "app_update.h"
#include "backup_dialog.h"
#include "confirm_dialog.h"
#include "desktop_style.h"
#include "file_transfer_io.h"
#include "l10n.h"
#include "login_screen.h"
#include "models.h"
#include "screens/screen_kit.h"
#include "settings_dialog_parts.h"
#include "spawn.h"

#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

using namespace settings;

// A running or finished update comes first: an error and the up-to-date answer are looked at only
// when the updater is idle, and the error goes before the answer. Ready without a version gives an
// empty text.
QString updateStatusText(const AppUpdater& updater) {
    const AppLocalizations& t = L10n::current();
    switch (updater.status) {
    case UpdateStatus::ready:
        return updater.version ? t.settingsUpdateReady(*updater.version) : QString();
    case UpdateStatus::downloading:
        // Rounded down, so 0.409 shows 40 and 0.999 shows 99; 100 appears only once the progress
        // has reached 1.
        return t.settingsUpdateDownloading(int(std::floor(updater.progress * 100)));
    case UpdateStatus::checking:
        return t.loginChecking();
    case UpdateStatus::idle:
        break;
    }
    if (updater.error)
        return *updater.error;
    return updater.upToDate ? t.settingsUpToDate() : t.settingsNotChecked();
}

// Declining ends here without a change. After the wait only the state is used, not the parent, so
// the state must live until the answer and the installation are through.
QCoro::Task<> confirmInstallUpdate(QWidget* parent, AppState& state) {
    const AppLocalizations& t = L10n::current();
    const AppUpdater* updater = state.updater();
    // Copied out before the question is asked, so the title doesn't depend on the updater keeping
    // its version while the question is open.
    const QString version = updater && updater->version ? *updater->version : QString();
    QString title; // no version: an empty title
    if (!version.isEmpty())
        title = t.settingsInstallTitle(version);
    QCoro::Task<bool> asking =
        confirm(parent, title, t.settingsInstallQuits(), t.settingsUpdateNow(), t.later());
    const bool yes = co_await std::move(asking);
    if (!yes)
        co_return;
    co_await state.installUpdate();
}

namespace {

// The shared security sections followed by one of its own with the lock button. The texts of that
// last section are created empty and filled by refresh().
class SecurityTab : public Page {
public:
    SecurityTab(AppState& state, QDialog* dialog)
        : state_(state) {
        setObjectName(QStringLiteral("securityTab"));
        for (SettingsSection* section : securitySections(state, this))
            addSection(section);
        // The click handler holds a guarded pointer, so it skips the closing when the dialog no
        // longer exists.
        QPointer<QDialog> owner = dialog;
        // Closes the dialog first and then starts the locking. state_ is still read through this
        // tab after close(), so closing must not delete the dialog on the spot; a deferred
        // deletion is fine.
        lockNow_ = new SettingsButton(QString(), QIcon(), [this, owner] {
            if (owner)
                owner->close();
            spawn(state_.lock(), QStringLiteral("lock"));
        });
        lockNow_->setObjectName(QStringLiteral("lockNow"));
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(lockNow_);
        rowLayout->addStretch(1);
        lockSection_ = new SettingsSection(QString(), QString(), row);
        addSection(lockSection_);
        // With the tab as the context object the connection ends when the tab is destroyed, so no
        // later change reaches a deleted widget.
        connect(&state_, &AppState::changed, this, [this] { refresh(); });
        refresh();
    }

private:
    // The icon is drawn in the theme's primary colour, so it is made anew here together with the
    // texts rather than once in the constructor.
    void refresh() {
        const AppLocalizations& t = L10n::current();
        lockSection_->setTitle(t.settingsLockScreen());
        lockSection_->setSubtitle(t.settingsLockScreenHelp());
        lockNow_->setText(t.settingsLockNow());
        lockNow_->setIcon(buttonIcon(this, icons::lock));
    }

    AppState& state_;
    SettingsButton* lockNow_;
    SettingsSection* lockSection_;
};

// Two switches for this computer. A click doesn't move its box: it goes through changeSetting to
// the state, and the box follows when refresh() reads the stored value after AppState::changed.
class NotifyTab : public Page {
public:
    explicit NotifyTab(AppState& state)
        : state_(state) {
        setObjectName(QStringLiteral("notifyTab"));
        auto* rows = new QWidget;
        auto* layout = new QVBoxLayout(rows);
        layout->setContentsMargins(0, 0, 0, 0);
        popup_ = new CheckRow(
            QStringLiteral("notifyPopup"),
            [this](bool on) {
                // The setter captures the state and not the tab, because saving may still run
                // after the tab is gone. The old value is read at the click, before the setter
                // runs: turning the pop-up off calls the setter with false and, if that fails,
                // again with true.
                changeSetting<bool>([s = &state_](bool v) { return s->setNotifyPopup(v); },
                                    state_.notifyPopup, on, QStringLiteral("pop-up setting"));
            },
            rows);
        sound_ = new CheckRow(
            QStringLiteral("notifySound"),
            [this](bool on) {
                changeSetting<bool>([s = &state_](bool v) { return s->setNotifySound(v); },
                                    state_.notifySound, on, QStringLiteral("sound setting"));
            },
            rows);
        layout->addWidget(popup_);
        layout->addWidget(sound_);
        section_ = new SettingsSection(QString(), QString(), rows);
        addSection(section_);
        connect(&state_, &AppState::changed, this, [this] { refresh(); });
        refresh();
    }

private:
    // Both boxes get their values from the state, so a change made elsewhere shows here too.
    void refresh() {
        const AppLocalizations& t = L10n::current();
        section_->setTitle(t.settingsPcNotify());
        section_->setSubtitle(t.settingsPcNotifyHelp());
        popup_->set(state_.notifyPopup, t.settingsNotifyPopup());
        sound_->set(state_.notifySound, t.settingsNotifySound());
    }

    AppState& state_;
    SettingsSection* section_;
    CheckRow* popup_;
    CheckRow* sound_;
};

// The folder in use on one line, the change button, and the way back to the default folder.
class DownloadFolderItem : public QWidget {
public:
    // Shows the folder in use, cut to the width at hand, while shown_ keeps the whole path. Both
    // buttons store their choice through changeSetting, and the display follows on
    // AppState::changed.
    explicit DownloadFolderItem(AppState& state, QWidget* parent)
        : QWidget(parent)
        , state_(state) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* row = new QHBoxLayout;
        box_ = new QLabel(this);
        box_->setObjectName(QStringLiteral("downloadFolder"));
        // A folder name that looks like markup, such as one with "<b>" in it, is shown letter by
        // letter.
        box_->setTextFormat(Qt::PlainText);
        box_->setProperty(kFieldLook, true); // drawn as a read-only field by the desktop style
        box_->setFrameShape(QFrame::StyledPanel);
        // The label's own text must not count towards its width: a long path would otherwise widen
        // the dialog, and a cut text would set the width it is next cut to. The stretch factor
        // below gives it the room that is left.
        box_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        change_ = new QPushButton(this);
        change_->setObjectName(QStringLiteral("changeDownloadFolder"));
        // Push buttons in a dialog are automatic default buttons, so without this Enter could open
        // the folder choice.
        change_->setAutoDefault(false);
        row->addWidget(box_, 1);
        row->addWidget(change_);
        reset_ = makeTextButton(this, QStringLiteral("downloadFolderDefault"));
        layout->addLayout(row);
        layout->addWidget(reset_, 0, Qt::AlignLeft);
        connect(change_, &QPushButton::clicked, this,
                [this] { spawn(choose(this, shown_), QStringLiteral("download folder")); });
        connect(reset_, &QPushButton::clicked, this, [this] {
            // An empty folder stands for the default one. If storing it fails, the folder chosen
            // before is put back.
            changeSetting<QString>([s = &state_](QString f) { return s->setDownloadDir(f); },
                                   state_.downloadDir, QString(), QStringLiteral("download folder"));
        });
        connect(&state_, &AppState::changed, this, [this] { refresh(); });
        refresh();
    }

protected:
    // The shown text was cut for the previous width, so it is cut again on each resize.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        elide();
    }

private:
    // Two values are in play: downloadFolder() is the folder in use and fills the box, while
    // downloadDir is the stored choice and is empty for the default. The way back to the default
    // is shown only when there is a choice to undo. The tooltip holds the whole path.
    void refresh() {
        const AppLocalizations& t = L10n::current();
        shown_ = state_.downloadFolder();
        box_->setToolTip(shown_);
        box_->setAccessibleName(t.settingsDownloadFolder());
        elide();
        change_->setText(t.change());
        reset_->setText(t.settingsToDefault());
        reset_->setVisible(!state_.downloadDir.isEmpty());
    }

    // Starts from shown_ each time and not from the label's text, so a wider box gets back what a
    // narrow one had cut. The cut is made in the middle, which keeps the start of the path and its
    // last folder readable. A frame wider than the label would give a negative width, hence the
    // lower bound of 0.
    void elide() {
        const int room = std::max(0, box_->contentsRect().width());
        box_->setText(box_->fontMetrics().elidedText(shown_, Qt::ElideMiddle, room));
    }

    // Static with a guarded pointer, since the item may be destroyed while the folder choice is
    // open. The path is taken by value for the same reason.
    static QCoro::Task<> choose(QPointer<DownloadFolderItem> self, QString shown) {
        // Built before the wait: a conditional's temporary inside a co_await is released twice by this
        // compiler.
        std::optional<QString> start;
        if (!shown.isEmpty())
            start = shown;
        const std::optional<QString> chosen = co_await pickFolder(start);
        // A cancelled choice changes nothing. An empty path is turned away as well, because
        // storing it would mean going back to the default folder.
        if (!self || !chosen || chosen->isEmpty())
            co_return;
        self->use(*chosen);
    }

    // Reads the old folder when the choice is made, not when the picker was opened, so a failed
    // save puts back the latest stored one.
    void use(const QString& folder) {
        changeSetting<QString>([state = &state_](QString f) { return state->setDownloadDir(f); },
                               state_.downloadDir, folder, QStringLiteral("download folder"));
    }

    AppState& state_;
    QLabel* box_;
    QPushButton* change_;
    QPushButton* reset_;
    QString shown_;
};

// Each opening makes a new ReportDialog, so the log list is read afresh. Its parent is the window
// the tab sits in, which is also where the message about a sent report appears.
QCoro::Task<> openReport(AppState* state, QPointer<QWidget> parent) {
    QPointer<QDialog> dialog = new ReportDialog(*state, parent ? parent->window() : nullptr);
    // Dismissed while a report is on its way, the report still goes (its end is only logged).
    co_await showDialog(dialog, OutsideClick::dismisses);
    // The parent window may have been destroyed during the wait and its child dialogs with it; the
    // guarded pointer is then null and there is nothing left to delete.
    if (dialog)
        dialog->deleteLater();
}

// Download folder, versions and update, problem report, backup and reset, one section each. The
// buttons start coroutines that open their own dialogs; refresh() is the one place that fills in
// texts and decides which update controls are shown.
class ManageTab : public Page {
public:
    explicit ManageTab(AppState& state)
        : state_(state) {
        setObjectName(QStringLiteral("manageTab"));
        folderSection_ = new SettingsSection(QString(), QString(), new DownloadFolderItem(state, this));
        addSection(folderSection_);

        auto* version = new QWidget;
        auto* versionLayout = new QVBoxLayout(version);
        versionLayout->setContentsMargins(0, 0, 0, 0);
        appVersion_ = new InfoRow(QStringLiteral("appVersion"), version);
        serverVersion_ = new InfoRow(QStringLiteral("serverVersion"), version);
        updateRow_ = new InfoRow(QStringLiteral("updateStatus"), version);
        // Made without an action: refresh() sets it, since it depends on what the updater is
        // doing.
        checkUpdate_ = new SettingsButton(QString(), QIcon(), {}, version);
        checkUpdate_->setObjectName(QStringLiteral("checkUpdate"));
        updateNow_ = filledButton(version, QStringLiteral("updateNow"));
        versionLayout->addWidget(appVersion_);
        versionLayout->addWidget(serverVersion_);
        versionLayout->addWidget(updateRow_);
        versionLayout->addSpacing(6);
        versionLayout->addWidget(checkUpdate_, 0, Qt::AlignLeft);
        versionLayout->addWidget(updateNow_, 0, Qt::AlignLeft);
        connect(updateNow_, &QPushButton::clicked, this,
                [this] { spawn(confirmInstallUpdate(this, state_), QStringLiteral("update install")); });
        versionSection_ = new SettingsSection(QString(), std::nullopt, version);
        addSection(versionSection_);

        auto* reportRow = new QWidget;
        auto* reportLayout = new QHBoxLayout(reportRow);
        reportLayout->setContentsMargins(0, 0, 0, 0);
        report_ = new SettingsButton(QString(), QIcon(), [this] {
            spawn(openReport(&state_, this), QStringLiteral("report dialog"));
        });
        report_->setObjectName(QStringLiteral("report"));
        // Without a log directory the button does nothing. The folder is created first, as it need
        // not exist before a log has been written; mkpath also succeeds when it is already there.
        logFolder_ = new SettingsButton(QString(), QIcon(), [] {
            const std::optional<QString> folder = logDirectory();
            if (!folder)
                return;
            QDir().mkpath(*folder);
            openFolder(*folder);
        });
        logFolder_->setObjectName(QStringLiteral("openLogFolder"));
        reportLayout->addWidget(report_);
        reportLayout->addWidget(logFolder_);
        reportLayout->addStretch(1);
        reportSection_ = new SettingsSection(QString(), QString(), reportRow);
        addSection(reportSection_);

        backup_ = new SettingsButton(
            QString(), QIcon(), [this] { spawn(showBackup(this, state_), QStringLiteral("backup dialog")); });
        backup_->setObjectName(QStringLiteral("backupAll"));
        backupSection_ = new SettingsSection(QString(), QString(), leftAligned(backup_));
        addSection(backupSection_);

        reset_ = new SettingsButton(
            QString(), QIcon(), [this] { spawn(askReset(this, &state_), QStringLiteral("settings reset")); });
        reset_->setObjectName(QStringLiteral("resetApp"));
        resetSection_ = new SettingsSection(QString(), QString(), leftAligned(reset_));
        addSection(resetSection_);

        // Comes after all sections are built: a QCoro task starts running when it is called and
        // ends in refresh(), which touches the widgets of each section. Until the answer is in,
        // the row shows the checking text.
        spawn(loadServerVersion(this, &state_.api), QStringLiteral("server version"));
        connect(&state_, &AppState::changed, this, [this] { refresh(); });
        refresh();
    }

private:
    // The stretch after the child takes up the spare width, so a button keeps its natural size at
    // the left edge.
    static QWidget* leftAligned(QWidget* child) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child);
        layout->addStretch(1);
        return row;
    }

    // Asks the server once per tab. A failure is logged and leaves the version empty, so the row
    // changes from checking to failed and doesn't wait forever.
    static QCoro::Task<> loadServerVersion(QPointer<ManageTab> self, ApiClient* api) {
        QString version;
        try {
            version = co_await api->serverVersion();
        } catch (...) {
            logFailure(QStringLiteral("server version not read: "), std::current_exception());
        }
        if (!self)
            co_return;
        // This ends the "asking" state even after a failure. An empty answer from the server is
        // shown as a failed check too.
        self->serverVersionText_ = version; // empty: the check failed
        self->refresh();
    }

    // The guarded pointer serves as the parent of the question. After a yes the reset works on the
    // state alone, so it goes through even when the tab has been closed meanwhile.
    static QCoro::Task<> askReset(QPointer<ManageTab> self, AppState* state) {
        const AppLocalizations& t = L10n::current();
        QCoro::Task<bool> asking =
            confirm(self, t.settingsResetApp(), t.settingsResetDialogText(), t.settingsResetConfirm());
        const bool yes = co_await std::move(asking);
        if (yes)
            co_await state->resetAppSettings();
    }

    void refresh() {
        const AppLocalizations& t = L10n::current();
        folderSection_->setTitle(t.settingsDownloadFolder());
        folderSection_->setSubtitle(t.settingsDownloadFolderHelp());

        versionSection_->setTitle(t.settingsVersionInfo());
        appVersion_->set(t.settingsAppVersion(), QStringLiteral(VELMORA_VERSION));
        // Three cases: no value yet shows checking, an empty one shows the failure, and anything
        // else is the version itself.
        serverVersion_->set(t.settingsServerVersion(), !serverVersionText_ ? t.loginChecking()
                                                       : serverVersionText_->isEmpty()
                                                           ? t.settingsCheckFailed()
                                                           : *serverVersionText_);
        // Without an updater the status row and both update buttons are hidden. With one, exactly
        // one button is shown: "update now" when an update is ready, "check" in all other states.
        const AppUpdater* updater = state_.updater();
        updateRow_->setVisible(updater);
        const bool ready = updater && updater->status == UpdateStatus::ready;
        checkUpdate_->setVisible(updater && !ready);
        updateNow_->setVisible(ready);
        if (updater) {
            updateRow_->set(t.homeUpdate(), updateStatusText(*updater));
            const bool busy =
                updater->status == UpdateStatus::checking || updater->status == UpdateStatus::downloading;
            // The action is empty while a check or download runs, so a press can't start a second
            // one. Otherwise it looks the updater up again at the press instead of keeping the
            // pointer from this refresh, which may be out of date by then.
            checkUpdate_->setOnPressed(busy ? std::function<void()>() : [this] {
                if (AppUpdater* u = state_.updater())
                    spawn(u->check({.asked = true}), QStringLiteral("update check"));
            });
        }
        checkUpdate_->setText(t.settingsCheckUpdate());
        checkUpdate_->setIcon(buttonIcon(this, icons::refresh));
        updateNow_->setText(t.settingsUpdateNow());

        reportSection_->setTitle(t.settingsReport());
        reportSection_->setSubtitle(t.settingsReportHelp());
        report_->setText(t.settingsReport());
        report_->setIcon(buttonIcon(this, icons::alert));
        logFolder_->setText(t.settingsOpenLogFolder());
        logFolder_->setIcon(buttonIcon(this, icons::file));

        backupSection_->setTitle(t.settingsChatContent());
        backupSection_->setSubtitle(t.settingsChatContentHelp());
        backup_->setText(t.backupAllTitle());
        backup_->setIcon(buttonIcon(this, icons::save));

        resetSection_->setTitle(t.settingsReset());
        resetSection_->setSubtitle(t.settingsResetHelp());
        reset_->setText(t.settingsResetApp());
        reset_->setIcon(buttonIcon(this, icons::refresh));
    }

    AppState& state_;
    std::optional<QString> serverVersionText_; // none while asking
    SettingsSection* folderSection_;
    SettingsSection* versionSection_;
    InfoRow* appVersion_;
    InfoRow* serverVersion_;
    InfoRow* updateRow_;
    SettingsButton* checkUpdate_;
    QPushButton* updateNow_;
    SettingsSection* reportSection_;
    SettingsButton* report_;
    SettingsButton* logFolder_;
    SettingsSection* backupSection_;
    SettingsButton* backup_;
    SettingsSection* resetSection_;
    SettingsButton* reset_;
};

// Which kinds of groupware notifications the server sends; the server keeps the choice.
class GwNotifyTab : public Page {
public:
    // One row for each groupware module: the key goes into the stored set and the object name, the
    // display name onto the label. Loading starts after the rows, the error line and the section
    // exist, because a failed load calls refresh().
    explicit GwNotifyTab(AppState& state)
        : state_(state) {
        setObjectName(QStringLiteral("groupwareTab"));
        auto* rows = new QWidget;
        auto* layout = new QVBoxLayout(rows);
        layout->setContentsMargins(0, 0, 0, 0);
        for (const auto& [key, name] : gwModuleNames()) {
            auto* row = new CheckRow(
                QStringLiteral("gw_") + key, [this, key](bool on) { toggle(key, on); }, rows);
            layout->addWidget(row);
            rows_.append({key, row});
        }
        error_ = new ErrorLine(rows);
        layout->addWidget(error_);
        section_ = new SettingsSection(QString(), QString(), rows);
        addSection(section_);
        spawn(load(this, &state_), QStringLiteral("notification kinds"));
        connect(&state_, &AppState::changed, this, [this] { refresh(); });
        refresh();
    }

private:
    // Success needs no step here, as the rows read their values from the state at the next
    // refresh. A failure leaves the rows as they are and shows the message under them.
    static QCoro::Task<> load(QPointer<GwNotifyTab> self, AppState* state) {
        try {
            co_await state->loadGwMuted();
        } catch (...) {
            logFailure(QStringLiteral("notification kinds not loaded: "), std::current_exception());
            if (self) {
                self->errorMessage_ = L10n::current().settingsGwLoadFailed();
                self->refresh();
            }
        }
    }

    // The state keeps the muted kinds, the opposite of what the boxes show, so switching on
    // removes a key and switching off adds it. With A muted, switching B off sends A and B, and
    // switching A on sends an empty set.
    void toggle(const QString& key, bool on) {
        // The whole set is sent each time. A second click during a save would start from a set
        // that may lack the first change and could undo it, so it is ignored until the save has
        // ended.
        if (saving_)
            return;
        QSet<QString> muted = state_.gwMuted;
        if (on)
            muted.remove(key);
        else
            muted.insert(key);
        saving_ = true;
        errorMessage_.reset();
        // Takes away the old error at once. The boxes go on showing the state's value, not the
        // click, until the state itself changes.
        refresh();
        spawn(save(this, &state_, muted), QStringLiteral("notification kinds"));
    }

    // Takes the set by value, as the tab may go away while it is being saved. The save then still
    // finishes, and a failure is only logged.
    static QCoro::Task<> save(QPointer<GwNotifyTab> self, AppState* state, QSet<QString> muted) {
        std::optional<QString> error;
        try {
            co_await state->setGwMuted(muted);
        } catch (...) {
            logFailure(QStringLiteral("notification kinds not saved: "), std::current_exception());
            error = L10n::current().settingsSaveFailed();
        }
        if (!self)
            co_return;
        self->saving_ = false;
        // A success doesn't clear the message: toggle() did that before the save, so one that is
        // there now comes from a load that failed in the meantime and should stay.
        if (error)
            self->errorMessage_ = error;
        self->refresh();
    }

    // Names are fetched again for the current language and matched to the rows by position, so
    // gwModuleNames() has to keep its order between calls. The loop stops at the shorter list. A
    // box is checked when its key is not in the muted set.
    void refresh() {
        const AppLocalizations& t = L10n::current();
        section_->setTitle(t.settingsGwKinds());
        section_->setSubtitle(t.settingsGwKindsHelp());
        const auto names = gwModuleNames();
        for (int i = 0; i < rows_.size() && i < names.size(); ++i)
            rows_[i].second->set(!state_.gwMuted.contains(rows_[i].first), names[i].second);
        error_->setError(errorMessage_);
    }

    AppState& state_;
    SettingsSection* section_;
    QList<std::pair<QString, CheckRow*>> rows_;
    ErrorLine* error_;
    // Shared by loading and saving; the later failure replaces the earlier one.
    std::optional<QString> errorMessage_;
    // True from an accepted click until its save has ended, whether it worked or not.
    bool saving_ = false;
};

} // namespace

// The tabs are made without a parent, so the caller owns the returned widget until it puts it into
// a parent. The state must outlive the tab, which keeps a reference to it.
QWidget* settings::makeSecurityTab(AppState& state, QDialog* dialog) {
    return new SecurityTab(state, dialog);
}

QWidget* settings::makeNotifyTab(AppState& state) {
    return new NotifyTab(state);
}

QWidget* settings::makeManageTab(AppState& state) {
    return new ManageTab(state);
}

QWidget* settings::makeGwNotifyTab(AppState& state) {
    return new GwNotifyTab(state);
}

} // namespace velmora
