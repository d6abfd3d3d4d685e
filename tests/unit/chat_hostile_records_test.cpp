// Hostile records reaching an open conversation, pushed over the link or returned in a page: each is shown
// within its bounds (lists cut, long texts cut and laid out in bounded lines, oversized sticker pictures as
// the fallback), the conversation keeps answering, and the message after the bad one shows. A page with
// malformed UTF-8 or with a message that cannot be read loses only what is bad. A screen reader's many
// questions about one entry lay it out once.

#include "chat_fixture.h"
#include "json_records.h"

#include "models_bounds.h"
#include "picture_bytes.h"
#include "screens/entry_kind.h"
#include "screens/entry_layout_count.h"
#include "screens/gw_stickers.h"
#include "screens/message_list_geometry.h"
#include "screens/message_list_text.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextLayout>
#include <QTimer>

#include <functional>
#include <iostream>

namespace velmora::test {
namespace {

const QString kMegabyte(1 << 20, u'x');

// The longest the event loop went without turning while it watched: a real-time timer that notes the gaps
// between its ticks.
class StallWatch {
public:
    StallWatch() {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, since_.restart()); });
        since_.start();
        timer_.start();
    }
    qint64 longestMs() const { return std::max(longest_, since_.elapsed()); }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

// A stall far beyond what reading and showing a record of megabytes takes on a loaded machine under the
// sanitizers, and far below the minute each of these records held the program for.
constexpr qint64 kStallBoundMs = 20000;

struct Hostile {
    const char* name;
    QString kind;
    QString body;
    QJsonObject extra;
    // What the entry holds and lays out, checked on the list's entry and its geometry.
    std::function<void(const ListEntry&, const EntryGeometry&)> check;
};

QList<Hostile> hostileRecords() {
    auto game = [](const char* type) {
        return QJsonObject{
            {"type", type},
            {"status", "open"},
            {"creator_id", "u4"},
            {"results", repeated(100000, [](qsizetype i) { return QStringLiteral("r%1").arg(i); })},
            {"players", repeated(100000, personRecord)}};
    };
    auto bodyText = [](const EntryGeometry& g) {
        const PartRect* body = g.part(EntryPart::body);
        return body ? body->text : QString();
    };
    return {
        {"a poll with 100,000 options", "poll", "poll",
         QJsonObject{
             {"poll", QJsonObject{{"title", "Lunch?"},
                                  {"options",
                                   repeated(100000,
                                            [](qsizetype i) {
                                                return QJsonObject{{"id", i}, {"label", QString::number(i)}};
                                            })}}}},
         [](const ListEntry& e, const EntryGeometry&) {
             EXPECT_EQ(e.layout->message.poll->options.size(), kMaxPollOptions);
         }},
        {"a roulette with 100,000 results", "game", QStringLiteral("룰렛"),
         QJsonObject{{"game", game("roulette")}},
         [](const ListEntry& e, const EntryGeometry&) {
             EXPECT_EQ(e.layout->message.game->results.size(), 12);
         }},
        {"a text of 1 MB without blanks",
         "text",
         kMegabyte,
         {},
         [bodyText](const ListEntry& e, const EntryGeometry& g) {
             EXPECT_LE(e.layout->message.body.size(), kMaxMessageText);
             EXPECT_LE(bodyText(g).size(), kMaxMessageText);
             // Broken into lines of the bubble's width: as many as the cut text needs, not one per glyph.
             // The text shown: the body, or the translation of it that the server sent along.
             const PartRect* body =
                 g.part(EntryPart::body) ? g.part(EntryPart::body) : g.part(EntryPart::translation);
             ASSERT_TRUE(body && body->laidOut);
             EXPECT_LE(body->rect.width(), kMaxBubbleWidth);
             EXPECT_LT(body->laidOut->lineCount(), kMaxMessageText / 20);
         }},
        {"a text with 100,000 mentions and reactions", "text",
         [] {
             QString text;
             for (int i = 0; i < 3000; ++i)
                 text += QStringLiteral("@P%1 ").arg(i);
             return text;
         }(),
         QJsonObject{{"mentions", repeated(100000, personRecord)},
                     {"reactions", repeated(100000,
                                            [](qsizetype i) {
                                                return QJsonObject{{"emoji", QStringLiteral("e%1").arg(i)},
                                                                   {"users", QJsonArray{personRecord(i)}}};
                                            })}},
         [](const ListEntry& e, const EntryGeometry& g) {
             EXPECT_EQ(e.layout->message.mentions.size(), kMaxMentions);
             EXPECT_EQ(e.layout->message.reactions.size(), kMaxReactions);
             const auto chips = std::count_if(g.parts.begin(), g.parts.end(),
                                              [](const PartRect& p) { return p.part == EntryPart::chip; });
             EXPECT_LE(chips, kMaxReactions);
         }},
        {"a file whose name is 1 MB", "file", "",
         QJsonObject{{"file", QJsonObject{{"id", "f-big"},
                                          {"name", kMegabyte},
                                          {"mime_type", "application/octet-stream"},
                                          {"size_bytes", 10}}}},
         [](const ListEntry& e, const EntryGeometry& g) {
             EXPECT_LE(e.layout->message.file->name.size(), kMaxFileName);
             const PartRect* name = g.part(EntryPart::fileName);
             ASSERT_TRUE(name);
             // At most two lines, whatever the name's length.
             EXPECT_LE(name->text.count(u'\n'), 1);
             EXPECT_LT(name->text.size(), 400);
         }},
        {"a reply whose quoted seq is huge", "text", "a reply",
         QJsonObject{{"reply_to", QJsonObject{{"seq", 9.0e18}, {"kind", "text"}, {"body", kMegabyte}}}},
         [](const ListEntry& e, const EntryGeometry& g) {
             EXPECT_LE(e.layout->message.replyTo->body.size(), kMaxMessageText);
             const PartRect* quote = g.part(EntryPart::quote);
             ASSERT_TRUE(quote);
             EXPECT_LT(quote->detail.size(), kMaxMessageText + 1);
         }},
        {"a race with 100,000 players", "game", QStringLiteral("달리기"), QJsonObject{{"game", game("race")}},
         [](const ListEntry& e, const EntryGeometry&) {
             EXPECT_EQ(e.layout->message.game->players.size(), kMaxGamePlayers);
             EXPECT_EQ(e.layout->message.game->results.size(), 8);
         }},
        {"a poll whose title is 1 MB", "poll", "poll",
         QJsonObject{{"poll", QJsonObject{{"title", kMegabyte},
                                          {"options", QJsonArray{QJsonObject{{"id", 1}, {"label", "a"}},
                                                                 QJsonObject{{"id", 2}, {"label", "b"}}}}}}},
         [](const ListEntry& e, const EntryGeometry&) {
             EXPECT_LE(e.layout->message.poll->title.size(), kMaxPollTitle);
         }},
    };
}

