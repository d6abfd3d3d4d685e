// The conversation screen's message area: its states, the list's entries, paging toward older messages,
// the unread line and jumps to a message.

#include "app_error.h"
#include "app_state.h"
#include "app_theme.h"
#include "chat_screen.h"
#include "file_transfer_io.h"
#include "l10n.h"
#include "rich_content.h"
#include "screens/avatar_pictures.h"
#include "screens/message_items.h"
#include "screens/message_list.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QCoro/QCoroTimer>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace velmora {

// The list's decoded pictures by seq. Decoded pictures are held up to kMaxBytes; the least recently
// loaded go first and load again (from the state's file cache) when they come back into view.
struct PictureCache {
    static constexpr qint64 kMaxBytes = 48 * 1024 * 1024;
    struct Load {
        PictureState state = PictureState::loading;
        QImage image;
        quint64 loadedAt = 0;
    };
    QHash<qint64, Load> bySeq;
    quint64 clock = 0;
    qint64 bytes = 0;

    void store(qint64 seq, QImage image) {
        Load& load = bySeq[seq];
        load.state = image.isNull() ? PictureState::failed : PictureState::loaded;
        load.image = std::move(image);
        load.loadedAt = ++clock;
        bytes += load.image.sizeInBytes();
        while (bytes > kMaxBytes) {
            auto oldest = bySeq.end();
            for (auto it = bySeq.begin(); it != bySeq.end(); ++it) {
                if (it.key() != seq && it->state == PictureState::loaded &&
                    (oldest == bySeq.end() || it->loadedAt < oldest->loadedAt))
                    oldest = it;
            }
            if (oldest == bySeq.end())
                break;
            bytes -= oldest->image.sizeInBytes();
            bySeq.erase(oldest);
        }
    }
};

namespace {
template <typename T> void run(QCoro::Task<T> task, const QString& step) {
    spawn([](QCoro::Task<T> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task)), step);
}
} // namespace

void ChatScreen::setUpListItems() {
    if (avatars_)
        return;
    avatars_ = new AvatarPictures(state_, this);
    pictures_ = std::make_shared<PictureCache>();
    connect(avatars_, &AvatarPictures::changed, list_->viewport(), qOverload<>(&QWidget::update));
}

void ChatScreen::paintAvatar(QPainter& painter, QPointF topLeft, qreal size, const ListEntry& entry) {
    const Message& m = entry.layout->message;
    if (!avatars_) {
        paintNameAvatar(painter, topLeft, size, m.senderName, false);
        return;
    }
    avatars_->paintPerson(painter, topLeft, size, m.senderId.value_or(QString()), m.senderName,
                          entry.sender ? entry.sender->avatarVersion : 0, themeOf(this));
}

void ChatScreen::pictureNeeded(const ListEntry& entry) {
    // Asked while painting: the load starts once the paint is over.
    const qint64 seq = entry.layout->message.seq;
    const QString fileId = entry.layout->message.file->id;
    QTimer::singleShot(0, this, [this, seq, fileId] { loadPicture(seq, fileId); });
}

void ChatScreen::revealUnread() {
    spawn(revealNewMessages(), QStringLiteral("reveal"));
}

void ChatScreen::loadPicture(qint64 seq, QString fileId) {
    if (pictures_->bySeq.contains(seq))
        return;
    pictures_->bySeq.insert(seq, {});
    QPointer<ChatScreen> self(this);
    std::shared_ptr<PictureCache> cache = pictures_;
    spawn(
        [](QPointer<ChatScreen> self, AppState* state, std::shared_ptr<PictureCache> cache, qint64 seq,
           QString fileId) -> QCoro::Task<> {
            QImage image;
            try {
                const QByteArray bytes = co_await state->fileBytes(fileId);
                image = decodeChatPicture(bytes);
            } catch (...) {
                // The card stands in for a picture that could not be loaded.
            }
            cache->store(seq, std::move(image));
            if (self)
                self->refreshBody(self->room());
        }(self, &state_, cache, seq, fileId),
        QStringLiteral("picture"));
}

