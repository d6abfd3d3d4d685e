// The settings dialog: its tabs (the Groupware tab live), every setting following the state with a failed
// change keeping the old value, the font and size choices, the download folder, the update rows, the PIN
// from the Security tab, sign-out, locking, away status, starting with the session and the reset.

#include "dialog_fixture.h"

#include "app_update.h"
#include "auto_start.h"
#include "file_transfer_io.h"
#include "screens/settings_dialog.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// The result matches the text under which the store keeps a switch, so one expected string in the
// settings table serves for both the state and the store.
QString switchText(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// A starting-with-the-session switch that keeps its value in memory and can be made to fail.
class FakeAutoStart : public AutoStart {
public:
    bool on = false;
    // While this is set, enabled() throws before it looks at the value, so a true value underneath
    // cannot reach the caller.
    bool failReading = false;
    bool failWriting = false;
    int writes = 0;
    bool enabled() const override {
        if (failReading)
            throw OsException("auto start unreadable", 5);
        return on;
    }
    void setEnabled(bool value) override {
        ++writes;
        // The throw comes before the assignment, so a refused write leaves the switch as it was,
        // which lets a test compare the control with the real old value.
        if (failWriting)
            throw OsException("auto start not set", 13);
        on = value;
    }
};

// Shared ground for the tests below. openSettings() must run first, because every helper that
// looks up a tab or a control searches the dialog it stored. googletest builds a new fixture
// object for each test, so no dialog pointer carries over from one test to the next.
class SettingsDialogTest : public DialogFixture {
protected:
    // Each call overwrites the stored dialog. Control pointers fetched earlier still refer to the
    // previous dialog, so a test has to look them up again after reopening. Without an argument
    // the dialog gets no auto start switch and opens on the first tab.
    SettingsDialog* openSettings(std::shared_ptr<AutoStart> autoStart = nullptr, int initialTab = 0) {
        dialog = open<SettingsDialog>(*state, std::move(autoStart), initialTab);
        return dialog;
    }
    // The titles are read from the tab widget on each call, so tabs added, removed or retitled
    // while the dialog is open show up without reopening it.
    QStringList tabTitles() const {
        QStringList titles;
        for (int i = 0; i < dialog->tabs()->count(); ++i)
            titles << dialog->tabs()->tabText(i);
        return titles;
    }
    // Takes the title as displayed, so the English names work only while the language is English.
    // An unknown title gives index -1 and fails the assertion, but ASSERT_GE returns from this
    // helper alone and the calling test carries on with the tab that was open.
    void showTab(const QString& title) {
        const int i = tabTitles().indexOf(title);
        ASSERT_GE(i, 0) << title.toStdString();
        dialog->tabs()->setCurrentIndex(i);
        settle(5);
    }
    // These lookups go through the whole dialog by object name and type, whichever tab is open,
    // and give null when nothing matches.
    QCheckBox* box(const QString& name) const { return dialog->findChild<QCheckBox*>(name); }
    QRadioButton* radio(const QString& name) const { return dialog->findChild<QRadioButton*>(name); }
    QComboBox* combo(const QString& name) const { return dialog->findChild<QComboBox*>(name); }
    QLabel* label(const QString& name) const { return dialog->findChild<QLabel*>(name); }
    QAbstractButton* dialogButton(const QString& name) const {
        return dialog->findChild<QAbstractButton*>(name);
    }
    // Needs a signed-in user, since me() is dereferenced. The user is copied, changed and set
    // back, and the listeners are then notified so that an open dialog can add or drop the
    // Groupware tab.
    void becomeManaged(bool managed) {
        state->serverAddress = QStringLiteral("gw.quenrith.example");
        User me = *state->me();
        me.managed = managed;
        state->setMe(me);
        state->notifyListeners();
        settle(20);
    }

    // Null until openSettings() has run, so the helpers above must not be called before it.
    SettingsDialog* dialog = nullptr;
};

TEST_F(SettingsDialogTest, TabsInOrderAndTheGroupwareTabFollowsTheAccountLive) {
    signInSettled();
    openSettings();
    const QStringList five{"General", "Appearance", "Security", "Notifications", "Maintenance"};
    EXPECT_EQ(tabTitles(), five);
    EXPECT_EQ(dialog->tabs()->currentIndex(), 0);
    EXPECT_EQ(dialog->size(), QSize(520, 620));

    // The account changes while the dialog is open, so the sixth tab has to appear at the end
    // without a reopening.
    becomeManaged(true);
    EXPECT_EQ(tabTitles(), five + QStringList{"Groupware notifications"});
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", "/api/v1/notifications") == 1; }))
        << "the tab loads the muted kinds when it is made";

    becomeManaged(false);
    EXPECT_EQ(tabTitles(), five);
    becomeManaged(true);
    EXPECT_EQ(tabTitles().size(), 6);
    // The second request shows that the tab is built afresh when the account becomes managed
    // again, not hidden and shown: one load for each time it is made.
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", "/api/v1/notifications") == 2; }));
}

TEST_F(SettingsDialogTest, InitialTabIsClampedAndASmallWindowGetsASmallerDialog) {
    signInSettled();
    // The dialog stays 40 pixels smaller than the window in each direction, so 540 by 500 leaves
    // 500 by 460.
    window->resize(540, 500);
    openSettings(nullptr, 9);
    // The account is not managed, so there are five tabs and the last valid index is 4; the
    // requested 9 is brought down to it.
    EXPECT_EQ(dialog->tabs()->currentIndex(), 4);
    EXPECT_EQ(dialog->size(), QSize(500, 460));
    // The boundary of the full size: 560 - 40 = 520 and 660 - 40 = 620 just fit. One pixel less in
    // width gives 519, and a height of 300 gives 260, so each direction shrinks by itself.
    EXPECT_EQ(SettingsDialog::sizeIn({560, 660}), QSize(520, 620));
    EXPECT_EQ(SettingsDialog::sizeIn({559, 300}), QSize(519, 260));
}

TEST_F(SettingsDialogTest, TextsFollowALanguageSwitchInPlace) {
    signInSettled();
    state->serverLanguages = {"ko", "en"};
    openSettings();
    showTab("Appearance");
    QComboBox* language = combo("language");
    ASSERT_NE(language, nullptr);
    EXPECT_TRUE(language->isVisibleTo(dialog));
    EXPECT_EQ(language->count(), 2);
    language->setCurrentIndex(0);
    // Setting the index from code does not emit activated(), which Qt keeps for a choice made by
    // the user, so the signal is sent by hand.
    emit language->activated(0); // 한국어
    ASSERT_TRUE(waitFor([&] { return L10n::language() == "ko"; }));
    // The expected title is taken from the current language at each try, so the wait ends only
    // when the open dialog has retitled its tabs, not merely when the language has changed.
    ASSERT_TRUE(waitFor([&] { return tabTitles().at(0) == L10n::current().settingsTabGeneral(); }));
    EXPECT_EQ(secureStore->value("language"), "ko");
    EXPECT_EQ(dialog->tabs()->currentIndex(), 1) << "the open tab stays";
}

TEST_F(SettingsDialogTest, LanguageSectionOnlyWithTwoOfferedLanguages) {
    signInSettled();
    // The number is how many languages the list offers, with 0 for a hidden section. One known
    // language leaves nothing to choose. An empty list, or one with only a language the app lacks
    // such as "fr", falls back to all five.
    const QList<std::pair<QStringList, int>> table = {
        {{"en"}, 0}, {{"vi", "ko"}, 2}, {{}, 5}, {{"fr"}, 5}, {{"zh", "ja", "en"}, 3}};
    openSettings();
    showTab("Appearance");
    for (const auto& [server, shown] : table) {
        state->serverLanguages = server;
        // The same dialog stays open for every row, so each row also checks that the section can
        // come back after it was hidden and that the list is refilled rather than added to.
        state->notifyListeners();
        settle(10);
        QComboBox* language = combo("language");
        EXPECT_EQ(language->isVisibleTo(dialog), shown > 0) << server.join(',').toStdString();
        if (shown > 0)
            EXPECT_EQ(language->count(), shown) << server.join(',').toStdString();
    }
    // The fixed order, whatever the server's.
    state->serverLanguages = {"vi", "ko"};
    state->notifyListeners();
    settle(10);
    // The server sent "vi" before "ko", yet Korean comes first.
    EXPECT_EQ(combo("language")->itemText(0), "한국어");
    EXPECT_EQ(combo("language")->itemText(1), "Tiếng Việt");
}

// Every device setting of the dialog: the control shows the state, a change reaches the state and the
// store, and a change the store refuses leaves state and control at the old value.
struct SettingCase {
    // Used only to label a failure; the lambdas carry the object name of the control themselves.
    const char* name;
    const char* tab;
    // Acts on the control as a user would and does not touch the state, so the path from the
    // control through the dialog to the store is what gets tested.
    std::function<void(SettingsDialogTest&, QWidget*)> change;
    // Gives the value as text in the form the store uses, so that `before` and `after` can be
    // compared with the state and, for `after`, with the store as well.
    std::function<QString(const AppState&)> read;
    std::function<bool(QWidget*)> showsNew; // the control shows the new value
    // Must be the value in force after a plain sign-in, because the test asserts it before it
    // makes the change.
    QString before;
    QString after;
    const char* key;
};

// The failing round has to come first. It leaves every setting at its old value, so the second
// round still finds `before` in place; the other way round, the first successful change would make
// the later check of `before` fail.
TEST_F(SettingsDialogTest, EachSettingFollowsTheStateAndAFailedChangeKeepsTheOldValue) {
    signInSettled();
    // The flag is the button's position once the change has taken hold: false for the notification
    // switches, which start ticked, and true for the radio buttons, which start unselected.
    auto checked = [](const char* name, bool whenNew) {
        return [name, whenNew](QWidget* d) {
            return d->findChild<QAbstractButton*>(name)->isChecked() == whenNew;
        };
    };
    auto click = [](const char* name) {
        return [name](SettingsDialogTest&, QWidget* d) {
            auto* b = d->findChild<QAbstractButton*>(name);
            // The assertion ends only this lambda, not the test; it is here to keep a missing
            // control from being clicked through a null pointer.
            ASSERT_NE(b, nullptr) << name;
            b->click();
        };
    };
    const QList<SettingCase> table = {
        {"notifyPopup", "Notifications", click("notifyPopup"),
         [](const AppState& s) { return switchText(s.notifyPopup); }, checked("notifyPopup", false), "true",
         "false", "notify_popup"},
        {"notifySound", "Notifications", click("notifySound"),
         [](const AppState& s) { return switchText(s.notifySound); }, checked("notifySound", false), "true",
         "false", "notify_sound"},
        {"themeDark", "Appearance", click("themeDark"),
         [](const AppState& s) { return themeModeName(s.themeMode); }, checked("themeDark", true), "light",
         "dark", "theme_mode"},
        {"scaleLarger", "Appearance", click("scaleLarger"),
         [](const AppState& s) { return AppState::fontScaleText(s.fontScale); }, checked("scaleLarger", true),
         "1.0", "1.25", "font_scale"},
        {"font", "Appearance",
         [](SettingsDialogTest&, QWidget* d) {
             auto* c = d->findChild<QComboBox*>("font");
             // Emitting the signal does not move the combo box by itself, so finding index 1
             // selected later means that the dialog set it from the state.
             emit c->activated(1); // Nanum Gothic
         },
         [](const AppState& s) { return s.fontChoice; },
         [](QWidget* d) { return d->findChild<QComboBox*>("font")->currentIndex() == 1; }, "", "NanumGothic",
         "font_choice"},
    };
    for (bool failing : {true, false}) {
        for (const SettingCase& c : table) {
            SCOPED_TRACE(std::string(c.name) + (failing ? " failing" : ""));
            openSettings();
            showTab(c.tab);
            ASSERT_EQ(c.read(*state), c.before);
            // The store refuses writes only around the change. The settle before switching back
            // gives the save time to reach the store while it still refuses; otherwise a late
            // write could succeed.
            secureStore->setFailing(failing);
            c.change(*this, dialog);
            settle(30);
            secureStore->setFailing(false);
            EXPECT_EQ(c.read(*state), failing ? c.before : c.after);
            if (!failing) {
                // A missing key reads as an empty string here, so it fails the comparison instead
                // of dereferencing an empty optional.
                EXPECT_EQ(secureStore->value(c.key).value_or(QString()), c.after);
                // Reopening shows the stored value again.
                dialog->close();
                openSettings();
                showTab(c.tab);
            }
            // The control shows what the state holds.
            EXPECT_EQ(c.showsNew(dialog), !failing);
            dialog->close();
            // deleteLater() acts only when the event loop runs, so the settle that follows is what
            // removes this dialog before the next row opens its own.
            dialog->deleteLater();
            settle(5);
        }
    }
    // Refused saves must leave a trace in the log as well as keep the old value.
    EXPECT_TRUE(log.mentions("not saved: SecureStoreException"));
}

TEST_F(SettingsDialogTest, FontChoicesCustomNameAndDefault) {
    signInSettled();
    openSettings();
    showTab("Appearance");
    QComboBox* font = combo("font");
    // Index 0 is the default font and index 5 the custom entry; the checks below rely on both
    // positions.
    ASSERT_EQ(font->count(), 6);
    EXPECT_EQ(font->itemText(5), "Custom (installed font name)");
    EXPECT_EQ(font->currentIndex(), 0);
    auto* name = field("fontName");
    EXPECT_FALSE(name->isVisibleTo(dialog));

    // Choosing the custom entry stores nothing; typing alone stores nothing; Enter stores the trimmed name.
    emit font->activated(5);
    settle(10);
    EXPECT_TRUE(name->isVisibleTo(dialog));
    // The state still holds the default font at this point, so the dialog must remember the choice
    // of the custom entry on its own and not fall back to index 0 when it follows the state.
    EXPECT_EQ(font->currentIndex(), 5);
    EXPECT_EQ(state->fontChoice, "");
    type(name, "  DejaVu Serif ");
    settle(10);
    EXPECT_EQ(state->fontChoice, "");
    EXPECT_EQ(font->currentIndex(), 5) << "the custom entry stays while a name is typed";
    pressEnter(name);
    ASSERT_TRUE(waitFor([&] { return state->fontChoice == "DejaVu Serif"; }));
    EXPECT_EQ(secureStore->value("font_choice"), "DejaVu Serif");
    // Trimming leaves nothing of the three spaces. An empty name stands for the default font in
    // the state, so storing it would silently reset the font.
    name->setText("   ");
    pressEnter(name);
    settle(10);
    EXPECT_EQ(state->fontChoice, "DejaVu Serif") << "an empty name is ignored";

    // A stored name that is not offered opens the tab with the custom entry and the name.
    dialog->close();
    openSettings();
    showTab("Appearance");
    EXPECT_EQ(combo("font")->currentIndex(), 5);
    EXPECT_EQ(dialog->findChild<QLineEdit*>("fontName")->text(), "DejaVu Serif");

    // Default resets the font and the text size.
    dialog->findChild<QAbstractButton*>("scaleLarge")->click();
    // The size is moved away from 1.0 first, so that the reset below has two settings to restore
    // and not just the font.
    ASSERT_TRUE(waitFor([&] { return state->fontScale == 1.1; }));
    dialog->findChild<QAbstractButton*>("fontDefault")->click();
    ASSERT_TRUE(waitFor([&] { return state->fontChoice.isEmpty() && state->fontScale == 1.0; }));
    EXPECT_EQ(combo("font")->currentIndex(), 0);
    EXPECT_FALSE(dialog->findChild<QLineEdit*>("fontName")->isVisibleTo(dialog));
    EXPECT_TRUE(dialog->findChild<QRadioButton*>("scaleNormal")->isChecked());
}

TEST_F(SettingsDialogTest, ChoosingTheCustomEntryAndClosingKeepsTheStoredFont) {
    signInSettled();
    // Stored before the dialog opens, so the combo box starts on an offered font rather than on
    // the default.
    await(state->setFont("Pretendard"));
    openSettings();
    showTab("Appearance");
    EXPECT_EQ(combo("font")->currentText(), "Pretendard");
    // The custom entry is chosen but no name is entered, so closing the dialog must not write an
    // empty or half-made choice over the stored font.
    emit combo("font")->activated(5);
    dialog->close();
    settle(10);
    EXPECT_EQ(state->fontChoice, "Pretendard");
}

TEST_F(SettingsDialogTest, DownloadFolderChangeAndResetToDefault) {
    signInSettled();
    // The folder picker is a replaceable hook outside the fixture, so its old value is kept and
    // put back in the last line for the tests that follow.
    const DesktopFiles saved = desktopFiles();
    std::optional<QString> startedIn;
    std::optional<QString> answer = dataDir.filePath("inbox");
    // The picker reads `answer` by reference each time it is called, so the test changes the
    // user's reply by changing the variable. The starting folder is recorded for the check further
    // down.
    desktopFiles().folderDialog = [&](FolderDialogOptions o) {
        startedIn = o.initialFolder;
        return answerWith(answer);
    };
    openSettings();
    showTab("Maintenance");
    QLabel* box = label("downloadFolder");
    EXPECT_EQ(box->toolTip(), defaultDownloadFolder());
    // With no folder of its own set, the dialog has nothing to reset, so the button is hidden
    // until a folder is chosen.
    EXPECT_FALSE(dialogButton("downloadFolderDefault")->isVisibleTo(dialog));

    press(qobject_cast<QAbstractButton*>(dialogButton("changeDownloadFolder")));
    ASSERT_TRUE(waitFor([&] { return state->downloadDir == *answer; }));
    EXPECT_EQ(startedIn, defaultDownloadFolder());
    EXPECT_EQ(secureStore->value("download_dir"), *answer);
    EXPECT_EQ(box->toolTip(), *answer);
    EXPECT_TRUE(dialogButton("downloadFolderDefault")->isVisibleTo(dialog));

    // Cancelling the picker changes nothing.
    answer.reset();
    press(qobject_cast<QAbstractButton*>(dialogButton("changeDownloadFolder")));
    settle(20);
    EXPECT_EQ(state->downloadDir, dataDir.filePath("inbox"));

    press(qobject_cast<QAbstractButton*>(dialogButton("downloadFolderDefault")));
    ASSERT_TRUE(waitFor([&] { return state->downloadDir.isEmpty(); }));
    // The default is stored as an empty string rather than as its path, and the label then shows
    // the current default folder again.
    EXPECT_EQ(secureStore->value("download_dir"), "");
    EXPECT_EQ(box->toolTip(), defaultDownloadFolder());
    EXPECT_FALSE(dialogButton("downloadFolderDefault")->isVisibleTo(dialog));
    desktopFiles() = saved;
}

TEST_F(SettingsDialogTest, VersionRowsWithoutAndWithAnUpdater) {
    signInSettled();
    server.data().config.insert("server_version", "2.4.1");
    // The answer is held back for a second so that the text shown while waiting can be seen at
    // all.
    server.delayNext("GET", "/api/v1/config", 1s);
    // Counted before the dialog opens, because the configuration may have been asked for already
    // during the sign-in; only the one further request belongs to the dialog.
    const qsizetype asked = callsTo("GET", "/api/v1/config");
    openSettings();
    showTab("Maintenance");
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", "/api/v1/config") == asked + 1; }));
    EXPECT_EQ(dialog->findChild<QLabel*>("serverVersion")->text(), "Checking…");
    advance(1s);
    // The row and the value label inside it share one object name. The first lookup finds the
    // outer row, whose visibility counts, and the second finds the label within it. A hidden row
    // gives a marker, so one comparison covers both text and visibility.
    auto value = [&](const char* name) {
        auto* row = dialog->findChild<QWidget*>(name);
        return row->isVisibleTo(dialog) ? row->findChild<QLabel*>(name)->text() : QStringLiteral("<hidden>");
    };
    EXPECT_EQ(value("appVersion"), VELMORA_VERSION);
    ASSERT_TRUE(waitFor([&] { return value("serverVersion") == "2.4.1"; }));
    // No updater is set yet, so the version rows stand alone and both update buttons stay hidden.
    EXPECT_EQ(value("updateStatus"), "<hidden>");
    EXPECT_FALSE(dialogButton("checkUpdate")->isVisibleTo(dialog));
    EXPECT_FALSE(dialogButton("updateNow")->isVisibleTo(dialog));

    AppUpdater updater(dataDir.filePath("updates"), dataDir.filePath("velmora"), "https://updates.example/",
                       "AAAA");
    // Set while the dialog is open, so the update row has to appear without a reopening.
    state->setUpdater(&updater);
    struct Row {
        UpdateStatus status;
        std::optional<QString> version;
        double progress;
        std::optional<QString> error;
        bool upToDate;
        QString text;
        bool checkEnabled;
    };
    // The third row sets both an error and the up-to-date flag to show that the error wins. The
    // progress of 0.419 must read 41%, not 42%, because the percentage is cut off and not rounded.
    const QList<Row> table = {
        {UpdateStatus::idle, {}, 0, {}, false, "Not checked", true},
        {UpdateStatus::idle, {}, 0, {}, true, "You're up to date", true},
        {UpdateStatus::idle,
         {},
         0,
         QString("Couldn't check for updates."),
         true,
         "Couldn't check for updates.",
         true},
        {UpdateStatus::checking, {}, 0, {}, false, "Checking…", false},
        {UpdateStatus::downloading, QString("0.4.0"), 0.419, {}, false, "Downloading 41%", false},
        {UpdateStatus::ready, QString("0.4.0"), 1, {}, false, "Version 0.4.0 ready", false},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.text.toStdString());
        // The fields are written directly and the signal is sent by hand, so each state is shown
        // without a real check or download.
        updater.status = r.status;
        updater.version = r.version;
        updater.progress = r.progress;
        updater.error = r.error;
        updater.upToDate = r.upToDate;
        emit updater.changed();
        settle(10);
        EXPECT_EQ(value("updateStatus"), r.text);
        const bool ready = r.status == UpdateStatus::ready;
        EXPECT_EQ(dialogButton("checkUpdate")->isVisibleTo(dialog), !ready);
        EXPECT_EQ(dialogButton("updateNow")->isVisibleTo(dialog), ready);
        // A finished download replaces the check button with "Update now", so whether the hidden
        // button is enabled does not matter and the last row's flag is not looked at.
        if (!ready)
            EXPECT_EQ(dialogButton("checkUpdate")->isEnabled(), r.checkEnabled);
    }

    // "Update now" asks first; Later installs nothing.
    press(dialogButton("updateNow"));
    QDialog* ask = waitForDialog({dialog});
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->windowTitle(), "Install version 0.4.0");
    EXPECT_NE(buttonLabelled(ask, "Update now"), nullptr);
    buttonLabelled(ask, "Later")->click();
    settle(20);
    EXPECT_EQ(updater.status, UpdateStatus::ready);
    // The state was given the address of a local variable, so it must let go of it before the
    // updater is destroyed at the end of the test.
    state->setUpdater<AppUpdater>(nullptr);
}

