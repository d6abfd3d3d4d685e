// What a poll card and the creation form show, derived from their inputs: voting mode, the main button,
// ticks, top marks, the add button, the close timer, the date texts and the form's checks.

#include "screens/poll_view_model.h"

#include "json_kit.h"
#include "l10n.h"
#include "screens/poll_screens.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonDocument>

namespace velmora {
namespace {

// A fixed local time, so that results don't hang on the day the tests run. Cases that compare
// against a closing time with a written UTC offset use their own UTC time instead.
const QDateTime kNow(QDate(2026, 3, 2), QTime(10, 0), Qt::LocalTime);

// Parses the JSON through PollInfo::fromJson, so the tests cover the same reading of fields as a
// received poll. A typing error in a test's JSON is reported with its text instead of passing as
// an empty poll. The id m7 is also an input of digest().
Message pollMessage(const QString& json) {
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8(), &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    Message m;
    m.conversationId = QStringLiteral("c1");
    m.seq = 7;
    m.id = QStringLiteral("m7");
    m.kind = QStringLiteral("poll");
    m.poll = PollInfo::fromJson(o);
    return m;
}

// The id u1 is what the JSON below uses for this user's votes and polls. Pass std::nullopt for a
// user who has no poll key.
User me(std::optional<QString> key = QStringLiteral("pk-u1")) {
    User u;
    u.id = QStringLiteral("u1");
    u.displayName = QStringLiteral("Me");
    u.pollKey = std::move(key);
    return u;
}

// Qt's comparison of two empty lists hands a null pointer to memcmp; compare as vectors.
std::vector<qint64> ids(const QList<qint64>& list) {
    return {list.begin(), list.end()};
}

// An anonymous vote is recorded as the lowercase hex SHA-256 of the message id followed by the
// voter's key. The m7 here must equal the id set in pollMessage, or the user's own vote would not
// be recognized.
QString digest(const QString& key) {
    return QString::fromLatin1(
        QCryptographicHash::hash((QStringLiteral("m7") + key).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Two options; u1 voted for option 1 unless `voted` is false.
QString twoOptions(bool voted, const QString& extra = {}) {
    // The voters list and both uses of %2 follow the same flag, so the option's count, the poll's
    // total and the names agree: 1, 1 and u1, or 0, 0 and nobody.
    const QString voters = voted ? R"([{"user_id":"u1","display_name":"Me"}])" : "[]";
    // Extra members are passed without a trailing comma, which is added here. They come after
    // creator_id, so a creator_id among them is a second one, and tests that pass u1 rely on the
    // later value winning.
    return QStringLiteral(R"({"title":"Lunch?","creator_id":"u2",%1"voters":%2,"options":[
        {"id":1,"label":"Noodles","count":%2,"voters":%3},
        {"id":2,"label":"Rice","count":0,"voters":[]}]})")
        .arg(extra.isEmpty() ? QString() : extra + u',')
        .arg(voted ? 1 : 0)
        .arg(voters);
}

class PollViewModelTest : public ::testing::Test {
protected:
    // The language is global to the process and the expected texts are English, so it is set
    // before each test. TearDown switches to Korean for whatever runs next.
    void SetUp() override { L10n::use(QStringLiteral("en")); }
    void TearDown() override { L10n::use(QStringLiteral("ko")); }
};

// Walks the card through its states: a user without a recorded choice votes, one with a choice
// sees results until revoting, and a closed poll has no main button even if revoting was on.
TEST_F(PollViewModelTest, VotingModeAndTheMainButton) {
    using B = PollMainButton;
    // Anonymous polls carry key digests in place of names. Option 1 holds the digest for pk-u1, so
    // me() counts as having voted, while a missing or different key leaves the card in voting
    // mode.
    const QString anonymousVoted = QStringLiteral(R"({"title":"T","anonymous":true,"voters":1,"options":[
        {"id":1,"label":"A","count":1,"keys":["%1"]},{"id":2,"label":"B","count":0,"keys":[]}]})")
                                       .arg(digest(QStringLiteral("pk-u1")));
    // The state is filled by position: picks, revoting, busy. Absent picks and an empty list
    // differ: absent falls back to the recorded choice, so {1} is expected after a vote, while an
    // empty list means that the user unticked everything, which turns the button into withdraw.
    const struct {
        const char* name;
        QString poll;
        std::optional<User> user;
        PollCardState state;
        bool voting;
        B main;
        bool enabled;
        QList<qint64> picks;
    } cases[] = {
        {"no choice, nothing ticked", twoOptions(false), me(), {}, true, B::vote, false, {}},
        {"no choice, one ticked", twoOptions(false), me(), {QList<qint64>{2}}, true, B::vote, true, {2}},
        {"voted: results with change vote", twoOptions(true), me(), {}, false, B::revote, true, {1}},
        {"voted, busy", twoOptions(true), me(), {std::nullopt, false, true}, false, B::revote, false, {1}},
        {"revoting, picks equal chosen",
         twoOptions(true),
         me(),
         {std::nullopt, true},
         true,
         B::vote,
         false,
         {1}},
        {"revoting, other pick", twoOptions(true), me(), {QList<qint64>{2}, true}, true, B::vote, true, {2}},
        {"revoting, only pick unticked",
         twoOptions(true),
         me(),
         {QList<qint64>{}, true},
         true,
         B::withdraw,
         true,
         {}},
        {"revoting, busy", twoOptions(true), me(), {QList<qint64>{2}, true, true}, true, B::vote, false, {2}},
        {"anonymous, voted, no key", anonymousVoted, me(std::nullopt), {}, true, B::vote, false, {}},
        {"anonymous, voted, own key", anonymousVoted, me(), {}, false, B::revote, true, {1}},
        {"anonymous, another key", anonymousVoted, me(QStringLiteral("pk-x")), {}, true, B::vote, false, {}},
        {"signed out", twoOptions(true), std::nullopt, {}, true, B::vote, false, {}},
        {"closed",
         twoOptions(true, R"("closed":true)"),
         me(),
         {std::nullopt, true},
         false,
         B::none,
         false,
         {1}},
        {"closing time passed",
         twoOptions(false, R"("closes_at":"2026-03-02T09:59:59+00:00")"),
         me(),
         {},
         false,
         B::none,
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case closes at 09:59:59 UTC, one second before this. With a local time the
        // outcome would change with the machine's time zone.
        const QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
        const PollCardView v = pollCardView(pollMessage(c.poll), c.user, now, c.state);
        ASSERT_TRUE(v.hasPoll);
        EXPECT_EQ(v.voting, c.voting);
        EXPECT_EQ(v.main, c.main);
        EXPECT_EQ(v.mainEnabled, c.enabled);
        EXPECT_EQ(ids(v.picks), ids(c.picks));
    }
}

TEST_F(PollViewModelTest, TicksFollowPicksWhileVotingAndTheChoiceOtherwise) {
    const Message m = pollMessage(twoOptions(true));
    // Picks of 2 are present but revoting is off, so the row ticks must ignore them and show the
    // recorded vote for 1.
    const PollCardView results = pollCardView(m, me(), kNow, {QList<qint64>{2}});
    EXPECT_TRUE(results.rows[0].selected); // not voting: the recorded choice
    EXPECT_FALSE(results.rows[1].selected);
    EXPECT_FALSE(results.rows[0].tappable);
    const PollCardView voting = pollCardView(m, me(), kNow, {QList<qint64>{2}, true});
    EXPECT_FALSE(voting.rows[0].selected);
    EXPECT_TRUE(voting.rows[1].selected);
    EXPECT_TRUE(voting.rows[1].tappable);
    // The same voting state with busy set: rows stop taking taps while a request is under way.
    EXPECT_FALSE(pollCardView(m, me(), kNow, {QList<qint64>{2}, true, true}).rows[1].tappable);
}

TEST_F(PollViewModelTest, TopMarksOnlyOnAClosedPollWithVotes) {
    // The voter total is the sum of the counts, as in a poll where each voter chose one option.
    auto counts = [](int a, int b, int c, bool closed) {
        return QStringLiteral(R"({"title":"T","closed":%4,"voters":%5,"options":[
            {"id":1,"label":"A","count":%1},{"id":2,"label":"B","count":%2},{"id":3,"label":"C","count":%3}]})")
            .arg(a)
            .arg(b)
            .arg(c)
            .arg(closed ? "true" : "false")
            .arg(a + b + c);
    };
    // The mark goes to each option that has the highest count, so 3, 1, 3 marks the first and
    // third. With all counts at zero every option would equal the maximum, hence the case that
    // expects no marks.
    const struct {
        const char* name;
        QString poll;
        QList<bool> top;
    } cases[] = {
        {"closed, all zero", counts(0, 0, 0, true), {false, false, false}},
        {"closed, one winner", counts(1, 3, 2, true), {false, true, false}},
        {"closed, a tie", counts(3, 1, 3, true), {true, false, true}},
        {"open, a tie", counts(3, 1, 3, false), {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PollCardView v = pollCardView(pollMessage(c.poll), me(), kNow, {});
        QList<bool> top;
        for (const PollRowView& row : v.rows)
            top << row.top;
        EXPECT_EQ(top, c.top);
    }
}

TEST_F(PollViewModelTest, RatiosAreTakenAgainstVotersAndCountsOpenTheVoters) {
    // A multiple poll: two voters, one chose both.
    const PollCardView v = pollCardView(pollMessage(R"({"title":"T","multiple":true,"voters":2,"options":[
        {"id":1,"label":"A","count":2,"voters":[{"user_id":"u2","display_name":"B"},{"user_id":"u3","display_name":"C"}]},
        {"id":2,"label":"B","count":1,"voters":[{"user_id":"u3","display_name":"C"}]},
        {"id":3,"label":"C","count":0}]})"),
                                        me(), kNow, {});
    ASSERT_EQ(v.rows.size(), 3);
    // The divisor is the number of voters, 2, not the 3 votes cast: 2/2 gives 1.0 and 1/2 gives
    // 0.5. In a multiple poll the ratios can therefore add up to more than 1.
    EXPECT_DOUBLE_EQ(v.rows[0].ratio, 1.0);
    EXPECT_DOUBLE_EQ(v.rows[1].ratio, 0.5);
    EXPECT_DOUBLE_EQ(v.rows[2].ratio, 0.0);
    EXPECT_EQ(QList<bool>({v.rows[0].showsVoters, v.rows[1].showsVoters, v.rows[2].showsVoters}),
              QList<bool>({true, true, false}));
    EXPECT_TRUE(v.votersOpen);
    EXPECT_EQ(v.voterCount, "2 voted");
    EXPECT_EQ(v.tags, "Allow multiple choices");
    EXPECT_EQ(v.status, "You can choose more than one");

