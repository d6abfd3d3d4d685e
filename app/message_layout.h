#pragma once

// Layout rules of a conversation's messages and the dates and times written beside them. Pure functions
// on their arguments and the current catalogue.

#include <QDateTime>
#include <QString>

namespace velmora {

// The day heading of a date in the current language (English: "Monday, 3/9/2026").
QString formatDateHeading(const QDateTime& date);

// The weekday of a date in the current language.
QString weekdayName(const QDateTime& date);

// The time beside a conversation list entry, against `now`: the time of day when it is today, "Yesterday",
// month and day within this year, else year.month.day.
QString formatListTime(const QDateTime& time, const QDateTime& now = QDateTime::currentDateTime());

} // namespace velmora
