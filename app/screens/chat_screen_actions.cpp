// What a user does with one message: reply, forward, unsend, react, and the menus that offer them.

#include "chat_screen_actions.h"

#include "api.h"
#include "app_state.h"
#include "chat_screen.h"
#include "l10n.h"
#include "screens/confirm_dialog.h"
#include "screens/forward_dialog.h"
#include "screens/message_list.h"
#include "screens/reaction_views.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace velmora {

namespace {

// Reply, forward and react, with unsend after a divider: the part both menus share.
void addMessageActions(QList<std::optional<IconMenuEntry>>& entries, bool react, bool recall) {
    // Nothing here depends on the entries already in the list, so the callers decide what comes
    // before these and whether a divider is needed. With both flags set it adds five items: reply,
    // forward, react, a divider and unsend.
    const AppLocalizations& t = L10n::current();
    entries << iconMenuItem(menuid::reply, icons::reply, t.chatReply());
    entries << iconMenuItem(menuid::forward, icons::forward, t.forwardTitle());
    if (react)
        entries << iconMenuItem(menuid::react, icons::emoji, t.chatReaction());
    if (recall)
        entries << std::nullopt << iconMenuItem(menuid::recall, icons::undo, t.chatRecall(), true);
}

// Asks for an emoji at the position, then reacts with it; a dismissed pop-up does nothing.
QCoro::Task<> pickAndReact(QPointer<ChatScreen> screen, Message message, QPoint at) {
    // The view may be destroyed while the picker is open, so it is held by QPointer and tested
    // here and again after the wait, before it is used.
    if (!screen)
        co_return;
    QCoro::Task<std::optional<QString>> picking = pickReaction(screen, at);
    const std::optional<QString> emoji = co_await std::move(picking);
    if (!screen || !emoji)
        co_return;
    QCoro::Task<> reacting = screen->react(std::move(message), *emoji);
    co_await std::move(reacting);
}

} // namespace

// With all three flags set the list has seven items: save, divider, reply, forward, react,
// divider, unsend. With none set it has just reply and forward, because the dividers come only
// with the entries they set apart.
QList<std::optional<IconMenuEntry>> messageMenuEntries(bool save, bool react, bool recall) {
    QList<std::optional<IconMenuEntry>> entries;
    if (save)
        entries << iconMenuItem(menuid::save, icons::download, L10n::current().fileSave()) << std::nullopt;
    addMessageActions(entries, react, recall);
    return entries;
}

// The `recall` flag counts only inside the last branch, so a recalled or system message gets no
// unsend entry even when the caller passes true. Without a message, only the copy of a selection
// can be offered.
QList<std::optional<IconMenuEntry>> selectionMenuEntries(bool copySelection,
                                                         const std::optional<Message>& message, bool recall) {
    const AppLocalizations& t = L10n::current();
    QList<std::optional<IconMenuEntry>> entries;
    if (copySelection)
        entries << iconMenuItem(menuid::copySelection, icons::pen, t.chatCopySelection());
    if (message && !message->displayBody().isEmpty())
        entries << iconMenuItem(menuid::copyMessage, icons::copy, t.chatCopyMessage());
    if (message && message->kind != u"system" && message->kind != u"recalled") {
        // The divider is added only after a copy entry, so the menu cannot begin with one.
        if (!entries.isEmpty())
            entries << std::nullopt;
        addMessageActions(entries, true, recall);
    }
    return entries;
}

QList<std::optional<IconMenuEntry>> pendingSelectionMenuEntries(bool copySelection,
                                                                const PendingMessage& pending) {
    const AppLocalizations& t = L10n::current();
    QList<std::optional<IconMenuEntry>> entries;
    if (copySelection)
        entries << iconMenuItem(menuid::copySelection, icons::pen, t.chatCopySelection());
    if (!pending.text.isEmpty())
        entries << iconMenuItem(menuid::copyMessage, icons::copy, t.chatCopyMessage());
    return entries;
}

// The exception is thrown again so that its type can be examined. `error` must hold an exception,
// since rethrowing a null pointer is undefined.
QString recallFailureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        if (e.code() == u"already_read")
            return L10n::current().chatRecallAlreadyRead();
        if (e.code() == u"not_latest")
            return L10n::current().chatRecallNotLatest();
    } catch (...) {
    }
    // Reached by other exception types, which the empty handler lets through, and by an
    // ApiException with any other code.
    return ChatScreen::describe(error);
}

