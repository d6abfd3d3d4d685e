// The conversation's members panel, its room actions and its settings drawer.

#include "chat_screen.h"
#include "screens/chat_screen_parts.h"

namespace velmora {

void ChatScreen::setMembersOpen(bool open) {
    // Slot: the members panel itself lands with the member list; the header already follows the state.
    membersOpen_ = open;
    refreshHeader(room());
}

void ChatScreen::openSettings() {
    // Slot: the settings drawer (board and media included in a narrow window) lands with the panel.
}

// Slots: the room actions land with the members panel.
QCoro::Task<> ChatScreen::invite() {
    co_return;
}

QCoro::Task<> ChatScreen::showProfile(QString) {
    co_return;
}

QCoro::Task<> ChatScreen::startChatWith(User) {
    co_return;
}

QCoro::Task<> ChatScreen::manageMember(Member) {
    co_return;
}

QCoro::Task<> ChatScreen::leave() {
    co_return;
}

} // namespace velmora
