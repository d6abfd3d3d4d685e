// Search in the conversation: the bar's state, running the query on the server and stepping through the
// results with the list's jumps.

#include "app_state.h"
#include "chat_screen.h"
#include "screens/chat_search.h"
#include "screens/message_list.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>

namespace velmora {

void ChatScreen::refreshSearchBar() {
    searchBar_->setVisible(searchOpen_);
    searchBar_->showState(int(searchResults_.size()), searchIndex_, !searchQuery_.isEmpty());
}

void ChatScreen::openSearch() {
    if (!searchOpen_) {
        searchOpen_ = true;
        refreshSearchBar();
    }
    searchBar_->field()->setFocus(Qt::ShortcutFocusReason);
}

QCoro::Task<> ChatScreen::runSearch() {
    QPointer<ChatScreen> self(this);
    const QString q = searchBar_->field()->text().trimmed();
    if (q.isEmpty())
        co_return;
    if (q == searchQuery_) {
        moveSearch(+1);
        co_return;
    }
    const quint64 serial = searchSerial_.next();
    QPointer<SnackBarHost> host = SnackBarHost::of(this);
    QList<Message> found;
    std::exception_ptr failure;
    try {
        QCoro::Task<QList<Message>> searching = state_.api.searchMessages(conversationId_, q);
        found = co_await std::move(searching);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !searchSerial_.isCurrent(serial))
        co_return;
    if (failure) {
        // The query and results stay, so the same query can be sent again.
        if (host)
            host->showBar(describe(failure));
    } else {
        searchQuery_ = q;
        searchResults_.clear();
        for (const Message& m : found)
            searchResults_.append(m.seq);
        searchIndex_ = 0;
        if (searchResults_.isEmpty())
            highlightSeq_.reset();
        refreshSearchBar();
        refreshBody(room());
        if (!searchResults_.isEmpty())
            goToSearchResult();
    }
    searchBar_->field()->setFocus(Qt::OtherFocusReason);
}

void ChatScreen::moveSearch(int step) {
    const int n = int(searchResults_.size());
    if (n == 0)
        return;
    searchIndex_ = ((searchIndex_ + step) % n + n) % n;
    refreshSearchBar();
    goToSearchResult();
    searchBar_->field()->setFocus(Qt::OtherFocusReason);
}

void ChatScreen::goToSearchResult() {
    highlightTimer_.cancel();
    // Every step walks up from the newest end again.
    if (body_->currentWidget() == list_)
        list_->setOffset(0);
    spawn([](QCoro::Task<bool> jump) -> QCoro::Task<> { co_await std::move(jump); }(
                                         jumpToMessage(searchResults_[searchIndex_], true)),
          QStringLiteral("search result"));
    // The jump took its generation as it started; closing the search ends it by moving past it.
    searchJump_ = jumpGeneration_;
}

void ChatScreen::closeSearch() {
    searchOpen_ = false;
    searchQuery_.clear();
    searchResults_.clear();
    highlightSeq_.reset();
    searchSerial_.invalidate();
    // A jump to a result still paging back would otherwise scroll to a forgotten result later, or say
    // the message was not found.
    if (searchJump_ == jumpGeneration_)
        ++jumpGeneration_;
    refreshSearchBar();
    refreshBody(room());
    searchBar_->field()->clear();
    input_->setFocus(Qt::OtherFocusReason);
}

} // namespace velmora
