// The sign-in path's screens against the fake server: server set-up, sign-in with its companies and
// refusals, the server dialog, the language chooser, and views that refresh in place.

#include "screen_fixture.h"
#include "screens/login_screen.h"
#include "test_tls.h"
#include "trusted_roots_io.h"

#include <QComboBox>
#include <QDialog>
#include <QJsonDocument>
#include <QMenu>
#include <QPointer>

using namespace velmora;
using namespace velmora::test;
using namespace velmora::fake;
using namespace std::chrono_literals;

namespace {

// Each test opens a screen with show, reaches its widgets by object name, and uses waitFor until
// an asynchronous result is visible. Results are read in three places: the widgets themselves, the
// app state with its secure store, and the requests the fake server recorded. Order matters:
// stored values, companies and prepared answers must be in place before the show or press that
// uses them, because the sign-in screen asks for its options as soon as it opens.
class LoginScreenTest : public ScreenFixture {
protected:
    // The bare host and port, as a user would type it; discovery is expected to turn it into
    // server.baseUrl(). The port is read on each call, so the server must already be listening.
    QString address() const { return QStringLiteral("127.0.0.1:") + QString::number(server.port()); }
    // A stored server, as after set-up: the sign-in screen's footer needs it.
    void storeServer() { state->serverAddress = address(); }
    // Replaces the whole list, and an empty argument gives an empty array. A screen that is
    // already open keeps its old companies until it loads the options again.
    void setCompanies(const QList<std::pair<QString, QString>>& companies) {
        QJsonArray list;
        for (const auto& [id, name] : companies)
            list.append(QJsonObject{{"id", id}, {"name", name}});
        server.data().companies = list;
    }
    // Parses the newest recorded login. With no login recorded it gives an empty object, in which
    // contains() is false for any key, so a check that a key is absent means something only once a
    // login is known to have been sent.
    QJsonObject lastLoginBody() const {
        const auto calls = server.requestsTo("POST", "/api/v1/auth/login");
        return calls.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(calls.last().body).object();
    }
    // The main button is disabled while its request runs, so after a press this marks the end of
    // the run, whether it succeeded or failed. Before a press it is true as well and proves
    // nothing.
    bool idle(const QString& mainButton) const { return child<QAbstractButton>(mainButton)->isEnabled(); }
    bool linkIs(const QString& name) const { return child<QWidget>("linkDot")->accessibleName() == name; }
};

// ---- Server set-up ------------------------------------------------------------------------------------

TEST_F(LoginScreenTest, SetUpFindsTheServerAndStoresIt) {
    // Starts without a server, so that a filled apiBase further down can only come from the set-up
    // itself.
    api.apiBase.clear();
    show<ServerSetupScreen>();
    EXPECT_EQ(QApplication::focusWidget(), field("address"));
    type(field("address"), address());
    pressEnter(field("address"));
    // Read before the first waitFor, while the look-up is still running. Only the button is
    // blocked; the field must stay usable.
    EXPECT_EQ(button("next")->text(), "Checking…");
    EXPECT_FALSE(button("next")->isEnabled());
    EXPECT_TRUE(field("address")->isEnabled()) << "the field stays editable while busy";
    ASSERT_TRUE(waitFor([&] { return !api.apiBase.isEmpty(); }));
    EXPECT_EQ(api.apiBase, server.baseUrl());
    EXPECT_EQ(state->serverAddress, address());
    EXPECT_EQ(secureStore->value("server_api_base"), server.baseUrl());
    // apiBase can be filled while the button is still busy, so the end of the run is awaited
    // separately before the error line is read.
    ASSERT_TRUE(waitFor([&] { return idle("next"); }));
    EXPECT_EQ(errorOf(window.get()), "");
}

TEST_F(LoginScreenTest, SetUpShowsWhyTheAddressFailsAndEndsBusy) {
    api.apiBase.clear();
    show<ServerSetupScreen>();
    // Not found: the groupware host has no discovery document.
    server.answerNext("GET", "/.well-known/velmora.json", HttpResponse::error(404, "not_found"));
    type(field("address"), address());
    press(button("next"));
    ASSERT_TRUE(waitFor([&] { return idle("next"); }));
    // The status is part of the message, so the 404 of the prepared answer has to come through
    // discovery to the screen.
    EXPECT_EQ(errorOf(window.get()), L10n::current().discoverNotFoundStatus(404));
    EXPECT_EQ(button("next")->text(), "Next");
    EXPECT_TRUE(api.apiBase.isEmpty());

    // A new attempt clears the line; an empty entry is refused by discovery itself.
    field("address")->clear();
    press(button("next"));
    ASSERT_TRUE(waitFor([&] { return idle("next"); }));
    EXPECT_EQ(errorOf(window.get()), L10n::current().discoverEnterAddress());
}

TEST_F(LoginScreenTest, SetUpRefusesAnUntrustedCertificate) {
    // A second server with its own freshly made certificate, which the client has no reason to
    // accept. The fixture's server plays no part in this test.
    QTemporaryDir dir;
    const auto tls = TestTls::make(dir.path());
    ASSERT_TRUE(tls.has_value());
    fake::FakeServer secure;
    ASSERT_TRUE(secure.startTls(tls->certificate, tls->key));
    api.apiBase.clear();
    show<ServerSetupScreen>();
    // The scheme is spelled out here, unlike in address(), because this server speaks TLS.
    type(field("address"), "https://127.0.0.1:" + QString::number(secure.port()));
    press(button("next"));
    ASSERT_TRUE(waitFor([&] { return idle("next"); }));
    // The refusal has its own text, apart from that of a server that is not found, and nothing may
    // be taken over from it.
    EXPECT_EQ(errorOf(window.get()), L10n::current().discoverUntrusted());
    EXPECT_TRUE(api.apiBase.isEmpty());
}

TEST_F(LoginScreenTest, SetUpEndsBusyWhenStoringTheServerFails) {
    api.apiBase.clear();
    show<ServerSetupScreen>();
    type(field("address"), address());
    // The store fails only from here on, after the screen has opened. Discovery still gets its
    // answer from the server, so the failure comes from storing the result, and the button must be
    // released on that path too.
    secureStore->setFailing(true);
    press(button("next"));
    ASSERT_TRUE(waitFor([&] { return idle("next"); }));
    EXPECT_EQ(errorOf(window.get()), L10n::current().unknownError());
    // filter keeps the lines that contain the text, so a size of 1 means the failure was logged
    // once, not once per value that could not be stored.
    EXPECT_EQ(log.lines.filter("server set-up failed: SecureStoreException").size(), 1)
        << log.lines.join("\n").toStdString();
}

TEST_F(LoginScreenTest, SetUpOffersTheLastAddressOnlyIntoAnEmptyField) {
    api.apiBase.clear();
    secureStore->setValue("last_server_address", "gw.example.org");
    show<ServerSetupScreen>();
    // The remembered address arrives some time after the screen is shown, hence the wait. Nothing
    // is typed meanwhile, so the field is still empty when it comes.
    ASSERT_TRUE(waitFor([&] { return !field("address")->text().isEmpty(); }));
    EXPECT_EQ(field("address")->text(), "gw.example.org");
}

// ---- Sign-in: companies -------------------------------------------------------------------------------

TEST_F(LoginScreenTest, NoCompaniesShowNoChoiceAndSendNone) {
    // Set explicitly, so that the test does not rest on the companies the fake server starts with.
    setCompanies({});
    storeServer();
    show<LoginScreen>();
    // The dot turns to this once the options have been answered. Checking for a hidden company box
    // any earlier would pass before the screen knew of any companies.
    ASSERT_TRUE(waitFor([&] { return linkIs("Connected"); }));
    EXPECT_FALSE(child<QWidget>("company")->isVisible());
    // With no company to name, the pill falls back to the server's address.
    EXPECT_EQ(child<QWidget>("serverPill")->accessibleDescription(), address());
    EXPECT_EQ(child<QWidget>("serverPill")->toolTip(), address() + " · Tap to set the URL");
    type(field("loginId"), "  alice ");
    type(field("password"), kAlice.password);
    pressEnter(field("password"));
    ASSERT_TRUE(waitFor([&] { return state->me().has_value(); }));
    EXPECT_EQ(lastLoginBody().value("login_id"), "alice") << "the ID is sent trimmed";
    EXPECT_EQ(lastLoginBody().value("password"), kAlice.password);
    // The key has to be absent, not merely empty. The checks above have already shown that a login
    // body exists.
    EXPECT_FALSE(lastLoginBody().contains("company_id"));
}

TEST_F(LoginScreenTest, ALongCompanyNameLeavesTheFormInsideTheSignInWindow) {
    // Two companies are needed, because the box stays hidden for a single one. A combo box
    // normally asks for room for its longest entry, so the second name would push the form beyond
    // a narrow window.
    setCompanies({{"c1", "Quenrith Works"},
                  {"c2", "Harbor Lines Logistics, Shipping and Warehousing International Holdings"}});
    storeServer();
    show<LoginScreen>();
    window->resize(340, 520);
    ASSERT_TRUE(waitFor([&] { return child<QWidget>("company")->isVisible(); }));
    // Showing the box changes the layout; this lets it settle before positions are measured.
    settle(5);
    for (const char* name : {"company", "loginId", "password", "signIn"}) {
        const auto* part = child<QWidget>(name);
        // Brings each widget's rectangle into window coordinates, as the widgets may sit in
        // different parents. QRect::right() is the last column inside the rectangle, so in a
        // window 340 wide the greatest allowed value is 339.
        const QRect shown(part->mapTo(window.get(), QPoint(0, 0)), part->size());
        EXPECT_LE(shown.right(), window->width() - 1) << name;
    }
}

TEST_F(LoginScreenTest, OneCompanyIsChosenWithoutAsking) {
    setCompanies({{"c1", "Quenrith Works"}});
    storeServer();
    show<LoginScreen>();
    ASSERT_TRUE(waitFor([&] { return linkIs("Connected"); }));
    EXPECT_FALSE(child<QWidget>("company")->isVisible());
    EXPECT_EQ(child<QWidget>("serverPill")->accessibleDescription(), "Quenrith Works");
    bool subtitle = false;
    // The subtitle is found by its accessible name among all labels, and one match is enough.
    for (QLabel* label : window->findChildren<QLabel*>())
        subtitle |= label->accessibleName() == "Quenrith Works company messenger";
    EXPECT_TRUE(subtitle);
    type(field("loginId"), "alice");
    type(field("password"), kAlice.password);
    press(button("signIn"));
    ASSERT_TRUE(waitFor([&] { return state->me().has_value(); }));
    // The only company's ID is sent although the user never saw a choice.
    EXPECT_EQ(lastLoginBody().value("company_id"), "c1");
}

TEST_F(LoginScreenTest, ThreeCompaniesAskForOneAndPreselectTheRemembered) {
    setCompanies({{"c1", "Quenrith Works"}, {"c2", "Harbor Lines"}, {"c3", "North Mill"}});
    storeServer();
    // The company is remembered by its ID, not its name or position, and must be stored before the
    // screen opens.
    secureStore->setValue("login_company", "c2");
    show<LoginScreen>();
    ASSERT_TRUE(waitFor([&] { return linkIs("Connected"); }));
    auto* company = child<QComboBox>("company");
    EXPECT_TRUE(company->isVisible());
    EXPECT_EQ(company->count(), 3);
    EXPECT_EQ(company->currentData().toString(), "c2");
    EXPECT_EQ(child<QWidget>("serverPill")->accessibleDescription(), "Harbor Lines");
    // activated is the signal for a choice made by the user, which setCurrentIndex would not send.
    // Emitting it does not move the box's own index, so the screen has to act on the argument:
    // index 2 is c3, which the pill names at once and the login sends.
    emit company->activated(2);
    EXPECT_EQ(child<QWidget>("serverPill")->accessibleDescription(), "North Mill");
    type(field("loginId"), "alice");
    type(field("password"), kAlice.password);
    press(button("signIn"));
    ASSERT_TRUE(waitFor([&] { return state->me().has_value(); }));
    EXPECT_EQ(lastLoginBody().value("company_id"), "c3");
}

TEST_F(LoginScreenTest, AForgottenCompanyLeavesTheChoiceEmptyAndRequiresOne) {
    setCompanies({{"c1", "Quenrith Works"}, {"c2", "Harbor Lines"}, {"c3", "North Mill"}});
    storeServer();
    secureStore->setValue("login_company", "gone");
    show<LoginScreen>();
    ASSERT_TRUE(waitFor([&] { return linkIs("Connected"); }));
    // "gone" matches none of the three IDs. The screen must not fall back to the first company,
    // since the user could then sign in to the wrong one without noticing; the pill gives the
    // number of companies instead.
    EXPECT_EQ(child<QComboBox>("company")->currentIndex(), -1);
    EXPECT_EQ(child<QWidget>("serverPill")->accessibleDescription(), "3 companies");
    type(field("loginId"), "alice");
    type(field("password"), kAlice.password);
    press(button("signIn"));
    // The refusal happens in the screen itself. The pause gives a request that was sent by mistake
    // time to reach the server before the count of 0 is checked.
    settle(50);
    EXPECT_EQ(errorOf(window.get()), "Please select a company.");
    EXPECT_EQ(callsTo("POST", "/api/v1/auth/login"), 0);
}

TEST_F(LoginScreenTest, BlankIdOrEmptyPasswordDoNothing) {
    storeServer();
    show<LoginScreen>();
    // Two attempts share the checks at the end: first an ID that is empty once trimmed, with a
    // password, then a good ID with no password. Neither may send a request, show an error or
    // leave the button busy.
    type(field("loginId"), "   ");
    type(field("password"), "x");
    press(button("signIn"));
    field("loginId")->setText("alice");
    field("password")->clear();
    pressEnter(field("password"));
    settle(50);
    EXPECT_EQ(callsTo("POST", "/api/v1/auth/login"), 0);
    EXPECT_EQ(errorOf(window.get()), "");
    EXPECT_TRUE(button("signIn")->isEnabled());
}

TEST_F(LoginScreenTest, EachRefusalShowsTheServersTextAndKeepsTheFields) {
    setCompanies({});
    storeServer();
    show<LoginScreen>();
    ASSERT_TRUE(waitFor([&] { return linkIs("Connected"); }));
    type(field("loginId"), "alice");
    type(field("password"), "wrong-one");
    const AppLocalizations& t = L10n::current();
    // The text has to be chosen by the code and not by the status: four of these refusals share
    // 403, yet each has its own message.
    const QList<std::tuple<int, QString, QString>> refusals = {
        {401, "invalid_credentials", t.errInvalidCredentials()},
        {403, "account_locked", t.errAccountLocked()},
        {403, "password_expired", t.errPasswordExpired()},
        {403, "second_factor_required", t.errSecondFactorRequired()},
        {403, "account_not_ready", t.errAccountNotReady()},
        {503, "auth_unavailable", t.errAuthUnavailable()},
        {429, "too_many_attempts", t.errTooManyAttempts()},
        {426, "app_update_required", t.errAppUpdateRequired()},
    };
    // All refusals run on the same screen without retyping. Each press after the first therefore
    // also depends on the fields having been kept, and each new text must replace the one before.
    for (const auto& [status, code, text] : refusals) {
        server.failNext("POST", "/api/v1/auth/login", status, code);
        press(button("signIn"));
        ASSERT_TRUE(waitFor([&] { return idle("signIn"); })) << code.toStdString();
        EXPECT_EQ(errorOf(window.get()), text) << code.toStdString();
        EXPECT_EQ(field("password")->text(), "wrong-one");
        EXPECT_FALSE(state->me().has_value());
    }
}

TEST_F(LoginScreenTest, CompanyRequiredReloadsTheCompanies) {
    setCompanies({});
    storeServer();
    show<LoginScreen>();
    ASSERT_TRUE(waitFor([&] { return linkIs("Connected"); }));
    // Counted after the first load, so that loads + 1 below means exactly one reload, whatever the
    // starting number.
    const qsizetype loads = callsTo("GET", "/api/v1/auth/options");
    // The companies change behind the open screen, which still believes that no choice is needed
    // and sends no company. The server's company_required answer is what makes it load the list
    // again.
    setCompanies({{"c1", "Quenrith Works"}, {"c2", "Harbor Lines"}});
    server.failNext("POST", "/api/v1/auth/login", 400, "company_required");
    type(field("loginId"), "alice");
    type(field("password"), kAlice.password);
    press(button("signIn"));
    ASSERT_TRUE(waitFor([&] { return child<QWidget>("company")->isVisible(); }));
    EXPECT_EQ(callsTo("GET", "/api/v1/auth/options"), loads + 1);
    // The message must survive the reload, or the box would appear with no word on why the sign-in
    // failed.
    EXPECT_EQ(errorOf(window.get()), L10n::current().errCompanyRequired());
}

TEST_F(LoginScreenTest, AnUnreachableServerShowsTheNetworkTextAndARedDot) {
    storeServer();
    // Only the API base is changed; the stored address stays, as the footer needs it. It has to
    // happen before show, since the first options request goes out then.
    api.apiBase = "http://127.0.0.1:1"; // nothing listens there
    show<LoginScreen>();
    ASSERT_TRUE(waitFor([&] { return linkIs("Not connected"); }));
    // The pattern is anchored, so the log line must begin with these words, and the failed load
    // may be logged only once.
    EXPECT_EQ(log.lines.filter(QRegularExpression("^company list failed: ")).size(), 1);
    type(field("loginId"), "alice");
    type(field("password"), kAlice.password);
    press(button("signIn"));
    ASSERT_TRUE(waitFor([&] { return idle("signIn"); }));
    EXPECT_EQ(errorOf(window.get()), L10n::current().networkError());
}

TEST_F(LoginScreenTest, RememberedIdMovesTheFocusToThePassword) {
    storeServer();
    secureStore->setValue("last_login_id", "bob");
    // Stored as text, not as a boolean. It makes the switch start unchecked, so the press below
    // turns it on and the "true" read at the end must come from this sign-in.
    secureStore->setValue("auto_login", "false");
    show<LoginScreen>();
    ASSERT_TRUE(waitFor([&] { return field("loginId")->text() == "bob"; }));
    // With the ID already filled in, the password is the next thing to type.
    EXPECT_EQ(QApplication::focusWidget(), field("password"));
    EXPECT_FALSE(child<QAbstractButton>("staySignedIn")->isChecked());
    press(button("staySignedIn"));
    type(field("password"), kBob.password);
    press(button("signIn"));
    ASSERT_TRUE(waitFor([&] { return state->me().has_value(); }));
    EXPECT_EQ(secureStore->value("auto_login"), "true");
}

TEST_F(LoginScreenTest, ServerLanguagesSwitchToTheFirstOfferedAndFillTheChooser) {
    // Korean is not among the languages offered below, so the screen has to leave it. It goes to
    // English although the server lists "ja" first: "first" follows the app's own order, the one
    // the menu shows too.
    L10n::use("ko");
    server.route(
        "GET", "/api/v1/auth/options",
        [](const HttpRequest&, const fake::RouteParams&) {
            return HttpResponse::json(
                200, QJsonObject{{"companies", QJsonArray()}, {"languages", QJsonArray{"ja", "en"}}});
        },
        fake::FakeServer::Auth::Public);
    storeServer();
    show<LoginScreen>();
    ASSERT_TRUE(waitFor([&] { return L10n::language() == "en"; }));
    // The state keeps the server's order, unlike the chooser.
    EXPECT_EQ(state->serverLanguages, (QStringList{"ja", "en"}));
    auto* pick = button("languagePick");
    // The label is refreshed after the language itself has changed, so it gets a wait of its own.
    // Only its end is compared, since other text may stand before the name.
    ASSERT_TRUE(waitFor([&] { return pick->text().endsWith("English"); }));
    EXPECT_FALSE(pick->isHidden());
    EXPECT_EQ(pick->toolTip(), "Language");
    press(pick);
    auto* menu = window->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (QAction* a : menu->actions())
        entries << a->text();
    EXPECT_EQ(entries, (QStringList{"English", "日本語"}));
    const qsizetype loads = callsTo("GET", "/api/v1/auth/options");
    // Entry 1 is Japanese, as the list above has just shown. The load count is taken before the
    // trigger so that the reload it causes can be told apart.
    menu->actions().at(1)->trigger();
    ASSERT_TRUE(waitFor([&] { return L10n::language() == "ja"; }));
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", "/api/v1/auth/options") == loads + 1; }))
        << "the chooser's change loads the companies again";
    EXPECT_EQ(button("signIn")->text(), L10n::current().loginTitle());
}

TEST_F(LoginScreenTest, AnEmptyServerLanguageListKeepsTheLanguageAndOffersAllFive) {
    server.route(
        "GET", "/api/v1/auth/options",
        [](const HttpRequest&, const fake::RouteParams&) {
            // "xx" is not a language the app has, so nothing usable is left of the list. That must
            // count as no restriction: the current language stays and the chooser offers its full
            // set.
            return HttpResponse::json(
                200, QJsonObject{{"companies", QJsonArray()}, {"languages", QJsonArray{"xx"}}});
        },
        fake::FakeServer::Auth::Public);
    storeServer();
    show<LoginScreen>();
    ASSERT_TRUE(waitFor([&] { return linkIs("Connected"); }));
    EXPECT_EQ(L10n::language(), "en");
    press(button("languagePick"));
    auto* menu = window->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().size(), 5);
}

