// Chat backups: the file name, the entries, the time of day and the whole file read from the fake server,
// with paging, progress, cancelling and failure.

#include "chat_backup.h"
#include "message_layout.h"

#include "api_fixture.h"
#include "l10n.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <ctime>

namespace velmora {
namespace {

using test::await;

// Local time is fixed for these tests, nine hours ahead of UTC, so that a day line follows the local
// calendar and not the server's.
class FixedZone {
public:
    // Saves the old value before replacing it. In the POSIX notation of TZ the sign is reversed,
    // so "KST-9" means nine hours ahead of UTC. The C library reads the variable again only on
    // tzset.
    FixedZone() {
        previous_ = qgetenv("TZ");
        // Kept apart from the value, because qgetenv returns an empty array both for an unset
        // variable and for an empty one, and the destructor has to treat them differently.
        hadPrevious_ = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "KST-9");
        tzset();
    }
    // Restores or removes TZ and calls tzset again, so tests that run later in the same process
    // see the zone they would have had.
    ~FixedZone() {
        if (hadPrevious_)
            qputenv("TZ", previous_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray previous_;
    bool hadPrevious_ = false;
};

// A QDateTime built without a zone is local time. Within ChatBackupTest that is the zone set by
// FixedZone; the tests without the fixture compare only the calendar and clock fields given here.
QDateTime local(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi));
}

// What a backup stream produced before it ended, and how it ended.
struct BackupOutcome {
    // Kept as separate pieces, since the tests also check how many chunks were produced and
    // whether one is empty.
    QList<QByteArray> chunks;
    // Null when the stream ended normally and also when the reader stopped early.
    std::exception_ptr error;
    QByteArray all() const {
        QByteArray joined;
        for (const auto& c : chunks)
            joined += c;
        return joined;
    }
    // Decodes after joining, so a character whose bytes were split between two chunks would still
    // be read correctly.
    QString text() const { return QString::fromUtf8(all().mid(3)); } // without the byte order mark
};

// Reads a stream to its end; stopAfter > 0 stops listening after that many chunks.
QCoro::Task<BackupOutcome> drain(QCoro::AsyncGenerator<QByteArray> stream, int stopAfter = 0) {
    BackupOutcome out;
    try {
        // Both begin() and the advance can throw what the generator threw, so both lie inside the
        // try. The chunks collected until then stay in the outcome next to the error.
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            out.chunks.append(*it);
            // Leaves without advancing again. The stream is a parameter of this coroutine, so it
            // is destroyed along with it and the generator never runs past its last yield.
            if (stopAfter > 0 && out.chunks.size() == stopAfter)
                co_return out;
            auto advancing = ++it;
            co_await std::move(advancing);
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

class ChatBackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        L10n::use(QStringLiteral("en"));
        // The server has to be running before its address is read. An ASSERT that fails in SetUp
        // keeps the test body from running.
        ASSERT_TRUE(server.start());
        api.apiBase = server.baseUrl();
        api.token = server.issueToken(QStringLiteral("u2"));
    }
    // Leaves Korean set, as the tests without this fixture also do at their end.
    void TearDown() override { L10n::use(QStringLiteral("ko")); }

    // Appends a stored message to a conversation of the fake server.
    void addMessage(const QString& conversationId, QJsonObject m) {
        // A reference into the server's data, so the append at the end changes what the server
        // returns.
        auto& stored = server.data().messages[conversationId];
        m.insert("conversation_id", conversationId);
        // Numbers run on from what is stored: with two messages in r1 the first one added gets seq
        // 3. The size has to be read before the append.
        m.insert("seq", qint64(stored.size() + 1));
        m.insert("id", conversationId + "-x" + QString::number(stored.size() + 1));
        if (!m.contains("kind"))
            m.insert("kind", "text");
        stored.append(m);
    }

    static ConversationSummary summary(const QString& id, const QString& title, qint64 firstSeq = 1) {
        ConversationSummary s;
        s.id = id;
        s.title = title;
        s.firstSeq = firstSeq;
        return s;
    }

    BackupOutcome backup(QList<ConversationSummary> conversations, std::function<bool()> cancelled = {},
                         QList<qint64>* progress = nullptr, int stopAfter = 0) {
        // Runs the whole stream to its end before returning, so capturing the progress pointer is
        // fine. The creation time is fixed at 9 March 2026, 9:05, which makes the header
        // predictable.
        return await(
            drain(backupStream(api, std::move(conversations), std::move(cancelled), local(2026, 3, 9, 9, 5),
                               [progress](qint64 n) {
                                   if (progress)
                                       progress->append(n);
                               }),
                  stopAfter));
    }

    QList<fake::HttpRequest> pageRequests(const QString& id) const {
        return server.requestsTo("GET", "/api/v1/conversations/" + id + "/messages");
    }

    // Declared first, so the zone is set before the other members are built and restored only
    // after they are gone.
    FixedZone zone;
    test::LogCapture log;
    fake::FakeServer server;
    ApiClient api{createHttpClient()};
};

TEST_F(ChatBackupTest, TheWholeFileFromTheServersConversations) {
    // r1 holds two seeded messages of 2026-01-05 09:00 UTC (18:00 here); these follow.
    addMessage("r1", {{"sender_id", "u2"},
                      {"sender_name", "Alice Park"},
                      {"body", "Line one\nLine two"},
                      {"created_at", "2026-01-05T15:30:00Z"}}); // 00:30 the next local day
    // The quoted text has 32 characters. It is cut to 30 and gets an ellipsis, which is why the
    // expected line ends in "roo…".
    addMessage("r1", {{"sender_id", "u4"},
                      {"sender_name", "Carol Choi"},
                      {"body", "Thanks!"},
                      {"reply_to", QJsonObject{{"seq", 1},
                                               {"sender_name", "Alice Park"},
                                               {"kind", "text"},
                                               {"body", "Welcome to the engineering room."}}},
                      {"created_at", "2026-01-06T01:05:00Z"}});
    // Used by two messages: one has a caption, the other only repeats the file name as its body,
    // and the name must not be printed twice.
    const QJsonObject file{
        {"id", "f1"}, {"name", "plan.pdf"}, {"mime_type", "application/pdf"}, {"size_bytes", 10}};
    addMessage("r1", {{"sender_id", "u2"},
                      {"sender_name", "Alice Park"},
                      {"kind", "file"},
                      {"body", "the plan"},
                      {"file", file},
                      {"created_at", "2026-01-06T03:00:00Z"}});
    addMessage("r1", {{"sender_id", "u2"},
                      {"sender_name", "Alice Park"},
                      {"kind", "file"},
                      {"body", "plan.pdf"},
                      {"file", file},
                      {"created_at", "2026-01-06T03:01:00Z"}});
    addMessage("r1", {{"sender_id", "u4"},
                      {"sender_name", "Carol Choi"},
                      {"kind", "sticker"},
                      {"body", "kim/yes"},
                      {"created_at", "2026-01-06T03:02:00Z"}});
    addMessage("r1", {{"sender_id", "u4"},
                      {"sender_name", "Carol Choi"},
                      {"kind", "poll"},
                      {"body", "Lunch?"},
                      {"created_at", "2026-01-06T03:03:00Z"}});
    addMessage("r1", {{"sender_id", "u2"},
                      {"sender_name", "Alice Park"},
                      {"kind", "recalled"},
                      {"created_at", "2026-01-06T03:04:00Z"}});
    addMessage("r1",
               {{"kind", "system"}, {"body", "invited: Bob Lee"}, {"created_at", "2026-01-06T03:05:00Z"}});
    // Has neither a sender nor a name, and must still give a complete line with the placeholder
    // for an unknown sender.
    addMessage("r1", {{"body", "who?"}, {"created_at", "2026-01-06T04:00:00Z"}});

    QList<qint64> progress;
    const BackupOutcome out =
        backup({summary("r1", "Engineering"), summary("r2", "Bob Lee"), summary("r3", "Me")}, {}, &progress);
    ASSERT_FALSE(out.error);
    EXPECT_TRUE(out.all().startsWith("\xEF\xBB\xBF"));
    // Times are nine hours later than stored: 15:30 UTC on 5 January becomes 12:30 AM on the 6th
    // and so falls under Tuesday. A day line appears only when the local day changes, and a
    // conversation without messages gets its banner but no day line.
    EXPECT_EQ(out.text(), QString::fromUtf8(R"(Velmora chat backup
Created: 3/9/2026 9:05 AM
Chat rooms: 3

==================== Engineering ====================

--------------- Monday, 1/5/2026 ---------------
[Alice Park] [6:00 PM] Welcome to the engineering room.
[Carol Choi] [6:00 PM] Hello everyone!

--------------- Tuesday, 1/6/2026 ---------------
[Alice Park] [12:30 AM] Line one
Line two
[Carol Choi] [10:05 AM] (Reply to Alice Park: Welcome to the engineering roo…)
Thanks!
[Alice Park] [12:00 PM] (File: plan.pdf) the plan
[Alice Park] [12:01 PM] (File: plan.pdf)
[Carol Choi] [12:02 PM] (Sticker)
[Carol Choi] [12:03 PM] 📊 Lunch?
[Alice Park] [12:04 PM] This message was deleted.
※ Bob Lee joined by invitation
[(Unknown)] [1:00 PM] who?

==================== Bob Lee ====================

--------------- Monday, 1/5/2026 ---------------
[Bob Lee] [6:00 PM] Do you have a minute?

==================== Me ====================
)"));
    // A running total over all conversations, reported after each page: 2 seeded and 9 added
    // messages in r1 make 11, the one in r2 makes 12, and the empty page of r3 reports 12 again.
    EXPECT_EQ(progress, (QList<qint64>{11, 12, 12}));
    // The BOM, the header, then per conversation its banner and one chunk per page (an empty one too).
    EXPECT_EQ(out.chunks.size(), 2 + 3 * 2);
    EXPECT_TRUE(out.chunks.last().isEmpty());
}

TEST_F(ChatBackupTest, PagesOf200FollowTheSequenceAndProgressCountsOverAllConversations) {
    // The room is empty before, so body i gets seq i + 1 and the seqs run from 1 to 203.
    for (int i = 0; i < 203; ++i)
        addMessage(
            "r3",
            {{"sender_id", "u2"}, {"body", QString::number(i)}, {"created_at", "2026-02-01T00:00:00Z"}});
    QList<qint64> progress;
    const BackupOutcome out = backup({summary("r2", "Bob Lee"), summary("r3", "Me", 3)}, {}, &progress);
    ASSERT_FALSE(out.error);
    // r2 gives 1. r3 starts at seq 3, so its first page holds seqs 3 to 202, which is 200 messages
    // and a total of 201; the second holds only seq 203 and makes 202.
    EXPECT_EQ(progress, (QList<qint64>{1, 201, 202}));

    const auto requests = pageRequests("r3");
    // The second page has one message, fewer than the limit, so no third request follows.
    ASSERT_EQ(requests.size(), 2);
    // The first page starts after firstSeq - 1: the messages before it are gone from the server.
    EXPECT_EQ(requests[0].queryValue("after_seq"), QStringLiteral("2"));
    EXPECT_EQ(requests[0].queryValue("limit"), QStringLiteral("200"));
    EXPECT_EQ(requests[1].queryValue("after_seq"), QStringLiteral("202"));
    EXPECT_FALSE(requests[0].query.hasQueryItem("before_seq"));
    // One day line for the conversation, however many pages its day spans.
    EXPECT_EQ(out.text().count(QStringLiteral("--------------- ")), 2);
    // Body 0 has seq 1, before firstSeq, and must be absent, while body 2 has seq 3 and is the
    // first one kept.
    EXPECT_FALSE(out.text().contains(QStringLiteral("] 0\n")));
    EXPECT_TRUE(out.text().contains(QStringLiteral("] 2\n")));
}

TEST_F(ChatBackupTest, AFirstSeqBelowOneStartsFromTheBeginning) {
    // Zero minus one would ask for messages after seq -1, so the start is held at 0.
    backup({summary("r2", "Bob Lee", 0)});
    ASSERT_EQ(pageRequests("r2").size(), 1);
    EXPECT_EQ(pageRequests("r2")[0].queryValue("after_seq"), QStringLiteral("0"));
}

TEST_F(ChatBackupTest, CancellingEndsTheStreamBeforeTheNextPage) {
    int asked = 0;
    // The question is asked before each page. The first answer, for r1, is no and the second, for
    // r2, is yes, so r1 is complete and r2 gets no further than its banner.
    const BackupOutcome out =
        backup({summary("r1", "Engineering"), summary("r2", "Bob Lee")}, [&] { return ++asked > 1; });
    ASSERT_TRUE(out.error);
    EXPECT_THROW(std::rethrow_exception(out.error), BackupCancelled);
    EXPECT_EQ(pageRequests("r1").size(), 1);
    EXPECT_EQ(pageRequests("r2").size(), 0);
    // What was produced stays: the first conversation and the second one's banner.
    EXPECT_TRUE(out.text().contains(QStringLiteral("Hello everyone!")));
    EXPECT_TRUE(out.text().endsWith(QStringLiteral("==================== Bob Lee ====================\n")));
}

TEST_F(ChatBackupTest, CancellingAtOnceFetchesNothing) {
    // The very first answer is yes, so the stream ends with BackupCancelled before any page is
    // requested.
    const BackupOutcome out = backup({summary("r1", "Engineering")}, [] { return true; });
    ASSERT_TRUE(out.error);
    EXPECT_THROW(std::rethrow_exception(out.error), BackupCancelled);
    EXPECT_TRUE(pageRequests("r1").isEmpty());
}

TEST_F(ChatBackupTest, AFailedPageEndsTheStreamWithTheServersErrorAndKeepsWhatCameBefore) {
    for (int i = 0; i < 201; ++i)
        addMessage("r3", {{"sender_id", "u2"}, {"body", "x"}, {"created_at", "2026-02-01T00:00:00Z"}});
    // Armed for r3 only, so r2 comes through first and the stream breaks at the first page of r3.
    server.failNext("GET", QStringLiteral("/api/v1/conversations/r3/messages"), 503,
                    QStringLiteral("unavailable"));
    QList<qint64> progress;
    BackupOutcome out = backup({summary("r2", "Bob Lee"), summary("r3", "Me")}, {}, &progress);
    ASSERT_TRUE(out.error);
    // An exception of another type is not caught here and fails the test by leaving its body.
    try {
        std::rethrow_exception(out.error);
    } catch (const ApiException& e) {
        EXPECT_EQ(e.status(), 503);
    }
    EXPECT_TRUE(out.text().contains(QStringLiteral("Do you have a minute?")));
    // Only r2's page was counted; the failed page reports no progress.
    EXPECT_EQ(progress, QList<qint64>{1});
}

TEST_F(ChatBackupTest, AConsumerThatStopsListeningStopsTheStream) {
    // The first two chunks are the byte order mark and the header, both produced before any page
    // is needed.
    const BackupOutcome out = backup({summary("r1", "Engineering")}, {}, nullptr, 2);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.chunks.size(), 2);
    // Gives work left behind by the abandoned stream a chance to run, so that a late request would
    // be seen by the check below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(pageRequests("r1").isEmpty());
}

TEST_F(ChatBackupTest, TheHeaderFollowsTheLanguage) {
    // Overrides the English set in SetUp. With no conversations the file consists of the header
    // alone, with a count of zero.
    L10n::use(QStringLiteral("ko"));
    const BackupOutcome out = backup({});
    EXPECT_EQ(out.text(),
              QStringLiteral("Velmora 대화 백업\n만든 날짜: 2026년 3월 9일 오전 9:05\n대화방: 0개\n"));
}

// ---- File name ----------------------------------------------------------------------------------------

TEST(ChatBackupFileNameTest, NamesAreCleanedTrimmedAndCut) {
    L10n::use(QStringLiteral("en"));
    const QDateTime at = local(2026, 3, 7, 23, 59);
    // Nine forbidden characters become nine underscores and 50 letters are cut to 40. The emoji
    // takes two code units: after 39 letters it would cross the limit and is dropped whole, after
    // 38 it fills units 39 and 40 and stays.
    const struct {
        std::optional<QString> title;
        QString expected;
    } cases[] = {
        {QStringLiteral("Engineering"), QStringLiteral("Velmora_ChatBackup_Engineering_20260307.txt")},
        {std::nullopt, QStringLiteral("Velmora_ChatBackup_All_20260307.txt")},
        {QStringLiteral("a\\b/c:d*e?f\"g<h>i|j"),
         QStringLiteral("Velmora_ChatBackup_a_b_c_d_e_f_g_h_i_j_20260307.txt")},
        {QStringLiteral("\\/:*?\"<>|"),
         "Velmora_ChatBackup_" + QString(9, QLatin1Char('_')) + "_20260307.txt"},
        {QStringLiteral("  Team room  "), QStringLiteral("Velmora_ChatBackup_Team room_20260307.txt")},
        // Control characters become underscores before the trim, so they stay.
        {QStringLiteral("\tTeam\n"), QStringLiteral("Velmora_ChatBackup__Team__20260307.txt")},
        {QString(50, QLatin1Char('x')),
         "Velmora_ChatBackup_" + QString(40, QLatin1Char('x')) + "_20260307.txt"},
        // Cutting never leaves half of a character made of two code units.
        {QString(39, QLatin1Char('x')) + QStringLiteral("😀 tail"),
         "Velmora_ChatBackup_" + QString(39, QLatin1Char('x')) + "_20260307.txt"},
        {QString(38, QLatin1Char('x')) + QStringLiteral("😀 tail"),
         "Velmora_ChatBackup_" + QString(38, QLatin1Char('x')) + QStringLiteral("😀_20260307.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.value_or(QStringLiteral("<all>")).toStdString());
        EXPECT_EQ(backupFileName(c.title, at), c.expected);
    }
    L10n::use(QStringLiteral("ko"));
    // The year is written without padding: 987, 11 and 30 give 9871130. A missing title stands for
    // all conversations, and its word follows the language.
    EXPECT_EQ(backupFileName(std::nullopt, local(987, 11, 30, 0, 0)),
              QStringLiteral("Velmora_대화백업_전체_9871130.txt"));
}

// ---- Entries and times --------------------------------------------------------------------------------

Message message(const QString& kind, const QString& body,
                const QString& sender = QStringLiteral("Alice Park")) {
    Message m;
    m.kind = kind;
    m.body = body;
    m.senderName = sender;
    // Fixed at 14:07, which is the 2:07 PM in the expected lines.
    m.createdAt = local(2026, 3, 9, 14, 7);
    return m;
}

TEST(ChatBackupLineTest, EntriesByKind) {
    L10n::use(QStringLiteral("en"));
    const FileInfo file{QStringLiteral("f1"), QStringLiteral("a.txt"), QStringLiteral("text/plain"), 3};
    // Takes the message by value and returns the changed copy, so each row of the table builds its
    // own.
    auto withFile = [&](Message m) {
        m.file = file;
        return m;
    };
    auto replying = [](Message m, const QString& quoted, const QString& kind = QStringLiteral("text")) {
        m.replyTo = ReplyPreview{1, QStringLiteral("Bob Lee"), kind, quoted};
        return m;
    };
    // The system row takes its wording from systemText, so it checks only the mark in front. The
    // recalled row has a body that must not appear. The replies of 30 and 31 characters lie on
    // either side of the cut, and a line break in a quote becomes a space so that the quote stays
    // on one line.
    const struct {
        const char* name;
        Message m;
        QString expected;
    } cases[] = {
        {"text", message("text", "hi"), "[Alice Park] [2:07 PM] hi"},
        {"no sender name", message("text", "hi", ""), "[(Unknown)] [2:07 PM] hi"},
        {"system", message("system", "left: Bob Lee"), "※ " + systemText("left: Bob Lee")},
        {"recalled", message("recalled", "secret"), "[Alice Park] [2:07 PM] This message was deleted."},
        {"sticker", message("sticker", "kim/yes"), "[Alice Park] [2:07 PM] (Sticker)"},
        {"poll", message("poll", "Where?"), "[Alice Park] [2:07 PM] 📊 Where?"},
        {"file named as body", withFile(message("file", "a.txt")), "[Alice Park] [2:07 PM] (File: a.txt)"},
        {"file without body", withFile(message("file", "")), "[Alice Park] [2:07 PM] (File: a.txt)"},
        {"file with caption", withFile(message("file", "see this")),
         "[Alice Park] [2:07 PM] (File: a.txt) see this"},
        {"file without file information", message("file", "lost"), "[Alice Park] [2:07 PM] lost"},
        {"unknown kind", message("game", "ladder"), "[Alice Park] [2:07 PM] ladder"},
        {"reply of 30", replying(message("text", "ok"), QString(30, 'q')),
         "[Alice Park] [2:07 PM] (Reply to Bob Lee: " + QString(30, 'q') + ")\nok"},
        {"reply of 31", replying(message("text", "ok"), QString(31, 'q')),
         "[Alice Park] [2:07 PM] (Reply to Bob Lee: " + QString(30, 'q') + "…)\nok"},
        {"reply on one line", replying(message("text", "ok"), "a\nb"),
         "[Alice Park] [2:07 PM] (Reply to Bob Lee: a b)\nok"},
        {"reply to a file", replying(message("text", "ok"), "a.txt", "file"),
         "[Alice Park] [2:07 PM] (Reply to Bob Lee: File: a.txt)\nok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backupLine(c.m), c.expected);
    }
    L10n::use(QStringLiteral("ko"));
}

TEST(ChatBackupTimeTest, TwelveHourClockInTwoLanguages) {
    // The edges of the twelve-hour clock: hour 0 is 12 AM and hour 12 is 12 PM, never 0. Minutes
    // have two digits, while the hour has no leading zero.
    const struct {
        int h, m;
        QString en, ko;
    } cases[] = {
        {0, 5, "12:05 AM", "오전 12:05"},   {9, 5, "9:05 AM", "오전 9:05"},
        {11, 59, "11:59 AM", "오전 11:59"}, {12, 0, "12:00 PM", "오후 12:00"},
        {12, 59, "12:59 PM", "오후 12:59"}, {23, 59, "11:59 PM", "오후 11:59"},
    };
    for (const auto& c : cases) {
        const QDateTime at = local(2026, 3, 9, c.h, c.m);
        // The language is switched for each row, so time has to look it up on every call. The loop
        // ends in Korean.
        L10n::use(QStringLiteral("en"));
        EXPECT_EQ(time(at), c.en);
        L10n::use(QStringLiteral("ko"));
        EXPECT_EQ(time(at), c.ko);
    }
}

} // namespace
} // namespace velmora
