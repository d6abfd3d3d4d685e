// The conversation screen's composer: the text field that keeps the draft.

#include "app_state.h"
#include "chat_screen.h"
#include "l10n.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>

namespace velmora {

QWidget* ChatScreen::buildComposer(QWidget* parent) {
    // Slot: the composer's buttons, mentions, reply bar and sending land with the composer; until then the
    // slot holds its text field, which keeps the conversation's draft.
    const AppLocalizations& l = L10n::current();
    auto* composer = new QWidget(parent);
    composer->setObjectName(QStringLiteral("composerSlot"));
    auto* composerRow = new QHBoxLayout(composer);
    composerRow->setContentsMargins(12, 6, 12, 10);
    input_ = new QPlainTextEdit(composer);
    input_->setObjectName(QStringLiteral("composerInput"));
    input_->setPlaceholderText(l.chatSendHint());
    input_->setAccessibleName(l.chatSendHint());
    input_->setTabChangesFocus(true);
    input_->setFixedHeight(44);
    input_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    composerRow->addWidget(input_);
    return composer;
}

void ChatScreen::refreshComposer() {
    input_->setPlaceholderText(L10n::current().chatSendHint());
    input_->setAccessibleName(L10n::current().chatSendHint());
}

void ChatScreen::setReplyTo(std::optional<Message> message) {
    replyTo_ = std::move(message);
    refreshComposer();
}

void ChatScreen::focusInput() {
    input_->setFocus(Qt::OtherFocusReason);
}

} // namespace velmora
