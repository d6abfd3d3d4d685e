#pragma once

// The messages of one conversation held in memory: keyed by seq, with the texts sent but not yet confirmed,
// and the end of the unbroken run held, from which every catch-up continues.

#include "models.h"
#include "state_changes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

enum class PendingState { sending, failed };

// The recording of a voice message sent as a file, kept with its pending entry until it is sent or
// discarded.
struct PendingFile {
    QByteArray bytes;
    QString uploadedId; // once the upload succeeded: a resend only sends the message
};

// A text the user sent that the server has not confirmed yet; shown as a pending bubble.
struct PendingMessage {
    QString clientMsgId; // version-4 UUID sent as "client_msg_id"; a resend reuses it
    QString text;
    std::optional<ReplyPreview> replyTo;
    QStringList mentionIds;
    PendingState state = PendingState::sending;
    std::shared_ptr<PendingFile> file; // a voice message: its recording, with its file name as the text

    bool operator==(const PendingMessage&) const = default;
};

class MessageLog {
public:
    std::map<qint64, Message> bySeq;       // a message with the same seq replaces the held one
    QList<PendingMessage> pendingMessages; // in the order they were added
    qint64 syncedSeq = 0;                  // complete up to here towards the newest messages
    bool hasOlder = false;                 // older messages may exist on the server
    bool loaded = false;                   // a first page was applied; only then pushes are taken in
    // While a first page is on its way (a count, as two openings may wait at once): pushed messages are
    // kept here and taken in once the page has landed, so none is lost in between.
    int firstPagesAwaited = 0;
    QList<Message> pushedWhileLoading;
    // The held messages may differ from the server's: they came from the cache, or changes to them may have
    // been missed while the realtime link was down. The next catch-up reads them again.
    bool heldUnconfirmed = false;

    // The held messages by ascending seq (pending entries are not among them).
    QList<Message> messages() const;
    qint64 oldestSeq() const { return bySeq.empty() ? 0 : bySeq.begin()->first; }
    qint64 newestSeq() const { return bySeq.empty() ? 0 : bySeq.rbegin()->first; }

    // Takes messages in (removing the pending entries they confirm) and extends the unbroken run. Answers
    // the messages as now held: a copy that the server sent without the translation held for the same text
    // keeps that translation.
    QList<Message> merge(const QList<Message>& messages);
    // Replaces the held copy of a changed message (keeping its translation as merge does) and answers it as
    // now held; none (and nothing changes) when its seq is not held, so a message outside the held run never
    // joins it.
    std::optional<Message> replaceHeld(const Message& message);
    PendingMessage addPending(const QString& clientMsgId, const QString& text, const QStringList& mentionIds,
                              const std::optional<ReplyPreview>& replyTo);
    void removePending(const QString& clientMsgId);
    // The pending entry with that client id, or nullptr.
    PendingMessage* pending(const QString& clientMsgId);

    // The newest page (ascending seq): marks the log loaded and moves the run's end to the page's end.
    void applyLatestPage(const QList<Message>& messages, bool hasOlder);
    // A page before the oldest held message; the run's end stays.
    void applyOlderPage(const QList<Message>& messages, bool hasOlder);
    // The server keeps nothing below firstSeq any more.
    void applyFirstSeq(qint64 firstSeq);

    // What changed since the last call (messages appended, replaced or removed, the pending entries), as
    // the state's change notices carry it. Seqs added by a page of older messages count as appended here.
    ConversationChange takeChanges() { return std::exchange(changes_, {}); }
    // A pending entry was changed in place (its state).
    void notePendingChanged() { changes_.pending = true; }

private:
    QList<Message> add(const QList<Message>& messages);
    void advance();
    ConversationChange changes_;
};

} // namespace velmora
