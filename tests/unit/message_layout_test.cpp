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

} // namespace
} // namespace velmora
