// The conversation screen's message area: its states, the list's entries, paging toward older messages,
// the unread line and jumps to a message.

#include "app_error.h"
#include "app_state.h"
#include "app_theme.h"
#include "chat_screen.h"
#include "file_transfer_io.h"
#include "l10n.h"
#include "message_layout.h"
#include "rich_content.h"
#include "screens/avatar_pictures.h"
#include "screens/game_card.h"
#include "screens/gw_stickers.h"
#include "screens/hosted_item.h"
#include "screens/list_stickers.h"
#include "screens/message_items.h"
#include "screens/message_list.h"
#include "screens/poll_screens.h"
#include "screens/snack_bar_host.h"
#include "screens/voice_bubble.h"
#include "spawn.h"
#include "state_changes.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <functional>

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
    if (entry.layout->message.kind == u"sticker" && isGwSticker(entry.layout->message.body)) {
        const QString id = gwStickerId(entry.layout->message.body);
        QTimer::singleShot(0, this, [this, seq, id] { loadGwSticker(seq, id); });
        return;
    }
    const QString fileId = entry.layout->message.file->id;
    QTimer::singleShot(0, this, [this, seq, fileId] { loadPicture(seq, fileId); });
}

void ChatScreen::revealUnread() {
    spawn(revealNewMessages(), QStringLiteral("reveal"));
}

namespace {

// The player's colours in a bubble: its text colour, and that faded for the bar's track.
std::pair<QColor, QColor> voiceColors(const ListEntry& entry, const ListStyle& style) {
    const QColor foreground = entry.mine ? style.onMine : style.onTheirs;
    QColor track = foreground;
    track.setAlphaF(0.25);
    return {foreground, track};
}

} // namespace

QWidget* ChatScreen::hostedWidget(const ListEntry& entry, QWidget* parent) {
    if (!entry.layout)
        return nullptr;
    const Message& m = entry.layout->message;
    if (m.poll)
        return new PollCard(state_, m, parent);
    if (m.game)
        return new GameCard(state_, m, parent);
    if (!m.file || !isVoiceMessage(*m.file))
        return nullptr;
    const FileInfo file = *m.file;
    AppState* state = &state_;
    const auto [foreground, track] = voiceColors(entry, list_->style());
    auto* bubble = new VoiceBubble(
        file, [state, id = file.id] { return state->fileBytes(id); }, foreground, track, list_->style().small,
        parent);
    bubble->setAccessibleName(file.name);
    return bubble;
}

void ChatScreen::hostedEntryChanged(QWidget* widget, const ListEntry& entry) {
    if (!entry.layout)
        return;
    const Message& m = entry.layout->message;
    // A card follows the server's word on its message; its fonts and colours follow the style by themselves.
    if (auto* card = dynamic_cast<HostedItem*>(widget)) {
        card->setMessage(m);
        return;
    }
    auto* bubble = qobject_cast<VoiceBubble*>(widget);
    if (!bubble || !m.file)
        return;
    bubble->state().setFile(*m.file);
    const auto [foreground, track] = voiceColors(entry, list_->style());
    bubble->setColors(foreground, track);
    bubble->setClockFont(list_->style().small);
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
                self->refreshEntries({seq});
        }(self, &state_, cache, seq, fileId),
        QStringLiteral("picture"));
}

