#pragma once

// The date texts of polls, shared by the poll card, its view model and the creation dialog.

#include <QDate>
#include <QDateTime>
#include <QString>

namespace velmora {

// The day of a time (on the local calendar) as "YYYY-MM-DD", the form in which date options travel.
QString pollDay(const QDateTime& time);
QString pollDay(const QDate& day);

// The display form of a date option ("3/5 (Thursday)" this year, "2026.3.5 (Thursday)" in another year);
// a text that is not a date is shown as it stands.
QString pollDateText(const QString& text, const QDateTime& now);
QString pollDateText(const QString& text);

// A closing time: the day as pollDateText gives it and the time of day.
QString pollWhen(const QDateTime& time, const QDateTime& now);
QString pollWhen(const QDateTime& time);

} // namespace velmora
