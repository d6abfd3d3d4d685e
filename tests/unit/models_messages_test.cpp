/*
 * Checks how chat messages and pages of them are read from JSON, written back and turned into the
 * text a user sees. Most tests hand a JSON fragment to messageWith, which completes it to a valid
 * message and reads it through Message::fromJson; the round trips send toJson output through bytes
 * before reading it again. The catalogue language is shared by the whole process and decides
 * several of the expected texts, so a test that needs English holds a MessagesInLanguage until its
 * end.
 */
#include "json_kit.h"
#include "l10n.h"
#include "models.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace velmora;

namespace {

// A parse error is recorded as a test failure with the sample in its text; the caller still gets
// an object, empty in that case, and goes on.
QJsonObject messageJson(const QString& text) {
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8(), &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return o;
}

QJsonObject throughBytes(const QJsonObject& o) {
    return QJsonDocument::fromJson(QJsonDocument(o).toJson()).object();
}

// The destructor sets Korean, not the language found at construction. That also undoes a later
// L10n::use inside the test, but an inner guard would not give an outer one its language back.
struct MessagesInLanguage {
    explicit MessagesInLanguage(const char* code) { L10n::use(QString::fromLatin1(code)); }
    ~MessagesInLanguage() { L10n::use(QStringLiteral("ko")); }
};

// The extra text lands straight after created_at, so it is either empty or starts with a comma. A
// key repeated there replaces the template's, because Qt's parser keeps the last of two equal
// keys: with ,"seq":"7" the message carries the text, not the number 7.
Message messageWith(const QString& extra) {
    return Message::fromJson(messageJson(
        QStringLiteral(
            R"({"conversation_id":"c1","seq":7,"id":"m7","kind":"text","created_at":"2026-03-13T05:00:00Z" %1})")
            .arg(extra)));
}

} // namespace

TEST(ModelsMessage, MinimalMessageReadsWithEmptyParts) {
    const Message m = messageWith("");
    EXPECT_EQ(m.senderName, "");
    EXPECT_EQ(m.body, "");
    EXPECT_TRUE(m.mentions.isEmpty());
    EXPECT_TRUE(m.reactions.isEmpty());
    // One optional that is set makes the whole chain true, so a failure here does not tell which
    // of them it was.
    EXPECT_FALSE(m.senderId || m.clientMsgId || m.file || m.replyTo || m.groupware || m.lang ||
                 m.translation || m.translationLang || m.game || m.poll);
    EXPECT_EQ(m.createdAt.toMSecsSinceEpoch(),
              QDateTime::fromString("2026-03-13T05:00:00Z", Qt::ISODate).toMSecsSinceEpoch());
    // toLocalTime leaves a local time as it is, so equal clock times mean that createdAt was
    // already converted while reading.
    EXPECT_EQ(m.createdAt.time(), m.createdAt.toLocalTime().time()); // shown in local time
}

// One broken part fails the whole message, however deep it sits: the second mention without a
// name, or the 7 among the users of a reaction. The created_at and seq entries work by overriding
// the template's good values.
TEST(ModelsMessage, FailuresOfParts) {
    const char* bad[] = {
        R"(,"created_at":"last tuesday")",
        R"(,"mentions":[{"user_id":"u1","display_name":"A"},{"user_id":"u2"}])",
        R"(,"reactions":[{"emoji":"x","users":[{"user_id":"u1","display_name":"A"},7]}])",
        R"(,"file":{"id":"f","name":"n","mime_type":"m","size_bytes":"12"})",
        R"(,"game":{"players":[{"slot":1}]})",
        R"(,"game":{"rungs":[[1]]})",
        R"(,"game":{"draw":[]})",
        R"(,"poll":{"options":[{"label":"no id"}]})",
        R"(,"poll":{"closes_at":"soon"})",
        R"(,"seq":"7")",
    };
    for (const char* extra : bad) {
        SCOPED_TRACE(extra);
        EXPECT_THROW(messageWith(QString::fromUtf8(extra)), FormatException);
    }
}

