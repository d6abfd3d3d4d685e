// Day headings and weekday names of the conversation view.

#include "message_layout.h"

#include "l10n.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class MessageLayoutTest : public ::testing::Test {
protected:
    void TearDown() override { L10n::use(QStringLiteral("ko")); }
};

TEST_F(MessageLayoutTest, DayHeadingsInTwoLanguages) {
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
        const QDateTime at(c.date, QTime(23, 59, 59));
        L10n::use(QStringLiteral("en"));
        EXPECT_EQ(formatDateHeading(at), c.en);
        L10n::use(QStringLiteral("ko"));
        EXPECT_EQ(formatDateHeading(at), c.ko);
    }
}

TEST_F(MessageLayoutTest, WeekdayNamesFollowTheCurrentLanguageMondayFirst) {
    const QStringList english{"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    const QStringList korean{"월", "화", "수", "목", "금", "토", "일"};
    for (int i = 0; i < 7; ++i) {
        const QDateTime day(QDate(2026, 3, 9).addDays(i), QTime(0, 0));
        L10n::use(QStringLiteral("en"));
        EXPECT_EQ(weekdayName(day), english[i]);
        L10n::use(QStringLiteral("ko"));
        EXPECT_EQ(weekdayName(day), korean[i]);
    }
}

TEST_F(MessageLayoutTest, AnInvalidDateHasNoWeekday) {
    EXPECT_EQ(weekdayName(QDateTime()), QString());
}

TEST_F(MessageLayoutTest, ListTimesAgainstNow) {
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
        EXPECT_EQ(formatListTime(c.time, c.now), c.en);
    }
}

} // namespace
} // namespace velmora