TEST_F(SettingsDialogTest, VersionRowsGiveAssistiveTechnologyTheirCaptionOnceAndTheirValue) {
    signInSettled();
    server.data().config.insert("server_version", "2.4.1");
    openSettings();
    showTab("Maintenance");
    auto* shown = dialog->findChild<QLabel*>("serverVersion");
    ASSERT_TRUE(waitFor([&] { return shown->text() == "2.4.1"; }));
    const struct {
        const char* row;
        const char* caption;
        QString value;
    } rows[] = {{"appVersion", "App version", VELMORA_VERSION}, {"serverVersion", "Server version", "2.4.1"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        auto* value = dialog->findChild<QLabel*>(r.row);
        // The caption's object name is the value's name with "Label" added, so "appVersion" goes
        // with "appVersionLabel".
        auto* caption = dialog->findChild<QLabel*>(QString::fromLatin1(r.row) + "Label");
        ASSERT_TRUE(value && caption);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(value);
        EXPECT_EQ(read->text(QAccessible::Name), r.value);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(caption)->text(QAccessible::Name), r.caption);
        // The caption is told as the value's label, and nothing of the row reads it a second time.
        bool labelled = false;
        // Each relation pairs another element with its role; it counts only if that element is the
        // very caption widget of this row, not one with the same text.
        for (const auto& [other, relation] : read->relations(QAccessible::Label))
            labelled = labelled || other->object() == caption;
        EXPECT_TRUE(labelled);
        // Counts how often the caption turns up as a name or a description among the parts of the
        // row. The caption label accounts for one; a value that repeated it in its description
        // would make two, and a screen reader would read it twice.
        int told = 0;
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(value->parentWidget());
        for (int i = 0; i < row->childCount(); ++i) {
            QAccessibleInterface* part = row->child(i);
            told += part->text(QAccessible::Name) == r.caption;
            told += part->text(QAccessible::Description) == r.caption;
        }
        EXPECT_EQ(told, 1);
    }
}

