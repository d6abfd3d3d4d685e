// The password-change screen and the update screens.

#include "screen_fixture.h"
#include "screens/login_screen.h"

using namespace velmora;
using namespace velmora::test;

namespace {

class PasswordScreenTest : public ScreenFixture {
protected:
    // The change button is disabled while a password request runs, so its enabled state is what
    // the tests wait on to know that the answer has been handled.
    bool idle() const { return child<QAbstractButton>("change")->isEnabled(); }
    void fill(const QString& current, const QString& next, const QString& confirm) {
        field("currentPassword")->setText(current);
        field("newPassword")->setText(next);
        field("newPasswordConfirm")->setText(confirm);
    }
};

// The confirmation differs from the new password by one trailing space, so this passes only if the
// two are compared exactly as typed, without trimming.
TEST_F(PasswordScreenTest, AMismatchIsToldLocallyEvenForATrailingSpace) {
    signInSettled();
    show<ChangePasswordScreen>();
    EXPECT_NE(QApplication::focusWidget(), field("currentPassword")) << "no field is focused at start";
    fill(kAlice.password, "a-new-password-1", "a-new-password-1 ");
    pressEnter(field("newPasswordConfirm"));
    EXPECT_EQ(errorOf(window.get()), "The new passwords don't match.");
    // No request at all: the comparison comes before the network, and the server isn't asked about
    // a pair that can't be right.
    EXPECT_EQ(callsTo("POST", "/api/v1/auth/password"), 0);
}

TEST_F(PasswordScreenTest, TheServerJudgesTheNewPassword) {
    signInSettled();
    show<ChangePasswordScreen>();
    // Identical empty passwords go to the server, which refuses them as weak.
    fill(kAlice.password, "", "");
    // click() runs the handler before it returns, so the next check sees the button already
    // disabled, before waitFor gives the reply a chance to come in.
    button("change")->click();
    EXPECT_FALSE(idle());
    EXPECT_EQ(button("change")->text(), "Change");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // Two empty passwords are equal, so they pass the local comparison. The single POST shows that
    // the strength rule is left to the server.
    EXPECT_EQ(callsTo("POST", "/api/v1/auth/password"), 1);
    EXPECT_EQ(errorOf(window.get()), L10n::current().errWeakPassword());
    EXPECT_EQ(field("currentPassword")->text(), kAlice.password) << "the fields keep their contents";

    // A good new password with a wrong current one: the error has to change from the weak-password
    // text to the credentials text, which shows that each answer replaces the previous message.
    fill("not-current", "a-new-password-1", "a-new-password-1");
    press(button("change"));
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(errorOf(window.get()), L10n::current().errInvalidCredentials());

    fill(kAlice.password, "a-new-password-1", "a-new-password-1");
    press(button("change"));
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // Success removes the error left by the attempt before. The server's own record is checked
    // next, since an empty error alone would not prove the change.
    EXPECT_EQ(errorOf(window.get()), "");
    EXPECT_EQ(server.data().passwords.value("alice"), "a-new-password-1");
}

TEST_F(PasswordScreenTest, SignOutIsAlwaysThere) {
    signInSettled();
    show<ChangePasswordScreen>();
    EXPECT_EQ(button("logout")->text(), "Sign out");
    press(button("logout"));
    ASSERT_TRUE(waitFor([&] { return !state->me().has_value(); }));
}

// ---- Update screens -----------------------------------------------------------------------------------

class UpdateScreenTest : public ScreenFixture {
protected:
    using Status = UpdaterAccess::Status;
    // An updater the test moves by hand; each change notifies the state as the real one does.
    UpdaterAccess access() {
        UpdaterAccess a;
        // read hands out the view as it is at the moment of the call, so a screen built once still
        // sees what set() stores later.
        a.read = [this]() -> std::optional<UpdaterAccess::View> { return updater; };
        a.install = [this] { ++installs; };
        a.dismissOffer = [this] { ++dismissals; };
        return a;
    }
    // Replaces the whole view, so an argument left out resets its part: set(Status::ready) after
    // an error also clears the error. The view is stored before the listeners are told, because
    // they read it when notified.
    void set(Status status, std::optional<QString> version = {}, double progress = 0,
             std::optional<QString> error = {}) {
        updater = UpdaterAccess::View{status, version, progress, error};
        state->notifyListeners();
        settle(10);
    }
    QString body() const { return child<QLabel>("body")->text(); }

