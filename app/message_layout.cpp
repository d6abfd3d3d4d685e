#include "message_layout.h"

#include "chat_backup.h"
#include "l10n.h"

#include <array>

namespace velmora {

namespace {

// The catalogue's weekday names, Monday first, read anew at each call so a language switch applies.
std::array<QString, 7> weekdays() {
    const AppLocalizations& t = L10n::current();
    return {t.chatWeekdayMon(), t.chatWeekdayTue(), t.chatWeekdayWed(), t.chatWeekdayThu(),
            t.chatWeekdayFri(), t.chatWeekdaySat(), t.chatWeekdaySun()};
}

} // namespace

QString weekdayName(const QDateTime& date) {
    const int day = date.toLocalTime().date().dayOfWeek(); // 1 = Monday; 0 for an invalid date
    if (day < 1 || day > 7)
        return {};
    return weekdays()[std::size_t(day - 1)];
}

QString formatDateHeading(const QDateTime& date) {
    const QDate day = date.toLocalTime().date();
    return L10n::current().chatDateHeading(day.year(), day.month(), day.day(), weekdayName(date));
}

QString formatListTime(const QDateTime& time, const QDateTime& now) {
    const QDate day = time.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return velmora::time(time);
    if (day == today.addDays(-1))
        return L10n::current().chatYesterday();
    if (day.year() == today.year())
        return L10n::current().chatMonthDay(day.month(), day.day());
    return QStringLiteral("%1.%2.%3").arg(day.year()).arg(day.month()).arg(day.day());
}

} // namespace velmora