TEST_F(SettingsDialogTest, ServerVersionFailedOrEmptyReadsCouldNotCheck) {
    signInSettled();
    server.data().config.remove("server_version");
    // The first pass has the request refused. In the second the request succeeds, but the answer
    // lacks the version, and both must end in the same text.
    for (bool fail : {true, false}) {
        if (fail)
            server.failNext("GET", "/api/v1/config", 500, "error");
        openSettings();
        auto* row = dialog->findChild<QLabel*>("serverVersion");
        ASSERT_TRUE(waitFor([&] { return row->text() == "Couldn't check"; })) << fail;
        dialog->close();
    }
}

TEST_F(SettingsDialogTest, PinSetAndRemovedFromTheSecurityTab) {
    signInSettled();
    openSettings();
    showTab("Security");
    press(dialogButton("setPin"));
    QDialog* pin = waitForDialog({dialog});
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->objectName(), "setPinDialog");
    pin->findChild<QLineEdit*>("accountPassword")->setText(kAlice.password);
    pin->findChild<QLineEdit*>("pin")->setText("135790");
    pin->findChild<QLineEdit*>("pinConfirm")->setText("135790");
    pin->findChild<QAbstractButton*>("set")->click();
    ASSERT_TRUE(waitFor([&] { return state->pinSet; }));
    // The button doubles as the sign that a PIN exists: its text changes in the open dialog once
    // the state has one.
    ASSERT_TRUE(waitFor([&] { return dialogButton("setPin")->text() == "Change"; }));
    EXPECT_TRUE(dialog->isVisible()) << "the settings dialog stays";
    press(dialogButton("removePin"));
    ASSERT_TRUE(waitFor([&] { return !state->pinSet; }));
    // The stored hash has to be gone altogether; an empty value left under the key would fail
    // here.
    EXPECT_FALSE(secureStore->value("pin_hash").has_value());
}

