// The poll card and the creation dialog against the fake server: voting, changing and withdrawing a vote,
// adding an option, closing, the close timer, failures, and the dialog's rows, checks and result.

#include "screen_fixture.h"

#include "app_theme.h"
#include "json_kit.h"
#include "message_log.h"
#include "screens/poll_screens.h"
#include "screens/snack_bar_host.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

namespace velmora::test {
namespace {

// The shown dialog of that name among the window's children (one closed before may wait for deletion).
QDialog* shownDialog(QWidget* window, const QString& name) {
    // Visibility is what tells the open dialog from a dismissed one of the same name that is still
    // a child of the window. The result is null when none is shown.
    for (QDialog* d : window->findChildren<QDialog*>(name))
        if (d->isVisible())
            return d;
    return nullptr;
}

// Picks a day in the open date picker (none: dismisses it).
void pickDay(QWidget* window, std::optional<QDate> day) {
    // A failed ASSERT leaves this helper alone, not the test that called it.
    QDialog* picker = shownDialog(window, QStringLiteral("pollDayPicker"));
    ASSERT_NE(picker, nullptr);
    if (!day) {
        picker->reject();
        return;
    }
    // The day is set on the calendar directly, and the button named ok then confirms it as a user
    // would.
    picker->findChild<QCalendarWidget*>()->setSelectedDate(*day);
    picker->findChild<QPushButton*>(QStringLiteral("ok"))->click();
}

class PollCardTest : public ScreenFixture {
protected:
    // Alice creates a poll in the group room and the card shows it.
    PollCard* showPoll(PollDraft draft) {
        // The order matters: signed in, with the room open, the poll is created and awaited, so
        // that latest() finds it as the newest message of r1. The card is built from that message.
        signInSettled();
        openQuietly(QStringLiteral("r1"));
        await(state->createPoll(QStringLiteral("r1"), std::move(draft)));
        auto* card = show<PollCard>(latest());
        return card;
    }
    // The title is fixed and the type stays at the draft's own default; a test for a date poll
    // sets the type itself afterwards.
    static PollDraft draft(QStringList options, bool multiple = false, bool allowAdd = false) {
        PollDraft d;
        d.title = QStringLiteral("Lunch?");
        d.options = std::move(options);
        d.multiple = multiple;
        d.allowAdd = allowAdd;
        return d;
    }
    Message latest() {
        // The log is ordered by sequence number, so the last entry is the newest message. It must
        // not be empty, which holds once showPoll has created the poll.
        const auto log = state->logFor(QStringLiteral("r1"));
        return log->bySeq.rbegin()->second;
    }
    // Hands the card the message as the session now holds it, as the list does on every replacement.
    void follow(PollCard* card) {
        card->setMessage(latest());
        settle(5);
    }
    // Finds a line by the name a screen reader would get and passes over hidden buttons. When
    // there is none it records a failure and returns null.
    QAbstractButton* option(PollCard* card, const QString& label) {
        for (auto* b : card->findChildren<QAbstractButton*>())
            if (b->accessibleName() == label && b->isVisible())
                return b;
        ADD_FAILURE() << "no option " << label.toStdString();
        return nullptr;
    }
    QString snackTextOf() const { return SnackBarHost::of(window.get())->currentText(); }
    // Asks the fake server's own record and not the session, so it tells whether a request took
    // effect there, even before the card has been handed the new message.
    bool latestFromServerHas(const QString& label) {
        const QJsonObject* m = server.data().message(QStringLiteral("r1"), latest().seq);
        for (const auto& o : m->value("poll").toObject().value("options").toArray())
            if (o.toObject().value("label").toString() == label)
                return true;
        return false;
    }
    QPushButton* mainButton(PollCard* card) { return card->findChild<QPushButton*>("pollMain"); }
    // The server keeps the votes by user id, each a list of option ids. A user without a vote
    // gives an empty list, the same as after a withdrawal.
    QList<qint64> serverVotes(const QString& userId) {
        const QJsonObject* m = server.data().message(QStringLiteral("r1"), latest().seq);
        QList<qint64> ids;
        for (const auto& id : m->value("_votes").toObject().value(userId).toArray())
            ids << id.toInteger();
        return ids;
    }
};

// Three rounds on one card: vote, change, withdraw. After each answer follow() hands the card the
// message with the new votes. The main button tells the state: Vote while choosing, Change vote
// once a choice is recorded, and Withdraw vote when the recorded pick has been taken away.
TEST_F(PollCardTest, VoteChangeWithdrawAndTheCardFollowsEachAnswer) {
    PollCard* card = showPoll(draft({"Noodles", "Rice"}));
    EXPECT_EQ(mainButton(card)->text(), "Vote");
    // Nothing is picked and nothing was recorded, so there is nothing to send.
    EXPECT_FALSE(mainButton(card)->isEnabled());

    press(option(card, "Noodles"));
    ASSERT_TRUE(mainButton(card)->isEnabled());
    press(mainButton(card));
    waitFor([&] { return !card->cardState().busy; });
    // The options are numbered from 1 in the order of the draft: Noodles is 1 and Rice is 2.
    EXPECT_EQ(serverVotes(kAlice.id), QList<qint64>({1}));
    follow(card);
    // A recorded choice: the results with a change button; the card's picks are cleared.
    EXPECT_EQ(mainButton(card)->text(), "Change vote");
    EXPECT_FALSE(card->cardState().picks.has_value());

    press(mainButton(card)); // change vote
    EXPECT_TRUE(card->cardState().revoting);
    EXPECT_EQ(mainButton(card)->text(), "Vote");
    EXPECT_FALSE(mainButton(card)->isEnabled()); // the same choice again
    // The poll allows a single choice, so picking Rice replaces Noodles: the server then holds {2}
    // and not {1, 2}.
    press(option(card, "Rice"));
    press(mainButton(card));
    waitFor([&] { return !card->cardState().busy; });
    EXPECT_EQ(serverVotes(kAlice.id), QList<qint64>({2}));
    follow(card);

    press(mainButton(card));
    press(option(card, "Rice")); // unticking the only pick withdraws
    EXPECT_EQ(mainButton(card)->text(), "Withdraw vote");
    press(mainButton(card));
    waitFor([&] { return !card->cardState().busy; });
    const auto votes =
        server.requestsTo("PUT", QStringLiteral("/api/v1/conversations/r1/polls/%1/vote").arg(latest().seq));
    // The vote, the change and the withdrawal all go to the same address with PUT. Withdrawing is
    // no request of its own kind but a vote with an empty list of options.
    ASSERT_EQ(votes.size(), 3);
    EXPECT_EQ(QJsonDocument::fromJson(votes.last().body).object().value("options").toArray(), QJsonArray());
    EXPECT_TRUE(serverVotes(kAlice.id).isEmpty());
    follow(card);
    EXPECT_EQ(mainButton(card)->text(), "Vote"); // no choice any more: voting again
}

TEST_F(PollCardTest, AScreenReaderReadsTheTicksAndTicksThroughItsAction) {
    PollCard* card = showPoll(draft({"Noodles", "Rice", "Soup"}, true));
    // Looks the line up anew at each call, so it does not hold on to an interface of a button that
    // the card may have replaced since.
    const auto accessible = [&](const QString& label) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(option(card, label));
        EXPECT_NE(a, nullptr);
        return a;
    };
    // Checks that the line counts as checkable as well, because a screen reader announces a tick
    // only for such an element.
    const auto ticked = [&](const QString& label) {
        const QAccessible::State s = accessible(label)->state();
        EXPECT_TRUE(s.checkable) << label.toStdString();
        return bool(s.checked);
    };
    // What assistive technology does with the line: its first action, as a screen reader offers it.
    const auto act = [&](const QString& label) {
        QAccessibleInterface* a = accessible(label);
        ASSERT_NE(a->actionInterface(), nullptr);
        // Takes the first action the line offers; if it offered none, value(0) would give an empty
        // name and not read past the end of the list.
        a->actionInterface()->doAction(a->actionInterface()->actionNames().value(0));
        settle(5);
    };
    EXPECT_FALSE(ticked("Noodles"));
    act("Noodles");
    act("Soup");
    // Noodles is option 1 and Soup option 3. The poll allows several choices, so the second tick
    // joins the first and does not replace it.
    EXPECT_EQ(card->cardState().picks, QList<qint64>({1, 3}));
    EXPECT_TRUE(ticked("Noodles"));
    EXPECT_FALSE(ticked("Rice"));
    EXPECT_TRUE(ticked("Soup"));
    act("Soup"); // a second press unticks
    EXPECT_FALSE(ticked("Soup"));
    press(mainButton(card));
    waitFor([&] { return !card->cardState().busy; });
    follow(card);
    // The recorded choice stays ticked once the results show; a press there ticks nothing.
    EXPECT_EQ(mainButton(card)->text(), "Change vote");
    EXPECT_TRUE(ticked("Noodles"));
    EXPECT_FALSE(ticked("Rice"));
    act("Rice");
    EXPECT_FALSE(ticked("Rice"));
    // No value at all is not the same as an empty list: an empty list would mean that the user had
    // unticked everything, while here no choice is being made.
    EXPECT_FALSE(card->cardState().picks.has_value());
}

TEST_F(PollCardTest, AFailedVoteKeepsThePicksAndShowsTheServersMessage) {
    PollCard* card = showPoll(draft({"Noodles", "Rice"}));
    press(option(card, "Rice"));
    // Prepared before the press so that the vote itself meets the 409. The address needs the
    // poll's sequence number, which is known only once the poll exists.
    server.failNext("PUT", QStringLiteral("/api/v1/conversations/r1/polls/%1/vote").arg(latest().seq), 409,
                    QStringLiteral("poll_closed"), QStringLiteral("The poll is closed."));
    press(mainButton(card));
    waitFor([&] { return !card->cardState().busy; });
    EXPECT_FALSE(snackTextOf().isEmpty());
    // The picks are cleared only after a recorded vote. Here the choice of Rice, option 2, stays,
    // so the user can press again without choosing anew.
    EXPECT_EQ(card->cardState().picks, QList<qint64>({2}));
    EXPECT_TRUE(mainButton(card)->isEnabled()); // ready to try again
}

TEST_F(PollCardTest, CloseAsksFirstAndOnlyYesCloses) {
    PollCard* card = showPoll(draft({"Noodles", "Rice"}));
    auto* close = card->findChild<QPushButton*>("pollClose");
    ASSERT_TRUE(close->isVisible());
    const QString path = QStringLiteral("/api/v1/conversations/r1/polls/%1/close").arg(latest().seq);
    press(close);
    QDialog* ask = window->findChild<QDialog*>();
    ASSERT_NE(ask, nullptr);
    ask->reject();
    // Gives a request that should not be sent the time to show up; without the wait a count of 0
    // would prove little.
    settle(20);
    EXPECT_EQ(callsTo("POST", path), 0);
    press(close);
    // The dismissed question may still be a child of the window, so the second one is found by
    // being visible.
    QDialog* again = nullptr;
    for (QDialog* d : window->findChildren<QDialog*>())
        if (d->isVisible())
            again = d;
    ASSERT_NE(again, nullptr);
    again->accept();
    // The request is counted before its answer has been dealt with, so the wait also asks for the
    // card to be idle before the new message is handed over.
    waitFor([&] { return callsTo("POST", path) == 1 && !card->cardState().busy; });
    follow(card);
    // A closed poll takes no more votes and cannot be closed again, so both buttons are gone and
    // the status says so.
    EXPECT_FALSE(mainButton(card)->isVisible());
    EXPECT_FALSE(close->isVisible());
    EXPECT_EQ(card->findChild<QLabel*>("pollStatus")->text(), "Closed");
}

TEST_F(PollCardTest, AddingAnOptionSendsTheTrimmedText) {
    PollCard* card = showPoll(draft({"Noodles"}, false, true));
    press(card->findChild<QPushButton*>("pollAddOption"));
    QDialog* dialog = window->findChild<QDialog*>("pollNewOption");
    ASSERT_NE(dialog, nullptr);
    auto* add = dialog->findChild<QPushButton*>("add");
    EXPECT_FALSE(add->isEnabled());
    auto* text = dialog->findChild<QLineEdit*>("option");
    // Blanks alone count as no text, so the button stays disabled.
    type(text, "   ");
    EXPECT_FALSE(add->isEnabled());
    // Emptied first, so that the text sent comes from the next line alone. Its outer blanks must
    // be gone on the server, where the label is compared exactly with Soup.
    text->clear();
    type(text, "  Soup ");
    // Enter in the field does the same as the add button.
    pressEnter(text);
    // The answer is merged into the session once the card is no longer busy.
    ASSERT_TRUE(waitFor([&] { return latestFromServerHas("Soup") && !card->cardState().busy; }));
    follow(card);
    EXPECT_NE(option(card, "Soup"), nullptr);
}

TEST_F(PollCardTest, TheCloseTimerTurnsTheCardClosedASecondAfterTheTime) {
    PollDraft d = draft({"Noodles", "Rice"});
    // Taken from the test's clock, which advance() moves, so that an hour passes without waiting.
    d.closesAt = Clock::current().now().addSecs(3600);
    PollCard* card = showPoll(d);
    EXPECT_TRUE(card->closeTimerArmed());
    EXPECT_EQ(mainButton(card)->text(), "Vote");
    // 3600 * 1000 ms brings the clock exactly to the closing time, when the card still offers the
    // vote; the 1000 ms after it make the timer fire.
    advance(Millis(3600 * 1000));
    EXPECT_TRUE(mainButton(card)->isVisible()); // not yet: a second after
    advance(Millis(1000));
    EXPECT_FALSE(mainButton(card)->isVisible());
    EXPECT_EQ(card->findChild<QLabel*>("pollStatus")->text(), "Closed");
    // The timer has done its work and is not set again while the closing time stays the same.
    EXPECT_FALSE(card->closeTimerArmed());

    // A replaced message with the same closing time does not arm it again; a changed time does.
    Message m = card->message();
    // Two hours from the clock as it stands now, so the closing time lies ahead again and the
    // timer is armed.
    m.poll->closesAt = Clock::current().now().addSecs(7200);
    card->setMessage(m);
    EXPECT_TRUE(card->closeTimerArmed());
    Message far = m;
    // 25 hours is past the limit of a day, so the timer that the two-hour message armed is taken
    // down again.
    far.poll->closesAt = Clock::current().now().addSecs(25 * 3600);
    card->setMessage(far);
    EXPECT_FALSE(card->closeTimerArmed()); // more than a day away
}

TEST_F(PollCardTest, ADatePollAddsThePickedDayAndADismissedPickerSendsNothing) {
    // The options of a date poll are texts as well, each a day written as year, month and day.
    PollDraft d = draft({"2030-01-02"}, false, true);
    d.type = QStringLiteral("date");
    PollCard* card = showPoll(d);
    const QString path = QStringLiteral("/api/v1/conversations/r1/polls/%1/options").arg(latest().seq);
    press(card->findChild<QPushButton*>("pollAddOption"));
    settle(5);
    EXPECT_EQ(shownDialog(window.get(), "pollNewOption"), nullptr); // a date, not a text
    pickDay(window.get(), std::nullopt);
    settle(20);
    // Neither opening the picker nor dismissing it may reach the server.
    EXPECT_EQ(callsTo("POST", path), 0);

    press(card->findChild<QPushButton*>("pollAddOption"));
    settle(5);
    // The day in local time, as the picker shows it; near midnight the UTC date could be a
    // different one.
    const QDate today = json::localTime(Clock::current().now()).date();
    // No initial day: the picker starts on today.
    EXPECT_EQ(shownDialog(window.get(), "pollDayPicker")->findChild<QCalendarWidget*>()->selectedDate(),
              today);
    pickDay(window.get(), today.addDays(5));
    ASSERT_TRUE(waitFor([&] { return latestFromServerHas(pollDay(today.addDays(5))); }));
    // The count covers both presses of the button, so it also shows that the dismissed picker did
    // not send anything late.
    EXPECT_EQ(callsTo("POST", path), 1);
}

// The dialog is created directly, without signing in: its outcome is a draft in result(), and what
// it holds meanwhile can be read from form().
class PollDialogTest : public ScreenFixture {
protected:
    CreatePollDialog* open() {
        window = std::make_unique<QWidget>();
        window->resize(600, 800);
        window->show();
        // The window is the dialog's parent and deletes it, so the tests keep a plain pointer.
        auto* dialog = new CreatePollDialog(QStringLiteral("Alice"), window.get());
        dialog->show();
        settle(10);
        return dialog;
    }
    // Collects option1, option2 and so on until a name is missing or its field is hidden. The
    // names must therefore run without gaps, also after a row was removed, and on the date tab the
    // list is empty.
    static QList<QLineEdit*> optionFields(QDialog* d) {
        QList<QLineEdit*> out;
        for (int i = 1;; ++i) {
            auto* f = d->findChild<QLineEdit*>(QStringLiteral("option%1").arg(i));
            if (!f || !f->isVisible())
                return out;
            out << f;
        }
    }
};

TEST_F(PollDialogTest, ReadyDuplicatesAndTheDraft) {
    CreatePollDialog* d = open();
    auto* create = d->findChild<QPushButton*>("create");
    EXPECT_FALSE(create->isEnabled());
    type(d->findChild<QLineEdit*>("title"), " Lunch? ");
    type(optionFields(d)[0], "Rice");
    EXPECT_FALSE(create->isEnabled()); // one option
    // The comparison ignores case and outer blanks: " rice" and "Rice" are the same option. The
    // title shows the same trimming, as " Lunch? " comes out as "Lunch?".
    type(optionFields(d)[1], " rice");
    EXPECT_TRUE(d->findChild<QLabel*>("duplicate")->isVisible());
    EXPECT_FALSE(create->isEnabled());
    // The repeated text has to be cleared, otherwise Noodles would be typed onto it.
    optionFields(d)[1]->clear();
    type(optionFields(d)[1], "Noodles");
    EXPECT_FALSE(d->findChild<QLabel*>("duplicate")->isVisible());
    ASSERT_TRUE(create->isEnabled());
    press(create);
    ASSERT_TRUE(d->result());
    EXPECT_EQ(d->result()->title, "Lunch?");
    EXPECT_EQ(d->result()->options, QStringList({"Rice", "Noodles"}));
    EXPECT_EQ(d->result()->type, "text");
}

TEST_F(PollDialogTest, RowLimitsAndEnterInTheLastRow) {
    CreatePollDialog* d = open();
    // Each row is a widget of its own around the field and its remove button, so the button is
    // looked for under the field's parent.
    auto* remove = optionFields(d)[0]->parentWidget()->findChild<QAbstractButton*>("remove");
    press(remove);
    settle(5);
    ASSERT_EQ(optionFields(d).size(), 1);
    // One row always remains: with a single row left its remove button is disabled.
    EXPECT_FALSE(optionFields(d)[0]->parentWidget()->findChild<QAbstractButton*>("remove")->isEnabled());
    // Enter in the last row adds one below it, here from 1 row to 2.
    pressEnter(optionFields(d)[0]);
    settle(5);
    ASSERT_EQ(optionFields(d).size(), 2);
    pressEnter(optionFields(d)[0]); // not the last row: nothing
    settle(5);
    EXPECT_EQ(optionFields(d).size(), 2);
    // Each Enter in the last row adds one, so 28 presses lead from 2 rows to 30. The last field is
    // looked up again every time because it changes with each new row.
    while (optionFields(d).size() < 30) {
        pressEnter(optionFields(d).last());
        settle(1);
    }
    EXPECT_FALSE(d->findChild<QPushButton*>("addOption")->isEnabled());
    // The limit of 30 holds for the keyboard too, not just for the disabled button.
    pressEnter(optionFields(d).last());
    settle(5);
    EXPECT_EQ(optionFields(d).size(), 30);
}

TEST_F(PollDialogTest, TypedTextsSurviveTheDateTabAndADatePollSendsOnlyDays) {
    CreatePollDialog* d = open();
    type(d->findChild<QLineEdit*>("title"), "When?");
    type(optionFields(d)[0], "typed");
    press(d->findChild<QAbstractButton*>("dateTab"));
    EXPECT_TRUE(optionFields(d).isEmpty());
    // The form gives the options of the type being shown: no day is picked yet, so there are none,
    // although the typed text is still kept for the other tab.
    EXPECT_TRUE(d->form().options().isEmpty());
    press(d->findChild<QAbstractButton*>("textTab"));
    // An ASSERT, because the next line reads the first element.
    ASSERT_FALSE(optionFields(d).isEmpty());
    EXPECT_EQ(optionFields(d)[0]->text(), "typed");
}

TEST_F(PollDialogTest, AutomaticClosingAndAPassedTimeDisablesCreate) {
    CreatePollDialog* d = open();
    type(d->findChild<QLineEdit*>("title"), "Q");
    type(optionFields(d)[0], "a");
    type(optionFields(d)[1], "b");
    press(d->findChild<QCheckBox*>("autoClose"));
    ASSERT_TRUE(d->form().closesAt);
    // The proposed time is derived from the moment of the press. The comparison is exact, so the
    // clock must not move between the press and this line.
    EXPECT_EQ(*d->form().closesAt, pollAutoClose(Clock::current().now()));
    auto* create = d->findChild<QPushButton*>("create");
    EXPECT_TRUE(create->isEnabled());
    // The milliseconds up to the closing time plus 1, so that it lies just in the past.
    advance(Millis(Clock::current().now().msecsTo(*d->form().closesAt) + 1));
    type(d->findChild<QLineEdit*>("title"), "!"); // any change re-renders
    EXPECT_FALSE(create->isEnabled());
    // Unticking the box drops the closing time altogether, and with it the reason that kept the
    // poll from being created.
    press(d->findChild<QCheckBox*>("autoClose"));
    EXPECT_FALSE(d->form().closesAt);
    EXPECT_TRUE(create->isEnabled());
}

TEST_F(PollDialogTest, DateRowsArePickedFromTodayToTwoYearsOn) {
    CreatePollDialog* d = open();
    type(d->findChild<QLineEdit*>("title"), "When?");
    press(d->findChild<QAbstractButton*>("dateTab"));
    const QDate today = json::localTime(Clock::current().now()).date();
    press(d->findChild<QAbstractButton*>("day1"));
    settle(5);
    auto* calendar = shownDialog(window.get(), "pollDayPicker")->findChild<QCalendarWidget*>();
    EXPECT_EQ(calendar->minimumDate(), today);
    // 730 days are two years of 365 days each.
    EXPECT_EQ(calendar->maximumDate(), today.addDays(730));
    EXPECT_EQ(calendar->selectedDate(), today); // an unset row starts on today
    pickDay(window.get(), today.addDays(3));
    settle(10);
    // A day has two forms: the button shows a readable text, while the form keeps the plain day
    // that goes into the draft.
    EXPECT_EQ(d->findChild<QAbstractButton*>("day1")->text(), pollDateText(pollDay(today.addDays(3))));
    EXPECT_EQ(d->form().options(), QStringList({pollDay(today.addDays(3))}));

    // A dismissed picker leaves the row unset; the same day twice is a duplicate.
    press(d->findChild<QAbstractButton*>("day2"));
    settle(5);
    pickDay(window.get(), std::nullopt);
    settle(10);
    // A row without a day adds nothing to the options; it does not count as an empty one.
    EXPECT_EQ(d->form().options().size(), 1);
    press(d->findChild<QAbstractButton*>("day2"));
    settle(5);
    pickDay(window.get(), today.addDays(3));
    settle(10);
    // The second row is given the day of the first: two equal days block creation just as two
    // equal texts do.
    EXPECT_TRUE(d->findChild<QLabel*>("duplicate")->isVisible());
    EXPECT_FALSE(d->findChild<QPushButton*>("create")->isEnabled());
    // A set row's picker starts on its day.
    press(d->findChild<QAbstractButton*>("day2"));
    settle(5);
    EXPECT_EQ(shownDialog(window.get(), "pollDayPicker")->findChild<QCalendarWidget*>()->selectedDate(),
              today.addDays(3));
    pickDay(window.get(), today.addDays(4));
    settle(10);
    ASSERT_TRUE(d->findChild<QPushButton*>("create")->isEnabled());
    press(d->findChild<QPushButton*>("create"));
    ASSERT_TRUE(d->result());
    EXPECT_EQ(d->result()->type, "date");
    // The days come in the order of their rows, the second with the day chosen last.
    EXPECT_EQ(d->result()->options, QStringList({pollDay(today.addDays(3)), pollDay(today.addDays(4))}));
}

TEST_F(PollDialogTest, TheClosingTimeIsPickedAsADayThenATime) {
    CreatePollDialog* d = open();
    type(d->findChild<QLineEdit*>("title"), "Q");
    type(optionFields(d)[0], "a");
    type(optionFields(d)[1], "b");
    press(d->findChild<QCheckBox*>("autoClose"));
    // A copy of the proposal, kept to show further down that a dismissed picker leaves it as it
    // was.
    const QDateTime proposed = *d->form().closesAt;
    auto* closesAt = d->findChild<QPushButton*>("closesAt");
    ASSERT_TRUE(closesAt->isVisible());

    // The day picker starts on the closing day; dismissing the time picker changes nothing.
    press(closesAt);
    settle(5);
    EXPECT_EQ(shownDialog(window.get(), "pollDayPicker")->findChild<QCalendarWidget*>()->selectedDate(),
              proposed.date());
    pickDay(window.get(), proposed.date().addDays(2));
    settle(5);
    // Confirming the day opens the time picker; the closing time changes only when that one is
    // confirmed too.
    QDialog* timePicker = shownDialog(window.get(), "pollTimePicker");
    ASSERT_NE(timePicker, nullptr);
    // The picker works in whole minutes, so the seconds of the proposal are left out of the
    // comparison.
    EXPECT_EQ(timePicker->findChild<QTimeEdit*>()->time(),
              QTime(proposed.time().hour(), proposed.time().minute()));
    timePicker->reject();
    settle(5);
    // The day two days later had been confirmed already, yet it is dropped together with the
    // dismissed time.
    EXPECT_EQ(*d->form().closesAt, proposed);

    press(closesAt);
    settle(5);
    pickDay(window.get(), proposed.date().addDays(2));
    settle(5);
    timePicker = shownDialog(window.get(), "pollTimePicker");
    ASSERT_NE(timePicker, nullptr);
    timePicker->findChild<QTimeEdit*>()->setTime(QTime(9, 30));
    timePicker->findChild<QPushButton*>("ok")->click();
    settle(5);
    // The picked day and time are read as local time, so 9:30 is what the user's own clock will
    // show.
    const QDateTime picked(proposed.date().addDays(2), QTime(9, 30), Qt::LocalTime);
    EXPECT_EQ(*d->form().closesAt, picked);
    EXPECT_EQ(closesAt->text(), L10n::current().pollClosesAt(pollWhen(picked)));
    EXPECT_TRUE(d->findChild<QPushButton*>("create")->isEnabled());
    EXPECT_EQ(closesAt->palette().color(QPalette::ButtonText), themeOf(d).scheme.primary);

    // A time already past is taken; it turns the button red and keeps the poll from being created.
    press(closesAt);
    settle(5);
    // Today at 0:00 is the earliest time that can be put together here, and it lies behind the
    // clock's current time.
    pickDay(window.get(), json::localTime(Clock::current().now()).date());
    settle(5);
    timePicker = shownDialog(window.get(), "pollTimePicker");
    ASSERT_NE(timePicker, nullptr);
    timePicker->findChild<QTimeEdit*>()->setTime(QTime(0, 0));
    timePicker->findChild<QPushButton*>("ok")->click();
    settle(5);
    // The form holds the past time as picked, neither refused nor moved, so the user sees what has
    // to be corrected.
    EXPECT_EQ(d->form().closesAt->time(), QTime(0, 0));
    EXPECT_FALSE(d->findChild<QPushButton*>("create")->isEnabled());
    EXPECT_EQ(closesAt->palette().color(QPalette::ButtonText), themeOf(d).scheme.error);
}

TEST_F(PollDialogTest, AScreenReadersToggleSwitchesTheTypeAndAutomaticClosing) {
    CreatePollDialog* d = open();
    // What assistive technology does with a tab or a box: its toggle action, not a click.
    const auto toggle = [](QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->actionInterface(), nullptr);
        const QStringList actions = a->actionInterface()->actionNames();
        a->actionInterface()->doAction(actions.contains(QAccessibleActionInterface::toggleAction())
                                           ? QAccessibleActionInterface::toggleAction()
                                           : actions.value(0));
    };
    toggle(d->findChild<QCheckBox*>("autoClose"));
    settle(5);
    ASSERT_TRUE(d->form().closesAt);
    EXPECT_EQ(*d->form().closesAt, pollAutoClose(Clock::current().now()));
    toggle(d->findChild<QAbstractButton*>("dateTab"));
    settle(5);
    // The toggle has to do what a click does: the form changes its type and the day rows appear,
    // not just the tab's own tick.
    EXPECT_TRUE(d->form().isDate);
    EXPECT_NE(d->findChild<QAbstractButton*>("day1"), nullptr);
    // The form's own refresh keeps the closing time it has.
    EXPECT_EQ(*d->form().closesAt, pollAutoClose(Clock::current().now()));
    toggle(d->findChild<QCheckBox*>("autoClose"));
    settle(5);
    EXPECT_FALSE(d->form().closesAt);
}

} // namespace
} // namespace velmora::test
