#pragma once

// One conversation shown whole: in the home screen's pane, as a pushed page, or as a conversation window.
// The screen owns the conversation view's state for its whole life: the frame (header, notice banner,
// typing and transfer rows, composer), the message area with its paging and jumps, and the search.

#include "clock.h"
#include "message_log.h"
#include "models.h"
#include "screens/message_list_delegate.h"
#include "screens/request_serial.h"
#include "voice.h"

#include <QCoro/QCoroTask>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QStackedWidget;

namespace velmora {

class AppLocalizations;
class AppState;
class ChatHeader;
class ComposerButton;
class ReplyBar;
class SuggestionList;
class ChatSearchBar;
class AvatarPictures;
class ChatSettingsPanel;
class RecordingDot;
class VoiceStartButton;
class ElidedLabel;
class HoverBar;
class MembersPanel;
class MessageList;
class NoticeBanner;
class StickerStrip;
class EmojiOverlay;
class EmojiPanel;
class TypingRow;
struct ConversationChange;
struct HitRegion;
struct ListEntry;
struct MessageLayout;
struct PictureCache;
struct StateChanges;

// The running upload or download shown above the composer.
struct Transfer {
    QString label;
    qint64 total = 0; // bytes; 0 when unknown
    qint64 done = 0;
};

// The pop-up menu of one message (pictures, stickers, voice messages, file cards) at a screen position.
// Entries: save (when `onSave` is given) and a divider, reply, forward, react (when given; it receives the
// position for the reaction pop-up), then a divider and unsend (when given). The chosen action runs once the
// menu has closed; a dismissed menu does nothing.
QCoro::Task<> showMessageMenu(QWidget* context, QPoint position, std::function<void()> reply,
                              std::function<void()> forward, std::function<void(QPoint)> react = {},
                              std::function<void()> recall = {}, std::function<void()> onSave = {});

class ChatScreen : public QWidget, private MessageListDelegate {
    Q_OBJECT
public:
    static constexpr qreal kToBottomDistance = 300;
    static constexpr qreal kOlderPageDistance = 200;
    static constexpr int kTranslatedNewest = 25;
    static constexpr int kWalkSteps = 200;
    static constexpr qreal kWalkStride = 0.8;
    static constexpr Millis kPageWait{100};
    static constexpr qreal kJumpAlignment = 0.5;
    static constexpr qreal kUnreadAlignment = 0.95;
    static constexpr Millis kHighlightTime{1500};
    static constexpr int kNarrowWidth = 480;

    // `onClose` removes the screen: pops the page, clears the pane or closes the window.
    ChatScreen(AppState& state, QString conversationId, std::function<void()> onClose,
               QWidget* parent = nullptr);
    ~ChatScreen() override;
    const QString& conversationId() const { return conversationId_; }

    // The error text of the conversation view's transient bars: a server error's message, the text for a
    // file that could not be written, else the network error.
    static QString describe(std::exception_ptr error);

    // ---- Opening
    // Opens the conversation in the state; the Retry of the error state runs it again.
    QCoro::Task<> open();
    bool loading() const { return loading_; }
    const std::optional<QString>& openError() const { return openError_; }

    // ---- The message area
    MessageList* list() const { return list_; }
    // Highlights the message and walks the list to it, loading older pages on the way. Answers whether it
    // was reached; "Message not found." when not. Without keepHighlight the highlight ends after
    // kHighlightTime.
    QCoro::Task<bool> jumpToMessage(qint64 seq, bool keepHighlight = false);
    // The jump-to-unread button's action.
    QCoro::Task<> revealNewMessages();
    std::optional<qint64> highlightSeq() const { return highlightSeq_; }
    std::optional<qint64> unreadAfter() const { return unreadAfter_; }
    bool showUnreadJump() const { return showUnreadJump_; }
    bool showToBottom() const { return showToBottom_; }
    bool loadingOlder() const { return loadingOlder_; }
    bool olderFailed() const { return olderFailed_; }
    // Whether the message's translation shows its untranslated text too (its switch flips it).
    bool showsOriginal(qint64 seq) const { return showOriginal_.contains(seq); }
    // The link of a groupware notice: opens its page and reports in a snack bar what went wrong, or the
    // shared-PC notice after the session's first single sign-on.
    QCoro::Task<> openGroupware(Message message);

