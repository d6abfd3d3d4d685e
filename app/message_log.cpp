#include "message_log.h"

#include <algorithm>

namespace velmora {

QList<Message> MessageLog::messages() const {
    QList<Message> out;
    out.reserve(qsizetype(bySeq.size()));
    for (const auto& [seq, message] : bySeq)
        out.append(message);
    return out;
}

void MessageLog::merge(const QList<Message>& messages) {
    add(messages);
    advance();
}

bool MessageLog::replaceHeld(const Message& message) {
    const auto held = bySeq.find(message.seq);
    if (held == bySeq.end())
        return false;
    held->second = message;
    return true;
}

void MessageLog::add(const QList<Message>& messages) {
    for (const Message& m : messages) {
        bySeq.insert_or_assign(m.seq, m);
        if (m.clientMsgId && !pendingMessages.isEmpty())
            removePending(*m.clientMsgId);
    }
}

void MessageLog::advance() {
    // The map is ordered: walk from the run's end while the next seq is held.
    auto it = bySeq.upper_bound(syncedSeq);
    while (it != bySeq.end() && it->first == syncedSeq + 1) {
        ++syncedSeq;
        ++it;
    }
}

PendingMessage MessageLog::addPending(const QString& clientMsgId, const QString& text,
                                      const QStringList& mentionIds,
                                      const std::optional<ReplyPreview>& replyTo) {
    pendingMessages.append(PendingMessage{clientMsgId, text, replyTo, mentionIds, PendingState::sending});
    return pendingMessages.last();
}

void MessageLog::removePending(const QString& clientMsgId) {
    pendingMessages.removeIf([&](const PendingMessage& p) { return p.clientMsgId == clientMsgId; });
}

PendingMessage* MessageLog::pending(const QString& clientMsgId) {
    for (PendingMessage& p : pendingMessages) {
        if (p.clientMsgId == clientMsgId)
            return &p;
    }
    return nullptr;
}

void MessageLog::applyLatestPage(const QList<Message>& messages, bool older) {
    add(messages);
    hasOlder = older;
    loaded = true;
    if (!messages.isEmpty() && messages.last().seq > syncedSeq)
        syncedSeq = messages.last().seq;
    advance();
}

void MessageLog::applyOlderPage(const QList<Message>& messages, bool older) {
    add(messages);
    hasOlder = older;
}

void MessageLog::applyFirstSeq(qint64 firstSeq) {
    bySeq.erase(bySeq.begin(), bySeq.lower_bound(firstSeq));
    if (syncedSeq < firstSeq - 1)
        syncedSeq = firstSeq - 1;
    if (bySeq.empty() || firstSeq >= oldestSeq())
        hasOlder = false;
    advance();
}

} // namespace velmora