class ChatHostileRecordsTest : public ChatFixture {
protected:
    MessageList* list = nullptr;

    const ListEntry* entryOf(qint64 seq) const {
        const auto index = list->indexOfSeq(seq);
        return index ? &list->entries()[*index] : nullptr;
    }
    EntryGeometry geometryOf(const ListEntry& entry) const {
        return layoutEntry(entry, list->viewport()->width() - 2 * kListSideSpace, list->style());
    }
    qint64 add(const QString& kind, const QString& body, const QJsonObject& extra = {}) {
        return server.addMessage(QStringLiteral("r1"), kCarol.id, kind, body, extra).value("seq").toInteger();
    }
    // Stores a message as addMessage does, without pushing it.
    QJsonObject store(const QString& kind, const QString& body, const QJsonObject& extra) {
        QList<QJsonObject>& stored = server.data().messages[QStringLiteral("r1")];
        QJsonObject m = extra;
        m.insert("conversation_id", "r1");
        m.insert("seq", stored.last().value("seq").toInteger() + 1);
        m.insert("id", server.data().newId(QStringLiteral("m")));
        m.insert("sender_id", kCarol.id);
        m.insert("sender_name", "Carol Choi");
        m.insert("kind", kind);
        m.insert("body", body);
        m.insert("created_at", fake::FakeServer::nowText());
        stored.append(m);
        return m;
    }
    // The bytes of a page of the conversation's stored messages, as the server answers them.
    QByteArray pageOfStored() {
        QJsonArray messages;
        for (const QJsonObject& m : server.data().messages.value(QStringLiteral("r1")))
            messages.append(server.messageFor(m, kAlice.id));
        return QJsonDocument(QJsonObject{{"messages", messages}, {"has_more", false}, {"first_seq", 1}})
            .toJson(QJsonDocument::Compact);
    }
    // The hostile record and the message after it, as the list holds them, within the bounds.
    void expectShown(const Hostile& h, qint64 seq, qint64 after) {
        const ListEntry* entry = entryOf(seq);
        ASSERT_TRUE(entry) << "the hostile record is not in the list";
        h.check(*entry, geometryOf(*entry));
        const ListEntry* next = entryOf(after);
        ASSERT_TRUE(next) << "the message after it does not show";
        EXPECT_EQ(next->layout->message.body, QStringLiteral("after: ") + QString::fromLatin1(h.name));
    }
};