    const PollCardView none = pollCardView(pollMessage(twoOptions(false)), me(), kNow, {});
    EXPECT_DOUBLE_EQ(none.rows[0].ratio, 0.0); // no voters: no division
    EXPECT_FALSE(none.votersOpen);

    // Option 1 still has a count of 1 and a voter's name in the JSON, so the anonymous flag alone
    // must keep the voters closed.
    const PollCardView anonymous =
        pollCardView(pollMessage(twoOptions(true, R"("anonymous":true,"multiple":true)")), me(), kNow, {});
    EXPECT_FALSE(anonymous.rows[0].showsVoters);
    EXPECT_FALSE(anonymous.votersOpen);
    EXPECT_EQ(anonymous.tags, "Anonymous · Allow multiple choices");
}

TEST_F(PollViewModelTest, TheAddButtonBelowThirtyOptionsForCreatorsOrWhenAllowed) {
    // Unlike the extra members of twoOptions, the flags bring their own trailing comma. Both
    // strings go into one arg() call, so a percent sign in the first would not be taken as a place
    // for the second.
    auto poll = [](int options, const QString& flags) {
        QStringList list;
        for (int i = 1; i <= options; ++i)
            list << QStringLiteral(R"({"id":%1,"label":"o%1"})").arg(i);
        return QStringLiteral(R"({"title":"T",%1"options":[%2]})").arg(flags, list.join(u','));
    };
    // The limit is tested from both sides: 29 options leave room for one more, 30 do not. The
    // creator may add without allow_add, but closing the poll ends that too.
    const struct {
        const char* name;
        QString poll;
        bool shown;
    } cases[] = {
        {"29 options, others may add", poll(29, R"("allow_add":true,"creator_id":"u2",)"), true},
        {"30 options, others may add", poll(30, R"("allow_add":true,"creator_id":"u2",)"), false},
        {"the creator, adding not allowed", poll(2, R"("creator_id":"u1",)"), true},
        {"not the creator, adding not allowed", poll(2, R"("creator_id":"u2",)"), false},
        {"closed", poll(2, R"("allow_add":true,"creator_id":"u1","closed":true,)"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pollCardView(pollMessage(c.poll), me(), kNow, {}).showAdd, c.shown);
    }
}

TEST_F(PollViewModelTest, OnlyTheCreatorClosesAnOpenPoll) {
    EXPECT_TRUE(
        pollCardView(pollMessage(twoOptions(false, R"("creator_id":"u1")")), me(), kNow, {}).showClose);
    EXPECT_FALSE(pollCardView(pollMessage(twoOptions(false)), me(), kNow, {}).showClose);
    EXPECT_FALSE(
        pollCardView(pollMessage(twoOptions(false, R"("creator_id":"u1","closed":true)")), me(), kNow, {})
            .showClose);
    // The creator's open poll again, now busy: the close button must not accept a press during a
    // request.
    EXPECT_FALSE(pollCardView(pollMessage(twoOptions(false, R"("creator_id":"u1")")), me(), kNow,
                              {std::nullopt, false, true})
                     .closeEnabled);
}

TEST_F(PollViewModelTest, StatusLine) {
    // The status shows the closing time in local time, so now and closes_at are both built from
    // local times. This keeps the expected 3:00 PM the same in any time zone.
    const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), Qt::LocalTime);
    const QString closes =
        QStringLiteral(R"("closes_at":"%1")")
            .arg(json::formatTime(QDateTime(QDate(2026, 3, 5), QTime(15, 0), Qt::LocalTime)));
    const PollCardView open = pollCardView(pollMessage(twoOptions(false, closes)), me(), now, {});
    EXPECT_EQ(open.status, "Closes 3/5 (Thursday) 3:00 PM");
    EXPECT_FALSE(open.statusIsError);
    EXPECT_EQ(pollCardView(pollMessage(twoOptions(false)), me(), now, {}).status, "Choose one");
    // Now equals the closing time exactly, and the JSON has no closed flag: the poll counts as
    // closed from that very moment, not after it.
    const PollCardView closed = pollCardView(pollMessage(twoOptions(false, closes)), me(),
                                             QDateTime(QDate(2026, 3, 5), QTime(15, 0)), {});
    EXPECT_EQ(closed.status, "Closed");
    EXPECT_TRUE(closed.statusIsError);
}

