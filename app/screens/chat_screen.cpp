/*
 * Shows one conversation and keeps its header, notice, message area, rows and composer in step
 * with AppState. The constructor builds the widgets, restores the draft, connects the signals and
 * refreshes once; open() then starts from the event loop, waits for the state and serves a pending
 * jump. Later changes arrive in onChanges(), which picks the narrowest refresh that covers them.
 * The refresh methods read the current state anew, so they can be called at any time once the
 * frame is built. The destructor closes the conversation and hands the draft back to the state.
 * Coroutines may outlast the screen and check for that after each wait before touching it.
 */
#include "chat_screen.h"

#include "app_error.h"
#include "app_icons.h"
#include "app_state.h"
#include "app_state_shell_hooks.h"
#include "app_theme.h"
#include "file_transfer_error.h"
#include "l10n.h"
#include "screens/board_screen.h"
#include "screens/chat_screen_composer.h"
#include "screens/chat_screen_parts.h"
#include "screens/chat_search.h"
#include "screens/emoji_overlay.h"
#include "screens/key_input.h"
#include "screens/media_screen.h"
#include "screens/message_list.h"
#include "screens/message_list_accessible.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"
#include "screens/sticker_strip.h"
#include "screens/voice_bubble.h"
#include "spawn.h"
#include "state_changes.h"
#include "wallpapers.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

// A column that paints one colour behind its children (the conversation's background).
class Backdrop : public QWidget {
public:
    using QWidget::QWidget;
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), color);
    }
};

// The stretch above and below keeps the children in the middle. The layout gives them `page` as
// their parent, so callers may create them without one.
QWidget* centred(QWidget* parent, std::initializer_list<QWidget*> children, const QString& name) {
    auto* page = new QWidget(parent);
    page->setObjectName(name);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    for (QWidget* child : children) {
        // A wrapping label takes the whole width (and centres its own lines): squeezed to its one-line
        // size hint it would be cut to that line's height.
        const auto* label = qobject_cast<QLabel*>(child);
        column->addWidget(child, 0, label && label->wordWrap() ? Qt::Alignment() : Qt::AlignHCenter);
    }
    column->addStretch(1);
    return page;
}

} // namespace

// An exception pointer tells its type only when rethrown. A failed file save has its own text;
// anything else is swallowed here and then worded by errorText(). The pointer must not be null, as
// rethrowing a null one is undefined.
QString ChatScreen::describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const FileSaveException&) {
        return L10n::current().backupSaveFileFailed();
    } catch (...) {
    }
    return errorText(error, L10n::current().networkError());
}