// ---- Server dialog ------------------------------------------------------------------------------------

TEST_F(LoginScreenTest, ServerDialogWithTheSameAddressClosesWithoutARequest) {
    storeServer();
    show<LoginScreen>();
    ASSERT_TRUE(waitFor([&] { return linkIs("Connected"); }));
    const qsizetype loads = callsTo("GET", "/api/v1/auth/options");
    press(button("serverPill"));
    auto* dialog = child<QDialog>("serverDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(field("address")->text(), address());
    // The padding shows that the comparison uses the trimmed entry; the spaces alone must not
    // count as a new server.
    field("address")->setText("  " + address() + " ");
    // Counts requests to every path, so a discovery request would be noticed as well as a reload
    // of the options.
    const qsizetype before = server.requests().size();
    press(button("save"));
    // findChild gives null only once the dialog has been destroyed, not when it is merely hidden.
    ASSERT_TRUE(waitFor([&] { return window->findChild<QDialog*>("serverDialog") == nullptr; }));
    settle(50);
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_EQ(callsTo("GET", "/api/v1/auth/options"), loads);
}

TEST_F(LoginScreenTest, ServerDialogShowsAFailedSwitchAndReloadsAfterASuccessfulOne) {
    storeServer();
    show<LoginScreen>();
    ASSERT_TRUE(waitFor([&] { return linkIs("Connected"); }));
    press(button("serverPill"));
    auto* dialog = child<QDialog>("serverDialog");
    ASSERT_NE(dialog, nullptr);
    // Discovery refuses this entry as a bad address. The dialog has to stay open with the message,
    // so errorOf is given the dialog here and not the window.
    field("address")->setText("http://gw.example.com");
    pressEnter(field("address"));
    ASSERT_TRUE(waitFor([&] { return !errorOf(dialog).isEmpty(); }));
    EXPECT_EQ(errorOf(dialog), L10n::current().discoverBadAddress());
    EXPECT_EQ(state->serverAddress, address()) << "the stored server stays";

    // A fresh server with no recorded requests, so the single options request expected below can
    // only follow from this switch.
    fake::FakeServer other;
    ASSERT_TRUE(other.start());
    const QString otherAddress = "127.0.0.1:" + QString::number(other.port());
    field("address")->setText(otherAddress);
    press(button("save"));
    ASSERT_TRUE(waitFor([&] { return window->findChild<QDialog*>("serverDialog") == nullptr; }));
    EXPECT_EQ(state->serverAddress, otherAddress);
    // The dot may still say "Connected" from the old server, so the request to the new one is
    // awaited first. Without that, the next line could pass too early.
    ASSERT_TRUE(waitFor([&] { return other.requestsTo("GET", "/api/v1/auth/options").size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return linkIs("Connected"); }));
}

TEST_F(LoginScreenTest, EscapeDuringAServerSwitchWaitsForItAndTheNewServerIsUsed) {
    // The two servers have companies with different names and IDs, so the pill and the login body
    // show which one is in use.
    setCompanies({{"c1", "Quenrith Works"}});
    storeServer();
    show<LoginScreen>();
    ASSERT_TRUE(
        waitFor([&] { return child<QWidget>("serverPill")->accessibleDescription() == "Quenrith Works"; }));
    fake::FakeServer other;
    ASSERT_TRUE(other.start());
    other.data().companies = QJsonArray{QJsonObject{{"id", "k9"}, {"name", "Harbor Lines"}}};
    const QString otherAddress = "127.0.0.1:" + QString::number(other.port());
    // Holds the discovery answer back until advance(500ms), so the switch is sure to be unfinished
    // while the test tries to close the dialog.
    other.delayNext("GET", "/.well-known/velmora.json", 500ms);

    press(button("serverPill"));
    // QPointer becomes null when the dialog is destroyed, so the checks below never touch a
    // deleted object.
    QPointer<QDialog> dialog = child<QDialog>("serverDialog");
    ASSERT_TRUE(dialog);
    field("address")->setText(otherAddress);
    press(button("save"));
    // Waits until the request has arrived, which shows that the switch has really begun before any
    // attempt to close.
    ASSERT_TRUE(waitFor([&] { return other.requestsTo("GET", "/.well-known/velmora.json").size() == 1; }));
    EXPECT_FALSE(button("cancel")->isEnabled());
    // Cancel is blocked by being disabled, but Escape and the window manager's close reach the
    // dialog by other ways, so both are tried. If it closed now, the switch would finish with
    // nobody waiting for its result.
    QTest::keyClick(dialog, Qt::Key_Escape);
    closeFromTheWindowManager(dialog);
    settle(50);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible()) << "the switch is still running";

    advance(500ms);
    // Either outcome counts as closed, destroyed or only hidden.
    ASSERT_TRUE(waitFor([&] { return !dialog || !dialog->isVisible(); }));
    EXPECT_EQ(state->serverAddress, otherAddress);
    // This name exists only on the new server, so it shows that the companies were loaded again
    // after the switch.
    ASSERT_TRUE(
        waitFor([&] { return child<QWidget>("serverPill")->accessibleDescription() == "Harbor Lines"; }));
    type(field("loginId"), "alice");
    type(field("password"), kAlice.password);
    press(button("signIn"));
    ASSERT_TRUE(waitFor([&] { return state->me().has_value(); }));
    const auto logins = other.requestsTo("POST", "/api/v1/auth/login");
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(logins.last().body).object().value("company_id"), "k9");
    // The new server got the one login with its own company ID; the old one must get none.
    EXPECT_TRUE(server.requestsTo("POST", "/api/v1/auth/login").isEmpty());
}

