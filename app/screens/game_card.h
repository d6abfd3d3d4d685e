#pragma once

// A game message in the conversation: the numbers to pick, the players, and the footer that sits out,
// starts, shows the result again or plays once more. The card also opens the result dialog by itself when
// a game it shows starts, and closes an older game's dialog when a new game appears in the same room.

#include "models.h"
#include "screens/hosted_item.h"
#include "screens/keyboard_focus.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velmora {

class AppState;

struct GameNumberRowView {
    QString label;
    std::optional<QString> holder; // the name of whoever holds the number; none when nobody does
    bool mine = false;
    bool tappable = false; // a free number the user may pick now
};

struct GameChipView {
    enum class Tone { primary, outline, amber };
    QString name;
    QString status;
    Tone tone = Tone::primary;
    bool muted = false; // sits out or has left: the text takes the outline colour
};

// What a game card shows, derived from the message, the signed-in user and whether an action is in flight.
struct GameCardView {
    enum class Skip { none, chosen, offered }; // the sit-out button: none, tonal and disabled, outlined
    QString emoji;
    QString title;
    QString caption;
    QStringList results;             // "label result" per entry, in order
    std::optional<QString> pickHint; // while the game is open and the user plays in it
    QList<GameNumberRowView> rows;
    QList<GameChipView> chips;
    bool started = false;
    // Started.
    std::optional<QString> myResult;
    bool playAgain = false; // the creator's button
    bool playAgainEnabled = false;
    // Open.
    Skip skip = Skip::none;
    bool skipEnabled = false;
    QString status;
    bool start = false; // the creator's buttons
    bool startEnabled = false;
    bool startWithout = false;
    bool startWithoutEnabled = false;
    qint64 undecided = 0; // players in the room without a choice
};

GameCardView gameCardView(const GameInfo& game, const std::optional<QString>& me, bool busy);

// The key of a game in the set of games whose dialog was shown: "conversation/seq".
QString gameCardKey(const Message& message);
// Whether a new card of an open game closes an older game's dialog of the room: created less than 60
// whole seconds from now, either way.
bool gameCardClosesOlder(const Message& message, const QDateTime& now);
// Adds a key to the process's set of shown games; true when it was not there yet.
bool gameMarkShown(const QString& key);
bool gameWasShown(const QString& key);

class GameCard : public QWidget, public HostedItem {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;

    GameCard(AppState& state, Message message, QWidget* parent = nullptr);
    ~GameCard() override;

    // The server's update of the same game (or any replaced message of it).
    void setMessage(const Message& message) override;
    const Message& message() const { return message_; }
    bool busy() const { return busy_; }
    GameCardView view() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    QCoro::Task<> run(QCoro::Task<> action);
    QCoro::Task<> startWithoutUndecided();
    void watchAgain();

    AppState& state_;
    Message message_;
    bool busy_ = false;
    QWidget* body_ = nullptr;
    QVBoxLayout* column_;
    HostedFocus focus_;
};

} // namespace velmora