TEST_F(SettingsDialogTest, LockNowAndSignOutCloseTheDialogFirst) {
    signInSettled();
    openSettings();
    showTab("Security");
    press(dialogButton("lockNow"));
    // Checked straight after the press and without a wait, while the lock itself is awaited, so
    // the dialog must not stay open until locking has finished.
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(waitFor([&] { return state->locked; }));
    EXPECT_EQ(secureStore->value("session_locked"), "true");

    // Nothing unlocks the session in between, so the sign-out is tried from the locked state.
    openSettings();
    EXPECT_EQ(dialog->findChild<QLabel*>("account")->text(), "alice");
    press(dialogButton("logout"));
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(waitFor([&] { return !state->me(); }));
}

TEST_F(SettingsDialogTest, AutoStartReadOnceAndAFailedChangeKeepsTheOldValue) {
    signInSettled();
    openSettings();
    EXPECT_EQ(box("autoStart"), nullptr) << "no switch without an installed copy";

    // The test keeps its own share of the switch, so it can make it fail and read its value while
    // the dialog uses it.
    auto autoStart = std::make_shared<FakeAutoStart>();
    openSettings(autoStart);
    QCheckBox* check = box("autoStart");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->text(), "Start automatically with Windows");
    EXPECT_FALSE(check->isChecked());
    check->click();
    EXPECT_TRUE(autoStart->on);
    EXPECT_TRUE(check->isChecked());

    autoStart->failWriting = true;
    // The click itself unticks the box in Qt, so a ticked box afterwards means that the dialog put
    // it back after the failed write.
    check->click();
    EXPECT_TRUE(check->isChecked()) << "the old value stays";
    // Searched from the parent of the box, because "error" is not a unique name in this dialog;
    // the Groupware tab has a label called the same.
    QLabel* line = check->parentWidget()->findChild<QLabel*>("error");
    EXPECT_TRUE(line->isVisibleTo(dialog));
    EXPECT_EQ(line->text(), "Couldn't change the setting.");
    EXPECT_TRUE(log.mentions("auto start not changed: OsException"));

    autoStart->failWriting = false;
    check->click();
    EXPECT_FALSE(check->isChecked());
    EXPECT_FALSE(line->isVisibleTo(dialog)) << "a success clears the failure";

    autoStart->failReading = true;
    // The switch is really on, so an unticked box can only come from the failed reading. The
    // dialog is opened anew because the value is read when it is made.
    autoStart->on = true;
    openSettings(autoStart);
    EXPECT_FALSE(box("autoStart")->isChecked()) << "an unreadable switch counts as off";
    EXPECT_TRUE(log.mentions("auto start unknown: OsException"));
}