// ---- Refreshing in place ------------------------------------------------------------------------------

TEST_F(LoginScreenTest, ANotificationKeepsTypedTextCaretAndFocus) {
    storeServer();
    show<LoginScreen>();
    ASSERT_TRUE(waitFor([&] { return linkIs("Connected"); }));
    auto* id = field("loginId");
    id->setFocus();
    type(id, "alic");
    // The caret stands in the middle on purpose. Setting a line edit's text again moves the caret
    // to the end, so a refresh that rewrote the field would give 4 instead of 2.
    id->setCursorPosition(2);
    state->notifyListeners();
    settle(20);
    EXPECT_EQ(id->text(), "alic");
    EXPECT_EQ(id->cursorPosition(), 2);
    EXPECT_EQ(QApplication::focusWidget(), id);
    // A language switch too: the labels change, the field is the same.
    await(state->setLanguage("ko"));
    settle(20);
    EXPECT_EQ(id->accessibleName(), L10n::current().orgLoginId());
    // Compares pointers: the widget must be the same one, not a new one built under the old name.
    EXPECT_EQ(field("loginId"), id);
    EXPECT_EQ(id->text(), "alic");
    EXPECT_EQ(QApplication::focusWidget(), id);
}

// ---- The secure store unavailable at start-up ----------------------------------------------------------

