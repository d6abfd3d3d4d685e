#pragma once

// The result dialog of a started game: a five-second animation of the draw, then every player's result,
// prizes first. One game dialog is open per process at most.

#include "linear_animation.h"
#include "models.h"
#include "screens/game_views.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace velmora {

class AppState;
class AvatarPictures;

// An emoji on a square tinted with the primary colour.
class GameIconTile : public QWidget {
    Q_OBJECT
public:
    GameIconTile(QString emoji, int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString emoji_;
    int size_;
};

// One line of the result list: place label, divider, name and result; warm when the result is a prize.
class GameResultRow : public QWidget {
    Q_OBJECT
public:
    GameResultRow(QString place, QString name, QString result, QWidget* parent = nullptr);
    const QString& result() const { return result_; }
    const QString& name() const { return name_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString place_;
    QString name_;
    QString result_;
};

class GameDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr Millis kRun{5000};

    // `versionOf`: a member's avatar version, 0 for someone who is not a member.
    GameDialog(AppState& state, GameInfo game, qint64 seq, std::function<qint64(const QString&)> versionOf,
               int windowWidth, QWidget* parent = nullptr);
    ~GameDialog() override;

    const GameInfo& game() const { return game_; }
    qint64 seq() const { return seq_; }
    GameView* view() const { return view_; }
    // The animation's value now.
    double progress() const { return t_; }
    bool resultsShown() const;
    QList<GameResultRow*> resultRows() const;
    // Runs the animation again from 0; the results go until it ends.
    void replay();
    // Stops the animation at t (0 to 1), as it shows at that moment.
    void holdAt(double t);

private:
    void frame(double t);

    GameInfo game_;
    qint64 seq_;
    double t_ = 0;
    AvatarPictures* avatars_;
    GameView* view_;
    QWidget* results_;
    QVBoxLayout* resultList_;
    LinearAnimation run_;
};

// Opens the dialog of a started message's game over the window of `context`, after closing any game dialog
// open in this process; completes when it has closed (at once when the game is not started).
QCoro::Task<> showGameDialog(QWidget* context, AppState& state, Message message);
// Closes the open game dialog; with a conversation, only that conversation's dialog whose seq is lower than
// `before`.
void closeGameDialog(std::optional<QString> conversationId = std::nullopt,
                     std::optional<qint64> before = std::nullopt);
// The game dialog open in this process, or nullptr.
GameDialog* openGameDialog();

} // namespace velmora