// The two walks over every hostile record take the longest of all unit tests under the sanitizers: each is a
// suite of its own, so the test shards run them side by side.
using ChatHostilePushedTest = ChatHostileRecordsTest;
using ChatHostilePagedTest = ChatHostileRecordsTest;

TEST_F(ChatHostilePushedTest, PushedHostileRecordsAreShownBoundedAndTheNextMessageShows) {
    ChatScreen* screen = openChat(QStringLiteral("r1"), {900, 700});
    state->translationAvailable = false;
    list = screen->list();
    for (const Hostile& h : hostileRecords()) {
        SCOPED_TRACE(h.name);
        // The frame is written before the watch starts: the stand-in server runs in this process, and its
        // writing of the record is no part of what the program does with it.
        const QJsonObject stored = store(h.kind, h.body, h.extra);
        const qint64 seq = stored.value("seq").toInteger();
        const QString frame =
            QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "message.new"},
                                                        {"data", server.messageFor(stored, kAlice.id)}})
                                  .toJson(QJsonDocument::Compact));
        const bool oversized = frame.toUtf8().size() > AppState::kMaxLinkFrameBytes;
        StallWatch watch;
        server.pushText(kAlice.id, frame);
        if (oversized) {
            // Too large for the link: it ends unread, and the catch-up after the reconnection brings the
            // record.
            ASSERT_TRUE(
                waitFor([&] { return state->connectionStatus == ConnectionStatus::offline; }, 120000));
            advance(Millis(2000));
            ASSERT_TRUE(waitFor([&] { return state->connectionStatus == ConnectionStatus::online; }, 120000));
        }
        const qint64 after =
            add(QStringLiteral("text"), QStringLiteral("after: ") + QString::fromLatin1(h.name));
        // A record that came with the catch-up can show after the message pushed behind it.
        ASSERT_TRUE(waitFor([&] { return entryOf(after) != nullptr && entryOf(seq) != nullptr; }, 120000));
        list->viewport()->repaint(); // painted as the user sees it
        settle(20);
        const qint64 stall = watch.longestMs();
        std::cout << "pushed " << h.name << ": longest stall " << stall << " ms\n";
        EXPECT_LT(stall, kStallBoundMs);
        expectShown(h, seq, after);
    }
}

TEST_F(ChatHostilePagedTest, HostileRecordsInAPageAreShownBoundedAndTheNextMessageShows) {
    QList<std::pair<qint64, qint64>> seqs;
    const QList<Hostile> records = hostileRecords();
    for (const Hostile& h : records) {
        const qint64 seq = add(h.kind, h.body, h.extra);
        seqs.append(
            {seq, add(QStringLiteral("text"), QStringLiteral("after: ") + QString::fromLatin1(h.name))});
    }
    // The page is written before the watch starts (see above), and answered as written.
    server.answerNext("GET", QStringLiteral("/api/v1/conversations/r1/messages"),
                      fake::HttpResponse::text(200, pageOfStored(), "application/json"));
    StallWatch watch;
    ChatScreen* screen = openChat(QStringLiteral("r1"), {900, 700});
    list = screen->list();
    list->buildTo(0);
    ASSERT_TRUE(waitFor([&] { return entryOf(seqs.constLast().second) != nullptr; }, 120000));
    list->scrollToIndex(*list->indexOfSeq(seqs.constFirst().first), 0.5);
    list->viewport()->repaint();
    settle(20);
    std::cout << "paged: longest stall " << watch.longestMs() << " ms\n";
    EXPECT_LT(watch.longestMs(), kStallBoundMs * records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].name);
        expectShown(records[i], seqs[i].first, seqs[i].second);
    }
}

