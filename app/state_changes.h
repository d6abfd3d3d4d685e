#pragma once

// What changed in the state during one turn of the event loop, so a view updates only what it shows of
// that: the messages of one conversation, its typing line, its read marks, a row of the conversation list.
// Views that show little may keep listening to the plain changed() notification instead.

#include <QHash>
#include <QSet>
#include <QString>
#include <QtGlobal>

namespace velmora {

// What changed in one conversation.
struct ConversationChange {
    QSet<qint64> appended; // seqs now held that were not (pushed, sent, caught up, first page)
    QSet<qint64> older;    // seqs held since an older page was loaded
    QSet<qint64> replaced; // held seqs whose message changed (edits, recalls, reactions, translations)
    QSet<qint64> removed;  // seqs no longer held
    bool pending = false;  // the sends in flight (added, failed, retried, confirmed, discarded)
    bool typing = false;
    bool readMarks = false;
    bool room = false; // the members or the conversation's settings (its summary is a list row)

    bool messages() const {
        return !appended.isEmpty() || !older.isEmpty() || !replaced.isEmpty() || !removed.isEmpty();
    }
    bool isEmpty() const { return !messages() && !pending && !typing && !readMarks && !room; }
    void merge(const ConversationChange& other);
    bool operator==(const ConversationChange&) const = default;
};

// Everything that changed in one turn of the event loop.
struct StateChanges {
    QHash<QString, ConversationChange> conversations;
    QSet<QString> rows;    // conversation list rows whose summary changed in place
    bool list = false;     // the list as a whole: rows added, removed or reordered
    bool session = false;  // sign-in, the user, the link, server offers, restoring, update state
    bool settings = false; // device settings, language, saved files
    bool lock = false;     // lock, PIN, automatic lock, the window's visibility
    // A change the state was told of without what it was (notifyListeners() from outside): a view
    // refreshes whole.
    bool unspecified = false;

    // The change of one conversation, or nullptr when it did not change.
    const ConversationChange* of(const QString& conversationId) const {
        const auto it = conversations.constFind(conversationId);
        return it == conversations.constEnd() ? nullptr : &*it;
    }
    ConversationChange& in(const QString& conversationId) { return conversations[conversationId]; }
    bool isEmpty() const {
        return conversations.isEmpty() && rows.isEmpty() && !list && !session && !settings && !lock &&
               !unspecified;
    }
    // Something other than conversations and list rows changed: a view refreshes whole.
    bool broad() const { return list || session || settings || lock || unspecified; }
    void merge(const StateChanges& other);
    bool operator==(const StateChanges&) const = default;

    static StateChanges ofSession() {
        StateChanges c;
        c.session = true;
        return c;
    }
    static StateChanges ofSettings() {
        StateChanges c;
        c.settings = true;
        return c;
    }
    static StateChanges ofLock() {
        StateChanges c;
        c.lock = true;
        return c;
    }
    static StateChanges ofRoom(const QString& conversationId) {
        StateChanges c;
        c.in(conversationId).room = true;
        return c;
    }
};

inline void ConversationChange::merge(const ConversationChange& other) {
    // A seq that came and went within the turn is simply gone; one that went and came back changed.
    for (qint64 seq : other.appended) {
        if (removed.remove(seq))
            replaced.insert(seq);
        else
            appended.insert(seq);
    }
    for (qint64 seq : other.older) {
        if (removed.remove(seq))
            replaced.insert(seq);
        else
            older.insert(seq);
    }
    for (qint64 seq : other.replaced) {
        if (!appended.contains(seq) && !older.contains(seq))
            replaced.insert(seq);
    }
    for (qint64 seq : other.removed) {
        replaced.remove(seq);
        if (!appended.remove(seq) && !older.remove(seq))
            removed.insert(seq);
    }
    pending = pending || other.pending;
    typing = typing || other.typing;
    readMarks = readMarks || other.readMarks;
    room = room || other.room;
}

inline void StateChanges::merge(const StateChanges& other) {
    for (auto it = other.conversations.constBegin(); it != other.conversations.constEnd(); ++it)
        conversations[it.key()].merge(*it);
    rows.unite(other.rows);
    list = list || other.list;
    session = session || other.session;
    settings = settings || other.settings;
    lock = lock || other.lock;
    unspecified = unspecified || other.unspecified;
}

} // namespace velmora
