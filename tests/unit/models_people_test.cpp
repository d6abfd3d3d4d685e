/*
 * Checks the records about people and conversations: users, members, departments and the summaries
 * behind a conversation list. Helpers complete a JSON fragment to a whole record, fromJson reads
 * it, and the tests then look at fields, derived texts and the JSON written back. Some texts are
 * looked up in the catalogue when asked for, others are fixed when the record is read, so the
 * order of reading and switching the language matters. PeopleInLanguage sets that shared language
 * and returns it to Korean when the test ends.
 */
#include "json_kit.h"
#include "l10n.h"
#include "models.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace velmora;

namespace {

// A sample that does not parse counts as a failure but does not stop the test; the reader is then
// given an empty object, so further failures may follow from the first.
QJsonObject personJson(const QString& text) {
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8(), &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return o;
}

// Parsed again from bytes, as the cache and the secure store see it.
QJsonObject peopleThroughBytes(const QJsonObject& o) {
    return QJsonDocument::fromJson(QJsonDocument(o).toJson()).object();
}

// Switches the catalogue for one test; the process default is Korean.
struct PeopleInLanguage {
    explicit PeopleInLanguage(const char* code) { L10n::use(QString::fromLatin1(code)); }
    // Korean is set whatever was in use before, which also covers tests that switch the language
    // halfway.
    ~PeopleInLanguage() { L10n::use(QStringLiteral("ko")); }
};

// The template holds just the three keys a user cannot do without, so the other fields show their
// defaults unless the extra text, which starts with a comma, sets them.
User userWith(const QString& extra) {
    return User::fromJson(
        personJson(QStringLiteral(R"({"id":"u1","login_id":"kim","display_name":"Kim" %1})").arg(extra)));
}

// Gives text, not an object, and leaves out kind, member_count and title. The caller must add the
// first two, and the title too unless it is a conversation with oneself. Tests further down count
// on the 9 and the 4 given here.
QString summary(const QString& fields) {
    return QStringLiteral(
               R"({"id":"c1","last_seq":9,"unread_count":4,"updated_at":"2026-03-13T05:00:00Z" %1})")
        .arg(fields);
}

} // namespace

