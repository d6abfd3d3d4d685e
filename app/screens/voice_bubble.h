#pragma once

// The player inside a voice message's bubble: a play and pause button, a bar on which a tap seeks, and a
// clock. Nothing is fetched until the first press; the bytes then come through the download callback and
// play through a VoicePlayer made by newVoicePlayer. Every bubble has its own player: starting one does
// not stop another.
//
// VoiceBubbleState holds the rules (tested over a fake player); VoiceBubble draws it and forwards presses.
// The message list keeps one bubble per message while the conversation is shown, so playback survives
// scrolling and replaced messages.

#include "models.h"
#include "voice.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;

namespace velmora {

class IconButton;

class VoiceBubbleState : public QObject {
    Q_OBJECT
public:
    // The width of the bar's tap area.
    static constexpr qreal kBarWidth = 150;

    VoiceBubbleState(FileInfo file, std::function<QCoro::Task<QByteArray>()> onDownload,
                     QObject* parent = nullptr);
    ~VoiceBubbleState() override; // releases the player; playback stops with it

    const FileInfo& file() const { return file_; }
    // The message was replaced: its file's name or size may have changed, not its id.
    void setFile(const FileInfo& file) { file_ = file; }

    // The button: loads at the first press, then plays or pauses. A press while loading or once failed does
    // nothing.
    QCoro::Task<> toggle();
    // A tap going down on the bar at `x` pixels from its left edge: seeks there, only with a known duration.
    void tapAt(qreal x);

    bool hasPlayer() const { return bool(player_); }
    bool loading() const { return loading_; }
    bool failed() const { return failed_; }
    bool playing() const { return playing_; }
    bool finished() const { return finished_; }
    Micros position() const { return position_; }
    const std::optional<Micros>& duration() const { return duration_; }
    // The bar's fill, 0 … 1, and the clock's text.
    qreal fill() const;
    QString clockText() const;

    // How many players the process has made for bubbles so far (for tests of the one-player rule).
    static int playersMade();

signals:
    void changed();

private:
    void onPosition(Micros at);
    void onDuration(Micros length);
    void onPlaying(bool running);
    void onCompleted();
    void release();

    FileInfo file_;
    std::function<QCoro::Task<QByteArray>()> onDownload_;
    std::unique_ptr<VoicePlayer> player_;
    Micros position_{0};
    std::optional<Micros> duration_;
    bool playing_ = false;
    bool finished_ = false;
    bool loading_ = false;
    bool failed_ = false;
};

class VoiceBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButton = 36;
    static constexpr int kGap = 6;
    static constexpr int kBarHeight = 18;

    // `foreground`: the button, the bar and the clock; `background`: the bar's track. `clockFont`: the small
    // label style.
    VoiceBubble(FileInfo file, std::function<QCoro::Task<QByteArray>()> onDownload, QColor foreground,
                QColor background, QFont clockFont, QWidget* parent = nullptr);

    VoiceBubbleState& state() const { return *state_; }
    void setColors(QColor foreground, QColor background);
    void setClockFont(const QFont& font);
    // The texts again in the current language.
    void retranslate() { refresh(); }
    // The size for a clock in this font.
    static QSize sizeFor(const QFont& clockFont);
    QSize sizeHint() const override;

    // Parts, for tests and accessibility.
    QAbstractButton* button() const;
    QWidget* bar() const { return bar_; }
    QLabel* clock() const { return clock_; }

private:
    void refresh();

    VoiceBubbleState* state_;
    QColor foreground_;
    QColor background_;
    QFont clockFont_;
    IconButton* button_;
    QWidget* spinner_;
    QWidget* bar_;
    QLabel* clock_;
};

} // namespace velmora
