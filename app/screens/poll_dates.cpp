/*
 * Turns poll days and closing times into text, both the plain form that options travel in and the
 * form shown to the user. Times are moved to the local calendar before their day is taken. The
 * overloads without a current time read the clock and pass it on, so the others depend only on
 * their arguments and the locale.
 */
#include "screens/poll_dates.h"

#include "clock.h"
#include "json_kit.h"
#include "l10n.h"
#include "message_layout.h"

namespace velmora {

QString pollDay(const QDate& day) {
    return QStringLiteral("%1-%2-%3")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

QString pollDay(const QDateTime& time) {
    return pollDay(json::localTime(time).date());
}

QString pollDateText(const QString& text, const QDateTime& now) {
    // Options travel as plain days; a full time is read on the local calendar.
    QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) {
        const std::optional<QDateTime> t = json::tryParseTime(text);
        if (!t)
            return text;
        d = json::localTime(*t).date();
    }
    const AppLocalizations& l = L10n::current();
    const QString date = d.year() == json::localTime(now).date().year()
                             ? l.chatMonthDay(d.month(), d.day())
                             : QStringLiteral("%1.%2.%3").arg(d.year()).arg(d.month()).arg(d.day());
    // The weekday is asked for at noon, since a clock change can skip midnight on some days.
    return l.pollDateLabel(date, weekdayName(QDateTime(d, QTime(12, 0))));
}

QString pollDateText(const QString& text) {
    return pollDateText(text, Clock::current().now());
}

QString pollWhen(const QDateTime& time, const QDateTime& now) {
    return pollDateText(pollDay(time), now) + u' ' + velmora::time(time);
}

QString pollWhen(const QDateTime& time) {
    return pollWhen(time, Clock::current().now());
}

} // namespace velmora