TEST_F(SettingsDialogTest, AwayStatusNeedsAMessageAndSwitchingOffSendsNone) {
    signInSettled();
    openSettings();
    EXPECT_FALSE(label("awayInUse")->isVisibleTo(dialog));
    press(dialogButton("awaySetup"));
    QPointer<QDialog> away = waitForDialog({dialog}); // deleted once it closes
    ASSERT_NE(away, nullptr);
    auto* on = away->findChild<QAbstractButton*>("awayOn");
    auto* message = away->findChild<QLineEdit*>("awayMessage");
    EXPECT_FALSE(on->isChecked());
    EXPECT_FALSE(message->isEnabled());
    on->click();
    EXPECT_TRUE(message->isEnabled());
    message->setText("   ");
    away->findChild<QAbstractButton*>("save")->click();
    settle(20);
    EXPECT_EQ(errorOf(away), "Enter an away message.");
    // A message of spaces alone is refused in the dialog, before any request goes out.
    EXPECT_EQ(callsTo("PUT", "/api/v1/me/away"), 0);

    message->setText(" Out this afternoon ");
    away->findChild<QAbstractButton*>("save")->click();
    // The pointer turns null if the dialog is deleted and otherwise still reports its visibility,
    // so either way of ending satisfies the wait.
    ASSERT_TRUE(waitFor([&] { return !away || !away->isVisible(); }));
    EXPECT_EQ(state->me()->awayMessage, "Out this afternoon");
    ASSERT_TRUE(waitFor([&] { return label("awayInUse")->isVisibleTo(dialog); }));
    EXPECT_EQ(label("awayInUse")->text(), "On");

    // Off sends the empty message, whatever the field holds.
    press(dialogButton("awaySetup"));
    away = waitForDialog({dialog});
    EXPECT_EQ(away->findChild<QLineEdit*>("awayMessage")->text(), "Out this afternoon");
    away->findChild<QAbstractButton*>("awayOn")->click();
    // Only the next request fails, so the second press of the save button in the same dialog goes
    // through.
    server.failNext("PUT", "/api/v1/me/away", 500, "error", "Server trouble");
    away->findChild<QAbstractButton*>("save")->click();
    ASSERT_TRUE(waitFor([&] { return !errorOf(away).isEmpty(); }));
    EXPECT_EQ(state->me()->awayMessage, "Out this afternoon") << "a failure changes nothing";
    away->findChild<QAbstractButton*>("save")->click();
    ASSERT_TRUE(waitFor([&] { return !away || !away->isVisible(); }));
    const auto puts = server.requestsTo("PUT", "/api/v1/me/away");
    // The last request is the successful repeat. The field still held the old message when it was
    // sent, so the empty text comes from the switch being off.
    EXPECT_EQ(puts.last().json().toObject().value("message").toString(), "");
    EXPECT_EQ(state->me()->awayMessage, "");
}