TEST_F(ChatHostileRecordsTest, MalformedUtf8AndAnUnreadableMessageCostOnlyThemselves) {
    // The page the conversation opens with: a message with malformed bytes, one without its time, one after.
    const QByteArray page =
        "{\"has_more\":false,\"first_seq\":1,\"messages\":["
        "{\"conversation_id\":\"r1\",\"seq\":1,\"id\":\"a\",\"kind\":\"text\",\"sender_id\":\"u4\","
        "\"created_at\":\"2026-03-13T05:00:00Z\",\"body\":\"bad \xff\xfe end\"},"
        "{\"conversation_id\":\"r1\",\"seq\":2,\"id\":\"b\",\"kind\":\"text\",\"sender_id\":\"u4\","
        "\"body\":\"no time\"},"
        "{\"conversation_id\":\"r1\",\"seq\":3,\"id\":\"c\",\"kind\":\"text\",\"sender_id\":\"u4\","
        "\"created_at\":\"2026-03-13T05:01:00Z\",\"body\":\"the message after\"}]}";
    server.answerNext("GET", QStringLiteral("/api/v1/conversations/r1/messages"),
                      fake::HttpResponse::text(200, page, "application/json"));
    ChatScreen* screen = openChat(QStringLiteral("r1"));
    list = screen->list();
    ASSERT_TRUE(waitFor([&] { return entryOf(3) != nullptr; }));
    EXPECT_EQ(entryOf(1)->layout->message.body, QStringLiteral("bad \uFFFD\uFFFD end"));
    EXPECT_EQ(entryOf(2), nullptr);
    EXPECT_EQ(entryOf(3)->layout->message.body, QStringLiteral("the message after"));
}

TEST_F(ChatHostileRecordsTest, AHugeTranslationIsCutAndLaidOutInBoundedLines) {
    L10n::use(QStringLiteral("en"));
    ChatScreen* screen = openChat(QStringLiteral("r1"), {900, 700});
    state->translationAvailable = false;
    list = screen->list();
    const qint64 seq = add(QStringLiteral("text"), QStringLiteral("to be translated"));
    ASSERT_TRUE(waitFor([&] { return entryOf(seq) != nullptr; }));
    StallWatch watch;
    server.pushToMembers(
        QStringLiteral("r1"), QStringLiteral("message.translated"),
        QJsonObject{{"conversation_id", "r1"}, {"seq", seq}, {"lang", "en"}, {"text", kMegabyte}});
    const qint64 after = add(QStringLiteral("text"), QStringLiteral("after the translation"));
    ASSERT_TRUE(waitFor(
        [&] { return entryOf(after) && entryOf(seq) && entryOf(seq)->layout->message.translation; }, 120000));
    list->viewport()->repaint();
    settle(20);
    std::cout << "translation: longest stall " << watch.longestMs() << " ms\n";
    EXPECT_LT(watch.longestMs(), kStallBoundMs);
    const ListEntry* entry = entryOf(seq);
    EXPECT_LE(entry->layout->message.translation->size(), kMaxMessageText);
    const EntryGeometry g = geometryOf(*entry);
    const PartRect* shown = g.part(EntryPart::translation);
    ASSERT_TRUE(shown && shown->laidOut);
    EXPECT_LT(shown->laidOut->lineCount(), kMaxMessageText / 20);
    L10n::use(QStringLiteral("ko"));
}

TEST_F(ChatHostileRecordsTest, AScreenReadersQuestionsLayTheEntryOutOnce) {
    ChatScreen* screen = openChat(QStringLiteral("r1"), {900, 700});
    state->translationAvailable = false;
    list = screen->list();
    const qint64 seq = add(QStringLiteral("text"),
                           QString(40000, u'y') + QStringLiteral(" see www.example.com/a and @Alice Park"));
    ASSERT_TRUE(waitFor([&] { return entryOf(seq) != nullptr; }));
    settle(20);
    QAccessibleInterface* area = QAccessible::queryAccessibleInterface(list->viewport());
    ASSERT_TRUE(area);
    QAccessibleInterface* item = nullptr;
    for (int i = 0; i < area->childCount(); ++i) {
        if (area->child(i)->text(QAccessible::Name).contains(u"www.example.com/a"))
            item = area->child(i);
    }
    ASSERT_TRUE(item);
    // A screen reader reading the entry: its children, their names, states and places, many times over.
    const qint64 before = entriesLaidOut();
    QStringList names;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < item->childCount(); ++i) {
            QAccessibleInterface* c = item->child(i);
            names << c->text(QAccessible::Name);
            (void)c->state();
            (void)c->rect();
        }
        (void)item->actionInterface()->actionNames();
        (void)item->state();
    }
    EXPECT_LE(entriesLaidOut() - before, 1);
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [](const QString& n) { return n.contains(u"www.example.com/a"); }));
    // A change of the entry is followed: its new actions are laid out once more.
    const qint64 beforeChange = entriesLaidOut();
    server.pushToMembers(QStringLiteral("r1"), QStringLiteral("message.updated"), [&] {
        QJsonObject m = server.messageFor(*server.data().message("r1", seq), {});
        m.insert("reactions",
                 QJsonArray{QJsonObject{{"emoji", "👍"}, {"users", QJsonArray{personRecord(1)}}}});
        return m;
    }());
    ASSERT_TRUE(waitFor([&] { return !entryOf(seq)->layout->message.reactions.isEmpty(); }));
    settle(20);
    const qint64 afterUpdate = entriesLaidOut();
    QStringList changed;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < item->childCount(); ++i)
            changed << item->child(i)->text(QAccessible::Name);
    }
    EXPECT_LE(entriesLaidOut() - afterUpdate, 1);
    EXPECT_GT(afterUpdate, beforeChange);
    EXPECT_TRUE(
        std::any_of(changed.begin(), changed.end(), [](const QString& n) { return n.contains(u"👍"); }));
}

