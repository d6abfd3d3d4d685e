// User administration against the fake server: paging, the account menu, confirmations, new accounts,
// password resets, the CSV import with its result dialog, and the passwords file.

#include "file_helpers.h"
#include "file_transfer_io.h"
#include "screen_fixture.h"
#include "screens/admin_screen.h"
#include "screens/file_dialogs.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMenu>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// Only the fields that the cases vary, plus an id. Whether the account is one's own is passed to
// userActions() separately, so the id plays no part in that.
User account(const QString& status, const QString& role = "member") {
    User u;
    u.id = "u9";
    u.status = status;
    u.role = role;
    return u;
}

TEST(AdminMenu, EntriesFollowTheAccountAndWhoIsLooking) {
    struct Case {
        const char* name;
        User user;
        bool isMe;
        QList<UserAction> expected;
    };
    // Status decides between disable and enable, and isMe removes disable alone. The administrator
    // role changes nothing, which the second case pins down.
    const QList<Case> cases{
        {"an active account", account("active"), false, {UserAction::resetPassword, UserAction::disable}},
        {"an active administrator",
         account("active", "admin"),
         false,
         {UserAction::resetPassword, UserAction::disable}},
        {"one's own account never offers disabling",
         account("active", "admin"),
         true,
         {UserAction::resetPassword}},
        {"a disabled account", account("disabled"), false, {UserAction::resetPassword, UserAction::enable}},
        {"one's own disabled account can still be enabled",
         account("disabled"),
         true,
         {UserAction::resetPassword, UserAction::enable}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(userActions(c.user, c.isMe), c.expected) << c.name;
}

TEST(PasswordsFile, BytesAsTheFormatSays) {
    // The expected head is spelled out byte by byte: a UTF-8 byte order mark, the column names,
    // and a CRLF. An empty list still yields this head, so a file without accounts has its
    // columns.
    const QByteArray head = QByteArray("\xEF\xBB\xBF") + "login_id,temporary_password\r\n";
    EXPECT_EQ(CsvResultDialog::passwordsCsv({}), head);
    EXPECT_EQ(CsvResultDialog::passwordsCsv({{"jisoo", "Tmp-1"}, {"민호", "p;w=2"}}),
              head + "jisoo,Tmp-1\r\n" + QString("민호").toUtf8() + ",p;w=2\r\n");
    // A field that would break the columns is quoted, its quotes doubled; the values are otherwise kept.
    EXPECT_EQ(CsvResultDialog::passwordsCsv({{"kim,jisoo", "a\"b"}, {"x\ny", " sp "}}),
              head + "\"kim,jisoo\",\"a\"\"b\"\r\n\"x\ny\", sp \r\n");
}

// Runs the real screen against the fake server with both file pickers replaced by coroutines that
// answer at once. A test sets saveAnswer or openAnswer before pressing a button and reads what the
// screen asked for from saveAsked and openAsked.
class AdminScreenTest : public ScreenFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        signInSettled(kAdmin);
        // Signing in makes requests of its own; dropping them lets the tests count only what the
        // screen sends.
        server.clearRequests();
        desktopFiles().saveDialog = [this](SaveDialogOptions o) -> QCoro::Task<std::optional<QString>> {
            // The answer is read when the dialog is asked for, so a test can change it between two
            // presses.
            saveAsked << o;
            co_return std::optional<QString>(saveAnswer);
        };
        fileDialogs().openFiles = [this](OpenDialogOptions o) -> QCoro::Task<QStringList> {
            openAsked << o;
            co_return QStringList(openAnswer);
        };
    }
    void TearDown() override {
        // The pickers are shared by the whole process and the replacements capture this fixture,
        // so the originals go back before it is destroyed.
        desktopFiles() = savedFiles;
        fileDialogs() = savedDialogs;
        ScreenFixture::TearDown();
    }
    // n more accounts, "p000" onwards.
    void addAccounts(int n) {
        for (int i = 0; i < n; ++i) {
            // Padded to three digits, so that i = 7 gives "p007" and a search for "p14" matches
            // p140 to p149 but not p014.
            const QString id = QStringLiteral("p%1").arg(i, 3, 10, QChar('0'));
            server.data().users.append(QJsonObject{{"id", id},
                                                   {"login_id", id},
                                                   {"display_name", "Person " + id},
                                                   {"status", "active"},
                                                   {"role", "member"}});
        }
    }
    AdminScreen* showScreen() {
        auto* screen = show<AdminScreen>();
        // The first page has been requested and answered when this returns, so tests that count
        // list requests start from one.
        waitFor([&] { return !screen->loading(); });
        return screen;
    }
    QStringList pageQueries() const {
        QStringList out;
        // The raw query strings in the order they were sent, so that a comparison also catches a
        // changed parameter or parameter order.
        for (const auto& r : server.requestsTo("GET", "/api/v1/users"))
            out << r.query.toString();
        return out;
    }
    QDialog* openDialog() const {
        for (auto* d : window->findChildren<QDialog*>()) {
            // A closed dialog can remain a child of the window until it is deleted, so hidden ones
            // are passed over.
            if (d->isVisible())
                return d;
        }
        return nullptr;
    }
    // Starts a step of the screen and waits for the confirmation it opens.
    QDialog* startAndConfirm(QCoro::Task<> step) {
        // The step suspends until its confirmation is answered, so awaiting it here would never
        // reach the code that answers. It is started on its own, and null comes back when no
        // dialog appears within two seconds.
        spawn(std::move(step));
        waitFor([&] { return openDialog() != nullptr; }, 2000);
        return openDialog();
    }
    QList<QAbstractButton*> buttonsOf(QWidget* scope, const QString& name) const {
        return scope->findChildren<QAbstractButton*>(name);
    }
    // Built from the server's present JSON, as a copy: later changes on the server do not reach
    // it. The id must exist, since the lookup is dereferenced unchecked.
    User seeded(const QString& id) { return User::fromJson(server.userJson(*server.data().user(id))); }

    // Initialised when the fixture is constructed, before SetUp() installs the replacements, so
    // these hold the originals.
    const DesktopFiles savedFiles = desktopFiles();
    const FileDialogs savedDialogs = fileDialogs();
    QList<SaveDialogOptions> saveAsked;
    // Without a value the save dialog counts as cancelled, which is how each test starts.
    std::optional<QString> saveAnswer;
    QList<OpenDialogOptions> openAsked;
    // Empty stands for an open dialog closed without a choice.
    QStringList openAnswer;
};

