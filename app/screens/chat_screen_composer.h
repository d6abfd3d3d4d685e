#pragma once

// The composer's views and rules: the icon buttons, the growing text field, the mention suggestions, the
// reply bar with its quote, and the pure rules the screen applies (which members a mention offers, which
// sign the mention button inserts, which mentions a text still holds, what a key does).

#include "app_icons.h"
#include "models.h"
#include "screens/chat_screen_parts.h"

#include <QFrame>
#include <QPlainTextEdit>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace velmora {

class AppState;

// How many members the mention suggestions offer at most.
inline constexpr int kMaxSuggestions = 4;

// The members a mention query offers: without `myId`, those whose display name contains the query in any
// case, in list order, the first kMaxSuggestions. No query: none; an empty query: everyone else.
QList<Member> mentionSuggestions(const QList<Member>& members, const QString& myId,
                                 const std::optional<QString>& query);

// What the mention button inserts at `position` of `text`: "@" at the start or after white space, else " @".
QString mentionSign(const QString& text, qsizetype position);

// The ids of the picked people whose "@" and display name the text still holds, in picking order.
QStringList mentionIdsIn(const QList<Mention>& mentions, const QString& text);

// What a key press in the composer's field does, in the order the checks run. Ctrl + the physical V key
// also starts the picture paste and lets the field paste its text.
enum class ComposerKey {
    ignored, // the field handles it (typing, Shift+Enter, keypad Enter)
    previousSuggestion,
    nextSuggestion,
    chooseSuggestion,
    dismissSuggestions,
    closeEmoji,
    cancelSticker,
    cancelReply,
    send,
    commitComposition, // Enter while an input method composes: the composition is kept, nothing is sent
};

struct ComposerKeyState {
    bool suggestions = false; // suggestions are shown
    bool composing = false;   // an input method is composing in the field
    bool emojiOpen = false;
    bool stickerHeld = false;
    bool replying = false;
};

struct ComposerKeyPress {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    bool physicalV = false; // the key is the physical V key, whatever the layout says
    bool autoRepeat = false;
};

struct ComposerKeyAnswer {
    ComposerKey action = ComposerKey::ignored;
    bool pasteImage = false;
    bool operator==(const ComposerKeyAnswer&) const = default;
};

ComposerKeyAnswer composerKey(const ComposerKeyPress& press, const ComposerKeyState& state);

// A 34 × 34 icon button with a 19-pixel icon; without an action it is disabled (its icon faded). `filled`
// draws a round primary-coloured button (the send button), at 35 % opacity while `dimmed`. Tab reaches it
// (a click leaves the focus where it was, so the caret stays in the field); the arrows move to the next
// button of its row that can be pressed, and stop at the row's ends.
class ComposerButton : public IconButton {
    Q_OBJECT
public:
    ComposerButton(QString tooltip, AppIconData icon, std::function<void()> onPressed,
                   QWidget* parent = nullptr, bool filled = false);
    void setTooltip(const QString& tooltip);
    void setDimmed(bool dimmed);
    bool dimmed() const { return dimmed_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    AppIconData icon_;
    bool filled_;
    bool dimmed_ = false;
};

// The composer's text field: grows from 2 to 6 lines with its text, then scrolls. `onKey` sees every key
// press first and answers whether it took it.
class ComposerField : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMinLines = 2;
    static constexpr int kMaxLines = 6;

    explicit ComposerField(QWidget* parent = nullptr);
    std::function<bool(QKeyEvent*)> onKey;
    // An input method is composing text in the field.
    bool composing() const;
    // Ends a composition by keeping what it shows: the platform's input method hands it over, or, where
    // none does, the composed text is taken into the field as it stands.
    void commitComposition();
    int shownLines() const { return shownLines_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    int shownLines_ = kMinLines;
};

// A quoted message, uncoloured (the reply bar's look): a rounded box, an accent bar, the sender's name on
// one line and the quoted text on at most two, both cut with an ellipsis.
class ReplyQuote : public QWidget {
    Q_OBJECT
public:
    explicit ReplyQuote(QWidget* parent = nullptr);
    void setPreview(const ReplyPreview& preview);
    const ReplyPreview& preview() const { return preview_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ReplyPreview preview_;
};

// The bar above the field while answering a message: a reply arrow, the quote and a close button.
class ReplyBar : public QWidget {
    Q_OBJECT
public:
    explicit ReplyBar(std::function<void()> onCancel, QWidget* parent = nullptr);
    void setMessage(const Message& message);
    void retranslate();
    ReplyQuote* quote() const { return quote_; }

private:
    ReplyQuote* quote_;
    ComposerButton* close_;
};

// The mention suggestions: a bordered box at most 200 pixels high, one row per member (26-pixel avatar,
// name, job title), the highlighted row on the secondary container colour. A click chooses the member.
class SuggestionList : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 200;

    SuggestionList(AppState& state, QWidget* parent = nullptr);
    void setSuggestions(const QList<Member>& members, int highlighted);
    const QList<Member>& members() const { return members_; }
    int highlighted() const { return highlighted_; }
    std::function<void(const Member&)> onChoose;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& state_;
    QList<Member> members_;
    int highlighted_ = -1;
    QScrollArea* scroll_;
    QWidget* rows_;
    QVBoxLayout* column_;
};

} // namespace velmora
