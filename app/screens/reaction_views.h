#pragma once

// Reactions and readers as the conversation view shows them: the six quick reactions, the emoji font, the
// pop-up that asks for one emoji, and the dialogs of who reacted and who has read a message.

#include "models.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QFont>
#include <QHash>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QTabWidget;

namespace velmora {

class AppState;

// The quick reactions, in the order the bar and the pop-up show them.
const QStringList& quickReactions();

// A font that draws colour emoji at `pixelSize`.
QFont emojiFont(qreal pixelSize);

// Shows the six emoji at a global screen position and answers the chosen one, or nothing when the pop-up
// was dismissed.
QCoro::Task<std::optional<QString>> pickReaction(QWidget* context, QPoint globalPos);

// The pop-up of pickReaction: one row of the six emoji. A tap closes it with that emoji; a click outside or
// Escape closes it with none. Deletes itself once closed.
class ReactionChoices : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCell = 40;
    static constexpr qreal kRadius = 22;

    explicit ReactionChoices(QWidget* context, std::shared_ptr<std::optional<QString>> chosen);
    ~ReactionChoices() override;
    QRect cellRect(int index) const;
    // Closes the pop-up with one of the quick reactions.
    void choose(int index);

signals:
    // Once, when the pop-up closes or goes away with its context.
    void finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finish();
    std::shared_ptr<std::optional<QString>> chosen_;
    bool finished_ = false;
};

// Everyone who reacted, in the order of first appearance, with the emoji each one used.
struct ReactedUser {
    Mention user;
    QStringList emoji;
    bool operator==(const ReactedUser&) const = default;
};
QList<ReactedUser> reactedUsers(const QList<Reaction>& reactions);

// The members other than the message's sender, split by whether they have read up to the message; both
// keep the members' order.
struct ReadersSplit {
    QList<Member> unread;
    QList<Member> read;
};
ReadersSplit splitReaders(const QList<Member>& members, const Message& message);

// Who reacted with what: a tab of everyone with all their emoji, then one tab per reaction. People not in
// `members` (by user id) show their letter tile and no job title.
class ReactionsDialog : public QDialog {
    Q_OBJECT
public:
    ReactionsDialog(AppState& state, const Message& message, const QHash<QString, Member>& members,
                    QWidget* parent = nullptr);
    QTabWidget* tabs() const { return tabs_; }

private:
    QTabWidget* tabs_;
};

// Who has not read a message and who has.
class ReadersDialog : public QDialog {
    Q_OBJECT
public:
    ReadersDialog(AppState& state, const QList<Member>& unread, const QList<Member>& read,
                  QWidget* parent = nullptr);
    QTabWidget* tabs() const { return tabs_; }

private:
    QTabWidget* tabs_;
};

} // namespace velmora