TEST_F(AdminScreenTest, PagesOfAHundredWithMoreLoadedOnce) {
    addAccounts(146); // 150 accounts with the four seeded
    auto* screen = showScreen();
    EXPECT_EQ(pageQueries(), QStringList{"include_disabled=true&limit=100"});
    EXPECT_EQ(screen->users().size(), 100);
    ASSERT_TRUE(screen->hasMore());
    auto* more = button("more");
    ASSERT_NE(more, nullptr);

    // Holds the second page back in virtual time, so that the direct loadMore() call below comes
    // while the first is still under way.
    server.delayNext("GET", "/api/v1/users", 300ms);
    more->click();
    screen->loadMore(); // a second press while the page loads
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", "/api/v1/users") == 2; }));
    // Leaves room for a wrongly sent third request to reach the server before the page is
    // released.
    settle(50);
    advance(300ms);
    ASSERT_TRUE(waitFor([&] { return screen->users().size() == 150; }));
    settle(50);
    // The second page starts after the 100 accounts already shown. Only 50 remain, fewer than the
    // limit, which is how the screen knows the list has ended.
    EXPECT_EQ(pageQueries().value(1), "include_disabled=true&offset=100&limit=100");
    EXPECT_EQ(callsTo("GET", "/api/v1/users"), 2) << "the double press loaded once";
    EXPECT_FALSE(screen->hasMore());
    EXPECT_EQ(window->findChild<QAbstractButton*>("more"), nullptr) << "a short page removes More";
}

TEST_F(AdminScreenTest, APageThatLandsAfterAReloadIsNotAppended) {
    addAccounts(146);
    auto* screen = showScreen();
    // The delay applies to the next list request only, so loadMore() takes it and the search that
    // follows is answered without it.
    server.delayNext("GET", "/api/v1/users", 500ms);
    screen->loadMore();
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", "/api/v1/users") == 2; }));
    field("search")->setText("Person p14");
    advance(300ms);
    // The 146 added accounts end at p145, so "Person p14" matches p140 to p145, which makes six.
    ASSERT_TRUE(waitFor([&] { return screen->users().size() == 6; }));
    // Together with the 300 ms before, this passes the 500 ms delay, so the old page has landed by
    // the time the list is checked again.
    advance(500ms);
    settle(100);
    EXPECT_EQ(screen->users().size(), 6) << "the outrun page was dropped";
    EXPECT_EQ(server.requestsTo("GET", "/api/v1/users").last().queryValue("q"), "Person p14");
}