// A message can be of kind poll and hold no poll data; the view then reports hasPoll as false and
// the card has nothing to draw.
TEST_F(PollViewModelTest, NoPollDrawsNothing) {
    Message m;
    m.kind = QStringLiteral("poll");
    EXPECT_FALSE(pollCardView(m, me(), kNow, {}).hasPoll);
}

TEST_F(PollViewModelTest, Tapping) {
    // With a single choice a tap replaces the pick, and a tap on the current pick clears it,
    // giving the empty list that withdraws a vote. With multiple choices a tap toggles one id and
    // leaves the others in order, so {1, 2} tapped at 1 becomes {2}.
    const struct {
        QList<qint64> picks;
        qint64 id;
        bool multiple;
        QList<qint64> next;
    } cases[] = {
        {{}, 2, false, {2}},    {{1}, 2, false, {2}},   {{1}, 1, false, {}},
        {{1}, 2, true, {1, 2}}, {{1, 2}, 1, true, {2}}, {{}, 3, true, {3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(pollTap(c.picks, c.id, c.multiple)), ids(c.next));
}

TEST_F(PollViewModelTest, TheCloseTimerOnlyWithinADay) {
    using std::chrono::milliseconds;
    const qint64 day = 24LL * 60 * 60 * 1000;
    // The delay is the time left plus 1000 ms, so 5000 becomes 6000 and the timer fires after the
    // closing time, not right on it. The one-day limit applies to the time left before that second
    // is added: exactly a day still gets a timer, a millisecond more does not. A time already past
    // gets none.
    const struct {
        std::optional<qint64> inMs; // closing time from now
        std::optional<milliseconds> delay;
    } cases[] = {
        {std::nullopt, std::nullopt},    {-1, std::nullopt},
        {0, milliseconds(1000)},         {5000, milliseconds(6000)},
        {day, milliseconds(day + 1000)}, {day + 1, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QDateTime> at =
            c.inMs ? std::optional<QDateTime>(kNow.addMSecs(*c.inMs)) : std::nullopt;
        // The -999 only labels the case without a closing time in a failure message.
        EXPECT_EQ(pollCloseDelay(at, kNow), c.delay) << (c.inMs ? *c.inMs : -999);
    }
}

TEST_F(PollViewModelTest, DateTexts) {
    const QDateTime in2026(QDate(2026, 6, 1), QTime(9, 0), Qt::LocalTime);
    const QDateTime in2027(QDate(2027, 1, 1), QTime(9, 0), Qt::LocalTime);
    // The year appears only when it differs from that of the reference time. Text that is not a
    // real date, whether free words or 30 February, comes back unchanged.
    EXPECT_EQ(pollDateText("2026-03-05", in2026), "3/5 (Thursday)");
    EXPECT_EQ(pollDateText("2026-03-05", in2027), "2026.3.5 (Thursday)");
    EXPECT_EQ(pollDateText("next Friday", in2026), "next Friday");
    EXPECT_EQ(pollDateText("2026-02-30", in2026), "2026-02-30");
    // Years are padded to four digits, which keeps the stored form at a fixed width.
    EXPECT_EQ(pollDay(QDate(987, 1, 2)), "0987-01-02");
    EXPECT_EQ(pollDay(QDateTime(QDate(2026, 12, 31), QTime(23, 59), Qt::LocalTime)), "2026-12-31");
    EXPECT_EQ(pollWhen(QDateTime(QDate(2026, 3, 5), QTime(0, 5), Qt::LocalTime), in2026),
              "3/5 (Thursday) 12:05 AM");
    // Switching the language in mid-test shows that the weekday is looked up at each call.
    // TearDown sets the language anyway, so nothing has to be undone here.
    L10n::use(QStringLiteral("ko"));
    EXPECT_EQ(pollDateText("2026-03-05", in2027), "2026.3.5 (목)");
}

TEST_F(PollViewModelTest, TheDatePickerOffersTodayToTwoYearsOn) {
    const QDateTime now(QDate(2026, 3, 2), QTime(23, 30), Qt::LocalTime);
    // The last day is 730 days on; 29 February 2028 lies between, so it falls on 1 March, not 2
    // March. An initial day outside the range moves to the nearer end: 1 March 2026 becomes 2
    // March, and 2030 becomes the last day.
    const struct {
        std::optional<QDate> initial;
        QDate expected;
    } cases[] = {
        {std::nullopt, QDate(2026, 3, 2)},
        {QDate(2026, 3, 1), QDate(2026, 3, 2)},
        {QDate(2026, 4, 9), QDate(2026, 4, 9)},
        {QDate(2030, 1, 1), QDate(2028, 3, 1)},
    };
    for (const auto& c : cases) {
        const PollDayRange r = pollDayRange(now, c.initial);
        EXPECT_EQ(r.first, QDate(2026, 3, 2));
        EXPECT_EQ(r.last, QDate(2028, 3, 1));
        EXPECT_EQ(r.initial, c.expected);
    }
}

TEST_F(PollViewModelTest, TheFormIsReadyOnlyWhenEveryCheckHolds) {
    const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), Qt::LocalTime);
    auto form = [](QString title, QStringList texts, bool allowAdd = false) {
        PollForm f;
        f.title = std::move(title);
        f.texts = std::move(texts);
        f.allowAdd = allowAdd;
        return f;
    };
    PollForm closing = form("Q", {"a", "b"});
    closing.closesAt = now.addSecs(60);
    // A closing time equal to now already counts as passed, so this form must not be ready.
    PollForm passed = closing;
    passed.closesAt = now;
    // A date poll takes its options from the days alone. The typed texts are left in to show that
    // they are ignored, and the row without a day is skipped, not counted as blank or duplicate.
    PollForm dates;
    dates.title = "Q";
    dates.isDate = true;
    dates.texts = {"typed", "kept"};
    dates.days = {QDate(2026, 3, 5), std::nullopt, QDate(2026, 3, 6)};
    PollForm sameDay = dates;
    sameDay.days = {QDate(2026, 3, 5), QDate(2026, 3, 5)};
    // One filled option is enough when others may add more, otherwise two are needed; none is too
    // few either way. Duplicates are compared after trimming and without regard to case, so "Rice"
    // and " rice" clash, and a clash blocks the form.
    const struct {
        const char* name;
        PollForm form;
        bool duplicate;
        bool ready;
    } cases[] = {
        {"two options", form("Q", {"a", "b"}), false, true},
        {"title of blanks", form("  ", {"a", "b"}), false, false},
        {"one option", form("Q", {"a", "  "}), false, false},
        {"one option, others may add", form("Q", {"a", ""}, true), false, true},
        {"no option, others may add", form("Q", {"", ""}, true), false, false},
        {"case and blanks clash", form("Q", {"Rice", " rice"}), true, false},
        {"closing later", closing, false, true},
        {"closing passed", passed, false, false},
        {"date rows", dates, false, true},
        {"the same day twice", sameDay, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.form.hasDuplicate(), c.duplicate);
        EXPECT_EQ(c.form.ready(now), c.ready);
    }
    // Options are trimmed and blanks dropped, while the order of the rows is kept: b stays before
    // a.
    EXPECT_EQ(form("Q", {"", " b ", "", "a"}).options(), QStringList({"b", "a"}));
    EXPECT_EQ(dates.options(), QStringList({"2026-03-05", "2026-03-06"}));
    // The draft carries the days as ISO text under type date, the same strings that options()
    // gives.
    const PollDraft draft = dates.draft();
    EXPECT_EQ(draft.type, "date");
    EXPECT_EQ(draft.options, QStringList({"2026-03-05", "2026-03-06"}));
    EXPECT_EQ(form(" Q ", {"a", "b"}).draft().title, "Q");
    EXPECT_EQ(form(" Q ", {"a", "b"}).draft().type, "text");
}

TEST_F(PollViewModelTest, AutomaticClosingProposesTheHourAfterADayOn) {
    // The proposal is one day on, then up to the next full hour: 14:20 gives 15:00 tomorrow. A
    // time already on the hour moves up as well, so 23:00 on 30 December passes midnight into 1
    // January of the next year.
    const struct {
        QDateTime now;
        QDateTime expected;
    } cases[] = {
        {QDateTime(QDate(2026, 3, 2), QTime(14, 20)), QDateTime(QDate(2026, 3, 3), QTime(15, 0))},
        {QDateTime(QDate(2026, 3, 2), QTime(23, 40)), QDateTime(QDate(2026, 3, 4), QTime(0, 0))},
        {QDateTime(QDate(2026, 12, 30), QTime(23, 0)), QDateTime(QDate(2027, 1, 1), QTime(0, 0))},
        {QDateTime(QDate(2026, 3, 2), QTime(0, 0)), QDateTime(QDate(2026, 3, 3), QTime(1, 0))},
    };
    for (const auto& c : cases) {
        const QDateTime at = pollAutoClose(c.now);
        EXPECT_EQ(at, c.expected) << at.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(at.time().second(), 0);
    }
}

} // namespace
} // namespace velmora