TEST_F(LoginScreenTest, AnUnreadableStoreIsToldApartFromANewComputerAndCanBeRetried) {
    api.apiBase.clear();
    // The store holds a complete set-up and only then starts to fail. Taking the failure for an
    // empty store would send a user who is already set up back to the set-up screen.
    secureStore->setValue("server_api_base", server.baseUrl());
    secureStore->setValue("server_address", address());
    secureStore->setFailing(true);
    await(state->restore());
    EXPECT_TRUE(state->secureStoreUnavailable);
    // Restoring has to end on failure too, or the app would go on waiting instead of offering a
    // retry.
    EXPECT_FALSE(state->restoring);
    EXPECT_TRUE(api.apiBase.isEmpty());
    EXPECT_EQ(log.lines.filter("secure store unavailable: SecureStoreException").size(), 1);

    show<StoreUnavailableScreen>();
    EXPECT_EQ(button("retry")->text(), L10n::current().retry()) << "the language of the store, or Korean";
    secureStore->setFailing(false);
    press(button("retry"));
    // Straight after the press the retry may be running or already done, and both are accepted;
    // only a press without effect fails here.
    EXPECT_TRUE(state->restoring || !state->secureStoreUnavailable);
    ASSERT_TRUE(waitFor([&] { return !state->restoring; }));
    EXPECT_FALSE(state->secureStoreUnavailable);
    // apiBase was empty before the retry, so this value was read back from the store that works
    // again.
    EXPECT_EQ(api.apiBase, server.baseUrl());
    EXPECT_EQ(state->serverAddress, address());
}

} // namespace
