#pragma once

// Polls in a conversation: the poll card and its dialogs.

#include "clock.h"
#include "models.h"
#include "screens/hosted_item.h"
#include "screens/keyboard_focus.h"
#include "screens/poll_dates.h"
#include "screens/poll_view_model.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

#include <QDate>
#include <QDateTime>
#include <QString>

class QBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QLineEdit;
class QAbstractButton;

namespace velmora {

class AppState;
class ElidedLabel;
class PollOptionRow;

// Opens the date picker over `parent`: today up to 730 days on, starting on `initial` (today when none or
// past). Answers the picked day, none when dismissed.
QCoro::Task<std::optional<QDate>> pickPollDay(QWidget* parent, std::optional<QDate> initial);

// Opens the dialog that lists who chose each option of the message's poll; completes when it closes, at
// once for a message without a poll or with an anonymous poll.
QCoro::Task<> showPollVoters(QWidget* parent, Message message);

// The text of a new option; none when cancelled.
QCoro::Task<std::optional<QString>> askNewPollOption(QWidget* parent);

// A poll message in the conversation: the question, the options with their counts and bars, voting,
// adding options, the voters and closing. Every change goes to the server; the card shows the message it
// was last given, so the list hands it every replaced message (setMessage), and keeps its own picks.
class PollCard : public QWidget, public HostedItem {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;

    PollCard(AppState& state, Message message, QWidget* parent = nullptr);
    ~PollCard() override;

    void setMessage(const Message& message) override;
    const Message& message() const { return message_; }
    const PollCardState& cardState() const { return card_; }
    // Whether a re-render at the closing time is armed.
    bool closeTimerArmed() const { return closeTimer_.active(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void watchClose();
    void tap(qint64 id);
    void openVoters();
    QCoro::Task<> run(QCoro::Task<> action);
    QCoro::Task<> vote();
    QCoro::Task<> closePoll();
    QCoro::Task<> addOption();

    AppState& state_;
    Message message_;
    PollCardState card_;
    TimerHandle closeTimer_;

    ElidedLabel* tags_;
    QLabel* title_;
    QLabel* status_;
    QVBoxLayout* rowsBox_;
    QList<PollOptionRow*> rows_;
    QPushButton* add_;
    QPushButton* main_;
    QPushButton* voterCount_;
    QPushButton* close_;
    QBoxLayout* footer_;
    QWidget* body_;
    QLabel* icon_;
    QLabel* kindLabel_;
    HostedFocus focus_;
};

} // namespace velmora

class QCheckBox;

namespace velmora {

// The time picker of a closing time; none when dismissed.
QCoro::Task<std::optional<QTime>> pickPollTime(QWidget* parent, QTime initial);

// The poll creation dialog: question, text or date options, the three switches and an optional closing
// time. It only collects and checks; it is accepted with its draft only while the form is ready.
class CreatePollDialog : public QDialog {
    Q_OBJECT
public:
    CreatePollDialog(QString creatorName, QWidget* parent = nullptr);
    ~CreatePollDialog() override;

    // The form as it stands.
    PollForm form() const;
    // The draft it was accepted with.
    const std::optional<PollDraft>& result() const { return result_; }

private:
    void refresh();
    void setDate(bool isDate);
    // The first option's field (or day) of the type shown.
    QWidget* firstOption() const;
    void orderTabs();
    void addRow();
    void removeRow(qsizetype i);
    QWidget* makeTextRow(QLineEdit* field);
    void rebuildRows();
    void toggleAutoClose(bool on);
    QCoro::Task<> pickOptionDay(qsizetype i);
    QCoro::Task<> pickClose();
    void finish();

    QLineEdit* title_;
    QAbstractButton* textTab_;
    QAbstractButton* dateTab_;
    QVBoxLayout* rowsBox_;
    QList<QLineEdit*> optionFields_;
    QList<std::optional<QDate>> days_;
    bool isDate_ = false;
    std::optional<QDateTime> closesAt_;
    QLabel* duplicate_;
    QPushButton* add_;
    QCheckBox* anonymous_;
    QCheckBox* multiple_;
    QCheckBox* allowAdd_;
    QCheckBox* autoClose_;
    QPushButton* closesAtButton_;
    QPushButton* create_;
    QAbstractButton* close_;
    std::optional<PollDraft> result_;
};

// Opens the creation dialog and, when it gives a draft, creates the poll in the conversation; a failure
// shows in the window's transient bar.
QCoro::Task<> showCreatePollDialog(QWidget* parent, AppState& state, QString conversationId);

} // namespace velmora