// shownTranslation gives the text only while translationLang equals the language in use. Without a
// translation_lang the reader fills in the language of that moment, here "en", and the later
// switch to Korean hides the text without touching the message.
TEST(ModelsMessage, TranslationLanguageDefaultsToTheLanguageInUse) {
    MessagesInLanguage english("en");
    const Message m = messageWith(R"(,"translation":"hello")");
    EXPECT_EQ(m.translationLang, "en");
    EXPECT_EQ(m.shownTranslation(), "hello");
    L10n::use("ko");
    EXPECT_EQ(m.shownTranslation(), std::nullopt);

    // A language without a translation is dropped on reading, so it cannot come back out through
    // toJson.
    const Message langOnly = messageWith(R"(,"translation_lang":"en")");
    EXPECT_FALSE(langOnly.translationLang);
    EXPECT_FALSE(langOnly.toJson().contains("translation_lang"));

    const Message korean = messageWith(R"(,"translation":"안녕","translation_lang":"ko")");
    EXPECT_EQ(korean.shownTranslation(), "안녕");
    // translatedAs returns a changed copy and leaves korean alone. The catalogue is Korean by now,
    // so the English text is held but not shown.
    const Message retranslated = korean.translatedAs("hi", "en");
    EXPECT_EQ(retranslated.translation, "hi");
    EXPECT_EQ(retranslated.translationLang, "en");
    EXPECT_EQ(retranslated.shownTranslation(), std::nullopt);
    EXPECT_EQ(retranslated.id, korean.id);
    EXPECT_EQ(retranslated.body, korean.body);
}

TEST(ModelsMessage, WrittenAndReadBackIsTheSameMessageWithGameAndPollUntouched) {
    const QString full = QStringLiteral(
        R"(,"sender_id":"u1","sender_name":"Kim","client_msg_id":"cm","body":"cap",
            "file":{"id":"f1","name":"a.pdf","mime_type":"application/pdf","size_bytes":1234},
            "reply_to":{"seq":3,"sender_name":"Lee","kind":"text","body":"q"},
            "mentions":[{"user_id":"u2","display_name":"Lee"}],
            "reactions":[{"emoji":"👍","users":[{"user_id":"u2","display_name":"Lee"}]},{"emoji":"❤"}],
            "groupware":{"seq":99,"module":"mail","link":"https://gw/l"},
            "lang":"ko","translation":"t","translation_lang":"en",
            "game":{"type":"ladder","rows":2,"rungs":[[0,0,"extra"],[1,1]],"prize":"coffee","winners":2,
                    "future":{"nested":[1,2.5,null]}},
            "poll":{"title":"Lunch","options":[{"id":1,"label":"A","added_by":"u2"}],"unknown":true})");
    const Message m = messageWith(full);
    const QJsonObject written = throughBytes(m.toJson());
    EXPECT_EQ(Message::fromJson(written), m);
    // Dropping the leading comma and adding braces turns the fragment into an object of its own.
    // The game must equal it key for key, including "future" and the third item of the first rung,
    // so toJson has to write the object as received and not rebuild it from the fields.
    EXPECT_EQ(written.value("game").toObject(),
              messageJson(full.mid(1).prepend('{').append('}')).value("game").toObject());
    EXPECT_EQ(written.value("game").toObject().value("prize").toString(), "coffee");
    EXPECT_EQ(written.value("poll").toObject().value("unknown"), QJsonValue(true));
    EXPECT_EQ(written.value("created_at").toString(), "2026-03-13T05:00:00.000Z");
    EXPECT_EQ(written.value("reactions").toArray().at(1).toObject(),
              messageJson(R"({"emoji":"❤","users":[]})")); // users written even when empty

    const Message bare = messageWith("");
    const QJsonObject bareJson = throughBytes(bare.toJson());
    EXPECT_EQ(Message::fromJson(bareJson), bare);
    // Missing parts are written as null, empty text or an empty list, while translation,
    // translation_lang, game and poll are left out altogether.
    EXPECT_EQ(bareJson,
              messageJson(R"({"conversation_id":"c1","seq":7,"id":"m7","sender_id":null,"sender_name":"",
        "client_msg_id":null,"kind":"text","body":"","file":null,"created_at":"2026-03-13T05:00:00.000Z",
        "reply_to":null,"mentions":[],"reactions":[],"groupware":null,"lang":null})"));
}