TEST_F(SettingsDialogTest, GroupwareKindsTickOnlyAfterTheServerAcceptedThem) {
    signInSettled();
    // The muted kinds are put on the server before the dialog opens, because the tab loads them as
    // soon as it is made.
    server.data().mutedModules.insert(kAlice.id, {"mail"});
    becomeManaged(true);
    openSettings();
    showTab("Groupware notifications");
    QCheckBox* mail = box("gw_mail");
    QCheckBox* memo = box("gw_memo");
    ASSERT_TRUE(mail && memo);
    // A ticked box means that notifications are wanted, so the muted kind has to lose its tick
    // once the server's list has arrived; the wait covers that loading.
    ASSERT_TRUE(waitFor([&] { return !mail->isChecked(); }));
    EXPECT_EQ(mail->text(), "Mail");
    EXPECT_TRUE(memo->isChecked());
    EXPECT_EQ(dialog->findChildren<QCheckBox*>(QRegularExpression("^gw_")).size(), 8);

    // The tick follows the server's answer, not the click.
    server.delayNext("PUT", "/api/v1/notifications/muted", 1s);
    mail->click();
    settle(20);
    EXPECT_FALSE(mail->isChecked()) << "put back until the server answered";
    memo->click(); // ignored while the first change is being saved
    settle(20);
    EXPECT_TRUE(memo->isChecked());
    // The server holds its answer for a second from when the change arrives.
    ASSERT_TRUE(waitFor([&] { return callsTo("PUT", "/api/v1/notifications/muted") == 1; }));
    advance(1s);
    ASSERT_TRUE(waitFor([&] { return mail->isChecked(); }));
    EXPECT_EQ(state->gwMuted, QSet<QString>());
    // Still one request, which proves that the click on the second box was dropped and not queued
    // until the first change was saved.
    EXPECT_EQ(callsTo("PUT", "/api/v1/notifications/muted"), 1);

    // A refused change keeps the old set and says so.
    server.failNext("PUT", "/api/v1/notifications/muted", 500, "error");
    memo->click();
    // The search starts at the tab, so an error label elsewhere in the dialog cannot be picked up
    // by mistake.
    QLabel* error = dialog->findChild<QWidget*>("groupwareTab")->findChild<QLabel*>("error");
    ASSERT_TRUE(waitFor([&] { return error->isVisibleTo(dialog); }));
    EXPECT_EQ(error->text(), "Couldn't save.");
    EXPECT_TRUE(memo->isChecked());
    EXPECT_TRUE(log.mentions("notification kinds not saved: ApiException"));
}

