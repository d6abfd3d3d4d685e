// The small dialogs of polls: the date picker, the voters and a new option's text.

#include "app_theme.h"
#include "l10n.h"
#include "screens/poll_screens.h"
#include "screens/screen_kit.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace velmora {

// The bounds and the starting day all come from pollDayRange(), so the calendar offers no day
// outside them.
QCoro::Task<std::optional<QDate>> pickPollDay(QWidget* parent, std::optional<QDate> initial) {
    const PollDayRange range = pollDayRange(Clock::current().now(), initial);
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("pollDayPicker"));
    auto* layout = new QVBoxLayout(dialog);
    auto* calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("calendar"));
    calendar->setDateRange(range.first, range.last);
    calendar->setSelectedDate(range.initial);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    layout->addWidget(calendar);
    // A double click or Enter on a day accepts at once, without the OK button.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    const AppLocalizations& l = L10n::current();
    QPushButton* cancel = flatButton(dialog, QStringLiteral("cancel"), l.cancel());
    QPushButton* ok = filledButton(dialog, QStringLiteral("ok"));
    ok->setText(l.ok());
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    addActions(layout, {cancel, ok});
    // The selected day is read from the calendar inside the dialog, so no pointer to the calendar
    // has to be kept through the wait.
    QCoro::Task<std::optional<QDate>> picking = dialogResult<QDate>(
        dialog, [](QDialog& d) { return d.findChild<QCalendarWidget*>()->selectedDate(); },
        OutsideClick::dismisses);
    co_return co_await std::move(picking);
}

// Takes the message by value: the copy lives in the coroutine for as long as the dialog is open,
// whatever happens to the caller's message.
QCoro::Task<> showPollVoters(QWidget* parent, Message message) {
    if (!message.poll || message.poll->anonymous)
        co_return;
    // Refers into the coroutine's own copy, so it stays valid across the wait below.
    const PollInfo& poll = *message.poll;
    const AppLocalizations& l = L10n::current();
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("pollVoters"));
    dialog->setFixedWidth(360);
    QVBoxLayout* layout = dialogFrame(dialog, l.pollVoters());
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    for (const PollOption& option : poll.options) {
        // Date options carry a plain day such as "2026-03-05" and are turned into their display
        // form. Text options are shown as they are.
        const QString label = poll.isDate() ? pollDateText(option.label) : option.label;
        QLabel* heading = plainLabel(label + QStringLiteral("  ") + l.pollVotes(int(option.count)), list);
        QFont bold = heading->font();
        bold.setWeight(QFont::DemiBold);
        heading->setFont(bold);
        heading->setWordWrap(true);
        rows->addWidget(heading);
        QStringList names;
        for (const Mention& voter : option.voters)
            names << voter.displayName;
        // An option nobody chose gets a notice in place of the names, set in the smaller font
        // below.
        QLabel* who = plainLabel(names.isEmpty() ? l.pollNoVoters() : names.join(QStringLiteral(", ")), list);
        who->setWordWrap(true);
        if (names.isEmpty())
            who->setFont(themeFont(dialog, TextRole::bodySmall));
        rows->addWidget(who);
        rows->addSpacing(8);
    }
    // Takes up the spare height, so a short list stays at the top.
    rows->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
    QPushButton* close = flatButton(dialog, QStringLiteral("close"), l.close());
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    addActions(layout, {close}, false);
    // The dialog may be destroyed with its parent while it is shown. The guarded pointer then
    // turns null and the deletion below is skipped.
    QPointer<QDialog> held = dialog;
    co_await showDialog(dialog, OutsideClick::dismisses);
    if (held)
        held->deleteLater();
}

namespace {

// Enter adds the option when there is one to add.
class NewOptionField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // Called in place of the usual handling of Enter. While it is empty, the key goes to QLineEdit
    // as usual.
    std::function<void()> onEnter;

protected:
    // With a handler set, Enter stops here and does not reach QDialog, which would press its
    // default button.
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onEnter) {
            onEnter();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

} // namespace

// The add button and Enter both lead to accept(), and both require a text that is not blank.
QCoro::Task<std::optional<QString>> askNewPollOption(QWidget* parent) {
    const AppLocalizations& l = L10n::current();
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("pollNewOption"));
    QVBoxLayout* layout = dialogFrame(dialog, l.pollAddOption());
    auto* field = new NewOptionField(dialog);
    field->setObjectName(QStringLiteral("option"));
    field->setPlaceholderText(l.pollNewOption());
    field->setAccessibleName(l.pollNewOption());
    field->setMaxLength(50);
    layout->addWidget(field);
    QPushButton* cancel = flatButton(dialog, QStringLiteral("cancel"), l.cancel());
    QPushButton* add = filledButton(dialog, QStringLiteral("add"));
    add->setText(l.pollAdd());
    // textChanged does not fire until the first edit, so the empty start has to be set by hand.
    add->setEnabled(false);
    // Spaces alone do not count: "   " trims to nothing and leaves the button disabled.
    QObject::connect(field, &QLineEdit::textChanged, add,
                     [add](const QString& text) { add->setEnabled(!text.trimmed().isEmpty()); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(add, &QPushButton::clicked, dialog, &QDialog::accept);
    // Enter bypasses the button, so the same test is made here. On a blank text the key does
    // nothing.
    field->onEnter = [dialog, field] {
        if (!field->text().trimmed().isEmpty())
            dialog->accept();
    };
    addActions(layout, {cancel, add});
    field->setFocus(Qt::OtherFocusReason);
    // The answer is trimmed as in the tests above, so " tea " gives "tea".
    QCoro::Task<std::optional<QString>> asking = dialogResult<QString>(dialog, [](QDialog& d) {
        return d.findChild<QLineEdit*>(QStringLiteral("option"))->text().trimmed();
    });
    co_return co_await std::move(asking);
}

} // namespace velmora

namespace velmora {

// Answers the time that stands in the field when OK is pressed. The initial time is only the
// starting value.
QCoro::Task<std::optional<QTime>> pickPollTime(QWidget* parent, QTime initial) {
    const AppLocalizations& l = L10n::current();
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("pollTimePicker"));
    auto* layout = new QVBoxLayout(dialog);
    auto* edit = new QTimeEdit(initial, dialog);
    edit->setObjectName(QStringLiteral("time"));
    // Hours run from 00 to 23, as the format has no AM/PM part. Seconds cannot be edited, and
    // pickClose() keeps only the hour and the minute.
    edit->setDisplayFormat(QStringLiteral("hh:mm"));
    layout->addWidget(edit);
    QPushButton* cancel = flatButton(dialog, QStringLiteral("cancel"), l.cancel());
    QPushButton* ok = filledButton(dialog, QStringLiteral("ok"));
    ok->setText(l.ok());
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    addActions(layout, {cancel, ok});
    QCoro::Task<std::optional<QTime>> picking = dialogResult<QTime>(
        dialog, [](QDialog& d) { return d.findChild<QTimeEdit*>()->time(); }, OutsideClick::dismisses);
    co_return co_await std::move(picking);
}

} // namespace velmora
