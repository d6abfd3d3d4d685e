#pragma once

// The small views of the conversation screen's frame: the header, the notice banner and the typing row.

#include "clock.h"
#include "screens/screen_kit.h"

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace velmora {

class AppState;
class RoomAvatar;
struct ConversationSummary;

// What the header shows; recomputed at every refresh of the screen.
struct HeaderModel {
    bool hasSummary = false;
    QString title;
    QString subtitle;
    bool hasMembers = false;
    bool muted = false;
    bool membersOpen = false;
    bool newWindow = false;     // the main process can open the conversation in a window of its own
    bool boardAndMedia = false; // the window is wide enough for them
};

class ChatHeader : public QWidget {
    Q_OBJECT
public:
    ChatHeader(AppState& state, QWidget* parent = nullptr);
    void setModel(const HeaderModel& model, const ConversationSummary* summary);

    std::function<void()> onToggleMuted, onToggleMembers, onSearch, onNewWindow, onBoard, onMedia, onSettings;

    ElidedLabel* title() const { return title_; }
    ElidedLabel* subtitle() const { return subtitle_; }
    IconButton* bell() const { return bell_; }
    QWidget* subtitleRow() const { return subtitleRow_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppState& state_;
    QHBoxLayout* avatarSlot_;
    RoomAvatar* avatar_ = nullptr;
    ElidedLabel* title_;
    IconButton* bell_;
    QWidget* subtitleRow_;
    ElidedLabel* subtitle_;
    AppIcon* chevron_;
    IconButton* search_;
    IconButton* newWindow_;
    IconButton* board_;
    IconButton* media_;
    IconButton* settings_;
    bool hasMembers_ = false;
};

// The conversation's notice across the top: megaphone, title, preview and a chevron; a click runs onTap, as
// does assistive technology's press (a button to it, named by the title).
class NoticeBanner : public QAbstractButton {
    Q_OBJECT
public:
    explicit NoticeBanner(QWidget* parent = nullptr);
    void set(const QString& title, const QString& preview);
    const QString& title() const { return title_; }
    const QString& preview() const { return preview_; }
    QSize sizeHint() const override;
    std::function<void()> onTap;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString title_;
    QString preview_;
};

// "Name is typing", "A and B are typing", "A and 3 others are typing"; empty for nobody.
QString typingText(const QStringList& names);

// Who is typing, followed by one to three dots that step every 400 ms while the row is shown.
class TypingRow : public QWidget {
    Q_OBJECT
public:
    static constexpr Millis kDotsCycle{1200};
    explicit TypingRow(QWidget* parent = nullptr);
    void setNames(const QStringList& names);
    QString text() const { return typingText(names_); }
    int dots() const { return dots_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QStringList names_;
    QString cut_;    // the names' text cut to the width
    QString cutFor_; // the text, width and font it was cut for
    int dots_ = 1;
    qint64 startedAt_ = 0;
    TimerHandle ticker_;
};

} // namespace velmora
