// Poll cards in the conversation's message list: the list hosts one card per poll message at the entry's
// frame, keeps it (and its picks) while the poll is scrolled out of view, hands it every replaced message
// (another member's vote arrives over the realtime link), and measures the entry with the card's height.

#include "chat_fixture.h"

#include "http_client_io.h"
#include "screens/poll_screens.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace velmora::test {
namespace {

class PollListTest : public ChatFixture {
protected:
    qint64 createPoll(bool allowAdd = false) {
        PollDraft d;
        d.title = QStringLiteral("Lunch?");
        d.options = {QStringLiteral("Noodles"), QStringLiteral("Rice")};
        d.allowAdd = allowAdd;
        await(state->createPoll(QStringLiteral("r1"), d));
        settle(20);
        return state->logFor(QStringLiteral("r1"))->bySeq.rbegin()->second.seq;
    }
    static QAbstractButton* option(PollCard* card, const QString& label) {
        for (auto* b : card->findChildren<QAbstractButton*>())
            if (b->accessibleName() == label && b->isVisibleTo(card))
                return b;
        return nullptr;
    }
    // The entry's frame in the viewport's coordinates, where the card is to stand.
    static QRect frameOf(MessageList* list, qint64 seq) {
        const auto index = list->indexOfSeq(seq);
        if (!index)
            return {};
        const EntryGeometry g = layoutEntry(list->entries()[*index],
                                            list->viewport()->width() - 2 * kListSideSpace, list->style());
        return g.frame.translated(list->entryRect(*index).topLeft()).toAlignedRect();
    }
    // Another member's client.
    std::unique_ptr<ApiClient> clientOf(const QString& userId) {
        auto api = std::make_unique<ApiClient>(createHttpClient());
        api->apiBase = state->api.apiBase;
        api->token = server.issueToken(userId);
        return api;
    }
};

TEST_F(PollListTest, OneCardPerPollKeepsItsPicksOutOfViewAndTakesEachReplacedMessage) {
    seedMessages(QStringLiteral("r1"), 40);
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    MessageList* list = screen->list();
    const qint64 seq = createPoll();
    auto* card = qobject_cast<PollCard*>(list->hosted(QString::number(seq)));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    // Shown, the card takes its style's fonts: the entry follows its height once that is looked at.
    ASSERT_TRUE(waitFor([&] { return card->height() == card->heightForWidth(PollCard::kWidth); }));
    EXPECT_EQ(card->geometry(), frameOf(list, seq));

    press(option(card, QStringLiteral("Rice")));
    ASSERT_EQ(card->cardState().picks, QList<qint64>({2}));

    // Scrolled to the oldest end the card is hidden, not made again; back in view it has its picks.
    list->setOffset(list->maxOffset());
    settle(10);
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(list->hosted(QString::number(seq)), card);
    list->setOffset(0);
    settle(10);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->geometry(), frameOf(list, seq));
    EXPECT_EQ(card->cardState().picks, QList<qint64>({2}));

    // Carol votes in her own client: the replaced message reaches the same card, picks and all.
    auto carol = clientOf(QStringLiteral("u4"));
    await(carol->votePoll(QStringLiteral("r1"), seq, {1}));
    ASSERT_TRUE(waitFor([&] { return card->message().poll->voters == 1; }));
    EXPECT_EQ(list->hosted(QString::number(seq)), card);
    EXPECT_EQ(card->message().poll->options[0].count, 1);
    EXPECT_EQ(card->cardState().picks, QList<qint64>({2}));
    EXPECT_EQ(list->findChildren<PollCard*>().size(), 1);
}

TEST_F(PollListTest, TheEntryFollowsTheCardsHeight) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    MessageList* list = screen->list();
    const qint64 seq = createPoll(true);
    auto* card = qobject_cast<PollCard*>(list->hosted(QString::number(seq)));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitFor([&] { return card->height() == card->heightForWidth(PollCard::kWidth); }));
    const int before = card->height();
    const qreal entryBefore = list->entryRect(*list->indexOfSeq(seq)).height();

    // An added option (from another member) makes the card taller; its entry grows with it.
    auto carol = clientOf(QStringLiteral("u4"));
    await(carol->addPollOption(QStringLiteral("r1"), seq, QStringLiteral("Dumplings")));
    ASSERT_TRUE(waitFor([&] { return option(card, QStringLiteral("Dumplings")) != nullptr; }));
    settle(20);
    EXPECT_EQ(card->height(), card->heightForWidth(PollCard::kWidth));
    EXPECT_GT(card->height(), before);
    EXPECT_EQ(list->entryRect(*list->indexOfSeq(seq)).height() - entryBefore, card->height() - before);
    EXPECT_EQ(card->geometry(), frameOf(list, seq));
}

