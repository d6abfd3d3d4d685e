/*
 * Keeps one conversation's messages in a map ordered by seq and records in changes_ how each
 * operation altered them, for takeChanges to hand over. Pages and merged messages all enter
 * through add(), which also clears the pending entries they confirm; replaceHeld() only touches a
 * seq already held. The callers that can extend the unbroken run then call advance(), which moves
 * syncedSeq over whatever has become contiguous.
 */
#include "message_log.h"

#include <algorithm>

namespace velmora {

namespace {

// The server sends a message without the translation this client asked for and keeps; a copy of the same
// text keeps it, so a reaction or a catch-up does not take it away (it would not be asked for again). A
// changed or recalled text drops it with the text.
Message keepingTranslation(const Message& held, Message incoming) {
    if (!incoming.translation && held.translation && incoming.kind == held.kind &&
        incoming.body == held.body) {
        incoming.translation = held.translation;
        incoming.translationLang = held.translationLang;
    }
    return incoming;
}

} // namespace

QList<Message> MessageLog::messages() const {
    QList<Message> out;
    out.reserve(qsizetype(bySeq.size()));
    for (const auto& [seq, message] : bySeq)
        out.append(message);
    return out;
}

QList<Message> MessageLog::merge(const QList<Message>& messages) {
    QList<Message> held = add(messages);
    advance();
    return held;
}

std::optional<Message> MessageLog::replaceHeld(const Message& message) {
    const auto held = bySeq.find(message.seq);
    if (held == bySeq.end())
        return std::nullopt;
    Message now = keepingTranslation(held->second, message);
    // An identical copy records no change. A seq still marked appended stays only that, since its
    // notice has not been taken yet.
    if (!(held->second == now)) {
        held->second = std::move(now);
        if (!changes_.appended.contains(message.seq))
            changes_.replaced.insert(message.seq);
    }
    return held->second;
}

QList<Message> MessageLog::add(const QList<Message>& messages) {
    QList<Message> held;
    held.reserve(messages.size());
    for (const Message& m : messages) {
        const auto [it, added] = bySeq.try_emplace(m.seq, m);
        if (added) {
            // Dropped and added again between two takeChanges calls, the seq was known before, so
            // the net change is a replacement.
            if (changes_.removed.remove(m.seq))
                changes_.replaced.insert(m.seq);
            else
                changes_.appended.insert(m.seq);
        } else {
            Message now = keepingTranslation(it->second, m);
            if (!(it->second == now)) {
                it->second = std::move(now);
                if (!changes_.appended.contains(m.seq))
                    changes_.replaced.insert(m.seq);
            }
        }
        held.append(it->second);
        if (m.clientMsgId && !pendingMessages.isEmpty())
            removePending(*m.clientMsgId);
    }
    return held;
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

// The pointer leads into pendingMessages, so adding or removing entries can invalidate it.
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
    // The end jumps to the page's last seq even over a gap, which advance() alone could not cross.
    // It never moves back.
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
        // A seq added since the last takeChanges just loses its mark; only one from before that is
        // reported as removed.
        if (!changes_.appended.remove(it->first))
            changes_.removed.insert(it->first);
    }
    bySeq.erase(bySeq.begin(), end);
    // Seqs below firstSeq can no longer arrive, so the run must not wait for them: with firstSeq
    // 10 and syncedSeq 4 it becomes 9, and advance() can go on from 10.
    if (syncedSeq < firstSeq - 1)
        syncedSeq = firstSeq - 1;
    if (bySeq.empty() || firstSeq >= oldestSeq())
        hasOlder = false;
    advance();
}

} // namespace velmora
