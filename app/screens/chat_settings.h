#pragma once

// The conversation's settings drawer: picture and title, the settings the server keeps for the conversation
// (sound, wallpaper, input lock, pinning, history sharing), backup, the board and media shortcuts of narrow
// windows, and leaving. Every control shows the conversation's summary and moves only with the server's
// answer.

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace velmora {

class AppState;
class ElidedLabel;
class RoomAvatar;
class SmallDropdown;
class SmallSwitch;
struct ConversationSummary;
struct RoomSettingsChange;

class ChatSettingsPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 310;

    // `onBoard` and `onMedia` are given only in a window too narrow for the header's buttons.
    ChatSettingsPanel(AppState& state, QString conversationId, std::function<void()> onLeave,
                      std::function<void()> onBoard = {}, std::function<void()> onMedia = {},
                      QWidget* parent = nullptr);

    void setShortcuts(std::function<void()> onBoard, std::function<void()> onMedia);
    // Closes the drawer that holds the panel.
    std::function<void()> onClose;
    // Plays a sound's preview (replaceable for tests).
    std::function<void(const QString& sound)> playSound;

    // The offered sounds and wallpapers as (value, label) in their order, labels in the current language.
    static QList<std::pair<QString, QString>> sounds();
    static QList<std::pair<QString, QString>> wallpapers();
    // The swatch colour of a wallpaper in the light theme.
    static QColor swatchColor(const QString& wallpaper);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    // Runs a change that the server answers; a failure shows the server's message or the save failure.
    QCoro::Task<> attempt(std::function<QCoro::Task<>()> action);
    // Sends the one setting of `change`.
    void update(RoomSettingsChange change);
    QCoro::Task<> rename(QString current);
    QCoro::Task<> pickPicture();
    void leaveFor(const std::function<void()>& action);
    void close();

    AppState& state_;
    QString conversationId_;
    std::function<void()> onLeave_;
    std::function<void()> onBoard_;
    std::function<void()> onMedia_;
    const void* shownLanguage_ = nullptr;

    QStackedWidget* pages_ = nullptr;
    QLabel* heading_ = nullptr;
    QAbstractButton* closeButton_ = nullptr;
    QWidget* avatarHost_ = nullptr;
    RoomAvatar* avatar_ = nullptr;
    QAbstractButton* pictureButton_ = nullptr;
    ElidedLabel* title_ = nullptr;
    QAbstractButton* renameButton_ = nullptr;
    QWidget* shortcuts_ = nullptr;
    QWidget* boardRow_ = nullptr;
    QWidget* mediaRow_ = nullptr;
    QLabel* soundLabel_ = nullptr;
    SmallDropdown* sound_ = nullptr;
    QLabel* wallpaperLabel_ = nullptr;
    SmallDropdown* wallpaper_ = nullptr;
    QLabel* wallpaperNote_ = nullptr;
    QLabel* inputLockLabel_ = nullptr;
    SmallSwitch* inputLock_ = nullptr;
    QLabel* pinLabel_ = nullptr;
    SmallSwitch* pin_ = nullptr;
    QWidget* shareRow_ = nullptr;
    QLabel* shareLabel_ = nullptr;
    SmallSwitch* share_ = nullptr;
    QLabel* shareNote_ = nullptr;
    QLabel* backupLabel_ = nullptr;
    QPushButton* backupButton_ = nullptr;
    QPushButton* leaveButton_ = nullptr;
};

} // namespace velmora