TEST_F(ChatHostileRecordsTest, OversizedStickerPicturesShowTheFallbackWithoutBeingDecoded) {
    // Twenty stickers whose picture is 5,600 pixels square; one of an ordinary size among them.
    const QByteArray huge = pngBytes(5600, 5600, QColor(0x20, 0x80, 0x40));
    for (int i = 0; i < 20; ++i)
        server.data().stickerImages.insert(QStringLiteral("big%1").arg(i), huge);
    server.data().stickerImages.insert(QStringLiteral("small"), pngBytes(300, 300, QColor(0x80, 0x20, 0x40)));
    ChatScreen* screen = openChat(QStringLiteral("r1"), {900, 700});
    list = screen->list();
    StallWatch watch;
    QList<qint64> seqs;
    for (int i = 0; i < 20; ++i)
        seqs.append(add(QStringLiteral("sticker"), QStringLiteral("x/big%1").arg(i)));
    const qint64 small = add(QStringLiteral("sticker"), QStringLiteral("x/small"));
    const auto settled = [&](qint64 seq) {
        const ListEntry* e = entryOf(seq);
        return e && (e->pictureState == PictureState::loaded || e->pictureState == PictureState::failed);
    };
    // The list loads the pictures of the entries it paints: walk it over all of them.
    ASSERT_TRUE(waitFor(
        [&] {
            for (qint64 seq : seqs) {
                if (!settled(seq)) {
                    if (const auto index = list->indexOfSeq(seq)) {
                        list->scrollToIndex(*index, 0.5);
                        list->viewport()->repaint();
                    }
                    return false;
                }
            }
            return settled(small);
        },
        120000));
    std::cout << "stickers: longest stall " << watch.longestMs() << " ms\n";
    EXPECT_LT(watch.longestMs(), kStallBoundMs);
    for (qint64 seq : seqs) {
        EXPECT_EQ(entryOf(seq)->pictureState, PictureState::failed) << seq;
        const EntryGeometry g = geometryOf(*entryOf(seq));
        const PartRect* caption = g.part(EntryPart::stickerCaption);
        ASSERT_TRUE(caption) << seq;
        EXPECT_EQ(caption->detail, QStringLiteral("unknown"));
    }
    const ListEntry* ordinary = entryOf(small);
    ASSERT_EQ(ordinary->pictureState, PictureState::loaded);
    EXPECT_LE(ordinary->picture.width(), int(std::ceil(ListStickers::kSize * list->devicePixelRatioF())));
}

TEST_F(ChatHostileRecordsTest, AQuoteOfAMessageThatCannotExistAsksForNoOlderPages) {
    // More history than the first page holds, so a walk through it would ask for older pages.
    seedMessages(QStringLiteral("r1"), 120);
    const qint64 reply =
        add(QStringLiteral("text"), QStringLiteral("a reply"),
            QJsonObject{{"reply_to", QJsonObject{{"seq", 9.0e18}, {"kind", "text"}, {"body", "?"}}}});
    const qint64 missing = add(QStringLiteral("text"), QStringLiteral("a reply to a gap"),
                               QJsonObject{{"reply_to", QJsonObject{{"seq", reply - 3}, {"kind", "text"}}}});
    server.data().messages[QStringLiteral("r1")].removeAt(reply - 4); // seq reply - 3 is gone from the server
    ChatScreen* screen = openChat(QStringLiteral("r1"), {900, 700});
    list = screen->list();
    const QString messages = QStringLiteral("/api/v1/conversations/r1/messages");
    for (const qint64 seq : {reply, missing}) {
        SCOPED_TRACE(seq);
        const auto quote = regionOf(list, seq, HitRegion::Action::quote);
        ASSERT_TRUE(quote.has_value());
        settle(50);
        const qsizetype asked = callsTo("GET", messages);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, *quote);
        ASSERT_TRUE(waitFor([&] { return snackText() == L10n::current().chatMessageNotFound(); }));
        // Some turns for a walk to start paging, in virtual time as it waits.
        for (int i = 0; i < 20; ++i)
            advance(ChatScreen::kPageWait);
        EXPECT_EQ(callsTo("GET", messages), asked) << "older pages were asked for";
        // The bar goes by itself; the next click shows it anew.
        advance(Millis(10000));
        waitFor([&] { return snackText().isEmpty(); });
    }
}