QCoro::Task<> ChatScreen::openPicture(Message message) {
    QPointer<ChatScreen> self(this);
    const FileInfo file = *message.file;
    QByteArray bytes;
    try {
        bytes = co_await state_.fileBytes(file.id);
    } catch (...) {
        if (self)
            SnackBarHost::show(this, describe(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // Started in a statement of its own: GCC 12 destroys argument temporaries inside co_await twice, and the
    // forward action's copy of the message would then give up a share of texts the list still holds.
    std::function<void()> onForward = [self, message] {
        if (self)
            spawn(self->forward(message), QStringLiteral("forward"));
    };
    QCoro::Task<> showing = showPicture(this, file, bytes, std::move(onForward));
    co_await std::move(showing);
}

QCoro::Task<> ChatScreen::openGroupware(Message message) {
    QPointer<ChatScreen> self(this);
    AppState* state = &state_;
    const auto& t = L10n::current();
    try {
        const bool opened = co_await state->openGwMessage(std::move(message));
        if (!self)
            co_return;
        if (!opened)
            SnackBarHost::show(this, t.chatGroupwareOpenFailed());
        else if (state->takeSsoNotice())
            SnackBarHost::show(this, state->ssoSharedPcNotice());
    } catch (const ApiException& e) {
        // Only refusals carry a message meant for the user; other statuses read as a plain failure.
        const bool refused = e.status() == 400 || e.status() == 403;
        if (self)
            SnackBarHost::show(this, refused ? e.message() : t.chatGroupwareOpenFailed());
    } catch (...) {
        qDebug().noquote() << QStringLiteral("groupware page not opened: ") +
                                  exceptionTypeName(std::current_exception());
        if (self)
            SnackBarHost::show(this, t.chatGroupwareOpenFailed());
    }
}

void ChatScreen::entryMenu(QPoint globalPos, std::optional<qsizetype> index, std::optional<HitRegion> hit) {
    const ListEntry* entry = index ? &list_->entries()[*index] : nullptr;
    if (entry && entry->layout) {
        const Message& message = entry->layout->message;
        if (hit && hit->ownMenu()) {
            openMessageMenu(message, globalPos);
            return;
        }
        if (hit && hit->action == HitRegion::Action::reaction) {
            spawn(showReactions(message), QStringLiteral("reactions"));
            return;
        }
        setSelectionMessage(message);
    } else if (entry && entry->pending) {
        setSelectionPending(*entry->pending);
    } else {
        // Beside every entry: no message is meant, least of all the one pressed before.
        selectionMessage_.reset();
        selectionPending_.reset();
    }
    showSelectionMenu(globalPos);
}

QCoro::Task<> ChatScreen::nextFrame() {
    QTimer frame;
    frame.setSingleShot(true);
    frame.start(0);
    co_await frame;
}

void ChatScreen::refreshBody(const std::optional<ConversationSummary>& summary) {
    const std::shared_ptr<MessageLog> log = state_.logFor(conversationId_);
    if (loading_ && !log->loaded) {
        body_->setCurrentWidget(progress_);
        return;
    }
    if (openError_) {
        errorText_->setText(*openError_);
        body_->setCurrentWidget(errorPage_);
        return;
    }
    QList<Message> messages = log->messages();
    if (summary && !summary->isGroup())
        messages.removeIf([](const Message& m) { return isLeftNotice(m.kind, m.body); });
    const QList<MessageLayout> layouts = layoutMessages(messages, unreadAfter_);

    if (state_.translationAvailable && !layouts.isEmpty()) {
        QList<Message> newest;
        for (qsizetype i = layouts.size() - 1; i >= 0 && newest.size() < kTranslatedNewest; --i)
            newest.append(layouts[i].message);
        QTimer::singleShot(0, this, [this, newest] {
            spawn(state_.translateMissing(conversationId_, newest), QStringLiteral("translation"));
        });
    }
    if (layouts.isEmpty() && log->pendingMessages.isEmpty()) {
        body_->setCurrentWidget(emptyPane_);
        return;
    }

    if (!showToBottom_)
        seenNewestSeq_ = log->newestSeq();
    QHash<QString, Member> members;
    for (const Member& m : state_.membersOf(conversationId_))
        members.insert(m.userId, m);
    const std::optional<QString> myId = state_.me() ? std::optional<QString>(state_.me()->id) : std::nullopt;

    setUpListItems();
    QList<ListEntry> entries;
    entries.reserve(log->pendingMessages.size() + layouts.size());
    bool recallAsked = false; // only the user's newest message can be recalled
    for (qsizetype i = log->pendingMessages.size() - 1; i >= 0; --i) {
        ListEntry e;
        e.pending = log->pendingMessages[i];
        e.mine = true;
        entries.append(std::move(e));
    }
    for (qsizetype i = layouts.size() - 1; i >= 0; --i) {
        ListEntry e;
        e.layout = layouts[i];
        const Message& m = layouts[i].message;
        e.mine = myId && m.senderId == myId;
        const auto sender = m.senderId ? members.constFind(*m.senderId) : members.constEnd();
        e.senderName = sender != members.constEnd() ? sender->displayName : m.senderName;
        e.highlighted = highlightSeq_ && m.seq == *highlightSeq_;
        if (sender != members.constEnd()) {
            e.sender = *sender;
            e.ownerBadge = sender->isOwner;
        }
        e.unreadCount = state_.unreadBy(m);
        e.myId = myId;
        if (e.mine && !recallAsked) {
            recallAsked = true;
            e.canRecall = state_.canRecall(m);
        }
        e.showOriginal = showOriginal_.contains(m.seq);
        if (m.file && m.kind != u"recalled") {
            e.showsPicture = canShowPicture(*m.file);
            if (e.showsPicture) {
                if (const auto load = pictures_->bySeq.constFind(m.seq);
                    load != pictures_->bySeq.constEnd()) {
                    e.pictureState = load->state;
                    e.picture = load->image;
                }
            }
            if (!isVoiceMessage(*m.file))
                e.savedPath = state_.savedPathOf(m.file->id);
        }
        entries.append(std::move(e));
    }
    body_->setCurrentWidget(list_);
    list_->setEntries(std::move(entries));
    list_->setUnreadJump(showUnreadJump_);
    const qint64 arrived = log->newestSeq() - seenNewestSeq_;
    list_->setToBottom(showToBottom_, arrived < 1 ? L10n::current().chatToBottom()
                                                  : L10n::current().chatNewMessages(int(arrived)));
}

void ChatScreen::scheduleScrollCheck() {
    if (scrollCheckPlanned_)
        return;
    scrollCheckPlanned_ = true;
    QTimer::singleShot(0, this, [this] {
        scrollCheckPlanned_ = false;
        onScroll();
    });
}

void ChatScreen::onScroll() {
    if (body_->currentWidget() != list_)
        return;
    const bool far = list_->offset() > kToBottomDistance;
    if (far != showToBottom_) {
        showToBottom_ = far;
        refreshBody(room());
    }
    hideUnreadJumpIfSeen();
    if (loadingOlder_ || (olderFailed_ && list_->offset() == olderFailedAt_))
        return;
    if (list_->offset() >= list_->maxOffset() - kOlderPageDistance &&
        state_.logFor(conversationId_)->hasOlder) {
        loadingOlder_ = true;
        olderFailed_ = false;
        spawn(loadOlder(), QStringLiteral("older messages"));
    }
}

QCoro::Task<> ChatScreen::loadOlder() {
    QPointer<ChatScreen> self(this);
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    AppState* state = &state_;
    bool loaded = false;
    try {
        QCoro::Task<> loading = state->loadOlder(conversationId_);
        co_await std::move(loading);
        loaded = true;
    } catch (...) {
        qDebug().noquote() << QStringLiteral("older messages not loaded: ") +
                                  exceptionTypeName(std::current_exception());
        if (self) {
            olderFailed_ = true;
            olderFailedAt_ = list_->offset();
        }
        if (host)
            host->showBar(L10n::current().chatOlderLoadFailed());
    }
    if (self) {
        loadingOlder_ = false;
        // A page that did not fill the view asks for the next one; after a failure only the next scroll does.
        if (loaded)
            scheduleScrollCheck();
    }
}

void ChatScreen::hideUnreadJumpIfSeen() {
    if (!showUnreadJump_ || body_->currentWidget() != list_)
        return;
    const auto top = list_->unreadLineTop();
    if (top && *top >= 0 && *top <= list_->viewport()->height()) {
        showUnreadJump_ = false;
        list_->setUnreadJump(false);
    }
}

QCoro::Task<> ChatScreen::revealNewMessages() {
    showUnreadJump_ = false;
    list_->setUnreadJump(false);
    const auto unreadIndex = [this]() -> std::optional<qsizetype> {
        const auto& entries = list_->entries();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i].layout && entries[i].layout->firstUnread)
                return i;
        }
        return std::nullopt;
    };
    QCoro::Task<bool> walking = scrollUpUntilBuilt(unreadIndex, kUnreadAlignment, jumpGeneration_);
    co_await std::move(walking);
}

