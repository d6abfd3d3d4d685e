#pragma once

// The small views of the composer's voice rows (the rules are members of ChatScreen, in
// chat_screen_voice.cpp): the red Start button and the blinking dot of a running recording.

#include <QAbstractButton>

#include <functional>

namespace velmora {

// A filled red button with a microphone and its text.
class VoiceStartButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit VoiceStartButton(std::function<void()> onPressed, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The 10-pixel red dot, faint on every other tick.
class RecordingDot : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setFaint(bool faint);
    bool faint() const { return faint_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool faint_ = false;
};

} // namespace velmora