// Whether a callback is set decides what is offered: an empty `onSave`, `react` or `recall` leaves
// its entry out. Reply and forward are listed regardless, and an empty callback for them makes the
// choice do nothing.
QCoro::Task<> showMessageMenu(QWidget* context, QPoint position, std::function<void()> reply,
                              std::function<void()> forward, std::function<void(QPoint)> react,
                              std::function<void()> recall, std::function<void()> onSave) {
    QCoro::Task<std::optional<QVariant>> showing =
        showIconMenu(context, position, messageMenuEntries(bool(onSave), bool(react), bool(recall)));
    // The callbacks are by-value parameters and so live in the coroutine frame while the menu is
    // open. `context` is a plain pointer and is not touched after this wait.
    const std::optional<QVariant> chosen = co_await std::move(showing);
    if (!chosen)
        co_return;
    const QString id = chosen->toString();
    if (id == menuid::save && onSave)
        onSave();
    else if (id == menuid::reply && reply)
        reply();
    else if (id == menuid::forward && forward)
        forward();
    else if (id == menuid::react && react)
        react(position);
    else if (id == menuid::recall && recall)
        recall();
}

// setReplyTo refreshes the composer and thereby shows the reply bar; the focus is then set twice,
// at once and again a frame later.
void ChatScreen::startReply(const Message& message) {
    setReplyTo(message);
    focusInput();
    // The menu that started the reply may take the focus back while it closes.
    spawn(
        [](QPointer<ChatScreen> self) -> QCoro::Task<> {
            // The screen comes in as a parameter, which the coroutine frame keeps. A capture would
            // live in the temporary lambda and be gone by the time the frame arrives.
            co_await nextFrame();
            if (self && self->isVisible())
                self->focusInput();
        }(this),
        QStringLiteral("reply focus"));
}

// The message is taken by value because the caller's copy may be gone before the user picks a
// target.
QCoro::Task<> ChatScreen::forward(Message message) {
    QPointer<ChatScreen> self(this);
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    // Taken before the first wait, like the host, so that the work after the dialog does not go
    // through `this`.
    AppState& state = state_;
    QCoro::Task<std::optional<ForwardTarget>> asking = showForwardDialog(this, state);
    const std::optional<ForwardTarget> target = co_await std::move(asking);
    // The last step that needs the screen. Once a target is chosen the forward runs to its end
    // even if the screen is closed, using only the host, the state and the static describe.
    if (!self || !target)
        co_return;
    if (message.file && host)
        host->showBar(L10n::current().chatForwarding(message.file->name));
    std::exception_ptr failure;
    try {
        // A user in the target takes precedence over a conversation. With only a user set, the
        // destination starts empty and becomes the id of the direct conversation that openDirect
        // returns.
        QString destination = target->conversationId.value_or(QString());
        if (target->userId) {
            QCoro::Task<ConversationSummary> opening = state.openDirect(*target->userId);
            const ConversationSummary opened = co_await std::move(opening);
            destination = opened.id;
        }
        QCoro::Task<> sending = state.forward(message, destination);
        co_await std::move(sending);
    } catch (...) {
        // Kept rather than reported here, so that success and failure share the one bar below.
        failure = std::current_exception();
    }
    if (host)
        host->showBar(failure ? describe(failure) : L10n::current().chatForwarded());
}

// Asks for confirmation first and shows a bar only when the request fails; a successful unsend is
// not announced here.
QCoro::Task<> ChatScreen::recall(Message message) {
    QPointer<ChatScreen> self(this);
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    AppState& state = state_;
    const AppLocalizations& t = L10n::current();
    QCoro::Task<bool> asking = confirm(this, t.chatRecall(), t.chatRecallWarning(), t.chatRecall(), t.close(),
                                       false, OutsideClick::dismisses);
    const bool yes = co_await std::move(asking);
    // A refusal and a screen closed during the question both end here, before anything is sent.
    if (!yes || !self)
        co_return;
    try {
        QCoro::Task<> recalling = state.recallMessage(std::move(message));
        co_await std::move(recalling);
    } catch (...) {
        if (host)
            host->showBar(recallFailureText(std::current_exception()));
    }
}