ChatScreen::ChatScreen(AppState& state, QString conversationId, std::function<void()> onClose,
                       QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , conversationId_(std::move(conversationId))
    , onClose_(std::move(onClose)) {
    setObjectName(QStringLiteral("chatScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buildFrame());
    installFileDrop();

    // The draft of an earlier visit comes back into the composer.
    if (const ChatDraft* draft =
            state_.drafts.contains(conversationId_) ? &state_.drafts[conversationId_] : nullptr) {
        lastText_ = draft->text; // the draft coming back is no typing
        input_->setPlainText(draft->text);
        input_->moveCursor(QTextCursor::End);
        // Reply and mentions belong to the draft as much as its text; the destructor stores the
        // same three together.
        replyTo_ = draft->replyTo;
        mentions_ = draft->mentions;
    }

    connect(&state_, &AppState::changes, this, &ChatScreen::onChanges);
    connect(list_, &MessageList::positionChanged, this, &ChatScreen::scheduleScrollCheck);
    // The signal is sent for any conversation, so the id is checked before this screen reacts.
    connect(&state_, &AppState::removedConversations, this, [this](const QString& id) {
        if (id == conversationId_)
            roomLost();
    });
    connect(&state_, &AppState::jumpRequests, this, [this](const QString& id, qint64) {
        // While opening, the request stays pending and is taken once the conversation is open.
        if (id != conversationId_ || loading_)
            return;
        // The request is taken out of the state, so it is served once, either here or at the end
        // of open(). The lambda only drops the jump's bool, as spawn() is given a task without a
        // value; the jump is its parameter and so lives in the coroutine's own frame.
        if (const auto seq = state_.takePendingJump(conversationId_))
            spawn([](QCoro::Task<bool> jump) -> QCoro::Task<> { co_await std::move(jump); }(
                                                 jumpToMessage(*seq)),
                  QStringLiteral("jump"));
    });
    new PhysicalShortcut(this, Qt::Key_F, [this] {
        // With a modal dialog in front, the search bar would open behind it, out of the user's
        // reach.
        if (!QApplication::activeModalWidget())
            openSearch();
    });

    // Gives the widgets their first content before the screen is shown.
    refresh();
    // Starts once control is back in the event loop, after the constructor and its caller have
    // finished. With `this` as context, the timer does not fire if the screen is deleted first.
    QTimer::singleShot(0, this, [this] { spawn(open(), QStringLiteral("open")); });
}

ChatScreen::~ChatScreen() {
    // The list outlives this part of the screen by a moment.
    list_->setDelegate(nullptr);
    // The builder calls back into this screen, so it has to go along with the delegate.
    list_->setOlderBuilder({});
    highlightTimer_.cancel();
    discardVoice();
    state_.close(conversationId_);
    // A syllable still being composed is part of the draft; taking it in is no typing.
    input_->disconnect(this);
    // Has to come before keepDraft(), which reads the field's text. The disconnect above keeps the
    // change it may cause from reaching handlers of a screen that is being destroyed.
    static_cast<ComposerField*>(input_)->commitComposition();
    // White space alone is kept as a draft, as typed.
    state_.keepDraft(conversationId_, ChatDraft{input_->toPlainText(), replyTo_, mentions_});
}

// Called once, at the start of the constructor, because the draft, the connections and refresh()
// all use the widgets made here. The callbacks capture `this`, which holds as the widgets are
// descendants of the screen.
QWidget* ChatScreen::buildFrame() {
    auto* frame = new Backdrop(this);
    frame->setObjectName(QStringLiteral("chatFrame"));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new ChatHeader(state_, frame);
    header_->onToggleMuted = [this] {
        // Read at the moment of the click, not when the header was built. toggleMuted() takes the
        // present value and sends its opposite; a room that is not in the list counts as not
        // muted.
        const auto summary = room();
        spawn(toggleMuted(summary && summary->muted), QStringLiteral("bell"));
    };
    header_->onToggleMembers = [this] { setMembersOpen(!membersOpen_); };
    header_->onSearch = [this] { openSearch(); };
    header_->onNewWindow = [this] { openInNewWindow(); };
    header_->onBoard = [this] { openBoard(); };
    header_->onMedia = [this] { openMedia(); };
    header_->onSettings = [this] { openSettings(); };
    column->addWidget(header_);

    banner_ = new NoticeBanner(frame);
    banner_->onTap = [this] { openNotice(); };
    column->addWidget(banner_);

    searchBar_ = new ChatSearchBar(frame);
    searchBar_->onRun = [this] { spawn(runSearch(), QStringLiteral("search")); };
    searchBar_->onStep = [this](int step) { moveSearch(step); };
    searchBar_->onClose = [this] { closeSearch(); };
    searchBar_->hide();
    column->addWidget(searchBar_);

    const AppLocalizations& l = L10n::current();
    body_ = new QStackedWidget(frame);
    body_->setObjectName(QStringLiteral("messageArea"));
    auto* spinner = new QProgressBar;
    // An empty range turns the bar into a moving busy sign, as opening has no measurable progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 4);
    progress_ = centred(body_, {spinner}, QStringLiteral("opening"));
    errorText_ = new QLabel;
    errorText_->setObjectName(QStringLiteral("openError"));
    // Error texts are shown as they are, so angle brackets in one are not read as markup.
    errorText_->setTextFormat(Qt::PlainText);
    errorText_->setWordWrap(true);
    errorText_->setAlignment(Qt::AlignCenter);
    auto* retry = new QPushButton(l.retry());
    retry->setObjectName(QStringLiteral("retry"));
    retry->setFlat(true);
    retry->setAutoDefault(false);
    connect(retry, &QPushButton::clicked, this, [this] { spawn(open(), QStringLiteral("open")); });
    errorPage_ = centred(body_, {errorText_, retry}, QStringLiteral("openFailed"));
    emptyPane_ = new EmptyPane(icons::chat, l.chatEmpty(), body_);
    emptyPane_->setObjectName(QStringLiteral("emptyConversation"));
    list_ = new MessageList(body_);
    makeMessageListAccessible(list_);
    // The screen supplies the list's entries from here on; the destructor takes both links back.
    list_->setDelegate(this);
    list_->setOlderBuilder([this](qsizetype count) { return buildOlderEntries(count); });
    installHoverBar();
    for (QWidget* page : {progress_, errorPage_, emptyPane_, static_cast<QWidget*>(list_)})
        body_->addWidget(page);
    column->addWidget(body_, 1);

    // The held sticker's strip lies over the body's lower edge.
    stickerStrip_ = new StickerStrip([this] { cancelSticker(); }, body_, &state_);

    typingRow_ = new TypingRow(frame);
    typingRow_->hide();
    column->addWidget(typingRow_);

    transferRow_ = new QWidget(frame);
    transferRow_->setObjectName(QStringLiteral("transferRow"));
    auto* transferColumn = new QVBoxLayout(transferRow_);
    transferColumn->setContentsMargins(16, 4, 16, 4);
    transferColumn->setSpacing(4);
    transferText_ = new ElidedLabel(transferRow_);
    setRoleFont(transferText_, TextRole::bodySmall);
    transferBar_ = new QProgressBar(transferRow_);
    transferBar_->setTextVisible(false);
    transferBar_->setFixedHeight(4);
    transferColumn->addWidget(transferText_);
    transferColumn->addWidget(transferBar_);
    // Hidden until setTransfer() gives refreshRows() something to show.
    transferRow_->hide();
    column->addWidget(transferRow_);

    column->addWidget(buildComposer(frame));

    // Slots: the members panel (over the body, 12 from the sides and 6 from the top), the settings drawer
    // and the file drop layer land with their panels.
    return frame;
}

// Answers a copy, so the caller can keep it across a wait while the state's list changes. There is
// none when the conversation is not in the list, and callers must allow for that.
std::optional<ConversationSummary> ChatScreen::room() const {
    for (const ConversationSummary& c : state_.conversations) {
        if (c.id == conversationId_)
            return c;
    }
    return std::nullopt;
}

bool ChatScreen::isNotifierRoom() const {
    const auto summary = room();
    return summary && AppState::isNotifier(summary->peerId);
}

// The full refresh, for when it is unknown what changed or when much did. onChanges() avoids it
// for ordinary messages.
void ChatScreen::refresh() {
    const auto summary = room();
    // A language is told by the address of its text object, so the fixed texts are set again only
    // after a switch.
    if (shownLanguage_ != &L10n::current()) {
        shownLanguage_ = &L10n::current();
        searchBar_->retranslate();
        stickerStrip_->retranslate();
        emojiOverlay_->retranslate();
        findChild<QPushButton*>(QStringLiteral("retry"))->setText(shownLanguage_->retry());
        static_cast<EmptyPane*>(emptyPane_)->setText(shownLanguage_->chatEmpty());
        // The bubbles are looked up among the viewport's children, so those that exist at this
        // moment are the ones renewed.
        for (VoiceBubble* bubble : list_->viewport()->findChildren<VoiceBubble*>())
            bubble->retranslate();
    }
    refreshSearchBar();
    refreshBody(summary);
    refreshRows();
    refreshFrame(summary);
    if (!state_.isPrimary)
        qDebug().noquote() << QStringLiteral("chat build: muted=") +
                                  QString::fromLatin1(summary && summary->muted ? "true" : "false");
}

namespace {

// What the header, the notice banner, the composer and the backdrop show of a conversation's entry: all of
// it but what each new or read message changes.
std::optional<ConversationSummary> framePart(std::optional<ConversationSummary> summary) {
    // Works on its own copy and blanks the fields that move with each message. If a new message
    // takes `lastSeq` from 41 to 42 and `unreadCount` from 0 to 1, the parts before and after
    // still compare equal and the frame is left alone.
    if (summary) {
        summary->lastSeq = 0;
        summary->lastReadSeq = 0;
        summary->unreadCount = 0;
        summary->mentionCount = 0;
        summary->preview.clear();
        summary->updatedAt = {};
    }
    return summary;
}

} // namespace

// Goes from the widest change to the narrowest. The first two cases return early because refresh()
// already covers what follows.
void ChatScreen::onChanges(const StateChanges& changes) {
    if (changes.session || changes.settings || changes.lock || changes.unspecified) {
        refresh();
        return;
    }
    // Null when the changes hold nothing for this conversation itself; the list may still have
    // changed, so the check for null comes after that case.
    const ConversationChange* mine = changes.of(conversationId_);
    if (mine && mine->room) {
        refresh();
        return;
    }
    // A changed list does not mean that this entry changed, so it is compared with the one last
    // shown before anything is redrawn.
    if (changes.list || changes.rows.contains(conversationId_)) {
        const auto summary = room();
        if (framePart(summary) != framePart(shownSummary_)) {
            // Whether leaving notices show depends on the kind of conversation.
            if (summary && summary->isGroup() != bodyIsGroup_)
                refreshBody(summary);
            refreshFrame(summary);
        }
    }
    if (!mine)
        return;
    if (mine->typing)
        refreshRows();
    // The change itself is passed on, so the body can be updated from it without a full
    // refreshBody().
    if (mine->messages() || mine->pending || mine->readMarks)
        updateBody(*mine);
}

void ChatScreen::refreshFrame(const std::optional<ConversationSummary>& summary) {
    // Remembered as what the frame now shows; onChanges() compares the next entry with it.
    shownSummary_ = summary;
    refreshHeader(summary);
    if (summary && summary->noticeId) {
        banner_->set(summary->noticeTitle, summary->noticePreview);
        banner_->show();
    } else {
        banner_->hide();
    }
    refreshComposer();
    // Found by the name given in buildFrame(). The cast relies on that name belonging to the
    // Backdrop alone.
    auto* frame = static_cast<Backdrop*>(findChild<QWidget*>(QStringLiteral("chatFrame")));
    frame->color = ChatColors::of(this).background;
    if (auto* area = body_) {
        QPalette pal = area->palette();
        pal.setColor(QPalette::Window, chatBackground(this, summary ? summary->wallpaper : QString()));
        area->setPalette(pal);
        // A plain widget paints its palette's window colour only with this switched on.
        area->setAutoFillBackground(true);
    }
    // A drawn scene stands still behind the entries; a plain colour needs no backdrop.
    const QString wallpaper = summary ? summary->wallpaper : QString();
    const QString scene = chatScene(this, wallpaper);
    const QColor color = chatBackground(this, wallpaper);
    // The key names what the backdrop is drawn from. While it stays the same, the old closure and
    // its cache remain in use, and a refresh does not draw the scene again. A plain colour has an
    // empty key, which removes the backdrop.
    const QString key = isWallpaperScene(scene)
                            ? scene + u'|' + color.name(QColor::HexArgb) + u'|' + L10n::language()
                            : QString();
    if (key != backdropKey_) {
        backdropKey_ = key;
        if (key.isEmpty()) {
            list_->setBackdrop({});
        } else {
            // The cache is shared by the copies of the closure and goes with the last of them, so
            // a new scene or colour starts with an empty one.
            auto cache = std::make_shared<WallpaperCache>();
            QPointer<MessageList> list(list_);
            list_->setBackdrop([cache, scene, color, list](QPainter& p, const QRect& exposed) {
                // The viewport's size is asked at each painting, so the scene follows a resize
                // without a new closure.
                if (list)
                    paintChatWallpaper(p, *cache, scene, color, list->viewport()->size(), exposed);
            });
        }
    }
}

void ChatScreen::refreshHeader(const std::optional<ConversationSummary>& summary) {
    HeaderModel model;
    model.hasSummary = summary.has_value();
    model.title = summary ? summary->title : QString();
    const bool isGroup = summary && summary->isGroup();
    const QList<Member> members = state_.membersOf(conversationId_);
    const QString myId = state_.me() ? state_.me()->id : QString();
    const Member* peer = nullptr;
    // The peer is the first member who is not the user. `peer` points into the local `members`,
    // which therefore has to stay unchanged until the model is filled.
    for (const Member& m : members) {
        if (m.userId != myId) {
            peer = &m;
            break;
        }
    }
    // A group shows its number of people. A direct conversation shows the peer's away message if
    // there is one, else the job title, and nothing while no peer is known.
    if (isGroup)
        model.subtitle = L10n::current().peopleCount(int(summary->memberCount));
    else if (peer)
        model.subtitle =
            !peer->awayMessage.isEmpty() ? L10n::current().orgAway(peer->awayMessage) : peer->jobTitle;
    model.hasMembers = isGroup || peer;
    model.muted = summary && summary->muted;
    model.membersOpen = membersOpen_;
    model.newWindow = state_.shell().opensWindows();
    // Depends on the width of the whole window, not of this screen, and is worked out again in
    // resizeEvent().
    model.boardAndMedia = window()->width() >= kNarrowWidth;
    header_->setModel(model, summary ? &*summary : nullptr);
    // Assistive technology names the message list after its conversation.
    list_->setAccessibleName(model.title);
}

void ChatScreen::refreshRows() {
    QStringList names;
    for (const Member& m : state_.typingIn(conversationId_))
        names.append(m.displayName);
    typingRow_->setNames(names);
    typingRow_->setVisible(!names.isEmpty());

    transferRow_->setVisible(transfer_.has_value());
    if (transfer_) {
        transferText_->setFullText(transfer_->label + QStringLiteral(" (") + formatFileSize(transfer_->done) +
                                   QStringLiteral(" / ") + formatFileSize(transfer_->total) + u')');
        // Shown in thousandths: 512 of 2048 bytes gives 0.25 × 1000 = 250. Byte counts can exceed
        // the int that a progress bar takes, and the clamp holds a count beyond the total at 1000.
        if (transfer_->total > 0) {
            transferBar_->setRange(0, 1000);
            transferBar_->setValue(
                int(std::clamp<double>(double(transfer_->done) / transfer_->total, 0, 1) * 1000));
        } else {
            // Without a known total there is no share to show, so the bar only signals activity;
            // this also avoids dividing by zero.
            transferBar_->setRange(0, 0);
        }
    }
}

// An empty value ends the display and hides the row again. The composer is refreshed as well,
// since refreshRows() does not reach it.
void ChatScreen::setTransfer(std::optional<Transfer> transfer) {
    transfer_ = std::move(transfer);
    refreshRows();
    refreshComposer();
}

void ChatScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Which header buttons have room depends on the window's width, so the header is worked out
    // again at each resize.
    refreshHeader(room());
}

// Run at the start and again by the Retry button, so it first sets back what an earlier attempt
// left behind.
QCoro::Task<> ChatScreen::open() {
    QPointer<ChatScreen> self(this);
    const auto summary = room();
    loading_ = true;
    openError_.reset();
    // Fixed before the conversation opens, so the mark stays where reading had stopped even if the
    // entry's counts change afterwards. With `lastReadSeq` 40 and 3 unread it is 40 and the jump
    // is offered; with none unread there is neither.
    unreadAfter_ =
        summary && summary->unreadCount > 0 ? std::optional<qint64>(summary->lastReadSeq) : std::nullopt;
    showUnreadJump_ = unreadAfter_.has_value();
    refresh();

    std::exception_ptr failure;
    try {
        QCoro::Task<> opening = state_.open(conversationId_);
        co_await std::move(opening);
    } catch (...) {
        // Only stored here, so that the check for a closed screen below comes before any member is
        // touched.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        openError_ = describe(failure);
    // Cleared after a failure too, since the opening is over either way. From now on the jump
    // signal's handler serves requests itself.
    loading_ = false;
    refresh();

    // After the frame that shows the opened conversation.
    co_await nextFrame();
    if (!self)
        co_return;
    // Needs the frame awaited above, as what can be seen is settled only once the opened messages
    // have been laid out.
    hideUnreadJumpIfSeen();
    // Serves a request that came in while `loading_` was set, which the signal's handler left
    // pending.
    const auto jump = state_.takePendingJump(conversationId_);
    if (jump && !openError_) {
        QCoro::Task<bool> jumping = jumpToMessage(*jump);
        co_await std::move(jumping);
    }
}

void ChatScreen::roomLost() {
    // The loss may be reported more than once; the flag keeps it to one notice and one call to
    // close.
    if (roomLostShown_)
        return;
    roomLostShown_ = true;
    SnackBarHost::show(this, L10n::current().chatRoomLost());
    // Comes last, as the owner may take the screen down in this call.
    if (onClose_)
        onClose_();
}

QCoro::Task<> ChatScreen::toggleMuted(bool muted) {
    // The bar belongs to the window: it shows even when the screen has closed meanwhile.
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    // The state and the id are held in locals, so the code after the wait does not read them
    // through a screen that may have closed.
    AppState* state = &state_;
    const QString id = conversationId_;
    qDebug().noquote() << QStringLiteral("bell: ") + id + QStringLiteral(" muted -> ") +
                              QString::fromLatin1(!muted ? "true" : "false");
    try {
        // Only `muted` is given a value here, as the bell changes no other setting.
        RoomSettingsChange change;
        change.muted = !muted;
        QCoro::Task<> updating = state->updateRoomSettings(id, change);
        co_await std::move(updating);
        // Read back from the state for the log line alone; the visible bell follows through the
        // change signal.
        bool now = false;
        for (const ConversationSummary& c : state->conversations) {
            if (c.id == id)
                now = c.muted;
        }
        qDebug().noquote() << QStringLiteral("bell done: muted=") +
                                  QString::fromLatin1(now ? "true" : "false");
    } catch (...) {
        const QString text = describe(std::current_exception());
        qDebug().noquote() << QStringLiteral("bell failed: ") + exceptionTypeName(std::current_exception());
        if (host)
            host->showBar(text);
    }
}

void ChatScreen::openInNewWindow() {
    // When no window was opened the screen stays, so the conversation does not vanish. Otherwise
    // it closes here and is shown in the new window instead.
    if (!state_.openChatWindow(conversationId_))
        return;
    if (onClose_)
        onClose_();
}

void ChatScreen::openBoard() {
    spawn(returningFocus(showBoard(this, state_, conversationId_)), QStringLiteral("board"));
}

void ChatScreen::openMedia() {
    // The main process shows the media in a window of its own; elsewhere they come as a page over the
    // conversation.
    if (!state_.openMediaWindow(conversationId_))
        showMediaPage(this, state_, conversationId_);
}

void ChatScreen::openNotice() {
    // Looked up at the tap, as the notice may have been taken down since the banner was drawn;
    // without one the tap does nothing.
    const auto summary = room();
    if (summary && summary->noticeId)
        spawn(returningFocus(showBoardPost(this, state_, conversationId_, *summary->noticeId)),
              QStringLiteral("board post"));
}

} // namespace velmora
