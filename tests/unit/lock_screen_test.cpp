// The lock screen in both modes, the PIN dialog's rules and the security sections of the settings dialog.

#include "screen_fixture.h"
#include "screens/login_screen.h"
#include "screens/screen_kit.h"
#include "screens/settings_dialog.h"

#include <QComboBox>
#include <QDialog>

using namespace velmora;
using namespace velmora::test;

namespace {

// Six digits that the dialog does not count as easy, and different from every wrong PIN typed in
// these tests.
const QString kPin = QStringLiteral("135790");

class LockScreenTest : public ScreenFixture {
protected:
    // Signed in as alice, with a PIN when asked, and locked.
    void lockedSession(bool withPin) {
        // Each step finishes before the next: the PIN is set with the account password while the
        // session is still open, and the lock comes last.
        signInSettled();
        if (withPin)
            await(state->setPin(kAlice.password, kPin));
        await(state->lock());
    }
    // The unlock button is disabled while an attempt runs, so the tests wait for it to be enabled
    // again to know that the attempt has ended.
    bool idle() const { return child<QAbstractButton>("unlock")->isEnabled(); }
    // The same field serves both modes and only its label changes, so the label tells which mode
    // the screen is in.
    QString fieldLabel() const { return field("field")->accessibleName(); }

    // The security sections in the window, as the settings dialog's Security tab places them.
    void showSections() {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        for (SettingsSection* section : securitySections(*state, window.get()))
            layout->addWidget(section);
        window->resize(480, 400);
        window->show();
        settle(20);
    }
    // The dialog is looked up right after the press, so callers check the result for null before
    // they use it.
    QDialog* openPinDialog() {
        press(button("setPin"));
        return child<QDialog>("setPinDialog");
    }
    // Fills the PIN dialog and submits it; answers its error line.
    QString submitPin(QDialog* dialog, const QString& password, const QString& pin, const QString& confirm) {
        // setText replaces whatever an earlier submission left, so one dialog can be submitted
        // many times in a row.
        dialog->findChild<QLineEdit*>("accountPassword")->setText(password);
        dialog->findChild<QLineEdit*>("pin")->setText(pin);
        dialog->findChild<QLineEdit*>("pinConfirm")->setText(confirm);
        pressEnter(dialog->findChild<QLineEdit*>("pinConfirm"));
        // Long enough for the checks made in the dialog itself. A refusal by the server can come
        // later, so a test that expects one ignores the returned text and waits for the error
        // line.
        settle(5);
        return errorOf(dialog);
    }
};

TEST_F(LockScreenTest, PasswordModeUnlocksAndReportsAWrongPassword) {
    lockedSession(false);
    show<LockScreen>();
    EXPECT_EQ(child<QLabel>("title")->text(), "Lock mode");
    EXPECT_EQ(child<QLabel>("line")->text(), "Enter the password for " + state->me()->displayName + ".");
    EXPECT_EQ(fieldLabel(), "Password");
    EXPECT_TRUE(button("mode")->isHidden()) << "no PIN, no mode button";
    EXPECT_EQ(QApplication::focusWidget(), field("field"));

    type(field("field"), "not-it");
    pressEnter(field("field"));
    // The attempt is still running here, so the button must be disabled to keep a second one from
    // starting.
    EXPECT_FALSE(idle());
    EXPECT_EQ(button("unlock")->text(), "Unlock") << "the label stays while busy";
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(errorOf(window.get()), "Incorrect password.");
    EXPECT_EQ(field("field")->text(), "") << "emptied after a failure";
    EXPECT_TRUE(state->locked);

    type(field("field"), kAlice.password);
    press(button("unlock"));
    ASSERT_TRUE(waitFor([&] { return !state->locked; }));
}

TEST_F(LockScreenTest, OtherUnlockFailuresShowTheServersTextOrTheNetworkText) {
    lockedSession(false);
    show<LockScreen>();
    server.failNext("POST", "/api/v1/auth/unlock", 429, "rate_limited");
    type(field("field"), kAlice.password);
    press(button("unlock"));
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(errorOf(window.get()), L10n::current().errRateLimited());

    // Nothing is expected to listen on this port, so the request ends without a server's answer
    // and the network text is due instead of a server error.
    api.apiBase = "http://127.0.0.1:1";
    type(field("field"), kAlice.password);
    press(button("unlock"));
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(errorOf(window.get()), L10n::current().networkError());
}

TEST_F(LockScreenTest, TheSixthDigitSubmitsAndFiveWrongPinsClearThePin) {
    lockedSession(true);
    show<LockScreen>();
    EXPECT_EQ(fieldLabel(), "PIN");
    EXPECT_EQ(field("field")->maxLength(), 6);
    EXPECT_EQ(button("mode")->text(), "Unlock with account password");
    // Each round enters six digits, which submit without Enter. The first wrong PIN leaves 4 tries
    // and the fourth leaves 1; the fifth follows after the loop.
    for (int left = 4; left >= 1; --left) {
        type(field("field"), "000000");
        // From the second round on, an error from the round before may still be showing, so the
        // wait also asks for the attempt to be over.
        ASSERT_TRUE(waitFor([&] { return !errorOf(window.get()).isEmpty() && idle(); }));
        EXPECT_EQ(errorOf(window.get()), L10n::current().loginPinWrong(left));
        EXPECT_EQ(field("field")->text(), "");
    }
    type(field("field"), "0000009"); // the seventh digit cannot be typed
    ASSERT_TRUE(waitFor([&] { return errorOf(window.get()) == L10n::current().loginPinLockedOut(); }));
    ASSERT_TRUE(waitFor([&] { return fieldLabel() == "Password"; }));
    EXPECT_FALSE(state->pinSet);
    EXPECT_TRUE(button("mode")->isHidden());
    EXPECT_EQ(errorOf(window.get()), L10n::current().loginPinLockedOut()) << "the mode change keeps the text";
    // 32767 is the default limit of a QLineEdit. If the PIN's limit of 6 stayed, a longer account
    // password could not be typed.
    EXPECT_EQ(field("field")->maxLength(), 32767);
    // Losing the PIN does not open the session; the account password is still needed.
    EXPECT_TRUE(state->locked);
}

TEST_F(LockScreenTest, EnterWithFewerDigitsCountsAsAWrongPinAndTheCountSurvivesANewState) {
    lockedSession(true);
    show<LockScreen>();
    // Two digits do not submit by themselves, so Enter does it, and the try is counted like a full
    // one: 5 becomes 4.
    type(field("field"), "12");
    pressEnter(field("field"));
    ASSERT_TRUE(waitFor([&] { return errorOf(window.get()) == L10n::current().loginPinWrong(4); }));
    type(field("field"), "999999");
    ASSERT_TRUE(waitFor([&] { return errorOf(window.get()) == L10n::current().loginPinWrong(3); }));

    // The next start of the program: a new state on the same store begins locked, asking for the PIN.
    window.reset();
    TestAppState& next = otherProcess(true);
    await(next.restore());
    ASSERT_TRUE(next.locked);
    ASSERT_TRUE(next.pinRequiredAtStart);
    showOn<LockScreen>(next);
    EXPECT_EQ(child<QLabel>("title")->text(), L10n::current().loginQuickSignIn());
    type(field("field"), "111111");
    // The third wrong PIN in all. The new state goes on from 3 to 2, so the count lives in the
    // store and a restart does not give five fresh tries.
    ASSERT_TRUE(waitFor([&] { return errorOf(window.get()) == L10n::current().loginPinWrong(2); }));
    type(field("field"), kPin);
    ASSERT_TRUE(waitFor([&] { return !next.locked; }));
}

TEST_F(LockScreenTest, SwitchingModesEmptiesTheFieldAndClearsTheError) {
    lockedSession(true);
    show<LockScreen>();
    type(field("field"), "99");
    pressEnter(field("field"));
    ASSERT_TRUE(waitFor([&] { return !errorOf(window.get()).isEmpty(); }));
    // Too short to submit, so the digits stay in the field and the switch has something to empty.
    type(field("field"), "12");
    press(button("mode"));
    EXPECT_EQ(fieldLabel(), "Password");
    EXPECT_EQ(field("field")->text(), "");
    // A switch by hand clears the error, while the forced change after the fifth wrong PIN keeps
    // its text.
    EXPECT_EQ(errorOf(window.get()), "");
    EXPECT_EQ(button("mode")->text(), "Unlock with PIN");
    EXPECT_EQ(QApplication::focusWidget(), field("field"));
    type(field("field"), kAlice.password);
    pressEnter(field("field"));
    ASSERT_TRUE(waitFor([&] { return !state->locked; }));
}

TEST_F(LockScreenTest, AnUnreadableStoreEndsThePinCheckWithTheGenericText) {
    lockedSession(true);
    show<LockScreen>();
    // From here the store fails, so the PIN can be neither confirmed nor refused. The screen must
    // not call it wrong, and must become usable again.
    secureStore->setFailing(true);
    type(field("field"), "246802");
    ASSERT_TRUE(waitFor([&] { return idle() && !errorOf(window.get()).isEmpty(); }));
    EXPECT_EQ(errorOf(window.get()), L10n::current().unknownError());
    EXPECT_TRUE(field("field")->isEnabled());
    EXPECT_EQ(field("field")->text(), "");
    EXPECT_EQ(log.lines.filter("pin check failed: SecureStoreException").size(), 1);
    secureStore->setFailing(false);
    // The same screen unlocks once the store answers again, so the failure has cost neither the
    // PIN nor the session.
    type(field("field"), kPin);
    ASSERT_TRUE(waitFor([&] { return !state->locked; }));
}

TEST_F(LockScreenTest, SignOutStaysPossible) {
    lockedSession(false);
    show<LockScreen>();
    press(button("logout"));
    ASSERT_TRUE(waitFor([&] { return !state->me().has_value(); }));
}

// ---- PIN dialog and security sections -----------------------------------------------------------------

TEST_F(LockScreenTest, PinDialogRefusesEasyPinsAndChecksInOrder) {
    signInSettled();
    showSections();
    QDialog* dialog = openPinDialog();
    ASSERT_NE(dialog, nullptr);
    const AppLocalizations& t = L10n::current();
    // The inputs break several rules at once, and the text shows which check comes first: the
    // empty password is reported before the short PIN.
    EXPECT_EQ(submitPin(dialog, "", "12", "12"), t.loginEnterAccountPassword());
    EXPECT_EQ(submitPin(dialog, "x", "12345", "12345"), t.loginPinSixDigits());

    QStringList easy;
    // Ten PINs of one repeated digit. With the six rising and six falling runs below they make 22.
    for (char d = '0'; d <= '9'; ++d)
        easy << QString(6, QChar(d));
    // In a run, 0 follows 9 only as the last digit: 567890 is easy, but 678901 and 901234 further
    // down are not.
    easy << "012345"
         << "123456"
         << "234567"
         << "345678"
         << "456789"
         << "567890";
    easy << "098765"
         << "987654"
         << "876543"
         << "765432"
         << "654321"
         << "543210";
    ASSERT_EQ(easy.size(), 22);
    for (const QString& pin : easy)
        EXPECT_EQ(submitPin(dialog, "x", pin, pin), t.loginPinTooEasy()) << pin.toStdString();
    // Accepted as not easy: they reach the confirmation check.
    for (const QString pin : {"901234", "121212", "135790", "102938", "678901"})
        EXPECT_EQ(submitPin(dialog, "x", pin, "000001"), t.loginPinMismatch()) << pin.toStdString();
    EXPECT_EQ(callsTo("POST", "/api/v1/auth/unlock"), 0) << "no check leaves the computer";
}

TEST_F(LockScreenTest, PinDialogStoresOnlyWhatTheServerAccepted) {
    signInSettled();
    showSections();
    EXPECT_EQ(button("setPin")->text(), "Set");
    EXPECT_TRUE(button("removePin")->isHidden());
    QDialog* dialog = openPinDialog();
    ASSERT_NE(dialog, nullptr);
    submitPin(dialog, "wrong", kPin, kPin);
    ASSERT_TRUE(waitFor([&] { return !errorOf(dialog).isEmpty(); }));
    EXPECT_EQ(errorOf(dialog), "Incorrect account password.");
    EXPECT_FALSE(state->pinSet);
    // Nothing may reach the store before the server has accepted the password.
    EXPECT_FALSE(secureStore->value("pin_hash").has_value());

    submitPin(dialog, kAlice.password, kPin, kPin);
    // The dialog is searched for by name because the pointer may no longer be valid once the
    // dialog has closed.
    ASSERT_TRUE(waitFor([&] { return window->findChild<QDialog*>("setPinDialog") == nullptr; }));
    EXPECT_TRUE(state->pinSet);
    ASSERT_TRUE(waitFor([&] { return button("setPin")->text() == "Change"; }));
    EXPECT_FALSE(button("removePin")->isHidden());

    press(button("removePin"));
    ASSERT_TRUE(waitFor([&] { return !state->pinSet; }));
    ASSERT_TRUE(waitFor([&] { return button("setPin")->text() == "Set"; }));
    EXPECT_TRUE(button("removePin")->isHidden());
}

TEST_F(LockScreenTest, AutoLockShowsOffForAnUnknownValueAndStoresTheChoice) {
    signInSettled();
    // 7 is not among the choices, so the list falls back to showing Off.
    state->autoLockMinutes = 7;
    showSections();
    auto* dropdown = child<QComboBox>("autoLock");
    EXPECT_EQ(dropdown->currentText(), "Off");
    QStringList texts;
    for (int i = 0; i < dropdown->count(); ++i)
        texts << dropdown->itemText(i);
    EXPECT_EQ(texts, (QStringList{"Off", "5 min", "10 min", "30 min", "1 hour"}));
    dropdown->setCurrentIndex(2);
    // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the test
    // sends it itself. Index 2 is "10 min", hence the 10 expected below.
    emit dropdown->activated(2);
    ASSERT_TRUE(waitFor([&] { return state->autoLockMinutes == 10; }));
    EXPECT_EQ(secureStore->value("auto_lock_minutes"), "10");
    // Gives the section time to react to the changed state, which must not move the selection.
    settle(20);
    EXPECT_EQ(dropdown->currentText(), "10 min");
}

} // namespace
