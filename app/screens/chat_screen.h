#pragma once

// One conversation shown whole: in the home screen's pane, as a pushed page, or as a conversation window.

#include <QString>
#include <QWidget>

#include <functional>

namespace velmora {

class AppState;

class ChatScreen : public QWidget {
    Q_OBJECT
public:
    // `onClose` removes the screen: pops the page, clears the pane or closes the window.
    ChatScreen(AppState& state, QString conversationId, std::function<void()> onClose,
               QWidget* parent = nullptr);
    const QString& conversationId() const { return conversationId_; }

private:
    AppState& state_;
    QString conversationId_;
    std::function<void()> onClose_;
};

} // namespace velmora