    // ---- Search
    void openSearch();
    // Runs the typed query, or steps on when it is the last one that answered.
    QCoro::Task<> runSearch();
    void moveSearch(int step);
    void closeSearch();
    bool searchOpen() const { return searchOpen_; }
    const QString& searchQuery() const { return searchQuery_; }
    const QList<qint64>& searchResults() const { return searchResults_; }
    int searchIndex() const { return searchIndex_; }
    ChatSearchBar* searchBar() const { return searchBar_; }

    // ---- Frame
    // The running transfer (set by file sending and downloads).
    void setTransfer(std::optional<Transfer> transfer);
    const std::optional<Transfer>& transfer() const { return transfer_; }
    bool membersOpen() const { return membersOpen_; }
    void setMembersOpen(bool open);
    // The composer's text field (the draft lives here while the screen is open).
    QPlainTextEdit* input() const { return input_; }
    const std::optional<Message>& replyTo() const { return replyTo_; }

    // ---- Composer (chat_screen_composer.cpp)
    // Sets or clears the message being answered; the composer's reply bar follows.
    void setReplyTo(std::optional<Message> message);
    void focusInput();
    // People picked from the suggestions for the text being written, in picking order.
    const QList<Mention>& mentions() const { return mentions_; }
    // The mention suggestions shown now and the highlighted one.
    const QList<Member>& suggestions() const { return suggestions_; }
    int suggestionIndex() const { return suggestionIndex_; }
    // The emoji and sticker panel's state; the panel itself is opened over the sticker button.
    void setEmojiOpen(bool open);
    bool emojiOpen() const { return emojiOpen_; }
    // The panel while it is open.
    EmojiPanel* emojiPanel() const;
    // A sticker held for the next send ("pack/pose", or "x/" and a groupware sticker's id).
    void pickSticker(const QString& reference);
    void cancelSticker();
    const std::optional<QString>& heldSticker() const { return heldSticker_; }
    // The conversation takes no input: locked in its settings, or the groupware notifier's.
    bool inputLocked() const;
    // Awaits a dialog or menu started from the composer or the header, then gives the keyboard's focus back
    // to the control of this screen that had it when it started, or to the composer's field when that
    // control is gone or can no longer be pressed. Focus that was elsewhere is left alone.
    QCoro::Task<> returningFocus(QCoro::Task<> task);

