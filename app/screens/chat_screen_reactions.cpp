// Who reacted to a message and who has read it.

#include "chat_screen.h"

namespace velmora {

QCoro::Task<> ChatScreen::showReactions(Message) {
    // Slot: the reactions dialog lands with the reaction views.
    co_return;
}

QCoro::Task<> ChatScreen::showReaders(Message) {
    // Slot: the readers dialog lands with the reaction views.
    co_return;
}

} // namespace velmora