TEST(GwStickerDecoding, PicturesAreReadAtTheSizeShownAndOversizedOnesNotAtAll) {
    const int side = 100;
    // A large photograph is read scaled, keeping its aspect.
    QImage photo(1600, 800, QImage::Format_RGB32);
    photo.fill(QColor(0x30, 0x60, 0x90));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, "JPEG");
    }
    const QImage scaled = decodeGwSticker(jpeg, side);
    EXPECT_EQ(scaled.size(), QSize(100, 50));
    // Small pictures stay as they are; pictures beyond the bound and bytes that are no picture give none.
    EXPECT_EQ(decodeGwSticker(pngBytes(64, 64, Qt::red), side).size(), QSize(64, 64));
    EXPECT_TRUE(decodeGwSticker(pngBytes(2049, 2048, Qt::red), side).isNull());
    EXPECT_FALSE(decodeGwSticker(pngBytes(2048, 2048, Qt::red), side).isNull());
    EXPECT_TRUE(decodeGwSticker(QByteArray("not a picture"), side).isNull());
}

TEST(MessageTextWrapping, ALongUnbrokenRunBreaksAnywhereAndOrdinaryTextAtWords) {
    struct Case {
        const char* name;
        QString text;
        bool anywhere;
    };
    QString words;
    while (words.size() < 20000)
        words += QStringLiteral("hello world ");
    QString cjk;
    while (cjk.size() < 5000)
        cjk += QStringLiteral("日本語の文章です。");
    const Case cases[] = {
        {"words", words, false},
        {"Japanese without blanks", cjk, false},
        {"a long address", QStringLiteral("https://example.com/") + QString(300, u'a'), false},
        {"an unbroken run", QStringLiteral("see ") + QString(kLongestWrappedWord + 1, u'x'), true},
        {"a megabyte", kMegabyte, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasLongUnbrokenRun(c.text), c.anywhere);
    }
    // Quoted lines come from the text's beginning only, and are two at most.
    const QStringList lines = quoteLines(kMegabyte, QFont(), 300);
    EXPECT_EQ(lines.size(), 2);
    EXPECT_LT(lines.join(QString()).size(), kQuotedCharacters);
}

TEST(MessageTextWrapping, SpanRectanglesAreThoseOfEveryLineTheSpanCovers) {
    QString text;
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("@P%1 ").arg(i);
    QTextLayout layout(text, QFont());
    wrapText(layout, 200, 20);
    ASSERT_GT(layout.lineCount(), 10);
    // Every line looked at, as a reader of the layout would.
    auto everyLine = [&](int start, int end) {
        QList<QRectF> out;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            const int from = std::max(start, line.textStart());
            const int to = std::min(end, line.textStart() + line.textLength());
            if (from < to)
                out.append(QRectF(std::min(line.cursorToX(from), line.cursorToX(to)), line.y(),
                                  std::abs(line.cursorToX(to) - line.cursorToX(from)), line.height()));
        }
        return out;
    };
    const QTextLine third = layout.lineAt(3);
    const int size = int(text.size());
    const std::pair<int, int> spans[] = {
        {0, 1},
        {0, size},
        {third.textStart(), third.textStart() + 2},                  // at a line's start
        {third.textStart() - 2, third.textStart() + 3},              // across a line's end
        {third.textStart(), third.textStart() + third.textLength()}, // a whole line
        {third.textStart() - 1, layout.lineAt(7).textStart() + 1},   // over several lines
        {size - 3, size},
        {size - 2, size + 10}, // beyond the text
        {40, 40},              // empty
    };
    for (const auto& [start, end] : spans) {
        SCOPED_TRACE(testing::Message() << start << "-" << end);
        EXPECT_EQ(spanRects(layout, start, end), everyLine(start, end));
    }
}

} // namespace
} // namespace velmora::test
