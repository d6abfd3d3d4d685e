// The layout rules of the conversation view: runs, day headings, the unread line, links, mentions, the
// mention being typed, day headings, weekday names and list times.

#include "message_layout.h"

#include "l10n.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The wording under test depends on a current language that L10n holds for the whole process, so
// tests of headings, weekday names and list times share this fixture. A test picks a language with
// L10n::use, calls the formatter, which takes no language argument, and compares the string. The
// MessageLayoutRules tests further down are plain TEST cases because they compare flags and pieces
// of text and set no language.
class MessageLayoutTest : public ::testing::Test {
protected:
    // Runs after a failed test too, so a test that ends in English, as ListTimesAgainstNow does,
    // cannot pass that language on to the next one.
    void TearDown() override { L10n::use(QStringLiteral("ko")); }
};

TEST_F(MessageLayoutTest, DayHeadingsInTwoLanguages) {
    // Each weekday occurs at least once, next to a leap day and both sides of a year's end.
    // Neither language pads the month or day with a zero: 9 March is 3/9 in English.
    const struct {
        QDate date;
        QString en;
        QString ko;
    } cases[] = {
        {QDate(2026, 3, 9), "Monday, 3/9/2026", "2026년 3월 9일 월요일"},
        {QDate(2026, 3, 10), "Tuesday, 3/10/2026", "2026년 3월 10일 화요일"},
        {QDate(2025, 12, 31), "Wednesday, 12/31/2025", "2025년 12월 31일 수요일"},
        {QDate(2026, 1, 1), "Thursday, 1/1/2026", "2026년 1월 1일 목요일"},
        {QDate(2024, 2, 29), "Thursday, 2/29/2024", "2024년 2월 29일 목요일"},
        {QDate(2026, 3, 13), "Friday, 3/13/2026", "2026년 3월 13일 금요일"},
        {QDate(2026, 3, 14), "Saturday, 3/14/2026", "2026년 3월 14일 토요일"},
        {QDate(2026, 3, 15), "Sunday, 3/15/2026", "2026년 3월 15일 일요일"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        // Late in the evening: the heading follows the local calendar day, whatever the hour.
        const QDateTime messageAt(c.date, QTime(23, 59, 59));
        // The language must be set before each call. The same moment is formatted in both
        // languages, so a heading remembered by date alone would fail the Korean check.
        L10n::use(QStringLiteral("en"));
        EXPECT_EQ(formatDateHeading(messageAt), c.en);
        L10n::use(QStringLiteral("ko"));
        EXPECT_EQ(formatDateHeading(messageAt), c.ko);
    }
}

TEST_F(MessageLayoutTest, WeekdayNamesFollowTheCurrentLanguageMondayFirst) {
    const QStringList english{"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    const QStringList korean{"월", "화", "수", "목", "금", "토", "일"};
    for (int i = 0; i < 7; ++i) {
        // 9 March 2026 is a Monday, so i is also the index into both lists: 0 gives Monday and 6
        // gives Sunday, 15 March. The Korean names here are the one-syllable forms, unlike the
        // full ones in the day headings.
        const QDateTime day(QDate(2026, 3, 9).addDays(i), QTime(0, 0));
        L10n::use(QStringLiteral("en"));
        EXPECT_EQ(weekdayName(day), english[i]);
        L10n::use(QStringLiteral("ko"));
        EXPECT_EQ(weekdayName(day), korean[i]);
    }
}

// Fields not set here keep the defaults of Message. The sequence number matters only to the unread
// line; day and run follow from the time, sender and kind.
Message messageAt(qint64 seq, const char* sender, QDateTime created, const char* kind = "text") {
    Message m;
    m.seq = seq;
    // With a null sender the field is left untouched rather than assigned an empty string, which
    // is how a row gets a message without a sender.
    if (sender)
        m.senderId = QString::fromUtf8(sender);
    m.kind = QString::fromUtf8(kind);
    m.createdAt = created;
    return m;
}

// Built in local time, because day headings and runs are judged by the local calendar day and
// clock minute.
QDateTime localTime(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Each layout as four letters: D(ay heading) U(nread) S(tarts run) E(nds run), "-" where unset.
QStringList flags(const QList<MessageLayout>& layouts) {
    QStringList out;
    for (const auto& l : layouts) {
        // Each flag has a fixed position, so "-US-" is the first unread message starting a run
        // that goes on, and "----" is a message in the middle of a run.
        out.append(QString("%1%2%3%4")
                       .arg(l.showDayHeading ? 'D' : '-')
                       .arg(l.firstUnread ? 'U' : '-')
                       .arg(l.startsRun ? 'S' : '-')
                       .arg(l.endsRun ? 'E' : '-'));
    }
    return out;
}

TEST(MessageLayoutRules, RunsDaysAndTheUnreadLine) {
    // Messages stand oldest first, with one expected string each. In the first row 9:15:02 and
    // 9:15:59 are 57 seconds apart but share a minute, so they form one run; 9:16:00 comes a
    // second later and starts another. A change of sender, a system line, a new day or the unread
    // line also ends a run.
    const struct {
        const char* name;
        QList<Message> messages;
        // The unread line goes on the message numbered one above this value: 41 marks 42, and 0
        // marks 1. With 40 read and 41 absent, 42 gets no line and the run stays whole. No value
        // means no line.
        std::optional<qint64> lastRead;
        QStringList expected;
    } cases[] = {
        {"a run ends with the clock's minute, not after sixty seconds",
         {messageAt(1, "u2", localTime(2026, 3, 9, 9, 15, 2)),
          messageAt(2, "u2", localTime(2026, 3, 9, 9, 15, 59)),
          messageAt(3, "u2", localTime(2026, 3, 9, 9, 16, 0))},
         std::nullopt,
         {"D-S-", "---E", "--SE"}},
        {"another sender starts a run",
         {messageAt(1, "u2", localTime(2026, 3, 9, 9, 15)), messageAt(2, "u3", localTime(2026, 3, 9, 9, 15)),
          messageAt(3, "u3", localTime(2026, 3, 9, 9, 15))},
         std::nullopt,
         {"D-SE", "--S-", "---E"}},
        {"a system line stands alone and cuts its neighbours' runs",
         {messageAt(1, "u2", localTime(2026, 3, 9, 9, 15)),
          messageAt(2, "u2", localTime(2026, 3, 9, 9, 15), "system"),
          messageAt(3, "u2", localTime(2026, 3, 9, 9, 15))},
         std::nullopt,
         {"D-SE", "--SE", "--SE"}},
        {"two messages without sender form a run",
         {messageAt(1, nullptr, localTime(2026, 3, 9, 9, 15)),
          messageAt(2, nullptr, localTime(2026, 3, 9, 9, 15))},
         std::nullopt,
         {"D-S-", "---E"}},
        {"the same hour and minute on the next day: a new day and a new run",
         {messageAt(1, "u2", localTime(2026, 3, 9, 23, 59)),
          messageAt(2, "u2", localTime(2026, 3, 10, 23, 59))},
         std::nullopt,
         {"D-SE", "D-SE"}},
        {"across midnight",
         {messageAt(1, "u2", localTime(2026, 3, 9, 23, 59, 59)),
          messageAt(2, "u2", localTime(2026, 3, 10, 0, 0, 0))},
         std::nullopt,
         {"D-SE", "D-SE"}},
        {"across a year's end, same day of month",
         {messageAt(1, "u2", localTime(2025, 12, 31, 10, 0)),
          messageAt(2, "u2", localTime(2026, 12, 31, 10, 0))},
         std::nullopt,
         {"D-SE", "D-SE"}},
        {"the unread line cuts a run of one sender within a minute",
         {messageAt(41, "u2", localTime(2026, 3, 9, 9, 15)),
          messageAt(42, "u2", localTime(2026, 3, 9, 9, 15)),
          messageAt(43, "u2", localTime(2026, 3, 9, 9, 15))},
         41,
         {"D-SE", "-US-", "---E"}},
        {"no line when the message after the last read one is not held",
         {messageAt(40, "u2", localTime(2026, 3, 9, 9, 15)),
          messageAt(42, "u2", localTime(2026, 3, 9, 9, 15)),
          messageAt(43, "u2", localTime(2026, 3, 9, 9, 15))},
         40,
         {"D-S-", "----", "---E"}},
        {"the first message can be the first unread one",
         {messageAt(1, "u2", localTime(2026, 3, 9, 9, 15)), messageAt(2, "u2", localTime(2026, 3, 9, 9, 15))},
         0,
         {"DUS-", "---E"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flags(layoutMessages(c.messages, c.lastRead)), c.expected);
    }
    // A last read number without messages must not produce an entry for the line alone.
    EXPECT_TRUE(layoutMessages({}, 3).isEmpty());
    const auto one = layoutMessages({messageAt(7, "u2", localTime(2026, 3, 9, 9, 15))}, std::nullopt);
    // An assertion rather than an expectation, since the next line indexes the list and must not
    // run when it is empty.
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].message.seq, 7);
}

QString joined(const QList<TextPiece>& pieces) {
    QString out;
    for (const auto& p : pieces)
        out += p.text;
    return out;
}

TEST(MessageLayoutRules, LinksAreCutOutOfTheText) {
    using P = TextPiece;
    const auto link = [](const char* text, const char* target) {
        return P{QString::fromUtf8(text), QString::fromUtf8(target)};
    };
    const auto plain = [](const QString& text) { return P{text, std::nullopt}; };
    const struct {
        QString text;
        QList<TextPiece> expected;
    } cases[] = {
        {"", {}},
        {"no links here", {plain("no links here")}},
        {"see www.example.com/wiki/Foo_(bar).",
         {plain("see "), link("www.example.com/wiki/Foo_(bar)", "https://www.example.com/wiki/Foo_(bar)"),
          plain(".")}},
        {"(https://example.com/a)",
         {plain("("), link("https://example.com/a", "https://example.com/a"), plain(")")}},
        {"[http://a.io/x] done", {plain("["), link("http://a.io/x", "http://a.io/x"), plain("] done")}},
        {"http://localhost:8080 and https:// only", {plain("http://localhost:8080 and https:// only")}},
        {"HTTPS://Example.COM/Path", {link("HTTPS://Example.COM/Path", "HTTPS://Example.COM/Path")}},
        {"WWW.Example.com!", {link("WWW.Example.com", "https://WWW.Example.com"), plain("!")}},
        {"a https://x.io/?q=1&r='2'... b",
         {plain("a "), link("https://x.io/?q=1&r='2", "https://x.io/?q=1&r='2"), plain("'... b")}},
        {"two: www.a.com, http://b.org;",
         {plain("two: "), link("www.a.com", "https://www.a.com"), plain(", "),
          link("http://b.org", "http://b.org"), plain(";")}},
        // Letters that only fold to ASCII under Unicode case rules do not make a scheme.
        {QString::fromUtf8("httpſ://x.com"), {plain(QString::fromUtf8("httpſ://x.com"))}},
        {QString::fromUtf8("\u212Aww.x.com"), {plain(QString::fromUtf8("\u212Aww.x.com"))}},
        // Non-ASCII ends the address.
        {QString::fromUtf8("https://x.com/한글"), {link("https://x.com/", "https://x.com/"), plain("한글")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto pieces = splitLinks(c.text);
        // Checked apart from the cutting itself: the pieces put together must give back the text,
        // with no character lost, doubled or changed.
        EXPECT_EQ(joined(pieces), c.text);
        // Adjacent plain pieces of the expectation are merged where the rule makes one piece.
        QList<TextPiece> merged;
        for (const auto& p : c.expected) {
            // Only two plain neighbours are joined. Links side by side would stay separate, as
            // each has its own target.
            if (!merged.isEmpty() && !merged.back().link && !p.link)
                merged.back().text += p.text;
            else
                merged.append(p);
        }
        EXPECT_EQ(pieces, merged);
    }
}

TEST(MessageLayoutRules, MentionsPreferTheLongestName) {
    // Ann is the beginning of Ann Lee and is passed first below, so taking the first name that
    // fits would wrongly give "@Ann" and " Lee!".
    const Mention ann{"u5", "Ann"};
    const Mention anna{"u6", "Ann Lee"};
    const Mention bob{"u3", "Bob"};
    using P = MessagePart;
    // An empty text gives one empty part without mentions but no parts with them. The "@" belongs
    // to the mention's part, and a name may match inside a longer word: "@Bobby" becomes "@Bob"
    // and "by".
    const struct {
        const char* name;
        QString text;
        QList<Mention> mentions;
        QList<MessagePart> expected;
    } cases[] = {
        {"no mentions: one part, even when empty", "", {}, {P{"", std::nullopt}}},
        {"mentions and an empty text: no parts", "", {ann}, {}},
        {"the longer name wins",
         "hi @Ann Lee!",
         {ann, anna},
         {P{"hi ", {}}, P{"@Ann Lee", anna}, P{"!", {}}}},
        {"only the shorter name mentioned", "@Ann Lee!", {ann}, {P{"@Ann", ann}, P{" Lee!", {}}}},
        {"case matters and nothing is asked of the next character",
         "@ann @Bobby",
         {bob},
         {P{"@ann ", {}}, P{"@Bob", bob}, P{"by", {}}}},
        {"an unknown name stays plain", "@Zed and @", {bob}, {P{"@Zed and @", {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitMentions(c.text, c.mentions), c.expected);
    }
    // The message's own list keeps its order.
    QList<Mention> mine{ann, anna};
    // The result is dropped on purpose. The shorter name stands first, so sorting the caller's
    // list by length would show as a swapped order.
    splitMentions("@Ann Lee", mine);
    EXPECT_EQ(mine, (QList<Mention>{ann, anna}));
}

TEST(MessageLayoutRules, TheMentionBeingTyped) {
    // The query runs from the "@" to the caret, not to the end of the word: in "hi @bob" the "@"
    // is at index 3, so caret 5 gives "b". The "@" must open the text or follow white space, and a
    // caret below 0 or past the end gives nothing.
    const struct {
        QString text;
        int caret;
        // An empty string means a mention was opened with nothing typed after it yet; no value
        // means the caret is not in a mention. The two must stay distinct.
        std::optional<QString> expected;
    } cases[] = {
        {"@", 1, QString()},
        {"hi @", 4, QString()},
        {"hi @bo", 6, QString("bo")},
        {"hi @bob", 5, QString("b")},
        {"mail@bo", 7, std::nullopt},
        {"hi @bo b", 8, std::nullopt},
        {"@a@b", 4, std::nullopt},
        {"hi @bo", -1, std::nullopt},
        {"hi @bo", 7, std::nullopt},
        {"", 0, std::nullopt},
        // The end of the text is the caret, not a line break before it.
        {"@bob\n", 5, std::nullopt},
        {"x\n@bo", 5, QString("bo")},
        // Unicode white space opens a mention like a blank.
        {QString::fromUtf8("안녕\u3000@민"), 5, QString::fromUtf8("민")},
        {QString::fromUtf8("a\u00A0@b"), 4, QString("b")},
        {QString::fromUtf8("a\u2028@b"), 4, QString("b")},
        {QString::fromUtf8("a\uFEFF@b"), 4, QString("b")},
        {QString::fromUtf8("@b\u2003c"), 5, std::nullopt},
        // Not white space: a zero-width space and the Mongolian vowel separator.
        {QString::fromUtf8("a\u200B@b"), 4, std::nullopt},
        {QString::fromUtf8("a\u180E@b"), 4, std::nullopt},
    };
    for (const auto& c : cases) {
        // The caret is part of the trace because "hi @bo" occurs with several carets.
        SCOPED_TRACE((c.text + " @" + QString::number(c.caret)).toStdString());
        EXPECT_EQ(mentionQueryAt(c.text, c.caret), c.expected);
    }
}

TEST_F(MessageLayoutTest, AnInvalidDateHasNoWeekday) {
    // Qt numbers weekdays from 1 and returns 0 for an invalid date, so a Monday-first lookup
    // without a check would reach index -1.
    EXPECT_EQ(weekdayName(QDateTime()), QString());
}

TEST_F(MessageLayoutTest, ListTimesAgainstNow) {
    // Calendar days decide, not elapsed hours: at 00:01 on 1 March, 23:59 on 28 February is
    // "Yesterday" after two minutes. That test comes before the one for the year, or 31 December
    // seen on 1 January would read as a full date. Other days show month and day, with the year
    // added when it differs from now's.
    const struct {
        QDateTime now;
        QDateTime time;
        QString en;
    } cases[] = {
        {QDateTime({2026, 3, 9}, {15, 0}), QDateTime({2026, 3, 9}, {0, 5}), "12:05 AM"},
        {QDateTime({2026, 3, 9}, {15, 0}), QDateTime({2026, 3, 9}, {12, 0}), "12:00 PM"},
        {QDateTime({2026, 3, 9}, {15, 0}), QDateTime({2026, 3, 9}, {13, 7}), "1:07 PM"},
        // The day before runs back over a month's and a year's end.
        {QDateTime({2026, 3, 1}, {0, 1}), QDateTime({2026, 2, 28}, {23, 59}), "Yesterday"},
        {QDateTime({2026, 1, 1}, {9, 0}), QDateTime({2025, 12, 31}, {9, 0}), "Yesterday"},
        {QDateTime({2026, 3, 9}, {15, 0}), QDateTime({2026, 3, 7}, {15, 0}), "3/7"},
        {QDateTime({2026, 3, 9}, {15, 0}), QDateTime({2025, 3, 2}, {15, 0}), "2025.3.2"},
        // A time after today (a clock set wrong) is written as a date.
        {QDateTime({2026, 3, 9}, {15, 0}), QDateTime({2026, 3, 10}, {8, 0}), "3/10"},
        {QDateTime({2026, 3, 9}, {15, 0}), QDateTime({2027, 1, 2}, {8, 0}), "2027.1.2"},
    };
    L10n::use(QStringLiteral("en"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time.toString(Qt::ISODate).toStdString());
        // The rows list now first, but the function takes the time to be written first. Passing
        // now in keeps the results independent of the machine's clock.
        EXPECT_EQ(formatListTime(c.time, c.now), c.en);
    }
}

} // namespace
} // namespace velmora