TEST_F(SettingsDialogTest, GroupwareKindsLoadFailureIsShown) {
    signInSettled();
    // Queued before the dialog is opened, since the tab sends its loading request on its own when
    // it is made.
    server.failNext("GET", "/api/v1/notifications", 500, "error");
    becomeManaged(true);
    openSettings();
    auto* tab = dialog->findChild<QWidget*>("groupwareTab");
    ASSERT_TRUE(
        waitFor([&] { return tab->findChild<QLabel*>("error")->text() == "Couldn't load the settings."; }));
    EXPECT_TRUE(log.mentions("notification kinds not loaded: ApiException"));
}

TEST_F(SettingsDialogTest, ResetAsksAndKeepsLanguageServerAndSession) {
    signInSettled();
    // Each of these settings is moved away from its default, so that a reset that forgot one of
    // them would show.
    await(state->setThemeMode(ThemeMode::dark));
    await(state->setNotifySound(false));
    await(state->setDownloadDir(dataDir.filePath("x")));
    await(state->setAutoLock(10));
    openSettings();
    showTab("Maintenance");
    press(dialogButton("resetApp"));
    QDialog* ask = waitForDialog({dialog});
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->windowTitle(), "Reset app settings");
    buttonLabelled(ask, "Cancel")->click();
    settle(20);
    // Cancelling must leave the settings alone; the dark theme stands for all of them here.
    EXPECT_EQ(state->themeMode, ThemeMode::dark);

    press(dialogButton("resetApp"));
    ask = waitForDialog({dialog});
    buttonLabelled(ask, "Reset")->click();
    // The reset is awaited on two of the settings before the others are read, since it need not be
    // finished when the click returns.
    ASSERT_TRUE(waitFor([&] { return state->themeMode == ThemeMode::light; }));
    ASSERT_TRUE(waitFor([&] { return state->autoLockMinutes == 0; }));
    EXPECT_TRUE(state->notifySound);
    EXPECT_EQ(state->downloadDir, "");
    EXPECT_EQ(L10n::language(), "en");
    EXPECT_TRUE(state->me().has_value());
    // The server may be known through the state's address or through the API's base address, so
    // either one counts as kept.
    EXPECT_TRUE(state->serverAddress.has_value() || !api.apiBase.isEmpty());
}

TEST_F(SettingsDialogTest, APressOnTheSettingsBeneathClosesTheReportDialog) {
    // There is no sign-in before this, so the report button has to work from the settings without
    // an account.
    openSettings();
    auto* report = dialogButton(QStringLiteral("report"));
    ASSERT_NE(report, nullptr);
    report->click();
    ASSERT_TRUE(waitFor([&] { return dialog->findChild<ReportDialog*>() != nullptr; }));
    ReportDialog* shown = dialog->findChild<ReportDialog*>();
    ASSERT_NE(shown, nullptr);
    // Closing may delete the report dialog, so it is watched through a pointer that turns null
    // instead of dangling.
    QPointer<ReportDialog> watched = shown;
    // The press goes to the dialog's window and not to a chosen widget, so Qt delivers it as it
    // would a real one, with the report dialog open above.
    QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(waitFor([&] { return !watched || !watched->isVisible(); }));
    EXPECT_TRUE(dialog->isVisible()) << "the settings stay";
    // Closing the report by a press beside it must count as giving up, so nothing may have been
    // sent.
    EXPECT_TRUE(server.requestsTo("POST", "/api/v1/diagnostics").isEmpty());
}

} // namespace
