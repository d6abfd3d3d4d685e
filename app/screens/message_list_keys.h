#pragma once

// The message list from the keyboard. While the list has the focus, Up and Down choose the older and the
// newer entry (the first key after the focus arrives by Tab chooses the newest in view), Left and Right go
// through the chosen entry's actions (screens/message_list_actions.h), Enter or Space does the chosen
// action as a click does, the menu key or Shift+F10 opens the entry's menu, Escape goes back from an action
// to its entry. A ring shows what is chosen; the list scrolls to keep it in view.
// The controls of the widgets hosted over entries (a poll's or a game's card, a voice message's player)
// follow the list in the focus chain: a control that takes the focus chooses its entry and is scrolled into
// view, keys it leaves alone do nothing to the list, and Escape there goes back to the list on its entry.

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QKeyEvent;
class QWidget;

namespace velmora {

class MessageList;
class KeyRing;

class MessageListKeys : public QObject {
    Q_OBJECT
public:
    // Owned by the list; one per list.
    explicit MessageListKeys(MessageList* list);
    ~MessageListKeys() override;
    static MessageListKeys* of(const MessageList* list);

    // The chosen entry's index in the list's entries, and its chosen action (none: the entry itself).
    std::optional<qsizetype> entry() const;
    std::optional<int> action() const { return entry() ? action_ : std::nullopt; }
    // Chooses an entry (and one of its actions), scrolling it into view.
    void choose(qsizetype index, std::optional<int> action = std::nullopt);

signals:
    // The chosen entry or action changed (also when it left the list).
    void choiceChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool key(QKeyEvent* event);
    // A key that a control of a hosted widget left alone.
    bool hostedKey(QKeyEvent* event);
    void focusMoved(QWidget* now);
    // Follows the list's entries and offset: the chosen entry found again by its key, the ring moved.
    void follow();
    void placeRing();

    MessageList* list_;
    QString key_; // the chosen entry's, empty when none is chosen
    qsizetype lastIndex_ = 0;
    std::optional<int> action_;
    QPointer<KeyRing> ring_;
};

} // namespace velmora
