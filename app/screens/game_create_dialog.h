#pragma once

// The dialog that sets up a new game: one result per number, wheel part or finishing place.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velmora {

class AppState;
class IconButton;

// The most results a game of the type may have: 12 for a roulette, 8 for a race, 30 otherwise.
int gameMostNumbers(const QString& type);
// The lines a new game starts with: 6 for a roulette; otherwise the room's member count (0 while unknown)
// within 2 and min(most, 10).
int gameInitialLines(const QString& type, qsizetype members);
// The results as sent: each text trimmed, an empty one replaced by the current language's blank text.
QStringList gameResultsFrom(const QStringList& texts);

class CreateGameDialog : public QDialog {
    Q_OBJECT
public:
    CreateGameDialog(QString type, int lines, QWidget* parent = nullptr);
    ~CreateGameDialog() override;

    const QString& type() const { return type_; }
    qsizetype lineCount() const { return fields_.size(); }
    QList<QLineEdit*> fields() const { return fields_; }
    void addLine();
    void removeLine(qsizetype i);
    // The results it was accepted with.
    const std::optional<QStringList>& result() const { return result_; }

private:
    void rebuild();
    QWidget* makeLine(qsizetype i);

    QString type_;
    QList<QLineEdit*> fields_;
    QVBoxLayout* lines_;
    QWidget* linesBox_;
    QLabel* size_ = nullptr;
    IconButton* minus_ = nullptr;
    IconButton* plus_ = nullptr;
    QPushButton* add_ = nullptr;
    std::optional<QStringList> result_;
};

// Opens the dialog for a game type and, when it gives results, creates the game in the conversation; a
// failure shows in the window's transient bar.
QCoro::Task<> showCreateGameDialog(QWidget* parent, AppState& state, QString conversationId, QString type);

} // namespace velmora
