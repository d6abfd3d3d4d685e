// The conversation screen's message area: its states, the list's entries, paging toward older messages,
// the unread line and jumps to a message.

#include "app_error.h"
#include "app_state.h"
#include "chat_screen.h"
#include "l10n.h"
#include "screens/message_list.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QCoro/QCoroTimer>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace velmora {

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

    QList<ListEntry> entries;
    entries.reserve(log->pendingMessages.size() + layouts.size());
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
    if (loadingOlder_)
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
        if (self)
            olderFailed_ = true;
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

void ChatScreen::onHit(const ListEntry& entry, const HitRegion& hit) {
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
        if (state_.launchUrl)
            state_.launchUrl(QUrl(hit.target));
        break;
    }
}

} // namespace velmora