TEST_F(AdminScreenTest, LinesShowTagsAndTheMenuFitsTheAccount) {
    // Changed before the screen opens, so its first load already carries both states.
    server.data().userMut("u3")->insert("status", "disabled");
    server.data().userMut("u4")->insert("must_change_password", true);
    showScreen();
    // The search stays inside one account's line, because the label name "tag" is shared by the
    // lines.
    auto tagsOf = [&](const QString& id) {
        QStringList tags;
        for (auto* l : child<QWidget>("account:" + id)->findChildren<QLabel*>("tag"))
            tags << l->text();
        return tags;
    };
    EXPECT_EQ(tagsOf("u1"), QStringList{"Admin"});
    EXPECT_EQ(tagsOf("u3"), QStringList{"Disabled"});
    EXPECT_EQ(tagsOf("u4"), QStringList{"Password change pending"});
    EXPECT_EQ(tagsOf("u2"), QStringList{});

    auto menuOf = [&](const QString& id) {
        child<QWidget>("account:" + id)->findChild<QAbstractButton*>("manage")->click();
        QMenu* menu = nullptr;
        // The result is not checked here: without a menu the entries stay empty and the comparison
        // in the caller fails.
        waitFor([&] {
            menu = window->findChild<QMenu*>();
            return menu && menu->isVisible();
        });
        QStringList entries;
        if (!menu)
            return entries;
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator())
                entries << a->text();
        }
        menu->close();
        // Lets the closed menu go away before the next call, whose findChild() could otherwise
        // pick up the old one.
        settle(50);
        return entries;
    };
    EXPECT_EQ(menuOf("u1"), QStringList{"Reset password"}) << "one's own line";
    EXPECT_EQ(menuOf("u3"), (QStringList{"Reset password", "Enable"}));
    EXPECT_EQ(menuOf("u2"), (QStringList{"Reset password", "Disable"}));
    // Opening and closing a menu that offers Disable must not change the account by itself.
    EXPECT_TRUE(server.requestsTo("PATCH", "/api/v1/admin/users/u2").isEmpty());
}

TEST_F(AdminScreenTest, CancelledConfirmationsSendNothing) {
    auto* screen = showScreen();
    enum class Way { cancel, escape };
    // Two ways of refusing times three steps (reset, disable, enable) makes six confirmations, all
    // for u2, so the single check at the end covers every one.
    for (Way way : {Way::cancel, Way::escape}) {
        for (int step = 0; step < 3; ++step) {
            QDialog* dialog = startAndConfirm(step == 0   ? screen->resetPassword(seeded("u2"))
                                              : step == 1 ? screen->setDisabled(seeded("u2"), true)
                                                          : screen->setDisabled(seeded("u2"), false));
            ASSERT_NE(dialog, nullptr);
            if (way == Way::cancel) {
                QAbstractButton* no = nullptr;
                for (auto* b : dialog->findChildren<QAbstractButton*>())
                    if (b->text() == "Cancel")
                        no = b;
                ASSERT_NE(no, nullptr);
                no->click();
            } else {
                // QDialog turns the Escape key into reject(), so this takes the same path without
                // depending on keyboard focus.
                dialog->reject();
            }
            settle(50);
        }
    }
    EXPECT_TRUE(server.requestsTo("PATCH", "/api/v1/admin/users/u2").isEmpty());
}