    // ---- Voice messages (chat_screen_voice.cpp)
    static constexpr Micros kVoiceTick{500'000};
    static constexpr Micros kVoiceLimit{300'000'000};
    // The composer's voice button: the ready row takes the place of the field (not while a transfer runs or
    // the input is locked).
    void readyVoice();
    QCoro::Task<> startVoice();
    QCoro::Task<> sendVoice();
    QCoro::Task<> cancelVoice();
    // Stops the tick and takes the recorder out of the screen; none when none runs.
    std::unique_ptr<VoiceRecorder> endVoice();
    bool voiceReady() const { return voiceReady_; }
    bool recording() const { return recorder_ != nullptr; }
    Micros voiceElapsed() const { return voiceElapsed_; }

    // ---- Screen capture (chat_screen_capture.cpp)
    // The capture button's menu: region, full screen and the hide-window check entry.
    QCoro::Task<> captureMenu();
    // Captures a region or the whole screen, opens the editor on it and sends what it answers.
    QCoro::Task<> captureScreen(bool region);
    ComposerButton* captureButton() const { return captureButton_; }

    // ---- Reactions and readers (chat_screen_reactions.cpp)
    // Each opens its dialog, which Close, Escape or a click on the window beneath closes.
    QCoro::Task<> showReactions(Message message);
    QCoro::Task<> showReaders(Message message);
    // The quick bar that rests over the message under the pointer.
    HoverBar* hoverBar() const { return hoverBar_; }

    // ---- Files (chat_screen_files.cpp)
    QCoro::Task<> attach();
    // The game menu over the composer's game button, then the creation dialog of the chosen game.
    QCoro::Task<> chooseGame();
    // Ctrl+V in the composer: copied files or a copied picture (text is pasted by the field itself).
    QCoro::Task<> pasteImage();
    // Asks with the send-files dialog, then sends the files one after another.
    QCoro::Task<> confirmAndSend(QList<OutgoingFile> files);
    // Uploads one file and sends it as a file message (also for recordings and captures).
    QCoro::Task<> sendFile(QString name, std::optional<qint64> size,
                           std::function<std::unique_ptr<QIODevice>()> open);
    QCoro::Task<> download(FileInfo file, bool saveAs = false);
    bool dragging() const { return dragging_; }
    // The running transfer moved on to `done` bytes; its row repaints only when the whole percent changes.
    void progress(qint64 done);
    // How often the transfer row was repainted for progress (the rule above is observable).
    int progressRepaints() const { return progressRepaints_; }
    // Makes the screen a drop target for files, the composer's field included (called once, when built).
    void installFileDrop();

    // ---- Message actions and menus (chat_screen_actions.cpp)
    void startReply(const Message& message);
    QCoro::Task<> forward(Message message);
    QCoro::Task<> recall(Message message);
    QCoro::Task<> react(Message message, QString emoji);
    // The pop-up menu of a picture, sticker, voice message or file card, by the message's kind.
    void openMessageMenu(const Message& message, QPoint globalPos);
    // The list's selection menu (copy selection, copy message, reply, forward, react, unsend).
    void showSelectionMenu(QPoint globalPos);
    // What the selection menu acts on: the message or the pending send under the last secondary-button
    // press in the list (at most one of the two; a press beside every entry leaves neither).
    const std::optional<Message>& selectionMessage() const { return selectionMessage_; }
    const std::optional<PendingMessage>& selectionPending() const { return selectionPending_; }
    void setSelectionMessage(Message message) {
        selectionMessage_ = std::move(message);
        selectionPending_.reset();
    }
    void setSelectionPending(PendingMessage pending) {
        selectionPending_ = std::move(pending);
        selectionMessage_.reset();
    }

    // ---- Members and room actions (chat_screen_room.cpp)
    QCoro::Task<> invite();
    QCoro::Task<> showProfile(QString userId);
    QCoro::Task<> startChatWith(User user);
    QCoro::Task<> manageMember(Member member);
    QCoro::Task<> leave();
    // The members panel while it exists (it is kept, hidden, once opened) and the open settings drawer's
    // panel; nullptr when there is none.
    MembersPanel* membersPanel() const;
    ChatSettingsPanel* settingsPanel() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // File drops (chat_screen_files.cpp).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::optional<ConversationSummary> room() const;
    bool isNotifierRoom() const;
    void refresh();
    // The state's typed notices: only what changed of this conversation is updated; another
    // conversation's notices cost nothing.
    void onChanges(const StateChanges& changes);
    // What follows the conversation's summary: header, notice banner, background and composer.
    void refreshFrame(const std::optional<ConversationSummary>& summary);
    void refreshHeader(const std::optional<ConversationSummary>& summary);
    void refreshBody(const std::optional<ConversationSummary>& summary);
    void refreshRows();
    void refreshSearchBar();
    QWidget* buildFrame();
    // The composer under the message area (chat_screen_composer.cpp); refreshComposer follows the state.
    QWidget* buildComposer(QWidget* parent);
    void refreshComposer();

    // The list's position changed: to-bottom button, unread line, paging. Runs once per turn of the loop.
    void scheduleScrollCheck();
    void onScroll();
    QCoro::Task<> loadOlder();
    void hideUnreadJumpIfSeen();
    QCoro::Task<bool> scrollUpUntilBuilt(std::function<std::optional<qsizetype>()> find, qreal alignment,
                                         quint64 generation);
    void goToSearchResult();
    // Completes after the event loop has gone round once, so the last change is laid out and painted.
    static QCoro::Task<> nextFrame();
    void entryClicked(const ListEntry& entry, const HitRegion& hit) override;

    // ---- Updating the message area in place (chat_screen_list.cpp). Each falls back to refreshBody where
    // the list is not shown.
    void updateBody(const ConversationChange& change);
    // The messages of these seqs and their neighbours: laid out again, inserted or removed.
    void updateMessages(const MessageLog& log, const QSet<qint64>& seqs);
    void updatePending(const MessageLog& log);
    void updateReadMarks();
    // Which message may be recalled: the user's newest one.
    void updateRecall(const MessageLog& log, const ConversationChange& change);
    // The entries of these messages again, for a change of the screen's own (a highlight, a picture).
    void refreshEntries(const QSet<qint64>& seqs);
    void refreshListButtons(const MessageLog& log);
    // The entries of up to `count` messages shown older than `before` (none: from the newest), newest
    // first.
    QList<ListEntry> buildEntries(const MessageLog& log, std::optional<qint64> before, qsizetype count) const;
    // Those older than the list's oldest entry built, for the list.
    QList<ListEntry> buildOlderEntries(qsizetype count) const;
    // How many messages shown are older than a seq.
    qsizetype shownOlderThan(const MessageLog& log, qint64 seq) const;
    ListEntry entryFor(const MessageLayout& layout, const QHash<QString, Member>& members,
                       const std::optional<QString>& myId) const;
    QHash<QString, Member> memberMap() const;
    // Whether the list shows the message (a one-to-one conversation hides notices of leaving).
    bool showsMessage(const Message& message) const;
    // Asks for the translations of messages shown, once per turn of the event loop.
    void translateLater(const QList<Message>& messages);
    std::optional<ConversationSummary> shownSummary_;
    QString backdropKey_; // the wallpaper scene behind the list, its colour and language; empty: none
    bool bodyIsGroup_ = false;
    std::optional<qint64> recallSeq_; // the user's newest message shown, asked whether it can be recalled
    QList<Message> toTranslate_;
    bool translationPlanned_ = false;

    void roomLost();
    QCoro::Task<> toggleMuted(bool muted);
    void openInNewWindow();
    void openBoard();
    void openMedia();
    void openSettings();
    void openNotice();

    AppState& state_;
    QString conversationId_;
    std::function<void()> onClose_;

    // State of the view, shared by the parts that plug into it.
    bool loading_ = true;
    std::optional<QString> openError_;
    std::optional<qint64> unreadAfter_;
    bool showUnreadJump_ = false;
    bool showToBottom_ = false;
    qint64 seenNewestSeq_ = 0;
    std::optional<Message> replyTo_;
    QList<Mention> mentions_;
    std::optional<qint64> highlightSeq_;
    TimerHandle highlightTimer_;
    quint64 jumpGeneration_ = 0;
    // The generation of the latest jump to a search result.
    std::optional<quint64> searchJump_;
    bool membersOpen_ = false;
    bool searchOpen_ = false;
    QString searchQuery_;
    QList<qint64> searchResults_;
    int searchIndex_ = 0;
    RequestSerial searchSerial_;
    bool roomLostShown_ = false;
    bool loadingOlder_ = false;
    bool olderFailed_ = false;
    // Where the list stood when the older page failed: only a move away from there asks again, not every
    // refresh of the entries.
    qreal olderFailedAt_ = 0;
    bool scrollCheckPlanned_ = false;
    std::optional<Transfer> transfer_;
    bool dragging_ = false;
    std::optional<Message> selectionMessage_;
    std::optional<PendingMessage> selectionPending_;
    const AppLocalizations* shownLanguage_ = nullptr; // the language the texts were set in

    // Views.
    ChatHeader* header_ = nullptr;
    NoticeBanner* banner_ = nullptr;
    ChatSearchBar* searchBar_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* progress_ = nullptr;
    QWidget* errorPage_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* emptyPane_ = nullptr;
    MessageList* list_ = nullptr;
    TypingRow* typingRow_ = nullptr;
    QWidget* transferRow_ = nullptr;
    ElidedLabel* transferText_ = nullptr;
    QProgressBar* transferBar_ = nullptr;
    QPlainTextEdit* input_ = nullptr;

    // Composer (chat_screen_composer.cpp).
    bool onKey(QKeyEvent* event);
    // Keys its buttons and voice rows leave unanswered: Escape closes what is open, as in the field.
    bool onComposerKey(QKeyEvent* event);
    // What the composer shows in place of the field, and where the keyboard's focus goes when that changes
    // under it (or the focused control is disabled or hidden): the field, the Start button, the voice
    // send button, back to the voice button when the ready row closes.
    enum class ComposerMode { text, ready, recording };
    ComposerMode composerMode() const;
    void keepComposerFocus(bool focusWasHere);
    bool composerHoldsFocus() const;
    bool emojiPanelHoldsFocus() const;
    void onInputChanged();
    void updateSuggestions();
    void choose(const Member& member);
    void insertMentionSign();
    // Inserts at the caret; the field takes the focus unless `focusField` is false (an emoji picked from
    // the keyboard in the panel, which keeps the focus there for the next one).
    void insertText(const QString& text, bool focusField = true);
    void send();
    QCoro::Task<> deliver(QString sticker, QString text, std::optional<Message> replyTo,
                          QStringList mentionIds);
    QWidget* composer_ = nullptr;
    ComposerMode composerMode_ = ComposerMode::text;
    QList<Member> suggestions_;
    int suggestionIndex_ = 0;
    bool suggestionsDismissed_ = false;
    QString lastText_;
    std::optional<QString> heldSticker_;
    StickerStrip* stickerStrip_ = nullptr;
    bool emojiOpen_ = false;
    ComposerButton* stickerButton_ = nullptr;
    EmojiOverlay* emojiOverlay_ = nullptr;
    SuggestionList* suggestionList_ = nullptr;
    ReplyBar* replyBar_ = nullptr;
    ComposerButton* attachButton_ = nullptr;
    ComposerButton* mentionButton_ = nullptr;
    ComposerButton* gameButton_ = nullptr;
    ComposerButton* pollButton_ = nullptr;
    ComposerButton* sendButton_ = nullptr;
    ComposerButton* captureButton_ = nullptr;

    // Voice messages (chat_screen_voice.cpp).
    QWidget* buildVoiceRows(QWidget* parent);
    void refreshVoiceRows();
    void voiceTick();
    // The screen closes: the tick stops and a running recording is discarded.
    void discardVoice();
    bool voiceReady_ = false;
    bool voiceStarting_ = false;
    std::unique_ptr<VoiceRecorder> recorder_;
    TimerHandle voiceTimer_;
    Micros voiceElapsed_{0};
    ComposerButton* voiceButton_ = nullptr;
    QWidget* composerButtons_ = nullptr;
    QWidget* voiceRows_ = nullptr;
    QWidget* voiceReadyRow_ = nullptr;
    ComposerButton* voiceReadyClose_ = nullptr;
    ElidedLabel* voiceReadyHint_ = nullptr;
    QLabel* voiceReadyLimit_ = nullptr;
    VoiceStartButton* voiceStart_ = nullptr;
    QWidget* voiceRecordingRow_ = nullptr;
    ComposerButton* voiceRecordingClose_ = nullptr;
    RecordingDot* voiceDot_ = nullptr;
    QLabel* voiceClock_ = nullptr;
    QLabel* voiceRecordingLimit_ = nullptr;
    ComposerButton* voiceSend_ = nullptr;

    // Files (chat_screen_files.cpp).
    QWidget* dropHint_ = nullptr; // created at the first drag
    int progressRepaints_ = 0;

    // Reactions (chat_screen_reactions.cpp).
    void installHoverBar();
    HoverBar* hoverBar_ = nullptr;

    // ---- items (chat_screen_list.cpp): the list's avatars, pictures and per-message view state, kept
    // while the screen lives.
    void setUpListItems();
    // The list's delegate (the rest of it: entryClicked above).
    void paintAvatar(QPainter& painter, QPointF topLeft, qreal size, const ListEntry& entry) override;
    void pictureNeeded(const ListEntry& entry) override;
    void entryMenu(QPoint globalPos, std::optional<qsizetype> index, std::optional<HitRegion> hit) override;
    void revealUnread() override;
    // What the list hosts: a voice message's player over its bubble, a poll's card.
    QWidget* hostedWidget(const ListEntry& entry, QWidget* parent) override;
    void hostedEntryChanged(QWidget* widget, const ListEntry& entry) override;
    void loadPicture(qint64 seq, QString fileId);
    void loadGwSticker(qint64 seq, QString id);
    QCoro::Task<> openPicture(Message message);
    QSet<qint64> showOriginal_;
    std::shared_ptr<PictureCache> pictures_;
    AvatarPictures* avatars_ = nullptr;

    // Room (chat_screen_room.cpp).
    QPointer<MembersPanel> membersPanel_;
    QPointer<QWidget> drawer_;
};

} // namespace velmora