    // A default view, not nullopt: there is an updater from the start. nullopt would mean that
    // there is none.
    std::optional<UpdaterAccess::View> updater = UpdaterAccess::View{};
    int installs = 0;
    int dismissals = 0;
};

TEST_F(UpdateScreenTest, RequiredFollowsTheUpdatersStatus) {
    show<UpdateRequiredScreen>(true, access());
    const AppLocalizations& t = L10n::current();
    const QString running = "0.3.62";
    struct Case {
        Status status;
        double progress;
        QString statusText;
        QString mainText;
        bool mainEnabled;
    };
    // Only ready turns the main button into an install button; the other rows keep "Check again",
    // disabled while the updater is busy. A progress of 0.379 must show as 37%, not 38%.
    const QList<Case> cases = {
        {Status::idle, 0, t.loginUpdateAskAdmin(), "Check again", true},
        {Status::checking, 0, t.loginUpdateChecking(), "Check again", false},
        {Status::downloading, 0.379, "Downloading the new version. (37%)", "Check again", false},
        {Status::ready, 1, "Version 0.4.0 is available to install.", "Update now", true},
    };
    for (const Case& c : cases) {
        set(c.status, "0.4.0", c.progress);
        EXPECT_EQ(child<QLabel>("title")->text(), "A new version is required");
        EXPECT_EQ(body(), t.loginUpdateUnsupported(running, c.statusText));
        EXPECT_EQ(button("main")->text(), c.mainText);
        EXPECT_EQ(button("main")->isEnabled(), c.mainEnabled);
        // isHidden() reports the button's own state, so the result doesn't depend on whether the
        // window around it is on screen.
        EXPECT_TRUE(button("later")->isHidden());
    }
    // Relies on the loop having ended with the ready row: there the main button installs. In the
    // idle state below, the same button checks again instead.
    press(button("main"));
    EXPECT_EQ(installs, 1);

    set(Status::idle, std::nullopt, 0, t.updateFileCorrupt());
    EXPECT_EQ(errorOf(window.get()), t.updateFileCorrupt());
    // Set by hand so that the press has something to clear; this fixture's updater doesn't touch
    // the flag.
    state->updateRequired = true;
    press(button("main"));
    EXPECT_FALSE(state->updateRequired) << "check again leaves the screen";
}

// With no updater functions to call, the screen must fall back to the texts and the enabled button
// of the idle row above.
TEST_F(UpdateScreenTest, AWindowWithoutAnUpdaterAsksForTheAdministrator) {
    show<UpdateRequiredScreen>(true, UpdaterAccess{});
    EXPECT_EQ(body(),
              L10n::current().loginUpdateUnsupported("0.3.62", L10n::current().loginUpdateAskAdmin()));
    EXPECT_TRUE(button("main")->isEnabled());
    EXPECT_EQ(button("main")->text(), "Check again");
    EXPECT_TRUE(button("later")->isHidden());
}

TEST_F(UpdateScreenTest, OfferedNamesTheVersionsAndCanWait) {
    // Stored before the screen is shown, so the first text already names the version and no
    // notification is needed.
    updater = UpdaterAccess::View{Status::ready, QString("0.4.0"), 1, std::nullopt};
    show<UpdateRequiredScreen>(false, access());
    EXPECT_EQ(child<QLabel>("title")->text(), "A new version is available");
    EXPECT_EQ(body(),
              "Version 0.4.0 is ready. (Current: 0.3.62) Installing closes the app briefly and restarts it.");
    EXPECT_FALSE(button("later")->isHidden());
    press(button("later"));
    EXPECT_EQ(dismissals, 1);
    // The fake dismissOffer only counts, so the screen is still there after "later" and the
    // install button can be tried as well.
    press(button("main"));
    EXPECT_EQ(installs, 1);
    set(Status::ready, std::nullopt, 1);
    EXPECT_TRUE(body().endsWith(L10n::current().loginUpdateRestarts()));
    EXPECT_TRUE(body().startsWith("Version  is ready.")) << "a missing version is an empty text";
}

TEST(UpdateStatusText, ProgressIsRoundedDown) {
    // No fixture here, so the test picks the language itself. It is shared by the whole process,
    // which is why the last line switches it again for the tests that follow.
    L10n::use("en");
    // 0.999 gives 99: rounding down keeps 100% for a download that is really complete.
    const QList<std::pair<double, QString>> table = {{0, "0"}, {0.379, "37"}, {0.999, "99"}, {1, "100"}};
    for (const auto& [progress, shown] : table) {
        UpdaterAccess::View view{UpdaterAccess::Status::downloading, std::nullopt, progress, std::nullopt};
        EXPECT_EQ(UpdateRequiredScreen::statusText(view), "Downloading the new version. (" + shown + "%)");
    }
    EXPECT_EQ(UpdateRequiredScreen::statusText(std::nullopt), L10n::current().loginUpdateAskAdmin());
    L10n::use("ko");
}

} // namespace