QCoro::Task<bool> ChatScreen::jumpToMessage(qint64 seq, bool keepHighlight) {
    QPointer<ChatScreen> self(this);
    const quint64 generation = ++jumpGeneration_;
    highlightTimer_.cancel();
    highlightSeq_ = seq;
    refreshBody(room());
    QCoro::Task<bool> walking =
        scrollUpUntilBuilt([this, seq] { return list_->indexOfSeq(seq); }, kJumpAlignment, generation);
    const bool found = co_await std::move(walking);
    // A newer jump owns the highlight now.
    if (!self || generation != jumpGeneration_)
        co_return found;
    if (!found) {
        highlightSeq_.reset();
        refreshBody(room());
        SnackBarHost::show(this, L10n::current().chatMessageNotFound());
        co_return false;
    }
    if (!keepHighlight) {
        highlightTimer_ = Scheduler::current().singleShot(kHighlightTime, [this] {
            highlightSeq_.reset();
            refreshBody(room());
        });
    }
    co_return true;
}

QCoro::Task<bool> ChatScreen::scrollUpUntilBuilt(std::function<std::optional<qsizetype>()> find,
                                                 qreal alignment, quint64 generation) {
    QPointer<ChatScreen> self(this);
    for (int step = 0; step < kWalkSteps; ++step) {
        co_await nextFrame();
        if (!self || generation != jumpGeneration_)
            co_return false;
        if (body_->currentWidget() == list_) {
            if (const auto index = find()) {
                list_->scrollToIndex(*index, alignment);
                co_return true;
            }
        } else {
            co_return false;
        }
        if (list_->offset() >= list_->maxOffset()) {
            const std::shared_ptr<MessageLog> log = state_.logFor(conversationId_);
            if (!log->hasOlder || olderFailed_)
                co_return false;
            // The paging of the scroll check brings the next page meanwhile.
            co_await Scheduler::current().sleep(kPageWait);
            if (!self)
                co_return false;
            continue;
        }
        list_->setOffset(
            std::min(list_->offset() + kWalkStride * list_->viewport()->height(), list_->maxOffset()));
    }
    co_return false;
}