TEST_F(AdminScreenTest, AResetShowsTheTemporaryPasswordOnceAndNeverLogsIt) {
    auto* screen = showScreen();
    QDialog* confirmDialog = startAndConfirm(screen->resetPassword(seeded("u3")));
    ASSERT_NE(confirmDialog, nullptr);
    EXPECT_EQ(confirmDialog->windowTitle(), "Reset password");
    confirmDialog->accept();
    QDialog* shown = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // Looked up by type, since the confirmation just accepted is a QDialog as well and may
        // still be around.
        shown = window->findChild<TemporaryPasswordDialog*>();
        return shown && shown->isVisible();
    }));
    EXPECT_EQ(shown->windowTitle(), "Password reset");
    // The fake server's own record is the reference, so the label and the clipboard are compared
    // with the password that really applies. The account u3 has the login id "bob".
    const QString password = server.data().passwords.value("bob");
    ASSERT_FALSE(password.isEmpty());
    EXPECT_EQ(shown->findChild<QLabel*>("password")->text(), password);
    EXPECT_EQ(shown->findChild<QLabel*>("loginId")->text(), "ID: bob");
    shown->findChild<QAbstractButton*>("copy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), password);
    shown->findChild<QAbstractButton*>("ok")->click();
    settle(50);
    // One request from showScreen() and one after the reset.
    EXPECT_EQ(callsTo("GET", "/api/v1/users"), 2) << "the list was reloaded";
    EXPECT_FALSE(log.mentions(password));
    // Nor any file of this user's data folder (logs, caches).
    for (QDirIterator it(dataDir.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        EXPECT_FALSE(readFile(path).contains(password.toUtf8())) << path.toStdString();
    }
}

TEST_F(AdminScreenTest, AFailedChangeIsToldInTheBar) {
    auto* screen = showScreen();
    // The server refuses disabling one's own account.
    QDialog* dialog = startAndConfirm(screen->setDisabled(seeded("u1"), true));
    ASSERT_NE(dialog, nullptr);
    dialog->accept();
    ASSERT_TRUE(waitFor([&] { return !SnackBarHost::of(window.get())->currentText().isEmpty(); }));
    EXPECT_NE(server.data().user("u1")->value("status").toString(), "disabled");
    // A disabled account enabled again.
    server.data().userMut("u3")->insert("status", "disabled");
    // The account is read again after the server-side change, so the step receives a user whose
    // status is disabled.
    dialog = startAndConfirm(screen->setDisabled(seeded("u3"), false));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Enable account");
    dialog->accept();
    ASSERT_TRUE(waitFor([&] { return server.data().user("u3")->value("status").toString() == "active"; }));
}

TEST_F(AdminScreenTest, NewAccountShowsTheServersRefusalThenItsPassword) {
    // A cycle in the departments: each path still names each department once.
    server.data().departments.append(QJsonObject{{"id", "a"}, {"parent_id", "b"}, {"name", "Zeta"}});
    // Walking up from "a" gives Zeta, then its parent Alpha, whose parent is "a" again, and there
    // the walk must stop: "Alpha / Zeta". Starting from "b" gives the reverse. Without that stop
    // the path would never end.
    server.data().departments.append(QJsonObject{{"id", "b"}, {"parent_id", "a"}, {"name", "Alpha"}});
    auto* screen = showScreen();
    spawn(screen->create());
    NewUserDialog* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        dialog = window->findChild<NewUserDialog*>();
        return dialog && !dialog->departments().isEmpty();
    }));
    QStringList paths;
    for (const auto& [id, path] : dialog->departmentChoices())
        paths << path;
    // Sorted by the whole path rather than by department name or by the server's order, which
    // keeps children right below their parent.
    EXPECT_EQ(paths, (QStringList{"Alpha / Zeta", "Management", "Management / Engineering",
                                  "Management / Sales", "Zeta / Alpha"}));
    auto* combo = dialog->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->itemText(0), "None");

    press(button("create")); // everything empty: the server decides
    ASSERT_TRUE(waitFor([&] { return !errorOf(dialog).isEmpty(); }));
    EXPECT_EQ(callsTo("POST", "/api/v1/admin/users"), 1);
    // A refusal must leave the dialog usable, as the second attempt below goes through the same
    // button.
    EXPECT_TRUE(button("create")->isEnabled());

    // The blanks around the id are deliberate: the request body checked below must carry "dana"
    // without them.
    type(field("loginId"), " dana ");
    type(field("name"), "Dana");
    // Item 0 is "None", so item 3 is the third path in the list above. QComboBox emits activated()
    // only for a user's choice, not for setCurrentIndex(), so the test emits it by hand.
    combo->setCurrentIndex(3); // Management / Engineering, as a user picks it
    emit combo->activated(3);
    dialog->findChild<QCheckBox*>("admin")->setChecked(true);
    press(button("create"));
    TemporaryPasswordDialog* shown = nullptr;
    ASSERT_TRUE(waitFor([&] {
        shown = window->findChild<TemporaryPasswordDialog*>();
        return shown && shown->isVisible();
    }));
    EXPECT_EQ(shown->windowTitle(), "Account created");
    // The last request is the one to read, since the refused empty attempt was sent to the same
    // address before it.
    const QJsonObject body =
        QJsonDocument::fromJson(server.requestsTo("POST", "/api/v1/admin/users").last().body).object();
    EXPECT_EQ(body.value("login_id").toString(), "dana");
    EXPECT_EQ(body.value("department_id").toString(), "d2");
    EXPECT_EQ(body.value("role").toString(), "admin");
    EXPECT_EQ(shown->findChild<QLabel*>("password")->text(), server.data().passwords.value("dana"));
    // The line appears once the list has been loaded again, and its id was assigned by the server,
    // so it is looked up by login.
    ASSERT_TRUE(waitFor([&] {
        return window->findChild<QWidget*>("account:" +
                                           server.data().userByLogin("dana")->value("id").toString());
    }));
}

