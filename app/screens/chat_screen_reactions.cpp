// Who reacted to a message and who has read it, and the quick bar over the message under the pointer.

#include "chat_screen.h"

#include "app_state.h"
#include "screens/confirm_dialog.h"
#include "screens/hover_bar.h"
#include "screens/message_list.h"
#include "screens/reaction_views.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QPointer>

namespace velmora {

void ChatScreen::installHoverBar() {
    hoverBar_ = new HoverBar(
        list_, [this](const Message& message) { startReply(message); },
        [this](const Message& message, const QString& emoji) {
            spawn(react(message, emoji), QStringLiteral("react"));
        });
}

QCoro::Task<> ChatScreen::showReactions(Message message) {
    // The cached members: the dialog shows what is known now and asks the server nothing.
    QHash<QString, Member> members;
    for (const Member& member : state_.membersOf(conversationId_))
        members.insert(member.userId, member);
    QPointer<ReactionsDialog> dialog = new ReactionsDialog(state_, message, members, this);
    co_await showDialog(dialog, OutsideClick::dismisses);
    if (dialog)
        dialog->deleteLater();
}

QCoro::Task<> ChatScreen::showReaders(Message message) {
    QPointer<ChatScreen> self(this);
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    std::exception_ptr failure;
    try {
        // Does not fail on a server error: it answers the members it already holds.
        const QList<Member> members = co_await state_.freshMembers(conversationId_);
        if (!self)
            co_return;
        const ReadersSplit split = splitReaders(members, message);
        QPointer<ReadersDialog> dialog = new ReadersDialog(state_, split.unread, split.read, this);
        co_await showDialog(dialog, OutsideClick::dismisses);
        if (dialog)
            dialog->deleteLater();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && host)
        host->showBar(describe(failure));
}

} // namespace velmora
