// Everything the user sends: texts with pending entries, stickers, files, forwards, recalls, reactions,
// polls and games.

#include "app_state_sending.h"

#include "app_state.h"
#include "app_state_incoming.h"
#include "app_state_messages.h"
#include "secure_store.h"

#include "file_transfer_io.h"
#include "message_log.h"
#include "spawn.h"

#include <QBuffer>
#include <QDebug>
#include <QUuid>

namespace velmora {

namespace {

// Every message the state sends carries a new random version-4 UUID.
QString newClientMsgId() {
    // The id is made once per message, not once per attempt: retry() goes through deliver() with
    // the id its pending entry already has. Without braces the text is 36 characters long instead
    // of 38.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Without a signed-in user the result is empty; canRecall() then refuses, and toggleReaction()
// hands the empty id on to reactedWith().
std::optional<QString> idOf(const std::optional<User>& user) {
    return user ? std::optional<QString>(user->id) : std::nullopt;
}

} // namespace

// Both references are kept, not owned, so the state and the notices must outlive this object.
StateSending::StateSending(AppState& state, StateNotices& notices)
    : state_(state)
    , notices_(notices) {}

// The common end of every send that creates a new message: merge it into the log, cache it, update
// the conversation list, then tell the listeners at most once. Operations that change an existing
// message go through replaceMessage() instead.
void StateSending::takeOwn(const QString& conversationId, const Message& message, bool checkGap) {
    const std::shared_ptr<MessageLog> log = state_.logFor(conversationId);
    // Worked out before the merge, so the comparison sees the log without this message. With
    // syncedSeq 10, an answer with seq 11 follows directly (11 < 11 is false), while seq 12 leaves
    // 11 missing (11 < 12) and counts as a gap. A log that is not loaded has no gap to fill.
    const bool gap = checkGap && log->loaded && log->syncedSeq + 1 < message.seq;
    log->merge({message}); // also removes the pending entry it confirms
    state_.messages_->remember(conversationId, {message});
    const bool logChanged = notices_.recordLog(conversationId, *log);
    // Both results are stored before they are combined: calling listTakes() inside the || below
    // would skip the list update whenever the log had changed.
    const bool listChanged = state_.listTakes({message});
    // Runs on its own, so the caller does not wait for the missing messages to arrive.
    if (gap)
        spawn(state_.catchUp(conversationId), QStringLiteral("catch-up"));
    // recordLog() has already recorded the log's change, so only the plain listeners still have to
    // be told.
    if (logChanged || listChanged)
        notices_.emitChanged();
}

// ---- Texts with pending entries -----------------------------------------------------------------------

QCoro::Task<> StateSending::sendText(QString conversationId, QString text, QStringList mentionIds,
                                     std::optional<ReplyPreview> replyTo) {
    // QCoro tasks start running at once, so the pending entry is in the log and announced before
    // the caller gets the task back. A failed delivery does not throw to the caller: deliver()
    // catches it and marks the entry as failed.
    const QString clientMsgId = newClientMsgId();
    const std::shared_ptr<MessageLog> log = state_.logFor(conversationId);
    log->addPending(clientMsgId, text, mentionIds, replyTo);
    state_.incoming_->resetTyping(conversationId);
    // The result can be ignored because the listeners are told in any case on the next line.
    notices_.recordLog(conversationId, *log);
    notices_.emitChanged();
    // Only the id is handed on. deliver() looks the entry up in the log itself, which is also how
    // retry() can start it again later.
    QCoro::Task<> delivering = deliver(conversationId, clientMsgId);
    co_await std::move(delivering);
}

QCoro::Task<> StateSending::sendVoice(QString conversationId, QString fileName, QByteArray recording,
                                      std::optional<ReplyPreview> replyTo,
                                      std::function<void(qint64)> onProgress) {
    // Pending like a text: a failed send keeps the recording for a resend until the user deletes it.
    const QString clientMsgId = newClientMsgId();
    const std::shared_ptr<MessageLog> log = state_.logFor(conversationId);
    // For a recording the entry's text holds the file name; deliver() reads it back as such when
    // the entry has a file. The entry must be added before the next line, which uses the result of
    // pending() without a check.
    log->addPending(clientMsgId, fileName, {}, replyTo);
    // The upload id starts empty, which deliver() takes as "not uploaded yet". The file is shared,
    // so a running delivery keeps the bytes even if the entry is removed meanwhile.
    log->pending(clientMsgId)->file = std::make_shared<PendingFile>(PendingFile{std::move(recording), {}});
    notices_.recordLog(conversationId, *log);
    notices_.emitChanged();
    // The progress callback belongs to this first attempt only; retry() passes none.
    QCoro::Task<> delivering = deliver(conversationId, clientMsgId, std::move(onProgress));
    co_await std::move(delivering);
}

// The pending message passed in is a copy and serves only for its id. State changes must go to the
// entry in the log, or nobody would see them.
QCoro::Task<> StateSending::retry(QString conversationId, PendingMessage pending) {
    const std::shared_ptr<MessageLog> log = state_.logFor(conversationId);
    PendingMessage* entry = log->pending(pending.clientMsgId);
    if (!entry)
        co_return; // confirmed or discarded meanwhile
    // Set back to sending and announced before the delivery starts, so the failed mark goes away
    // at once.
    entry->state = PendingState::sending;
    log->notePendingChanged();
    notices_.recordLog(conversationId, *log);
    notices_.emitChanged();
    QCoro::Task<> delivering = deliver(conversationId, pending.clientMsgId);
    co_await std::move(delivering);
}

// A delivery already running is not cancelled here. If it is still uploading, it finds the entry
// gone afterwards and sends no message; if the message request is already on its way, its answer
// is still taken in as a normal message.
void StateSending::discard(const QString& conversationId, const PendingMessage& pending) {
    const std::shared_ptr<MessageLog> log = state_.logFor(conversationId);
    log->removePending(pending.clientMsgId);
    if (notices_.recordLog(conversationId, *log))
        notices_.emitChanged();
}

// One attempt for the pending entry with this id: upload the file if there is one, send the
// message, then either take in the answer or mark the entry as failed. Retries use the same id, so
// an entry stands for one message however often it is tried.
QCoro::Task<> StateSending::deliver(QString conversationId, QString clientMsgId,
                                    std::function<void(qint64)> onProgress) {
    // The state can be destroyed during any co_await below. After each one self must be tested
    // before state_ is touched, and in that order: state_.disposed may not be read once self is
    // null.
    QPointer<AppState> self(&state_);
    // The entry lives in this log; a log dropped meanwhile keeps its entry to itself.
    const std::shared_ptr<MessageLog> log = state_.logFor(conversationId);
    // This pointer is used only up to the first co_await. The log may change while the task is
    // suspended, so what is needed later is copied out now and the entry is looked up again by its
    // id.
    const PendingMessage* entry = log->pending(clientMsgId);
    if (!entry)
        co_return;
    const std::shared_ptr<PendingFile> file = entry->file;
    const QString fileName = entry->text;
    MessageContent content;
    // With a file the text is the file's name, not something to send as the body.
    if (!file) {
        content.body = entry->text;
        content.mentionIds = entry->mentionIds;
    }
    if (entry->replyTo)
        content.replyToSeq = entry->replyTo->seq;

    // Stays empty when a request fails and also when the message was never sent because the entry
    // or the state was gone.
    std::optional<Message> answer;
    try {
        // Skipped on a retry whose earlier attempt got the file uploaded and failed only at
        // sending the message: the stored id is used again.
        if (file && file->uploadedId.isEmpty()) {
            // The buffer is handed over to the upload, while the bytes in the shared file stay
            // behind for another attempt.
            auto contents = std::make_unique<QBuffer>();
            contents->setData(file->bytes);
            contents->open(QIODevice::ReadOnly);
            QCoro::Task<FileInfo> uploading = state_.api.uploadFile(
                conversationId, fileName, file->bytes.size(), std::move(contents), std::move(onProgress));
            const FileInfo uploaded = co_await std::move(uploading);
            // Kept in the shared file rather than in a local, so that it survives a failure of the
            // request that follows.
            file->uploadedId = uploaded.id;
        }
        if (file)
            content.fileId = file->uploadedId;
        // The upload may have taken long: the user may have discarded the entry by now, and then
        // no message must go out.
        if (self && !state_.disposed && log->pending(clientMsgId)) {
            QCoro::Task<Message> sending = state_.api.sendMessage(conversationId, clientMsgId, content);
            answer = co_await std::move(sending);
        }
    } catch (...) {
        // Only the type of the exception is logged. The entry is marked after the handler, in the
        // common path below.
        qWarning().noquote() << QStringLiteral("send failed: ") + exceptionTypeName(std::current_exception());
    }
    if (!self || state_.disposed)
        co_return;
    if (answer) {
        // Notifies once for the confirmed message; a copy pushed before the answer already did. A file
        // never starts a catch-up.
        takeOwn(conversationId, *answer, !file);
        // A log dropped while the answer was on its way still loses its pending entry.
        log->removePending(clientMsgId);
    } else if (PendingMessage* failed = log->pending(clientMsgId)) {
        // Reached only while the entry is still in the log. One that was discarded or confirmed
        // meanwhile is left alone, even if this request failed.
        failed->state = PendingState::failed;
        log->notePendingChanged();
    }
    // After a success takeOwn() has usually recorded everything, so this reports only what is
    // left, such as the removal just above or the failed mark.
    if (notices_.recordLog(conversationId, *log))
        notices_.emitChanged();
}

// ---- Other kinds of message ---------------------------------------------------------------------------

QCoro::Task<> StateSending::sendSticker(QString conversationId, QString sticker,
                                        std::optional<ReplyPreview> replyTo) {
    // Stickers have no pending entry: a failed request throws to whoever awaits the task, and
    // nothing stays in the log to retry. The same holds for the operations below.
    QPointer<AppState> self(&state_);
    MessageContent content;
    content.sticker = sticker;
    if (replyTo)
        content.replyToSeq = replyTo->seq;
    QCoro::Task<Message> sending = state_.api.sendMessage(conversationId, newClientMsgId(), content);
    const Message answer = co_await std::move(sending);
    if (self && !state_.disposed)
        takeOwn(conversationId, answer);
}

QCoro::Task<> StateSending::sendFile(QString conversationId, QString fileName, qint64 length,
                                     std::unique_ptr<QIODevice> contents,
                                     std::function<void(qint64)> onProgress,
                                     std::optional<qint64> replyToSeq) {
    QPointer<AppState> self(&state_);
    // The device is given away to the upload, so a caller that wants to try again after a failure
    // has to open a new one.
    QCoro::Task<FileInfo> uploading =
        state_.api.uploadFile(conversationId, fileName, length, std::move(contents), std::move(onProgress));
    const FileInfo file = co_await std::move(uploading);
    if (!self || state_.disposed)
        co_return;
    MessageContent content;
    // The message refers to the uploaded file by id only. If the state went away after the upload,
    // the function has already returned and no message refers to the file.
    content.fileId = file.id;
    content.replyToSeq = replyToSeq;
    QCoro::Task<Message> sending = state_.api.sendMessage(conversationId, newClientMsgId(), content);
    const Message answer = co_await std::move(sending);
    // A file never starts a catch-up.
    if (self && !state_.disposed)
        takeOwn(conversationId, answer, false);
}

// A file is downloaded and uploaded again for the target, a sticker is sent as a new sticker, and
// anything else goes out as plain text with the body alone. Mentions and the reply reference of
// the original are not carried over.
QCoro::Task<> StateSending::forward(Message message, QString targetConversationId) {
    QPointer<AppState> self(&state_);
    if (message.file) {
        // The upload needs a device it can read from at its own pace: the download is taken whole first.
        QCoro::Task<std::unique_ptr<ByteStream>> opening = state_.api.openDownload(message.file->id);
        std::unique_ptr<ByteStream> stream = co_await std::move(opening);
        QByteArray bytes;
        // next() answers an empty optional at the end of the stream; an empty chunk would not end
        // the loop. The whole file is held in memory.
        for (;;) {
            QCoro::Task<std::optional<QByteArray>> reading = stream->next();
            const std::optional<QByteArray> chunk = co_await std::move(reading);
            if (!chunk)
                break;
            bytes.append(*chunk);
        }
        // Tested once after the loop, which uses only the stream and locals; sendFile() below
        // would touch the state.
        if (!self || state_.disposed)
            co_return;
        const qint64 length = bytes.size();
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(bytes);
        QCoro::Task<> sending = sendFile(targetConversationId, message.file->name, length, std::move(buffer));
        co_await std::move(sending);
        co_return;
    }
    if (message.kind == u"sticker") {
        // For a sticker message the body holds the sticker itself.
        QCoro::Task<> sending = sendSticker(targetConversationId, message.body);
        co_await std::move(sending);
        co_return;
    }
    MessageContent content;
    content.body = message.body;
    QCoro::Task<Message> sending = state_.api.sendMessage(targetConversationId, newClientMsgId(), content);
    const Message answer = co_await std::move(sending);
    if (self && !state_.disposed)
        takeOwn(targetConversationId, answer);
}

// ---- Changes of a message -----------------------------------------------------------------------------

QCoro::Task<> StateSending::recallMessage(Message message) {
    QPointer<AppState> self(&state_);
    QCoro::Task<Message> recalling = state_.api.recallMessage(message.conversationId, message.seq);
    const Message answer = co_await std::move(recalling);
    if (!self || state_.disposed)
        co_return;
    // The answer is the same message in its changed form, so it replaces the held one; there is no
    // new entry, and no gap to look for.
    state_.replaceMessage(answer);
    state_.scheduleRefresh(Millis(1000));
}

QCoro::Task<> StateSending::toggleReaction(Message message, QString emoji) {
    QPointer<AppState> self(&state_);
    // Decided from the copy of the message passed in, before the request: if the user's reaction
    // with this emoji is in it, the request removes it, otherwise it adds it.
    const bool add = !message.reactedWith(emoji, idOf(state_.me()));
    QCoro::Task<Message> reacting = state_.api.react(message.conversationId, message.seq, emoji, add);
    const Message answer = co_await std::move(reacting);
    if (self && !state_.disposed)
        state_.replaceMessage(answer);
}

// A poll is a new message, with a client id of its own and a check for a gap. Voting, adding an
// option and closing answer with the changed poll message instead.
QCoro::Task<> StateSending::createPoll(QString conversationId, PollDraft poll) {
    QPointer<AppState> self(&state_);
    QCoro::Task<Message> creating = state_.api.createPoll(conversationId, newClientMsgId(), poll);
    const Message answer = co_await std::move(creating);
    if (self && !state_.disposed)
        takeOwn(conversationId, answer);
}

QCoro::Task<> StateSending::votePoll(Message message, QList<qint64> optionIds) {
    QPointer<AppState> self(&state_);
    QCoro::Task<Message> voting = state_.api.votePoll(message.conversationId, message.seq, optionIds);
    const Message answer = co_await std::move(voting);
    if (self && !state_.disposed)
        state_.replaceMessage(answer);
}

QCoro::Task<> StateSending::addPollOption(Message message, QString label) {
    QPointer<AppState> self(&state_);
    QCoro::Task<Message> adding = state_.api.addPollOption(message.conversationId, message.seq, label);
    const Message answer = co_await std::move(adding);
    if (self && !state_.disposed)
        state_.replaceMessage(answer);
}

QCoro::Task<> StateSending::closePoll(Message message) {
    QPointer<AppState> self(&state_);
    QCoro::Task<Message> closing = state_.api.closePoll(message.conversationId, message.seq);
    const Message answer = co_await std::move(closing);
    if (self && !state_.disposed)
        state_.replaceMessage(answer);
}

QCoro::Task<> StateSending::createGame(QString conversationId, QStringList results, QString type) {
    QPointer<AppState> self(&state_);
    QCoro::Task<Message> creating = state_.api.createGame(conversationId, newClientMsgId(), results, type);
    const Message answer = co_await std::move(creating);
    if (self && !state_.disposed)
        takeOwn(conversationId, answer);
}

QCoro::Task<> StateSending::startGame(Message message, bool skipUndecided) {
    QPointer<AppState> self(&state_);
    QCoro::Task<Message> starting = state_.api.startGame(message.conversationId, message.seq, skipUndecided);
    const Message answer = co_await std::move(starting);
    if (self && !state_.disposed)
        state_.replaceMessage(answer);
}

QCoro::Task<> StateSending::chooseInGame(Message message, bool join, std::optional<qint64> slot) {
    QPointer<AppState> self(&state_);
    QCoro::Task<Message> choosing = state_.api.chooseInGame(message.conversationId, message.seq, join, slot);
    const Message answer = co_await std::move(choosing);
    if (self && !state_.disposed)
        state_.replaceMessage(answer);
}

// Unlike starting a game or choosing in it, this creates a new message: it needs a fresh client id
// and is taken in through takeOwn(). The seq only names the earlier game.
QCoro::Task<> StateSending::playGameAgain(Message message) {
    QPointer<AppState> self(&state_);
    QCoro::Task<Message> playing =
        state_.api.playGameAgain(message.conversationId, newClientMsgId(), message.seq);
    const Message answer = co_await std::move(playing);
    if (self && !state_.disposed)
        takeOwn(message.conversationId, answer);
}

// ---- Recall rule --------------------------------------------------------------------------------------

bool StateSending::canRecall(const Message& message) const {
    // Everything here is judged from what the client holds, without a request, so the answer is
    // only as current as the held log and member list.
    const std::optional<QString> myId = idOf(state_.me());
    if (!myId || message.senderId != myId)
        return false;
    if (message.kind == u"system" || message.kind == u"recalled")
        return false;
    // With unknown or empty members the read check below would find no reader and pass, so such a
    // conversation is refused here.
    const auto members = state_.memberLists.constFind(message.conversationId);
    if (members == state_.memberLists.constEnd() || members->isEmpty())
        return false;
    // Only the user's latest message.
    if (const auto* held = state_.logs.find(message.conversationId)) {
        const auto& bySeq = (*held)->bySeq;
        // Starts just behind the message itself. For seq 7, an own message at seq 9 refuses the
        // recall; messages of others do not matter. Without a held log this check is skipped.
        for (auto it = bySeq.upper_bound(message.seq); it != bySeq.end(); ++it) {
            if (it->second.senderId == myId)
                return false;
        }
    }
    // Nobody else has read it.
    for (const Member& member : *members) {
        // A read position equal to the message's seq counts as read: for seq 7, a member at 7
        // refuses the recall and one at 6 does not. The user's own position is left out.
        if (member.userId != *myId && member.lastReadSeq >= message.seq)
            return false;
    }
    return true;
}

// ---- The state's operations of this area ------------------------------------------------------------

QCoro::Task<> AppState::sendText(QString conversationId, QString text, QStringList mentionIds,
                                 std::optional<ReplyPreview> replyTo) {
    // These functions are not coroutines themselves; they pass on the task of the sending part.
    // The arguments are moved into that coroutine's own parameters, which live as long as it does,
    // so the caller's values may go away while it is suspended.
    return sending_->sendText(std::move(conversationId), std::move(text), std::move(mentionIds),
                              std::move(replyTo));
}

QCoro::Task<> AppState::sendVoice(QString conversationId, QString fileName, QByteArray recording,
                                  std::optional<ReplyPreview> replyTo,
                                  std::function<void(qint64)> onProgress) {
    return sending_->sendVoice(std::move(conversationId), std::move(fileName), std::move(recording),
                               std::move(replyTo), std::move(onProgress));
}

QCoro::Task<> AppState::retry(QString conversationId, PendingMessage pending) {
    return sending_->retry(std::move(conversationId), std::move(pending));
}

void AppState::discard(const QString& conversationId, const PendingMessage& pending) {
    sending_->discard(conversationId, pending);
}

QCoro::Task<> AppState::sendSticker(QString conversationId, QString sticker,
                                    std::optional<ReplyPreview> replyTo) {
    return sending_->sendSticker(std::move(conversationId), std::move(sticker), std::move(replyTo));
}

QCoro::Task<> AppState::sendFile(QString conversationId, QString fileName, qint64 length,
                                 std::unique_ptr<QIODevice> contents, std::function<void(qint64)> onProgress,
                                 std::optional<qint64> replyToSeq) {
    return sending_->sendFile(std::move(conversationId), std::move(fileName), std::move(length),
                              std::move(contents), std::move(onProgress), std::move(replyToSeq));
}

QCoro::Task<> AppState::forward(Message message, QString targetConversationId) {
    return sending_->forward(std::move(message), std::move(targetConversationId));
}

QCoro::Task<> AppState::recallMessage(Message message) {
    return sending_->recallMessage(std::move(message));
}

QCoro::Task<> AppState::toggleReaction(Message message, QString emoji) {
    return sending_->toggleReaction(std::move(message), std::move(emoji));
}

QCoro::Task<> AppState::createPoll(QString conversationId, PollDraft poll) {
    return sending_->createPoll(std::move(conversationId), std::move(poll));
}

QCoro::Task<> AppState::votePoll(Message message, QList<qint64> optionIds) {
    return sending_->votePoll(std::move(message), std::move(optionIds));
}

QCoro::Task<> AppState::addPollOption(Message message, QString label) {
    return sending_->addPollOption(std::move(message), std::move(label));
}

QCoro::Task<> AppState::closePoll(Message message) {
    return sending_->closePoll(std::move(message));
}

QCoro::Task<> AppState::createGame(QString conversationId, QStringList results, QString type) {
    return sending_->createGame(std::move(conversationId), std::move(results), std::move(type));
}

QCoro::Task<> AppState::startGame(Message message, bool skipUndecided) {
    return sending_->startGame(std::move(message), skipUndecided);
}

QCoro::Task<> AppState::chooseInGame(Message message, bool join, std::optional<qint64> slot) {
    return sending_->chooseInGame(std::move(message), join, slot);
}

QCoro::Task<> AppState::playGameAgain(Message message) {
    return sending_->playGameAgain(std::move(message));
}

bool AppState::canRecall(const Message& message) const {
    return sending_->canRecall(message);
}

} // namespace velmora
