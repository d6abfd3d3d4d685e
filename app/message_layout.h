#pragma once

// Layout rules of a conversation's messages and the dates and times written beside them. Pure functions
// on their arguments and the current catalogue.

#include "models.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// One message as placed in the message list.
struct MessageLayout {
    Message message;
    bool showDayHeading = false; // first of its calendar day in the list
    bool firstUnread = false;    // the unread line stands above it
    bool startsRun = false;      // avatar and name are drawn with it
    bool endsRun = false;        // its time is drawn with it
    bool operator==(const MessageLayout&) const = default;
};

// A piece of a message text: plain, or a link with the address it opens.
struct TextPiece {
    QString text; // as written in the message
    std::optional<QString> link;
    bool operator==(const TextPiece&) const = default;
};

// A piece of a message text: plain, or "@" and the name of a mentioned user.
struct MessagePart {
    QString text;
    std::optional<Mention> mention;
    bool operator==(const MessagePart&) const = default;
};

// The layouts of messages in list order (oldest first). lastRead: the last read seq at opening, when there
// were unread messages.
QList<MessageLayout> layoutMessages(const QList<Message>& messages, std::optional<qint64> lastRead);
// The layout of one of them between its neighbours in list order (nullptr at either end).
MessageLayout layoutMessage(const Message& message, const Message* previous, const Message* next,
                            std::optional<qint64> lastRead);

// The text cut into plain and link pieces; joined again they give the text back exactly.
QList<TextPiece> splitLinks(const QString& text);

// The text cut into plain parts and the mentions of the message, longest names tried first.
QList<MessagePart> splitMentions(const QString& text, const QList<Mention>& mentions);

// The partial name typed after an "@" that starts the text or follows white space, up to the caret
// (possibly empty); none when the caret is not in such a mention.
std::optional<QString> mentionQueryAt(const QString& text, int caret);

// The day heading of a date in the current language (English: "Monday, 3/9/2026").
QString formatDateHeading(const QDateTime& date);

// The weekday of a date in the current language.
QString weekdayName(const QDateTime& date);

// The local time of day on a 12-hour clock with the localized period ("9:05 AM" in English).
QString time(const QDateTime& time);

// The time beside a conversation list entry, against `now`: the time of day when it is today, "Yesterday",
// month and day within this year, else year.month.day.
QString formatListTime(const QDateTime& time, const QDateTime& now = QDateTime::currentDateTime());

} // namespace velmora