void ChatScreen::entryClicked(const ListEntry& entry, const HitRegion& hit) {
    const std::optional<Message> message =
        entry.layout ? std::optional<Message>(entry.layout->message) : std::nullopt;
    const auto file = [&] { return message && message->file ? *message->file : FileInfo(); };
    switch (hit.action) {
    case HitRegion::Action::retry:
        if (entry.pending)
            spawn(state_.retry(conversationId_, *entry.pending), QStringLiteral("resend"));
        break;
    case HitRegion::Action::discard:
        if (entry.pending)
            state_.discard(conversationId_, *entry.pending);
        break;
    case HitRegion::Action::openLink:
        // Addresses leave the program through the state's launcher only.
        openMessageLink(this, state_, hit.target);
        break;
    case HitRegion::Action::mention:
    case HitRegion::Action::profile:
        spawn(showProfile(hit.target), QStringLiteral("profile"));
        break;
    case HitRegion::Action::quote:
        run(jumpToMessage(hit.seq), QStringLiteral("jump"));
        break;
    case HitRegion::Action::groupware:
        if (message)
            spawn(openGroupware(*message), QStringLiteral("groupware notice"));
        break;
    case HitRegion::Action::readers:
        if (message)
            spawn(showReaders(*message), QStringLiteral("readers"));
        break;
    case HitRegion::Action::reaction:
        if (message)
            spawn(react(*message, hit.target), QStringLiteral("react"));
        break;
    case HitRegion::Action::translation:
        if (message) {
            if (!showOriginal_.remove(message->seq))
                showOriginal_.insert(message->seq);
            refreshBody(room());
        }
        break;
    case HitRegion::Action::fileCard:
        // The card saves until the file is saved, then opens it.
        if (hit.target.isEmpty())
            spawn(download(file()), QStringLiteral("download"));
        else
            openSavedFile(hit.target);
        break;
    case HitRegion::Action::fileSave:
        spawn(download(file()), QStringLiteral("download"));
        break;
    case HitRegion::Action::fileSaveAs:
        spawn(download(file(), true), QStringLiteral("download"));
        break;
    case HitRegion::Action::fileOpen:
        openSavedFile(hit.target);
        break;
    case HitRegion::Action::fileOpenFolder:
        spawn(showInFolder(hit.target), QStringLiteral("show in folder"));
        break;
    case HitRegion::Action::picture:
        if (message && message->file && entry.pictureState == PictureState::loaded)
            spawn(openPicture(*message), QStringLiteral("picture"));
        break;
    case HitRegion::Action::sticker:
    case HitRegion::Action::voice:
        break;
    }
}

} // namespace velmora