void ChatScreen::loadGwSticker(qint64 seq, QString id) {
    if (pictures_->bySeq.contains(seq))
        return;
    pictures_->bySeq.insert(seq, {});
    QPointer<ChatScreen> self(this);
    std::shared_ptr<PictureCache> cache = pictures_;
    // The state's fetch is shared by every view of the id; a failure ends it without bytes.
    const SharedFuture<std::optional<QByteArray>> bytes = state_.gwStickerImage(id);
    const int side = int(std::ceil(ListStickers::kSize * devicePixelRatioF()));
    spawn(
        [](QPointer<ChatScreen> self, std::shared_ptr<PictureCache> cache, qint64 seq,
           SharedFuture<std::optional<QByteArray>> bytes, int side, qreal ratio) -> QCoro::Task<> {
            const std::optional<QByteArray> got = co_await bytes;
            QImage image = got ? decodeGwSticker(*got, side) : QImage();
            if (!image.isNull())
                image.setDevicePixelRatio(ratio);
            cache->store(seq, std::move(image));
            if (self)
                self->refreshEntries({seq});
        }(self, cache, seq, bytes, side, devicePixelRatioF()),
        QStringLiteral("sticker picture"));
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
    QCoro::Task<> showing = showPicture(this, state_, file, bytes, std::move(onForward));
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

namespace {

// Above this many changed messages the list is built again whole: one pass over every entry is then
// cheaper than placing each of them.
constexpr qsizetype kIncrementalLimit = 64;
// Up to this many messages shown are handed to the list whole. Of more, the newest kFirstBuilt are, and the
// older ones are built as the list reaches them (scrolled to, or jumped to).
constexpr qsizetype kBuiltWhole = 1000;
constexpr qsizetype kFirstBuilt = 100;

} // namespace

bool ChatScreen::showsMessage(const Message& message) const {
    return bodyIsGroup_ || !isLeftNotice(message.kind, message.body);
}

QHash<QString, Member> ChatScreen::memberMap() const {
    QHash<QString, Member> members;
    for (const Member& m : state_.membersOf(conversationId_))
        members.insert(m.userId, m);
    return members;
}

ListEntry ChatScreen::entryFor(const MessageLayout& layout, const QHash<QString, Member>& members,
                               const std::optional<QString>& myId) const {
    ListEntry e;
    e.layout = layout;
    const Message& m = layout.message;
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
    e.showOriginal = showOriginal_.contains(m.seq);
    if (m.file && m.kind != u"recalled") {
        e.showsPicture = canShowPicture(*m.file);
        if (e.showsPicture) {
            if (const auto load = pictures_->bySeq.constFind(m.seq); load != pictures_->bySeq.constEnd()) {
                e.pictureState = load->state;
                e.picture = load->image;
            }
        }
        if (!isVoiceMessage(*m.file))
            e.savedPath = state_.savedPathOf(m.file->id);
    }
    // A groupware sticker's picture is loaded and held like an inline picture.
    if (m.kind == u"sticker" && isGwSticker(m.body)) {
        e.showsPicture = true;
        if (const auto load = pictures_->bySeq.constFind(m.seq); load != pictures_->bySeq.constEnd()) {
            e.pictureState = load->state;
            e.picture = load->image;
        }
    }
    return e;
}

void ChatScreen::translateLater(const QList<Message>& messages) {
    if (!state_.translationAvailable || messages.isEmpty())
        return;
    toTranslate_.append(messages);
    if (translationPlanned_)
        return;
    translationPlanned_ = true;
    // After this refresh: the request may answer (and notify) at once. The screen, and with it the state
    // it was made for, is alive when the timer fires; what is asked for is copied into the request.
    QTimer::singleShot(0, this, [this] {
        translationPlanned_ = false;
        const QList<Message> messages = std::exchange(toTranslate_, {});
        QCoro::Task<> translating = state_.translateMissing(conversationId_, messages);
        spawn(std::move(translating), QStringLiteral("translation"));
    });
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
    bodyIsGroup_ = summary && summary->isGroup();
    const std::optional<QString> myId = state_.me() ? std::optional<QString>(state_.me()->id) : std::nullopt;
    // The messages shown, counted from the newest: the newest are translated, and only the user's newest
    // one can be recalled.
    recallSeq_.reset();
    QList<Message> newest;
    qsizetype shown = bodyIsGroup_ ? qsizetype(log->bySeq.size()) : 0;
    for (auto it = log->bySeq.rbegin(); it != log->bySeq.rend(); ++it) {
        if (bodyIsGroup_ && recallSeq_ && newest.size() >= kTranslatedNewest)
            break;
        if (!showsMessage(it->second))
            continue;
        if (!bodyIsGroup_)
            ++shown;
        if (newest.size() < kTranslatedNewest)
            newest.append(it->second);
        if (!recallSeq_ && myId && it->second.senderId == myId)
            recallSeq_ = it->first;
    }
    translateLater(newest);
    if (shown == 0 && log->pendingMessages.isEmpty()) {
        body_->setCurrentWidget(emptyPane_);
        return;
    }

    setUpListItems();
    QList<ListEntry> entries;
    const qsizetype built = shown <= kBuiltWhole ? shown : kFirstBuilt;
    entries.reserve(log->pendingMessages.size() + built);
    for (qsizetype i = log->pendingMessages.size() - 1; i >= 0; --i) {
        ListEntry e;
        e.pending = log->pendingMessages[i];
        e.mine = true;
        entries.append(std::move(e));
    }
    entries.append(buildEntries(*log, std::nullopt, built));
    body_->setCurrentWidget(list_);
    list_->setEntries(std::move(entries), shown - built);
    refreshListButtons(*log);
}

QList<ListEntry> ChatScreen::buildEntries(const MessageLog& log, std::optional<qint64> before,
                                          qsizetype count) const {
    const auto& bySeq = log.bySeq;
    // The newer neighbour of the first one: the message shown at `before`, or after it.
    const Message* newer = nullptr;
    auto it = before ? bySeq.lower_bound(*before) : bySeq.end();
    for (auto n = it; n != bySeq.end(); ++n) {
        if (showsMessage(n->second)) {
            newer = &n->second;
            break;
        }
    }
    // One more than asked for: the older neighbour of the last one.
    std::vector<const Message*> shown;
    while (it != bySeq.begin() && qsizetype(shown.size()) <= count) {
        --it;
        if (showsMessage(it->second))
            shown.push_back(&it->second);
    }
    const QHash<QString, Member> members = memberMap();
    const std::optional<QString> myId = state_.me() ? std::optional<QString>(state_.me()->id) : std::nullopt;
    QList<ListEntry> out;
    out.reserve(std::min(count, qsizetype(shown.size())));
    for (size_t i = 0; i < shown.size() && qsizetype(i) < count; ++i) {
        const Message* older = i + 1 < shown.size() ? shown[i + 1] : nullptr;
        ListEntry e = entryFor(layoutMessage(*shown[i], older, i == 0 ? newer : shown[i - 1], unreadAfter_),
                               members, myId);
        if (recallSeq_ == shown[i]->seq)
            e.canRecall = state_.canRecall(*shown[i]);
        out.append(std::move(e));
    }
    return out;
}

QList<ListEntry> ChatScreen::buildOlderEntries(qsizetype count) const {
    const QList<ListEntry>& entries = list_->entries();
    if (entries.isEmpty() || !entries.last().layout)
        return {};
    return buildEntries(*state_.logFor(conversationId_), entries.last().layout->message.seq, count);
}

qsizetype ChatScreen::shownOlderThan(const MessageLog& log, qint64 seq) const {
    qsizetype count = 0;
    for (auto it = log.bySeq.begin(); it != log.bySeq.end() && it->first < seq; ++it) {
        if (showsMessage(it->second))
            ++count;
    }
    return count;
}

void ChatScreen::refreshListButtons(const MessageLog& log) {
    if (!showToBottom_)
        seenNewestSeq_ = log.newestSeq();
    list_->setUnreadJump(showUnreadJump_);
    const qint64 arrived = log.newestSeq() - seenNewestSeq_;
    list_->setToBottom(showToBottom_, arrived < 1 ? L10n::current().chatToBottom()
                                                  : L10n::current().chatNewMessages(int(arrived)));
}

void ChatScreen::updateBody(const ConversationChange& change) {
    const std::shared_ptr<MessageLog> log = state_.logFor(conversationId_);
    if (body_->currentWidget() != list_ || (loading_ && !log->loaded) || openError_) {
        refreshBody(room());
        return;
    }
    QSet<qint64> seqs = change.appended;
    seqs.unite(change.older).unite(change.replaced).unite(change.removed);
    if (seqs.size() > kIncrementalLimit) {
        refreshBody(room());
        return;
    }
    // One change of the list: the reader's place is held across all of it.
    list_->beginChanges();
    if (change.pending)
        updatePending(*log);
    if (!seqs.isEmpty())
        updateMessages(*log, seqs);
    updateRecall(*log, change);
    if (change.readMarks)
        updateReadMarks();
    list_->endChanges();
    if (list_->entries().isEmpty()) {
        refreshBody(room());
        return;
    }
    refreshListButtons(*log);
    QList<Message> arrived;
    for (qint64 seq : std::as_const(change.appended)) {
        const auto held = log->bySeq.find(seq);
        if (held != log->bySeq.end() && showsMessage(held->second))
            arrived.append(held->second);
    }
    translateLater(arrived);
}

void ChatScreen::updateMessages(const MessageLog& log, const QSet<qint64>& seqs) {
    const auto& bySeq = log.bySeq;
    // The nearest message shown before and after a seq (held or not).
    const auto shownBefore = [&](qint64 seq) {
        auto it = bySeq.lower_bound(seq);
        while (it != bySeq.begin()) {
            --it;
            if (showsMessage(it->second))
                return it;
        }
        return bySeq.end();
    };
    const auto shownAfter = [&](qint64 seq) {
        for (auto it = bySeq.upper_bound(seq); it != bySeq.end(); ++it) {
            if (showsMessage(it->second))
                return it;
        }
        return bySeq.end();
    };
    // The changed messages and their neighbours: a day heading or the grouping of a run may move.
    QSet<qint64> touched = seqs;
    for (qint64 seq : seqs) {
        if (const auto before = shownBefore(seq); before != bySeq.end())
            touched.insert(before->first);
        if (const auto after = shownAfter(seq); after != bySeq.end())
            touched.insert(after->first);
    }
    // Newest first: messages of an older page then each land beyond the last one, where the place the
    // reader holds is not disturbed.
    QList<qint64> order(touched.begin(), touched.end());
    std::sort(order.begin(), order.end(), std::greater<>());

    const QHash<QString, Member> members = memberMap();
    const std::optional<QString> myId = state_.me() ? std::optional<QString>(state_.me()->id) : std::nullopt;
    // The entry of a held message between its neighbours shown.
    const auto entryAt = [&](std::map<qint64, Message>::const_iterator held) {
        const auto before = shownBefore(held->first);
        const auto after = shownAfter(held->first);
        const MessageLayout layout =
            layoutMessage(held->second, before != bySeq.end() ? &before->second : nullptr,
                          after != bySeq.end() ? &after->second : nullptr, unreadAfter_);
        return entryFor(layout, members, myId);
    };
    // Messages older than the oldest entry built yet are built when the list reaches them: of those only
    // the count changes.
    std::optional<qint64> oldestBuilt;
    if (list_->unbuilt() > 0 && !list_->entries().isEmpty() && list_->entries().last().layout)
        oldestBuilt = list_->entries().last().layout->message.seq;
    bool olderCountChanged = false;
    // Entries come and go first, then the ones shown are laid out again: a neighbour that loses its day
    // heading to an older page then shrinks while the page is already there to fill the view.
    QList<qint64> kept;
    for (qint64 seq : std::as_const(order)) {
        const auto held = bySeq.find(seq);
        const std::optional<qsizetype> index = list_->indexOfSeq(seq);
        if (!index && oldestBuilt && seq < *oldestBuilt) {
            olderCountChanged = true;
            continue;
        }
        if (held == bySeq.end() || !showsMessage(held->second)) {
            if (index)
                list_->removeEntry(*index);
            continue;
        }
        if (index) {
            kept.append(seq);
            continue;
        }
        // Messages follow the pending sends, newest first: before the first older one.
        const QList<ListEntry>& entries = list_->entries();
        const auto first =
            std::find_if(entries.begin(), entries.end(), [](const ListEntry& e) { return bool(e.layout); });
        const auto at = std::lower_bound(first, entries.end(), seq, [](const ListEntry& e, qint64 s) {
            return e.layout->message.seq > s;
        });
        list_->insertEntry(at - entries.begin(), entryAt(held));
    }
    for (qint64 seq : std::as_const(kept)) {
        const qsizetype index = *list_->indexOfSeq(seq);
        ListEntry entry = entryAt(bySeq.find(seq));
        const ListEntry& shown = list_->entries()[index];
        entry.canRecall = recallSeq_ == seq && shown.canRecall;
        if (shown.revision() != entry.revision() || !(*shown.layout == *entry.layout))
            list_->replaceEntry(index, std::move(entry));
    }
    if (olderCountChanged)
        list_->setUnbuilt(shownOlderThan(log, *oldestBuilt));
}

void ChatScreen::updatePending(const MessageLog& log) {
    QList<ListEntry> wanted;
    for (qsizetype i = log.pendingMessages.size() - 1; i >= 0; --i) {
        ListEntry e;
        e.pending = log.pendingMessages[i];
        e.mine = true;
        wanted.append(std::move(e));
    }
    const QList<ListEntry>& entries = list_->entries();
    qsizetype shown = 0;
    while (shown < entries.size() && entries[shown].pending)
        ++shown;
    // The newest sends lead: what went is dropped, what came is put in front.
    qsizetype i = 0;
    for (; i < wanted.size() && i < shown; ++i) {
        if (!(*list_->entries()[i].pending == *wanted[i].pending))
            list_->replaceEntry(i, wanted[i]);
    }
    for (qsizetype j = shown; j > i; --j)
        list_->removeEntry(i);
    for (; i < wanted.size(); ++i)
        list_->insertEntry(i, wanted[i]);
}

void ChatScreen::updateReadMarks() {
    // Read marks only move on: entries that nobody leaves unread stay so.
    for (qsizetype i = 0; i < list_->entries().size(); ++i) {
        const ListEntry& entry = list_->entries()[i];
        if (!entry.layout || entry.unreadCount == 0)
            continue;
        const int unread = state_.unreadBy(entry.layout->message);
        if (unread == entry.unreadCount)
            continue;
        ListEntry changed = entry;
        changed.unreadCount = unread;
        list_->replaceEntry(i, std::move(changed));
    }
}

void ChatScreen::updateRecall(const MessageLog& log, const ConversationChange& change) {
    const std::optional<QString> myId = state_.me() ? std::optional<QString>(state_.me()->id) : std::nullopt;
    std::optional<qint64> newest = recallSeq_;
    const auto mineShown = [&](const Message& m) { return myId && m.senderId == myId && showsMessage(m); };
    if (newest && (change.removed.contains(*newest) || change.replaced.contains(*newest))) {
        // Gone (or no longer shown): the newest one before it.
        newest.reset();
        for (auto it = log.bySeq.rbegin(); it != log.bySeq.rend(); ++it) {
            if (mineShown(it->second)) {
                newest = it->first;
                break;
            }
        }
    }
    for (qint64 seq : change.appended) {
        const auto held = log.bySeq.find(seq);
        if (held != log.bySeq.end() && mineShown(held->second) && (!newest || seq > *newest))
            newest = seq;
    }
    const auto setRecall = [this](qint64 seq, bool can) {
        const auto index = list_->indexOfSeq(seq);
        if (!index || list_->entries()[*index].canRecall == can)
            return;
        ListEntry entry = list_->entries()[*index];
        entry.canRecall = can;
        list_->replaceEntry(*index, std::move(entry));
    };
    const bool moved = recallSeq_ != newest;
    if (recallSeq_ && moved)
        setRecall(*recallSeq_, false);
    recallSeq_ = newest;
    // Whether it can be recalled follows read marks and the message itself; messages of others after it
    // change nothing.
    if (newest && (moved || change.readMarks || change.replaced.contains(*newest))) {
        const auto held = log.bySeq.find(*newest);
        setRecall(*newest, held != log.bySeq.end() && state_.canRecall(held->second));
    }
}

void ChatScreen::refreshEntries(const QSet<qint64>& seqs) {
    if (body_->currentWidget() != list_) {
        refreshBody(room());
        return;
    }
    const std::shared_ptr<MessageLog> log = state_.logFor(conversationId_);
    list_->beginChanges();
    updateMessages(*log, seqs);
    list_->endChanges();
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
        refreshListButtons(*state_.logFor(conversationId_));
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
        // The unread line stands above the oldest unread message.
        if (unreadAfter_)
            list_->buildTo(*unreadAfter_ + 1);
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
    // A message that cannot be in the conversation (newer than its newest one, or missing from the run held
    // without gaps) is not looked for through its whole history.
    if (const std::shared_ptr<MessageLog> log = state_.logFor(conversationId_);
        log && log->loaded && !log->bySeq.empty() &&
        (seq > log->newestSeq() ||
         (seq >= log->oldestSeq() && seq <= log->syncedSeq && !log->bySeq.contains(seq)))) {
        SnackBarHost::show(this, L10n::current().chatMessageNotFound());
        co_return false;
    }
    highlightTimer_.cancel();
    QSet<qint64> highlighted{seq};
    if (highlightSeq_)
        highlighted.insert(*highlightSeq_);
    highlightSeq_ = seq;
    refreshEntries(highlighted);
    QCoro::Task<bool> walking = scrollUpUntilBuilt(
        [this, seq] {
            list_->buildTo(seq);
            return list_->indexOfSeq(seq);
        },
        kJumpAlignment, generation);
    const bool found = co_await std::move(walking);
    // A newer jump owns the highlight now.
    if (!self || generation != jumpGeneration_)
        co_return found;
    if (!found) {
        highlightSeq_.reset();
        refreshEntries({seq});
        SnackBarHost::show(this, L10n::current().chatMessageNotFound());
        co_return false;
    }
    if (!keepHighlight) {
        highlightTimer_ = Scheduler::current().singleShot(kHighlightTime, [this, seq] {
            highlightSeq_.reset();
            refreshEntries({seq});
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
            QCoro::Task<> waiting = Scheduler::current().sleep(kPageWait);
            co_await std::move(waiting);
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
            refreshEntries({message->seq});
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
