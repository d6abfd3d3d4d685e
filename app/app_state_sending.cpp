// Everything the user sends: texts with pending entries, stickers, files, forwards, recalls, reactions,
// polls and games.

#include "app_state.h"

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
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

std::optional<QString> idOf(const std::optional<User>& user) {
    return user ? std::optional<QString>(user->id) : std::nullopt;
}

} // namespace

void AppState::takeOwn(const QString& conversationId, const Message& message, bool checkGap) {
    const std::shared_ptr<MessageLog> log = logFor(conversationId);
    const bool gap = checkGap && log->loaded && log->syncedSeq + 1 < message.seq;
    log->merge({message}); // also removes the pending entry it confirms
    remember(conversationId, {message});
    const bool logChanged = recordLog(conversationId, *log);
    const bool listChanged = listTakes({message});
    if (gap)
        spawn(catchUp(conversationId), QStringLiteral("catch-up"));
    if (logChanged || listChanged)
        emitChanged();
}

// ---- Texts with pending entries -----------------------------------------------------------------------

QCoro::Task<> AppState::sendText(QString conversationId, QString text, QStringList mentionIds,
                                 std::optional<ReplyPreview> replyTo) {
    const QString clientMsgId = newClientMsgId();
    const std::shared_ptr<MessageLog> log = logFor(conversationId);
    log->addPending(clientMsgId, text, mentionIds, replyTo);
    resetTyping(conversationId);
    recordLog(conversationId, *log);
    emitChanged();
    QCoro::Task<> delivering = deliver(conversationId, clientMsgId);
    co_await std::move(delivering);
}

QCoro::Task<> AppState::retry(QString conversationId, PendingMessage pending) {
    const std::shared_ptr<MessageLog> log = logFor(conversationId);
    PendingMessage* entry = log->pending(pending.clientMsgId);
    if (!entry)
        co_return; // confirmed or discarded meanwhile
    entry->state = PendingState::sending;
    log->notePendingChanged();
    recordLog(conversationId, *log);
    emitChanged();
    QCoro::Task<> delivering = deliver(conversationId, pending.clientMsgId);
    co_await std::move(delivering);
}

void AppState::discard(const QString& conversationId, const PendingMessage& pending) {
    const std::shared_ptr<MessageLog> log = logFor(conversationId);
    log->removePending(pending.clientMsgId);
    if (recordLog(conversationId, *log))
        emitChanged();
}

QCoro::Task<> AppState::deliver(QString conversationId, QString clientMsgId) {
    QPointer<AppState> self(this);
    // The entry lives in this log; a log dropped meanwhile keeps its entry to itself.
    const std::shared_ptr<MessageLog> log = logFor(conversationId);
    const PendingMessage* entry = log->pending(clientMsgId);
    if (!entry)
        co_return;
    MessageContent content;
    content.body = entry->text;
    content.mentionIds = entry->mentionIds;
    if (entry->replyTo)
        content.replyToSeq = entry->replyTo->seq;

    std::optional<Message> answer;
    try {
        QCoro::Task<Message> sending = api.sendMessage(conversationId, clientMsgId, content);
        answer = co_await std::move(sending);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("send failed: ") + exceptionTypeName(std::current_exception());
    }
    if (!self || disposed)
        co_return;
    if (answer) {
        // Notifies once for the confirmed message; a copy pushed before the answer already did.
        takeOwn(conversationId, *answer);
        // A log dropped while the answer was on its way still loses its pending entry.
        log->removePending(clientMsgId);
    } else if (PendingMessage* failed = log->pending(clientMsgId)) {
        failed->state = PendingState::failed;
        log->notePendingChanged();
    }
    if (recordLog(conversationId, *log))
        emitChanged();
}

// ---- Other kinds of message ---------------------------------------------------------------------------

QCoro::Task<> AppState::sendSticker(QString conversationId, QString sticker,
                                    std::optional<ReplyPreview> replyTo) {
    QPointer<AppState> self(this);
    MessageContent content;
    content.sticker = sticker;
    if (replyTo)
        content.replyToSeq = replyTo->seq;
    QCoro::Task<Message> sending = api.sendMessage(conversationId, newClientMsgId(), content);
    const Message answer = co_await std::move(sending);
    if (self && !disposed)
        takeOwn(conversationId, answer);
}

QCoro::Task<> AppState::sendFile(QString conversationId, QString fileName, qint64 length,
                                 std::unique_ptr<QIODevice> contents, std::function<void(qint64)> onProgress,
                                 std::optional<qint64> replyToSeq) {
    QPointer<AppState> self(this);
    QCoro::Task<FileInfo> uploading =
        api.uploadFile(conversationId, fileName, length, std::move(contents), std::move(onProgress));
    const FileInfo file = co_await std::move(uploading);
    if (!self || disposed)
        co_return;
    MessageContent content;
    content.fileId = file.id;
    content.replyToSeq = replyToSeq;
    QCoro::Task<Message> sending = api.sendMessage(conversationId, newClientMsgId(), content);
    const Message answer = co_await std::move(sending);
    // A file never starts a catch-up.
    if (self && !disposed)
        takeOwn(conversationId, answer, false);
}

