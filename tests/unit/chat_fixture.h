#pragma once

// Shared by the conversation screen's tests: a ScreenFixture with a conversation of several pages on the
// fake server, the screen opened on it in a window of a given size, and a way to await the list's walks,
// which wait on virtual time for older pages.

#include "screen_fixture.h"

#include "screens/chat_screen.h"
#include "screens/message_list.h"
#include "screens/snack_bar_host.h"

#include <QJsonArray>
#include <QJsonObject>

namespace velmora::test {

class ChatFixture : public ScreenFixture {
protected:
    // Adds `count` text messages to the conversation, by Admin Kim and Carol Choi in turn ("message N" with
    // N their seq), read by alice up to the last one unless `unread` of them stay unread.
    void seedMessages(const QString& conversationId, int count, int unread = 0) {
        for (int i = 0; i < count; ++i) {
            const qint64 seq = server.data().messages.value(conversationId).size() + 1;
            server.addMessage(conversationId, i % 2 ? QStringLiteral("u4") : QStringLiteral("u1"),
                              QStringLiteral("text"), QStringLiteral("message %1").arg(seq));
        }
        QJsonObject* c = server.data().conversation(conversationId);
        QJsonObject read = c->value("read").toObject();
        read.insert(kAlice.id, server.data().messages.value(conversationId).size() - unread);
        c->insert("read", read);
    }

    // Signs alice in and opens the conversation's screen in a window of this size; returns once open.
    ChatScreen* openChat(const QString& conversationId, QSize size = {700, 520}) {
        signInSettled();
        waitFor([&] { return !state->conversations.isEmpty(); });
        auto* screen = show<ChatScreen>(conversationId, std::function<void()>([this] { ++closed; }));
        window->resize(size);
        settle(20);
        waitFor([&] { return !screen->loading(); });
        settle(50);
        return screen;
    }

    // Awaits a walk of the list, giving virtual time to its waits for older pages.
    template <typename T> T walk(QCoro::Task<T> task) {
        auto done = std::make_shared<std::optional<T>>();
        [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<> {
            T value = co_await std::move(t);
            out->emplace(std::move(value));
        }(std::move(task), done);
        for (int i = 0; i < 2000 && !*done; ++i) {
            settle(5);
            if (!*done)
                virtualTime.time.advance(ChatScreen::kPageWait);
        }
        EXPECT_TRUE(done->has_value()) << "the walk did not end";
        return done->value_or(T{});
    }

    QString snackText() const { return SnackBarHost::of(window.get())->currentText(); }

    // The centre of the first region of the action in the entry of the seq, in viewport coordinates, once
    // the entry has been scrolled to the middle; none when the list holds no such region.
    std::optional<QPoint> regionOf(MessageList* list, qint64 seq, HitRegion::Action action) {
        const auto index = list->indexOfSeq(seq);
        if (!index)
            return std::nullopt;
        list->scrollToIndex(*index, 0.5);
        settle(10);
        const EntryGeometry g = layoutEntry(list->entries()[*index],
                                            list->viewport()->width() - 2 * kListSideSpace, list->style());
        for (const HitRegion& h : g.hits) {
            if (h.action == action)
                return (h.rect.center() + list->entryRect(*index).topLeft()).toPoint();
        }
        return std::nullopt;
    }

    // Where an entry of a seq lies in the list's viewport.
    static QRectF rectOfSeq(MessageList* list, qint64 seq) {
        const auto index = list->indexOfSeq(seq);
        EXPECT_TRUE(index.has_value()) << "seq " << seq << " not held";
        return index ? list->entryRect(*index) : QRectF();
    }

    int closed = 0;
};

} // namespace velmora::test