TEST_F(PollListTest, TheHostedCardFollowsEveryAnswerWithoutBeingMadeAgain) {
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    MessageList* list = screen->list();
    const qint64 seq = createPoll(true);
    auto* card = qobject_cast<PollCard*>(list->hosted(QString::number(seq)));
    ASSERT_NE(card, nullptr);
    auto* main = card->findChild<QPushButton*>(QStringLiteral("pollMain"));
    auto carol = clientOf(QStringLiteral("u4"));
    const auto counts = [&] {
        QList<qint64> out;
        for (const PollOption& o : card->message().poll->options)
            out << o.count;
        return out;
    };

    // Vote: the server's answer replaces the message and the same card shows the results.
    press(option(card, QStringLiteral("Noodles")));
    press(main);
    ASSERT_TRUE(waitFor([&] { return counts() == QList<qint64>({1, 0}) && !card->cardState().busy; }));
    EXPECT_EQ(main->text(), L10n::current().pollRevote());
    // Change the vote.
    press(main);
    press(option(card, QStringLiteral("Rice")));
    press(main);
    ASSERT_TRUE(waitFor([&] { return counts() == QList<qint64>({0, 1}) && !card->cardState().busy; }));
    // Carol votes in her client; Alice's card follows.
    await(carol->votePoll(QStringLiteral("r1"), seq, {1}));
    ASSERT_TRUE(waitFor([&] { return counts() == QList<qint64>({1, 1}); }));
    // Withdraw: unticking the only pick sends nothing picked.
    press(main);
    press(option(card, QStringLiteral("Rice")));
    EXPECT_EQ(main->text(), L10n::current().pollWithdraw());
    press(main);
    ASSERT_TRUE(waitFor([&] { return counts() == QList<qint64>({1, 0}) && !card->cardState().busy; }));
    // Add an option through the card's dialog.
    press(card->findChild<QPushButton*>(QStringLiteral("pollAddOption")));
    settle(10);
    auto* dialog = window->findChild<QDialog*>(QStringLiteral("pollNewOption"));
    ASSERT_NE(dialog, nullptr);
    type(dialog->findChild<QLineEdit*>(QStringLiteral("option")), "Soup");
    press(dialog->findChild<QPushButton*>(QStringLiteral("add")));
    ASSERT_TRUE(waitFor([&] { return option(card, QStringLiteral("Soup")) != nullptr; }));
    // Close after the confirmation.
    press(card->findChild<QPushButton*>(QStringLiteral("pollClose")));
    settle(10);
    QDialog* ask = nullptr;
    for (QDialog* d : window->findChildren<QDialog*>())
        if (d->isVisible())
            ask = d;
    ASSERT_NE(ask, nullptr);
    ask->accept();
    ASSERT_TRUE(waitFor([&] {
        return card->findChild<QLabel*>(QStringLiteral("pollStatus"))->text() == L10n::current().pollClosed();
    }));
    EXPECT_FALSE(main->isVisible());
    EXPECT_EQ(list->hosted(QString::number(seq)), card);
    EXPECT_EQ(list->findChildren<PollCard*>().size(), 1);
    // Carol's client holds the closed poll with the same counts.
    const MessagePage page = await(carol->messages(QStringLiteral("r1")));
    const auto mine = std::find_if(page.messages.begin(), page.messages.end(),
                                   [&](const Message& m) { return m.seq == seq; });
    ASSERT_NE(mine, page.messages.end());
    EXPECT_TRUE(mine->poll->closedAt(Clock::current().now()));
    EXPECT_EQ(mine->poll->options.size(), 3);
    EXPECT_EQ(mine->poll->options[0].count, 1);
}

} // namespace
} // namespace velmora::test
