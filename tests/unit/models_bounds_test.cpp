// Hostile records through the readers: however large a record from outside is, what the program holds of it
// stays within the bounds (longer texts cut, longer lists kept to their first elements), the same whether the
// message is read from bytes or from a parsed document, and the same again when read back from the cache's
// form. A text that is not valid UTF-8 is replaced, and one bad message of a page costs that message only.

#include "json_kit.h"
#include "json_records.h"
#include "l10n.h"
#include "models.h"
#include "models_bounds.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

using namespace velmora;
using test::personRecord;
using test::repeated;

namespace {

QJsonObject baseMessage(qint64 seq = 7) {
    return QJsonObject{{"conversation_id", "c1"},
                       {"seq", seq},
                       {"id", QStringLiteral("m%1").arg(seq)},
                       {"kind", "text"},
                       {"sender_id", "u1"},
                       {"created_at", "2026-03-13T05:00:00Z"},
                       {"body", QStringLiteral("message %1").arg(seq)}};
}

QJsonObject with(QJsonObject o, const QString& key, const QJsonValue& value) {
    o.insert(key, value);
    return o;
}

const QString kMegabyte(1 << 20, u'x'); // a text of 1 MB without a single blank

QByteArray bytesOf(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A text cut to its bound: not longer, and ending in the cut mark.
void expectCut(const QString& text, qsizetype bound, const char* what) {
    EXPECT_LE(text.size(), bound) << what;
    EXPECT_GE(text.size(), bound - 2) << what << ": cut further than needed";
    EXPECT_TRUE(text.endsWith(QChar(0x2026))) << what << ": no cut mark";
}

struct HostileCase {
    const char* name;
    QJsonObject record;
    std::function<void(const Message&)> check;
};

QList<HostileCase> hostileCases() {
    QJsonObject base = baseMessage();
    QJsonObject poll =
        with(with(base, "kind", "poll"), "poll",
             QJsonObject{{"title", kMegabyte},
                         {"multiple", true},
                         {"extra", "kept"},
                         {"options", repeated(100000, [](qsizetype i) {
                              return QJsonObject{{"id", i},
                                                 {"label", i == 0 ? kMegabyte : QString::number(i)},
                                                 {"voters", repeated(i == 0 ? 20000 : 1, personRecord)}};
                          })}});
    auto game = [&](const char* type) {
        return with(
            with(base, "kind", "game"), "game",
            QJsonObject{
                {"type", type},
                {"status", "started"},
                {"results",
                 repeated(100000,
                          [](qsizetype i) { return i == 0 ? kMegabyte : QStringLiteral("r%1").arg(i); })},
                {"columns", repeated(100000, [](qsizetype i) { return QStringLiteral("p%1").arg(i); })},
                {"players", repeated(100000, personRecord)},
                {"draw", QJsonObject{{"spin", 3}, {"order", repeated(100000, [](qsizetype i) {
                                                       return QJsonValue(i);
                                                   })}}}});
    };
    return {
        {"a text of 1 MB without blanks", with(base, "body", kMegabyte),
         [](const Message& m) { expectCut(m.body, kMaxMessageText, "body"); }},
        {"a translation of 1 MB", with(with(base, "translation", kMegabyte), "translation_lang", "en"),
         [](const Message& m) {
             expectCut(m.translation.value_or(QString()), kMaxMessageText, "translation");
         }},
        {"100,000 mentions and reactions",
         with(with(base, "mentions", repeated(100000, personRecord)), "reactions",
              repeated(100000,
                       [](qsizetype i) {
                           return QJsonObject{{"emoji", i == 0 ? kMegabyte : QStringLiteral("e%1").arg(i)},
                                              {"users", repeated(i == 0 ? 100000 : 1, personRecord)}};
                       })),
         [](const Message& m) {
             EXPECT_EQ(m.mentions.size(), kMaxMentions);
             EXPECT_EQ(m.mentions.constLast().userId, QStringLiteral("p%1").arg(kMaxMentions - 1));
             EXPECT_EQ(m.reactions.size(), kMaxReactions);
             expectCut(m.reactions.constFirst().emoji, kMaxNameText, "emoji");
             EXPECT_EQ(m.reactions.constFirst().users.size(), kMaxPeople);
         }},
        {"a file whose name is 1 MB",
         with(with(base, "kind", "file"), "file",
              QJsonObject{{"id", "f1"}, {"name", kMegabyte}, {"mime_type", "text/plain"}, {"size_bytes", 3}}),
         [](const Message& m) { expectCut(m.file.value_or(FileInfo()).name, kMaxFileName, "file name"); }},
        {"a reply quoting 1 MB under a huge seq",
         with(
             base, "reply_to",
             QJsonObject{{"seq", 9.0e18}, {"kind", "text"}, {"sender_name", kMegabyte}, {"body", kMegabyte}}),
         [](const Message& m) {
             ASSERT_TRUE(m.replyTo);
             expectCut(m.replyTo->body, kMaxMessageText, "quoted body");
             expectCut(m.replyTo->senderName, kMaxNameText, "quoted sender");
         }},
        {"a sender name of 1 MB", with(base, "sender_name", kMegabyte),
         [](const Message& m) { expectCut(m.senderName, kMaxNameText, "sender"); }},
        {"a poll of 100,000 options under a title of 1 MB", poll,
         [](const Message& m) {
             ASSERT_TRUE(m.poll);
             expectCut(m.poll->title, kMaxPollTitle, "title");
             ASSERT_EQ(m.poll->options.size(), kMaxPollOptions);
             expectCut(m.poll->options.constFirst().label, kMaxPollLabel, "label");
             EXPECT_EQ(m.poll->options.constFirst().voters.size(), kMaxPeople);
             EXPECT_EQ(m.poll->options.constLast().label, QString::number(kMaxPollOptions - 1));
             // What the cache keeps is no more than what is shown, and keeps what the record does not read.
             EXPECT_EQ(m.poll->raw.value("options").toArray().size(), kMaxPollOptions);
             EXPECT_EQ(m.poll->raw.value("title").toString(), m.poll->title);
             EXPECT_EQ(m.poll->raw.value("extra").toString(), QStringLiteral("kept"));
         }},
        {"a roulette of 100,000 results", game("roulette"),
         [](const Message& m) {
             ASSERT_TRUE(m.game);
             EXPECT_EQ(m.game->results.size(), 12);
             EXPECT_EQ(m.game->columns.size(), 12);
             EXPECT_EQ(m.game->order.size(), 12);
             expectCut(m.game->results.constFirst(), kMaxGameResult, "result");
             EXPECT_EQ(m.game->players.size(), kMaxGamePlayers);
             EXPECT_EQ(m.game->raw.value("results").toArray().size(), 12);
         }},
        {"a race of 100,000 players", game("race"),
         [](const Message& m) {
             ASSERT_TRUE(m.game);
             EXPECT_EQ(m.game->results.size(), 8);
             EXPECT_EQ(m.game->columns.size(), 8);
             EXPECT_EQ(m.game->players.size(), kMaxGamePlayers);
             EXPECT_EQ(m.game->raw.value("players").toArray().size(), kMaxGamePlayers);
             EXPECT_EQ(m.game->resultFor(m.game->order.constFirst()), m.game->results.constFirst());
         }},
        {"a ladder of 100,000 columns", game("ladder"),
         [](const Message& m) {
             ASSERT_TRUE(m.game);
             EXPECT_EQ(m.game->results.size(), 30);
             EXPECT_EQ(m.game->columns.size(), 30);
         }},
    };
}

} // namespace

TEST(ModelsBounds, HostileRecordsAreCutTheSameWayByEveryReader) {
    L10n::use(QStringLiteral("en"));
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        const Message general = Message::fromJson(c.record);
        c.check(general);
        // Straight from the bytes, as pages and pushed frames are read.
        const QByteArray bytes = bytesOf(c.record);
        const Message fromBytes = Message::fromJsonBytes(bytes);
        EXPECT_EQ(fromBytes, general);
        if (const std::optional<Message> fast = detail::messageFromBytesFast(bytes))
            EXPECT_EQ(*fast, general);
        // The cache's form reads back as the same record, already within its bounds.
        EXPECT_EQ(Message::fromJson(general.toJson()), general);
        // In a page, with a message after it.
        const QJsonObject page{{"messages", QJsonArray{c.record, baseMessage(8)}}, {"has_more", false}};
        const MessagePage read = MessagePage::fromJsonBytes(bytesOf(page));
        ASSERT_EQ(read.messages.size(), 2);
        EXPECT_EQ(read.messages.constFirst(), general);
        EXPECT_EQ(read.messages.constLast().body, QStringLiteral("message 8"));
    }
    L10n::use(QStringLiteral("ko"));
}