TEST_F(AdminScreenTest, CsvImportFlow) {
    auto* screen = showScreen();
    // No file chosen: nothing changes.
    press(button("importCsv"));
    settle(50);
    ASSERT_EQ(openAsked.size(), 1);
    EXPECT_EQ(openAsked[0].nameFilters, QStringList{"CSV (*.csv)"});
    EXPECT_TRUE(button("importCsv")->isEnabled());
    EXPECT_FALSE(screen->importing());
    EXPECT_EQ(callsTo("POST", "/api/v1/admin/import/csv"), 0);

    // A refused file: the line-specific text in the bar, no result dialog.
    QTemporaryDir dir;
    const QString bad = dir.filePath("bad.csv");
    // Lines are counted from the header, so the bad login on the third line of the file is
    // reported as "3".
    writeFile(bad, "login_id,display_name\nok.one,One\nBad Login,Two\n");
    openAnswer = {bad};
    press(button("importCsv"));
    ASSERT_TRUE(waitFor([&] { return !screen->importing(); }));
    EXPECT_EQ(SnackBarHost::of(window.get())->currentText(), L10n::current().apiCsvBadLogin("3"));
    EXPECT_EQ(window->findChild<CsvResultDialog*>(), nullptr);
    // The import is all or nothing: the valid line before the bad one has created no account
    // either.
    EXPECT_EQ(server.data().userByLogin("ok.one"), nullptr);

    // Only updates: the result dialog has just the summary and Close; importing lasts until it closes.
    const QString updates = dir.filePath("updates.csv");
    // "bob" is a seeded account, so this line updates it. With nobody created there are no new
    // passwords, hence no save button below.
    writeFile(updates, "login_id,display_name\nbob,Robert\n");
    openAnswer = {updates};
    press(button("importCsv"));
    CsvResultDialog* result = nullptr;
    ASSERT_TRUE(waitFor([&] {
        result = window->findChild<CsvResultDialog*>();
        return result && result->isVisible();
    }));
    EXPECT_EQ(result->findChild<QLabel*>("summary")->text(), "0 new accounts, 1 updated");
    EXPECT_EQ(result->findChild<QAbstractButton*>("save"), nullptr);
    // The import step is still waiting on its result dialog, which keeps the button disabled and
    // prevents a second import on top of it.
    EXPECT_TRUE(screen->importing());
    EXPECT_FALSE(button("importCsv")->isEnabled());
    result->findChild<QAbstractButton*>("close")->click();
    ASSERT_TRUE(waitFor([&] { return !screen->importing(); }));
    EXPECT_TRUE(button("importCsv")->isEnabled());
}

TEST_F(AdminScreenTest, ThePasswordsAreSavedAgainAndAgain) {
    CsvImportResult result;
    result.created = {{"jisoo", "Tmp-1"}, {"minho", "Tmp-2"}};
    // A plain parent widget is enough, as the dialog is tested without the screen. It owns the
    // dialog, and the fixture's lookups search in it.
    window = std::make_unique<QWidget>();
    auto* dialog = new CsvResultDialog(result, window.get());
    dialog->show();
    auto* save = dialog->findChild<QAbstractButton*>("save");
    EXPECT_EQ(save->text(), "Save to file");
    // saveAnswer has no value yet, so this press counts as cancelled and the label must stay as it
    // was.
    save->click(); // cancelled
    settle(50);
    EXPECT_EQ(save->text(), "Save to file");
    EXPECT_EQ(saveAsked.value(0).suggestedName, "temporary_passwords.csv");
    QTemporaryDir dir;
    // The folder does not exist, so opening the file for writing fails and the error line appears.
    saveAnswer = dir.filePath("no/such/folder/p.csv");
    save->click();
    ASSERT_TRUE(waitFor([&] { return !errorOf(dialog).isEmpty(); }));
    EXPECT_EQ(errorOf(dialog), "Couldn't save. Try again.");
    saveAnswer = dir.filePath("p.csv");
    save->click();
    ASSERT_TRUE(waitFor([&] { return save->text() == "Save again"; }));
    // The file must hold exactly the bytes that passwordsCsv() builds, including the byte order
    // mark and line ends.
    EXPECT_EQ(readFile(*saveAnswer), CsvResultDialog::passwordsCsv(result.created));
    EXPECT_EQ(errorOf(dialog), "Couldn't save. Try again.") << "a later success leaves the line";
}

} // namespace