TEST(ModelsUser, OwnPictureFollowsTheVersionUnlessGiven) {
    struct Case {
        const char* extra;
        qint64 version;
        bool own;
    };
    // Without avatar_is_own, the picture is the user's own when the version is above 0; a given
    // flag wins in both directions. Versions lose their fraction before that test: 2.9 becomes 2
    // and is own, 0.5 becomes 0 and is not.
    const Case cases[] = {
        {"", 0, false},
        {R"(,"avatar_version":3)", 3, true},
        {R"(,"avatar_version":3,"avatar_is_own":false)", 3, false},
        {R"(,"avatar_version":0,"avatar_is_own":true)", 0, true},
        {R"(,"avatar_version":2.9)", 2, true},
        {R"(,"avatar_version":0.5)", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        const User u = userWith(QString::fromLatin1(c.extra));
        EXPECT_EQ(u.avatarVersion, c.version);
        EXPECT_EQ(u.avatarIsOwn, c.own);
    }
}

// The full user sets avatar_is_own to false beside version 3. That pair shows that the flag must
// be written out: left out, it would be read back as true.
TEST(ModelsUser, WrittenAndReadBackIsTheSameUser) {
    const User full = userWith(
        R"(,"poll_key":"pk","job_title":"Lead","email":"k@x.io","department_id":"d1","role":"admin",
           "status":"disabled","must_change_password":true,"avatar_version":3,"avatar_is_own":false,
           "company_id":"c1","managed":true,"away_message":"Out",
           "positions":[{"department_id":"d2","job_title":"Advisor"},{"department_id":"d3"}])");
    const User bare = userWith("");
    for (const User& u : {full, bare}) {
        const QJsonObject written = peopleThroughBytes(u.toJson());
        EXPECT_EQ(User::fromJson(written), u);
    }
    // The second position came without a job_title and is written with an empty one, so the output
    // is not a copy of the input.
    EXPECT_EQ(
        peopleThroughBytes(full.toJson()),
        personJson(R"({"id":"u1","login_id":"kim","display_name":"Kim","job_title":"Lead","email":"k@x.io",
                      "department_id":"d1","role":"admin","status":"disabled","must_change_password":true,
                      "avatar_version":3,"avatar_is_own":false,"company_id":"c1","managed":true,
                      "positions":[{"department_id":"d2","job_title":"Advisor"},{"department_id":"d3","job_title":""}],
                      "away_message":"Out","poll_key":"pk"})"));
    // The poll key is left out when there is none, but the two ids are written as null. The value
    // of a missing key is undefined, not null, so isNull also proves that those keys are present.
    const QJsonObject bareJson = bare.toJson();
    EXPECT_FALSE(bareJson.contains("poll_key"));
    EXPECT_TRUE(bareJson.value("department_id").isNull());
    EXPECT_TRUE(bareJson.value("company_id").isNull());
}

// withPollKey returns a changed copy. Taking the key out and putting the same one back must give
// an equal user, which would fail if the copy lost another field such as the job title.
TEST(ModelsUser, PollKeyCopies) {
    const User u = userWith(R"(,"poll_key":"pk","job_title":"Lead")");
    const User without = u.withPollKey(std::nullopt);
    EXPECT_FALSE(without.pollKey);
    EXPECT_FALSE(without.toJson().contains("poll_key"));
    EXPECT_EQ(without.withPollKey(QStringLiteral("new")).pollKey, "new");
    EXPECT_EQ(without.withPollKey(QStringLiteral("pk")), u); // nothing else changes
}

// The words are compared exactly, so "Admin" gives no admin rights. A user without role or status
// is neither admin nor disabled.
TEST(ModelsUser, RoleAndStatusWords) {
    EXPECT_TRUE(userWith(R"(,"role":"admin")").isAdmin());
    EXPECT_FALSE(userWith(R"(,"role":"Admin")").isAdmin());
    EXPECT_FALSE(userWith("").isAdmin());
    EXPECT_TRUE(userWith(R"(,"status":"disabled")").isDisabled());
    EXPECT_FALSE(userWith("").isDisabled());
}

TEST(ModelsUser, TitleInsideADepartment) {
    PeopleInLanguage english("en");
    // Posts are searched before the main department and the first match counts, so the "Second"
    // title in ops is never reached. A post without a title, as in hr, shows the catalogue's word
    // for a concurrent post instead.
    const User u = userWith(R"(,"job_title":"Lead","department_id":"main",
        "positions":[{"department_id":"ops","job_title":"Advisor"},{"department_id":"hr"},
                     {"department_id":"ops","job_title":"Second"},{"department_id":"main","job_title":"Mentor"}])");
    EXPECT_EQ(u.titleIn("ops"), "Advisor (concurrent)"); // the first matching post
    EXPECT_EQ(u.titleIn("hr"), "Concurrent post");
    EXPECT_EQ(u.titleIn("main"), "Mentor (concurrent)"); // a post wins over the main department
    // A department the user has no post in falls back to the main job title, even when it is not
    // the user's own department.
    EXPECT_EQ(u.titleIn("elsewhere"), "Lead");
    EXPECT_EQ(userWith(R"(,"department_id":"main")").titleIn("main"), "");
    L10n::use("ko");
    // The user was read in English, yet the Korean word appears: titleIn asks the catalogue at the
    // time of the call.
    EXPECT_EQ(u.titleIn("hr"), "겸직");
    EXPECT_EQ(u.titleIn("ops"), "Advisor (겸직)");
}

TEST(ModelsConversation, ConversationWithOneselfTakesTheCatalogueTitle) {
    PeopleInLanguage english("en");
    struct Case {
        const char* fields;
        std::optional<QString> title; // none: the reading fails
    };
    // A direct conversation with exactly one member and no peer is one with oneself. Its title
    // comes from the catalogue and the one sent is not even checked, so the number 5 does no harm.
    // As soon as one condition is missing the title is required again; 1.5 members do not count as
    // one.
    const Case cases[] = {
        {R"(,"kind":"direct","member_count":1,"title":"kim")", QStringLiteral("Chat with myself")},
        {R"(,"kind":"direct","member_count":1)", QStringLiteral("Chat with myself")},
        {R"(,"kind":"direct","member_count":1,"title":5)", QStringLiteral("Chat with myself")},
        {R"(,"kind":"direct","member_count":1.0,"peer_id":null)", QStringLiteral("Chat with myself")},
        {R"(,"kind":"direct","member_count":2,"title":"Lee")", QStringLiteral("Lee")},
        {R"(,"kind":"direct","member_count":1,"peer_id":"u2","title":"Lee")", QStringLiteral("Lee")},
        {R"(,"kind":"group","member_count":1,"title":"Solo")", QStringLiteral("Solo")},
        {R"(,"kind":"direct","member_count":1.5,"title":"Odd")", QStringLiteral("Odd")},
        {R"(,"kind":"direct","member_count":2)", std::nullopt},
        {R"(,"kind":"direct","member_count":1,"peer_id":"u2")", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        const QJsonObject o = personJson(summary(QString::fromLatin1(c.fields)));
        if (c.title)
            EXPECT_EQ(ConversationSummary::fromJson(o).title, *c.title);
        else
            EXPECT_THROW(ConversationSummary::fromJson(o), FormatException);
    }
    // Stored and read again after a switch, the title follows the new language.
    const ConversationSummary self =
        ConversationSummary::fromJson(personJson(summary(R"(,"kind":"direct","member_count":1)")));
    // The finished English title is stored, but so are the kind, the count of 1 and the null peer.
    // From these the next reading recognises the conversation again and replaces the stored title.
    const QJsonObject stored = peopleThroughBytes(self.toJson());
    EXPECT_EQ(stored.value("title").toString(), "Chat with myself");
    L10n::use("ko");
    EXPECT_EQ(ConversationSummary::fromJson(stored).title, "나와의 채팅");
}

TEST(ModelsConversation, PreviewOfTheLastMessage) {
    PeopleInLanguage english("en");
    struct Case {
        const char* kind;
        const char* lastMessage;
        const char* preview;
    };
    // Only system messages have their body taken apart, so a text that begins with "left:" stays
    // as typed. In a direct conversation the notice that someone left gives an empty preview,
    // while an invitation is shown there too.
    const Case cases[] = {
        {"direct", R"({"kind":"system","body":"left: Lee"})", ""},
        {"group", R"({"kind":"system","body":"left: Lee"})", "Lee left"},
        {"direct", R"({"kind":"system","body":"invited: Lee"})", "Lee joined by invitation"},
        {"direct", R"({"kind":"text","body":"left: not a notice"})", "left: not a notice"},
        {"direct", R"({"kind":"file"})", "Sent a file"},
        {"group", R"({"kind":"poll","body":"Lunch?"})", "📊 Lunch?"},
        {"group", "null", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastMessage);
        // Three members and a fixed title keep the rule for conversations with oneself out of
        // these cases.
        const QJsonObject o = personJson(
            summary(QStringLiteral(R"(,"kind":"%1","member_count":3,"title":"T","last_message":%2)")
                        .arg(QString::fromLatin1(c.kind), QString::fromUtf8(c.lastMessage))));
        EXPECT_EQ(ConversationSummary::fromJson(o).preview, QString::fromUtf8(c.preview));
    }
}

TEST(ModelsConversation, WrittenAndReadBackIsTheSameSummary) {
    PeopleInLanguage english("en");
    // The sticker matters here: its body "kim/yes" is turned into "Sent a sticker" on reading, so
    // the original last message is no longer there to be written.
    const ConversationSummary full = ConversationSummary::fromJson(personJson(summary(
        R"(,"kind":"group","title":"Team","first_seq":5,"last_read_seq":3,"unread_mention_count":1,"member_count":4,
            "last_message":{"kind":"sticker","body":"kim/yes"},"avatar_version":2,"pinned":true,"input_locked":true,
            "notification_sound":"bell","wallpaper":"w1","muted":true,"peer_id":"u9","peer_avatar_version":4,
            "notice":{"id":12,"title":"Rules"},"can_set_notice":true,"share_history":false)")));
    const ConversationSummary bare = ConversationSummary::fromJson(
        personJson(summary(R"(,"kind":"group","title":"Team","member_count":4)")));
    for (const ConversationSummary& s : {full, bare})
        EXPECT_EQ(ConversationSummary::fromJson(peopleThroughBytes(s.toJson())), s);

    // The preview goes out as a message of kind "text". Read again it is taken word for word,
    // where the kind "sticker" or "system" would have it worked out a second time.
    EXPECT_EQ(peopleThroughBytes(full.toJson()),
              personJson(
                  R"({"id":"c1","kind":"group","title":"Team","last_seq":9,"last_read_seq":3,"unread_count":4,
                      "unread_mention_count":1,"member_count":4,"last_message":{"kind":"text","body":"Sent a sticker"},
                      "updated_at":"2026-03-13T05:00:00.000Z","avatar_version":2,"pinned":true,"input_locked":true,
                      "notification_sound":"bell","wallpaper":"w1","muted":true,"peer_id":"u9",
                      "peer_avatar_version":4,"first_seq":5,"notice":{"id":12,"title":"Rules","preview":""},
                      "can_set_notice":true,"share_history":false})"));
    // An empty preview and a missing notice are written as null, not as objects with empty fields.
    const QJsonObject bareJson = bare.toJson();
    EXPECT_TRUE(bareJson.value("last_message").isNull());
    EXPECT_TRUE(bareJson.value("notice").isNull());
    EXPECT_TRUE(bareJson.value("peer_id").isNull());

    // The preview is stored finished: it keeps the language it was made in.
    const QJsonObject stored = peopleThroughBytes(full.toJson());
    L10n::use("ko");
    EXPECT_EQ(ConversationSummary::fromJson(stored).preview, "Sent a sticker");
}

TEST(ModelsConversation, NoticeParts) {
    const auto read = [](const char* notice) {
        return ConversationSummary::fromJson(
            personJson(summary(QStringLiteral(R"(,"kind":"group","title":"T","member_count":2,"notice":%1)")
                                   .arg(QString::fromLatin1(notice)))));
    };
    // A notice needs none of its parts, and missing texts are read as empty. What does fail the
    // summary is a wrong type, be it the notice itself given as text or its id given as "4".
    const ConversationSummary idOnly = read(R"({"id":4})");
    EXPECT_EQ(idOnly.noticeId, 4);
    EXPECT_EQ(idOnly.noticeTitle, "");
    EXPECT_EQ(idOnly.noticePreview, "");
    EXPECT_FALSE(read("null").noticeId);
    EXPECT_THROW(read(R"("x")"), FormatException);
    EXPECT_THROW(read(R"({"id":"4"})"), FormatException);
}

TEST(ModelsConversation, AfterAMessageAndAfterReading) {
    PeopleInLanguage english("en");
    const ConversationSummary entry = ConversationSummary::fromJson(personJson(summary(
        R"(,"kind":"group","title":"T","member_count":3,"last_read_seq":5,"unread_mention_count":1)")));
    // Built by hand with just the fields the summary uses here. The body stays empty, since the
    // preview of a file does not need one.
    Message m;
    m.seq = 10;
    m.kind = QStringLiteral("file");
    m.createdAt = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);

    struct Case {
        bool unread, mentioned;
        qint64 unreadCount, mentionCount, lastReadSeq;
    };
    // The entry starts with 4 unread, 1 mention and last read 5. An unread message makes that 5
    // unread, and a mention is added only if the message is unread too. A message already read
    // moves lastReadSeq to its own 10 but leaves the old counts standing.
    const Case cases[] = {
        {true, true, 5, 2, 5},
        {true, false, 5, 1, 5},
        {false, true, 4, 1, 10},
        {false, false, 4, 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.unread << c.mentioned);
        const ConversationSummary after = entry.afterMessage(m, c.unread, c.mentioned);
        EXPECT_EQ(after.lastSeq, 10);
        EXPECT_EQ(after.preview, "Sent a file");
        EXPECT_EQ(after.updatedAt, m.createdAt);
        EXPECT_EQ(after.unreadCount, c.unreadCount);
        EXPECT_EQ(after.mentionCount, c.mentionCount);
        EXPECT_EQ(after.lastReadSeq, c.lastReadSeq);
        EXPECT_EQ(after.title, entry.title);
        EXPECT_EQ(after.memberCount, entry.memberCount);

        // Clearing the counts is left to read(), which also moves lastReadSeq up to lastSeq, here
        // from 5 or 10 to 10, and keeps the preview.
        const ConversationSummary read = after.read();
        EXPECT_EQ(read.unreadCount, 0);
        EXPECT_EQ(read.mentionCount, 0);
        EXPECT_EQ(read.lastReadSeq, 10);
        EXPECT_EQ(read.preview, after.preview);
    }
}

TEST(ModelsConversation, CountsFromAHostileServerDoNotOverflow) {
    // 1e300 is clamped to the highest qint64 on reading, so the counts are already full before the
    // message arrives. Adding 1 would be signed overflow, which is undefined in C++; they must
    // stay where they are.
    const ConversationSummary entry = ConversationSummary::fromJson(personJson(summary(
        R"(,"kind":"group","title":"T","member_count":1e300,"unread_count":1e300,"unread_mention_count":1e300)")));
    Message m;
    m.seq = 1;
    m.kind = QStringLiteral("text");
    const ConversationSummary after = entry.afterMessage(m, true, true);
    EXPECT_EQ(after.unreadCount, std::numeric_limits<qint64>::max());
    EXPECT_EQ(after.mentionCount, std::numeric_limits<qint64>::max());
}

TEST(ModelsMember, OwnerOnlyForTheOwnerRole) {
    const auto read = [](const char* role) {
        return Member::fromJson(personJson(
            QStringLiteral(R"({"user_id":"u1","display_name":"Kim","last_read_seq":3 %1})").arg(role)));
    };
    // Only the exact word "owner" counts. An admin, a capital letter or a missing role gives an
    // ordinary member, and the reading does not fail.
    EXPECT_TRUE(read(R"(,"role":"owner")").isOwner);
    EXPECT_FALSE(read(R"(,"role":"admin")").isOwner);
    EXPECT_FALSE(read(R"(,"role":"Owner")").isOwner);
    EXPECT_FALSE(read("").isOwner);
    EXPECT_EQ(read("").lastReadSeq, 3);
}

TEST(ModelsDepartment, TopDepartmentHasNoParent) {
    // Only the id and the name are given. The missing ids must come out as empty optionals, not as
    // empty texts, so that having no parent can be told from having one.
    const Department d = Department::fromJson(personJson(R"({"id":"d1","name":"Sales"})"));
    EXPECT_EQ(d.name, "Sales");
    EXPECT_FALSE(d.parentId);
    EXPECT_FALSE(d.companyId);
}