TEST(ModelsMessage, DisplayBodyNamesTheGroupwareModule) {
    MessagesInLanguage english("en");
    struct Case {
        const char* groupware;
        const char* shown;
    };
    // No groupware leaves the body alone. A module the catalogue knows gets its translated name,
    // an unknown one such as "wiki" is shown as it came, and an absent or null one counts as
    // Other.
    const Case cases[] = {
        {"null", "New mail"},
        {R"({"seq":1,"module":"mail"})", "[Mail] New mail"},
        {R"({"seq":1,"module":"board"})", "[Board] New mail"},
        {R"({"seq":1,"module":"wiki"})", "[wiki] New mail"},
        {R"({"seq":1})", "[Other] New mail"},
        {R"({"seq":1,"module":null})", "[Other] New mail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.groupware);
        const Message m = messageWith(
            QStringLiteral(R"(,"body":"New mail","groupware":%1)").arg(QString::fromLatin1(c.groupware)));
        EXPECT_EQ(m.displayBody(), QString::fromUtf8(c.shown));
    }
    L10n::use("ko");
    EXPECT_EQ(messageWith(R"(,"body":"x","groupware":{"seq":1,"module":"mail"})").displayBody(), "[메일] x");
}

TEST(ModelsMessage, ReplyPreviewOfAMessageAndItsLine) {
    MessagesInLanguage english("en");
    const Message file = messageWith(R"(,"kind":"file","body":"see this","sender_name":"Kim",
                       "file":{"id":"f","name":"plan.pdf","mime_type":"application/pdf","size_bytes":3})");
    // For a file the preview keeps the file name, not the caption "see this"; text() then puts the
    // translated "File: " before it when asked.
    const ReplyPreview r = ReplyPreview::of(file);
    EXPECT_EQ(r, (ReplyPreview{7, "Kim", "file", "plan.pdf"}));
    EXPECT_EQ(r.text(), "File: plan.pdf");

    struct Case {
        const char* kind;
        const char* text;
    };
    // Stickers and recalled messages replace the body with a fixed text; the other kinds listed
    // here show the body itself.
    const Case cases[] = {{"sticker", "Sticker"},
                          {"recalled", "This message was deleted."},
                          {"text", "body"},
                          {"poll", "body"},
                          {"system", "body"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ((ReplyPreview{1, "", c.kind, "body"}).text(), c.text);
    }
    EXPECT_EQ(ReplyPreview::of(messageWith(R"(,"body":"hi")")).body, "hi");
    const ReplyPreview stored = ReplyPreview::fromJson(throughBytes(r.toJson()));
    EXPECT_EQ(stored, r);
}

TEST(ModelsMessage, GroupwareLinksThatOpen) {
    struct Case {
        const char* link;
        const char* linkPc;
        bool opens, opensOnMobile;
    };
    // The plain link opens on both kinds of device. The PC link counts only off mobile, so {"",
    // "pc"} gives true and then false.
    const Case cases[] = {
        {"", "", false, false}, {"", "pc", true, false}, {"l", "", true, true}, {"l", "pc", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.link << "/" << c.linkPc);
        const GwRef g{1, "etc", c.link, c.linkPc};
        EXPECT_EQ(g.opens(), c.opens);
        EXPECT_EQ(g.opens(true), c.opensOnMobile);
    }
}

TEST(ModelsMessage, MentionsAndReactionsByUser) {
    const Message m = messageWith(
        R"(,"mentions":[{"user_id":"u2","display_name":"Lee"}],
            "reactions":[{"emoji":"👍","users":[{"user_id":"u1","display_name":"Kim"}]},
                         {"emoji":"❤","users":[{"user_id":"u2","display_name":"Lee"}]}])");
    EXPECT_TRUE(m.mentionsUser(QStringLiteral("u2")));
    EXPECT_FALSE(m.mentionsUser(QStringLiteral("u1")));
    // With no user id nothing matches, neither mentions nor, further down, reactions.
    EXPECT_FALSE(m.mentionsUser(std::nullopt));
    EXPECT_TRUE(m.reactedWith("👍", QStringLiteral("u1")));
    EXPECT_FALSE(m.reactedWith("❤", QStringLiteral("u1"))); // reacted, but with another emoji
    EXPECT_FALSE(m.reactedWith("👍", std::nullopt));
    EXPECT_TRUE(m.reactions[1].by("u2"));
    EXPECT_FALSE(m.reactions[1].by("u3"));
}

// JSON numbers arrive as doubles, and in C++ converting one that does not fit a qint64 is
// undefined. The readers clamp instead: 1e300 becomes kMax, and -9.9e18, just below the lowest
// value of about -9.22e18, becomes kMin.
TEST(ModelsMessage, HostileNumbersAreClampedNotUndefined) {
    const Message m = messageWith(
        R"(,"seq":1e300,"file":{"id":"f","name":"n","mime_type":"m","size_bytes":-1e300},
            "reply_to":{"seq":-9.9e18,"kind":"text"},"groupware":{"seq":1.7976931348623157e308},
            "game":{"rows":1e300,"rungs":[[1e300,-1e300]],"draw":{"spin":-1e300,"order":[1e300]},
                    "players":[{"slot":-1e300,"user_id":"u"}]},
            "poll":{"voters":1e300,"options":[{"id":-1e300,"count":1e300}]})");
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    EXPECT_EQ(m.seq, kMax);
    EXPECT_EQ(m.file->sizeBytes, kMin);
    EXPECT_EQ(m.replyTo->seq, kMin);
    EXPECT_EQ(m.groupware->seq, kMax);
    EXPECT_EQ(m.game->rows, kMax);
    EXPECT_EQ(m.game->spin, kMin);
    EXPECT_EQ(m.game->players[0].slot, kMin);
    EXPECT_EQ(m.poll->options[0].id, kMin);
    EXPECT_EQ(m.poll->topCount(), kMax);
    // The rules still answer: the ladder is walked to its limit, the roulette index stays in range.
    EXPECT_EQ(m.game->path(0).size(), GameInfo::kMaxPathRows + 1);
    // An index far outside the lists gives an empty text instead of reading past their end.
    EXPECT_EQ(m.game->resultFor(kMax), "");
}

TEST(ModelsMessagePage, PageRules) {
    const QString one = QStringLiteral(
        R"({"conversation_id":"c1","seq":1,"id":"m1","kind":"text","created_at":"2026-03-13T05:00:00Z"})");
    // Both %1 are filled with the same message and both copies stay, so a page does not remove
    // duplicates. Without a first_seq the page starts at 1, whereas a missing has_more fails it.
    const MessagePage page = MessagePage::fromJson(
        messageJson(QStringLiteral(R"({"messages":[%1,%1],"has_more":false})").arg(one)));
    EXPECT_EQ(page.messages.size(), 2);
    EXPECT_EQ(page.firstSeq, 1);
    EXPECT_FALSE(page.hasMore);
    EXPECT_THROW(MessagePage::fromJson(messageJson(QStringLiteral(R"({"messages":[%1]})").arg(one))),
                 FormatException);
    // A message that cannot be read costs that message, not the page.
    const MessagePage partly = MessagePage::fromJson(
        messageJson(QStringLiteral(R"({"messages":[%1,{"seq":2}],"has_more":true})").arg(one)));
    // This has to be an ASSERT: constFirst must not be called on an empty list.
    ASSERT_EQ(partly.messages.size(), 1);
    EXPECT_EQ(partly.messages.constFirst().seq, 1);
}
