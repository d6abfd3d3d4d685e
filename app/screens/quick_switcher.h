#pragma once

// The quick switcher: a small dialog that finds a conversation, a person or a message by typing and jumps
// there with the keyboard alone. Conversations are filtered locally at every change; people and messages
// come from the server 200 ms after the last change, and an answer for an older text is dropped.

#include "clock.h"
#include "models_messages.h"
#include "models_people.h"
#include "screens/debounce.h"
#include "screens/people_picker.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>

#include <optional>

class QLabel;
class QLineEdit;
class QListView;

namespace velmora {

class AppState;
class AvatarPictures;

// One result: exactly one of the three is set.
struct SwitcherResult {
    std::optional<ConversationSummary> conversation;
    std::optional<Message> message;
    std::optional<User> person;
};

// The results for a text: conversations whose title contains it (ignoring case; the first 20, or the
// first 8 for an empty text), then the people, then the first 10 messages, each in the order given.
QList<SwitcherResult> switcherResults(const QList<ConversationSummary>& conversations, const QString& text,
                                      const QList<User>& people, const QList<Message>& messages);

class SwitcherModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void setResults(QList<SwitcherResult> results, int selected);
    const QList<SwitcherResult>& results() const { return results_; }
    int selected() const { return selected_; }
    // Title and subtitle of a row as shown (conversations of a message looked up in `conversations`).
    static std::pair<QString, QString> texts(const SwitcherResult& r,
                                             const QList<ConversationSummary>& conversations);

    QList<ConversationSummary> conversations; // the state's list at the last rebuild

private:
    QList<SwitcherResult> results_;
    int selected_ = 0;
};

class QuickSwitcher : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 480;
    static constexpr int kMaxHeight = 440;
    static constexpr qsizetype kPeopleLimit = 20;

    explicit QuickSwitcher(AppState& state, QWidget* parent = nullptr);
    ~QuickSwitcher() override;

    // The conversation id chosen; none when dismissed.
    const std::optional<QString>& chosen() const { return chosen_; }
    QLineEdit* field() const { return input_; }
    const QList<SwitcherResult>& results() const { return model_->results(); }
    int selected() const { return selected_; }
    const std::optional<QString>& error() const { return error_; }
    bool searchPending() const { return debounce_.pending(); }
    // Places the dialog over its parent's window: centred, near the top.
    void place();

    void choose(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString query() const;
    void onChanged();
    void rebuild();
    void searchServer(const QString& query);
    static QCoro::Task<> loadPeople(QPointer<QuickSwitcher> self, AppState* state, QString query);
    static QCoro::Task<> loadMessages(QPointer<QuickSwitcher> self, AppState* state, QString query);
    static QCoro::Task<> openPerson(QPointer<QuickSwitcher> self, AppState* state, QString userId);
    void finishWith(const QString& conversationId);

    AppState& state_;
    PeopleSearch peopleSearch_;
    QLineEdit* input_;
    Debounce debounce_;
    QList<User> people_;
    QList<Message> messages_;
    int selected_ = 0;
    std::optional<QString> error_;
    std::optional<QString> chosen_;
    bool composing_ = false;
    QLabel* errorLine_;
    QLabel* noResults_;
    QListView* list_;
    SwitcherModel* model_;
    AvatarPictures* avatars_;
};

// Shows the switcher over `parent`'s window and answers the chosen conversation's id; none when it was
// dismissed (Escape, a click on the window beneath).
QCoro::Task<std::optional<QString>> showQuickSwitcher(QWidget* parent, AppState& state);

} // namespace velmora
