#pragma once

// How a part of the state tells what it changed: its changes join the turn's typed notice and, through
// notify(), reach the plain listeners. The state object is the one implementation.

class QString;

namespace velmora {

class MessageLog;
struct StateChanges;

class StateNotices {
public:
    // Records what changed for this turn's typed notice, then tells the plain listeners.
    virtual void notify(const StateChanges& what) = 0;
    // Records what changed for this turn's typed notice only (a later notify() of the same step tells the
    // plain listeners).
    virtual void record(const StateChanges& what) = 0;
    // Tells the plain listeners that something unspecified changed.
    virtual void notifyListeners() = 0;
    // Tells the plain listeners only: what changed was recorded before.
    virtual void emitChanged() = 0;

    // Records what changed in a conversation's log since it was last asked; false when nothing did.
    // olderPage: what was added came with a page of older messages.
    bool recordLog(const QString& conversationId, MessageLog& log, bool olderPage = false);

protected:
    ~StateNotices() = default;
};

} // namespace velmora
