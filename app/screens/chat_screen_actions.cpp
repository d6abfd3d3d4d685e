// What a user does with one message: reply, forward, unsend, react, and the menus that offer them.

#include "chat_screen.h"

namespace velmora {

QCoro::Task<> showMessageMenu(QWidget*, QPoint, std::function<void()>, std::function<void()>,
                              std::function<void(QPoint)>, std::function<void()>, std::function<void()>) {
    // Slot: the message menu lands with the message actions.
    co_return;
}

void ChatScreen::startReply(const Message& message) {
    setReplyTo(message);
    focusInput();
}

// Slots: forwarding, unsending, reacting and the menus land with the message actions.
QCoro::Task<> ChatScreen::forward(Message) {
    co_return;
}

QCoro::Task<> ChatScreen::recall(Message) {
    co_return;
}

QCoro::Task<> ChatScreen::react(Message, QString) {
    co_return;
}

void ChatScreen::openMessageMenu(const Message&, QPoint) {}

void ChatScreen::showSelectionMenu(QPoint) {}

} // namespace velmora