QCoro::Task<> AppState::forward(Message message, QString targetConversationId) {
    QPointer<AppState> self(this);
    if (message.file) {
        // The upload needs a device it can read from at its own pace: the download is taken whole first.
        QCoro::Task<std::unique_ptr<ByteStream>> opening = api.openDownload(message.file->id);
        std::unique_ptr<ByteStream> stream = co_await std::move(opening);
        QByteArray bytes;
        for (;;) {
            QCoro::Task<std::optional<QByteArray>> reading = stream->next();
            const std::optional<QByteArray> chunk = co_await std::move(reading);
            if (!chunk)
                break;
            bytes.append(*chunk);
        }
        if (!self || disposed)
            co_return;
        const qint64 length = bytes.size();
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(bytes);
        QCoro::Task<> sending = sendFile(targetConversationId, message.file->name, length, std::move(buffer));
        co_await std::move(sending);
        co_return;
    }
    if (message.kind == u"sticker") {
        QCoro::Task<> sending = sendSticker(targetConversationId, message.body);
        co_await std::move(sending);
        co_return;
    }
    MessageContent content;
    content.body = message.body;
    QCoro::Task<Message> sending = api.sendMessage(targetConversationId, newClientMsgId(), content);
    const Message answer = co_await std::move(sending);
    if (self && !disposed)
        takeOwn(targetConversationId, answer);
}

// ---- Changes of a message -----------------------------------------------------------------------------

QCoro::Task<> AppState::recallMessage(Message message) {
    QPointer<AppState> self(this);
    QCoro::Task<Message> recalling = api.recallMessage(message.conversationId, message.seq);
    const Message answer = co_await std::move(recalling);
    if (!self || disposed)
        co_return;
    replaceMessage(answer);
    scheduleRefresh(Millis(1000));
}

QCoro::Task<> AppState::toggleReaction(Message message, QString emoji) {
    QPointer<AppState> self(this);
    const bool add = !message.reactedWith(emoji, idOf(me()));
    QCoro::Task<Message> reacting = api.react(message.conversationId, message.seq, emoji, add);
    const Message answer = co_await std::move(reacting);
    if (self && !disposed)
        replaceMessage(answer);
}

QCoro::Task<> AppState::createPoll(QString conversationId, PollDraft poll) {
    QPointer<AppState> self(this);
    QCoro::Task<Message> creating = api.createPoll(conversationId, newClientMsgId(), poll);
    const Message answer = co_await std::move(creating);
    if (self && !disposed)
        takeOwn(conversationId, answer);
}

QCoro::Task<> AppState::votePoll(Message message, QList<qint64> optionIds) {
    QPointer<AppState> self(this);
    QCoro::Task<Message> voting = api.votePoll(message.conversationId, message.seq, optionIds);
    const Message answer = co_await std::move(voting);
    if (self && !disposed)
        replaceMessage(answer);
}

QCoro::Task<> AppState::addPollOption(Message message, QString label) {
    QPointer<AppState> self(this);
    QCoro::Task<Message> adding = api.addPollOption(message.conversationId, message.seq, label);
    const Message answer = co_await std::move(adding);
    if (self && !disposed)
        replaceMessage(answer);
}

QCoro::Task<> AppState::closePoll(Message message) {
    QPointer<AppState> self(this);
    QCoro::Task<Message> closing = api.closePoll(message.conversationId, message.seq);
    const Message answer = co_await std::move(closing);
    if (self && !disposed)
        replaceMessage(answer);
}

QCoro::Task<> AppState::createGame(QString conversationId, QStringList results, QString type) {
    QPointer<AppState> self(this);
    QCoro::Task<Message> creating = api.createGame(conversationId, newClientMsgId(), results, type);
    const Message answer = co_await std::move(creating);
    if (self && !disposed)
        takeOwn(conversationId, answer);
}

QCoro::Task<> AppState::startGame(Message message, bool skipUndecided) {
    QPointer<AppState> self(this);
    QCoro::Task<Message> starting = api.startGame(message.conversationId, message.seq, skipUndecided);
    const Message answer = co_await std::move(starting);
    if (self && !disposed)
        replaceMessage(answer);
}

QCoro::Task<> AppState::chooseInGame(Message message, bool join, std::optional<qint64> slot) {
    QPointer<AppState> self(this);
    QCoro::Task<Message> choosing = api.chooseInGame(message.conversationId, message.seq, join, slot);
    const Message answer = co_await std::move(choosing);
    if (self && !disposed)
        replaceMessage(answer);
}

QCoro::Task<> AppState::playGameAgain(Message message) {
    QPointer<AppState> self(this);
    QCoro::Task<Message> playing = api.playGameAgain(message.conversationId, newClientMsgId(), message.seq);
    const Message answer = co_await std::move(playing);
    if (self && !disposed)
        takeOwn(message.conversationId, answer);
}

// ---- Recall rule --------------------------------------------------------------------------------------

bool AppState::canRecall(const Message& message) const {
    const std::optional<QString> myId = idOf(me());
    if (!myId || message.senderId != myId)
        return false;
    if (message.kind == u"system" || message.kind == u"recalled")
        return false;
    const auto members = memberLists.constFind(message.conversationId);
    if (members == memberLists.constEnd() || members->isEmpty())
        return false;
    // Only the user's latest message.
    if (const auto* held = logs.find(message.conversationId)) {
        const auto& bySeq = (*held)->bySeq;
        for (auto it = bySeq.upper_bound(message.seq); it != bySeq.end(); ++it) {
            if (it->second.senderId == myId)
                return false;
        }
    }
    // Nobody else has read it.
    for (const Member& member : *members) {
        if (member.userId != *myId && member.lastReadSeq >= message.seq)
            return false;
    }
    return true;
}

} // namespace velmora