namespace {

TEST_F(AdminScreenTest, ALanguageSwitchRelabelsInPlace) {
    auto* screen = showScreen();
    field("search")->setText("bob");
    await(state->setLanguage("ko"));
    settle(50);
    EXPECT_EQ(button("addAccount")->text(), L10n::current().adminAddAccount());
    // Guards the check above, which compares with the current texts and would also pass if the
    // language had never changed.
    EXPECT_NE(button("addAccount")->text(), "Add account");
    EXPECT_EQ(field("search")->placeholderText(), L10n::current().orgSearchHint());
    EXPECT_EQ(field("search")->text(), "bob") << "typed text survives";
    EXPECT_EQ(screen->users().size(), 4);
}

TEST_F(AdminScreenTest, APressBeneathTheNewAccountDialogClosesItWithNoAccount) {
    auto* screen = showScreen();
    spawn(screen->create());
    NewUserDialog* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        dialog = window->findChild<NewUserDialog*>();
        return dialog && dialog->isVisible();
    }));
    type(field("loginId"), "dana");
    // Sent to the window itself at a point near its corner, outside the dialog, as a real press
    // beside it would be.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(waitFor([&] { return !window->findChild<NewUserDialog*>(); }));
    // Gives a request sent by mistake during closing the time to arrive, so that the zero below
    // means something.
    settle(20);
    EXPECT_EQ(callsTo("POST", "/api/v1/admin/users"), 0);
    EXPECT_EQ(window->findChild<TemporaryPasswordDialog*>(), nullptr);
}

} // namespace

namespace {

TEST_F(AdminScreenTest, WhileAnAccountIsBeingCreatedTheDialogStaysAndThenShowsItsPassword) {
    auto* screen = showScreen();
    spawn(screen->create());
    // QPointer turns null when the dialog is deleted, which lets the test tell "still there" from
    // "gone" without touching a dangling pointer.
    QPointer<NewUserDialog> dialog;
    ASSERT_TRUE(waitFor([&] {
        dialog = window->findChild<NewUserDialog*>();
        return dialog && dialog->isVisible();
    }));
    type(field("loginId"), "dana");
    type(field("name"), "Dana");
    // Keeps the creation pending until advance() moves virtual time, so the attempts to close
    // below all fall inside the wait.
    server.delayNext("POST", "/api/v1/admin/users", 500ms);
    press(button("create"));
    ASSERT_TRUE(waitFor([&] { return callsTo("POST", "/api/v1/admin/users") == 1; }));

    // Every way a user closes a dialog, while the server is still creating the account.
    EXPECT_FALSE(dialog->findChild<QAbstractButton*>("cancel")->isEnabled());
    QTest::keyClick(dialog->findChild<QLineEdit*>("loginId"), Qt::Key_Escape);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    closeFromTheWindowManager(dialog);
    settle(50);
    // Checked with ASSERT before the visibility, since a deleted dialog would make the next line
    // dereference null.
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());

    advance(500ms);
    TemporaryPasswordDialog* shown = nullptr;
    ASSERT_TRUE(waitFor([&] {
        shown = window->findChild<TemporaryPasswordDialog*>();
        return shown && shown->isVisible();
    }));
    // By now the pointer must be null: the dialog has been deleted, not just hidden, when the
    // password is shown.
    EXPECT_FALSE(dialog) << "the new-account dialog closed with the answer";
    const QString password = server.data().passwords.value("dana");
    ASSERT_FALSE(password.isEmpty());
    EXPECT_EQ(shown->findChild<QLabel*>("password")->text(), password);
    // One request from opening the screen and one after the creation; the attempts to close in
    // between caused none.
    EXPECT_EQ(callsTo("GET", "/api/v1/users"), 2) << "the list was reloaded";
    EXPECT_NE(
        window->findChild<QWidget*>("account:" + server.data().userByLogin("dana")->value("id").toString()),
        nullptr);
}

} // namespace
