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
    if (!(held->second == message)) {
        held->second = message;
        if (!changes_.appended.contains(message.seq))
            changes_.replaced.insert(message.seq);
    }
    return true;
}

void MessageLog::add(const QList<Message>& messages) {
    for (const Message& m : messages) {
        const auto [it, added] = bySeq.try_emplace(m.seq, m);
        if (added) {
            if (changes_.removed.remove(m.seq))
                changes_.replaced.insert(m.seq);
            else
                changes_.appended.insert(m.seq);
        } else if (!(it->second == m)) {
            it->second = m;
            if (!changes_.appended.contains(m.seq))
                changes_.replaced.insert(m.seq);
        }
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
    changes_.pending = true;
    return pendingMessages.last();
}

void MessageLog::removePending(const QString& clientMsgId) {
    if (pendingMessages.removeIf([&](const PendingMessage& p) { return p.clientMsgId == clientMsgId; }) > 0)
        changes_.pending = true;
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
    const auto end = bySeq.lower_bound(firstSeq);
    for (auto it = bySeq.begin(); it != end; ++it) {
        changes_.replaced.remove(it->first);
        if (!changes_.appended.remove(it->first))
            changes_.removed.insert(it->first);
    }
    bySeq.erase(bySeq.begin(), end);
    if (syncedSeq < firstSeq - 1)
        syncedSeq = firstSeq - 1;
    if (bySeq.empty() || firstSeq >= oldestSeq())
        hasOlder = false;
    advance();
}

} // namespace velmora