TEST(ModelsBounds, ListsWithinTheirBoundsAreKeptWhole) {
    // At the bound nothing is cut: the bounds take nothing from a record a real server sends.
    QJsonObject o = with(baseMessage(), "body", QString(kMaxMessageText, u'y'));
    o = with(o, "mentions", repeated(kMaxMentions, personRecord));
    o = with(o, "kind", "poll");
    o = with(o, "poll",
             QJsonObject{{"title", QString(kMaxPollTitle, u't')},
                         {"options", repeated(kMaxPollOptions, [](qsizetype i) {
                              return QJsonObject{{"id", i}, {"label", QString(kMaxPollLabel, u'l')}};
                          })}});
    const Message m = Message::fromJsonBytes(bytesOf(o));
    EXPECT_EQ(m.body, QString(kMaxMessageText, u'y'));
    EXPECT_EQ(m.mentions.size(), kMaxMentions);
    ASSERT_TRUE(m.poll);
    EXPECT_EQ(m.poll->title, QString(kMaxPollTitle, u't'));
    EXPECT_EQ(m.poll->options.constLast().label, QString(kMaxPollLabel, u'l'));
    EXPECT_EQ(m.poll->raw, o.value("poll").toObject());
}

TEST(ModelsBounds, CutTextNeverSplitsACharacter) {
    struct Case {
        const char* name;
        QString text;
        qsizetype max;
        QString expected;
    };
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character in two UTF-16 units
    const QString accented = QStringLiteral("e\u0301");         // e and a combining accent
    const Case cases[] = {
        {"short enough", QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {"cut with its mark", QStringLiteral("abcdef"), 4, QStringLiteral("abc\u2026")},
        {"a surrogate pair stays whole", QStringLiteral("ab") + face + face, 4, QStringLiteral("ab\u2026")},
        {"a combining accent stays with its letter", QStringLiteral("ab") + accented + QStringLiteral("cd"),
         4, QStringLiteral("ab\u2026")},
        {"no room", QStringLiteral("abc"), 0, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cutText(c.text, c.max), c.expected);
    }
}

TEST(ModelsBounds, InvalidUtf8IsReplacedNotFatal) {
    // A page whose first message carries malformed bytes: both messages are read, the bytes replaced.
    const QByteArray page = R"({"has_more":false,"messages":[)" +
                            bytesOf(baseMessage(7)).replace("message 7", "bad \xff\xfe\xc3( end") + "," +
                            bytesOf(baseMessage(8)) + "]}";
    const MessagePage read = MessagePage::fromJsonBytes(page);
    ASSERT_EQ(read.messages.size(), 2);
    EXPECT_EQ(read.messages[0].body, QStringLiteral("bad \uFFFD\uFFFD\uFFFD( end"));
    EXPECT_EQ(read.messages[1].body, QStringLiteral("message 8"));
    // A single message (a pushed frame's bytes, a cache row) too.
    const QByteArray one = bytesOf(baseMessage(9)).replace("message 9", "x\x80y");
    EXPECT_EQ(Message::fromJsonBytes(one).body, QStringLiteral("x\uFFFDy"));
    // A document fails for what it is, not for its characters.
    EXPECT_THROW(json::parseObject("{\"a\": \"\xff\""), FormatException);
}

TEST(ModelsBounds, OneBadMessageCostsOnlyItself) {
    QJsonObject noTime = baseMessage(8);
    noTime.remove("created_at");
    const QJsonObject badElement = with(baseMessage(9), "mentions", QJsonArray{7});
    const QJsonObject page{
        {"messages", QJsonArray{baseMessage(7), noTime, "not a message", badElement, baseMessage(10)}},
        {"has_more", true},
        {"first_seq", 3}};
    for (const MessagePage& read : {MessagePage::fromJsonBytes(bytesOf(page)), MessagePage::fromJson(page)}) {
        ASSERT_EQ(read.messages.size(), 2);
        EXPECT_EQ(read.messages[0].seq, 7);
        EXPECT_EQ(read.messages[1].seq, 10);
        EXPECT_TRUE(read.hasMore);
        EXPECT_EQ(read.firstSeq, 3);
    }
    // The page's own keys still decide: without "has_more" it is no page.
    EXPECT_THROW(MessagePage::fromJson(QJsonObject{{"messages", QJsonArray{}}}), FormatException);
}