// The state is read before the first suspension and nothing of the screen is used after it, so
// only the host needs a guarded pointer.
QCoro::Task<> ChatScreen::react(Message message, QString emoji) {
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    try {
        QCoro::Task<> toggling = state_.toggleReaction(std::move(message), std::move(emoji));
        co_await std::move(toggling);
    } catch (...) {
        if (host)
            host->showBar(describe(std::current_exception()));
    }
}

// Every callback holds the screen through a QPointer and copies what it needs of the message,
// because the caller's reference may not last until the user chooses.
void ChatScreen::openMessageMenu(const Message& message, QPoint globalPos) {
    QPointer<ChatScreen> self(this);
    std::function<void()> onSave;
    // Left empty for a message without a file and for a sticker, which keeps the save entry out of
    // the menu.
    if (message.file && message.kind != u"sticker") {
        onSave = [self, file = *message.file] {
            if (self)
                spawn(self->download(file, false), QStringLiteral("download"));
        };
    }
    std::function<void()> recall;
    // Asked once, when the menu opens. The server can still refuse by the time the user confirms,
    // which is the case recallFailureText words.
    if (state_.canRecall(message)) {
        recall = [self, message] {
            if (self)
                spawn(self->recall(message), QStringLiteral("recall"));
        };
    }
    spawn(showMessageMenu(
              this, globalPos,
              [self, message] {
                  if (self)
                      self->startReply(message);
              },
              [self, message] {
                  if (self)
                      spawn(self->forward(message), QStringLiteral("forward"));
              },
              [self, message](QPoint at) { spawn(pickAndReact(self, message, at), QStringLiteral("react")); },
              std::move(recall), std::move(onSave)),
          QStringLiteral("message menu"));
}

// The selected text and the message are copied before the menu opens, so the choice acts on what
// was selected then, even if the selection changes meanwhile.
void ChatScreen::showSelectionMenu(QPoint globalPos) {
    const QString selected = list_->selectedText();
    const std::optional<Message> message = selectionMessage_;
    const std::optional<PendingMessage> pending = selectionPending_;
    // A pending send takes precedence over a message. The `message &&` test keeps canRecall from
    // reading an empty optional.
    const QList<std::optional<IconMenuEntry>> entries =
        pending ? pendingSelectionMenuEntries(!selected.isEmpty(), *pending)
                : selectionMenuEntries(!selected.isEmpty(), message, message && state_.canRecall(*message));
    if (entries.isEmpty())
        return;
    spawn(
        [](QPointer<ChatScreen> self, QPoint at, QList<std::optional<IconMenuEntry>> entries,
           QString selected, std::optional<Message> message,
           std::optional<PendingMessage> pending) -> QCoro::Task<> {
            QCoro::Task<std::optional<QVariant>> showing = showIconMenu(self, at, std::move(entries));
            const std::optional<QVariant> chosen = co_await std::move(showing);
            if (!self || !chosen)
                co_return;
            const QString id = chosen->toString();
            // Handled first because this entry is common to pending and sent messages, and it
            // needs neither of them.
            if (id == menuid::copySelection) {
                QGuiApplication::clipboard()->setText(selected);
                co_return;
            }
            // A send not confirmed yet can only be copied: it has no place on the server to act on.
            if (pending) {
                if (id == menuid::copyMessage)
                    QGuiApplication::clipboard()->setText(pending->text);
                co_return;
            }
            // Every branch below dereferences the message.
            if (!message)
                co_return;
            if (id == menuid::copyMessage)
                QGuiApplication::clipboard()->setText(message->displayBody());
            else if (id == menuid::reply)
                self->startReply(*message);
            else if (id == menuid::forward)
                spawn(self->forward(*message), QStringLiteral("forward"));
            else if (id == menuid::react)
                spawn(pickAndReact(self, *message, at), QStringLiteral("react"));
            else if (id == menuid::recall)
                spawn(self->recall(*message), QStringLiteral("recall"));
        }(this, globalPos, entries, selected, message, pending),
        QStringLiteral("selection menu"));
}

} // namespace velmora
