#pragma once

// Bounds of what one record read from outside holds, so that no record can hold the program up: a longer
// text is cut and a longer list keeps its first elements, the rest not read. Polls and games keep the limits
// of the dialogs that make them. The records' readers apply them.

#include "json_kit.h"
#include "models.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

inline constexpr qsizetype kMaxMessageText = 65536; // a body, a translation, a quoted body
inline constexpr qsizetype kMaxNameText = 256;      // a person's name, an emoji, a title, a type word
inline constexpr qsizetype kMaxFileName = 1024;
inline constexpr qsizetype kMaxPreviewText = 1024; // a conversation's one-line preview, its notice's texts
inline constexpr qsizetype kMaxMentions = 1000;    // of one message
inline constexpr qsizetype kMaxReactions = 100;    // different emoji on one message
inline constexpr qsizetype kMaxPeople = 10000;  // the users of one reaction, the voters or votes of an option
inline constexpr qsizetype kMaxPollTitle = 100; // as the creation dialog takes it
inline constexpr qsizetype kMaxPollOptions = 30; // as many as can be created or added
inline constexpr qsizetype kMaxPollLabel = 50;
inline constexpr qsizetype kMaxGamePlayers = 1000;
inline constexpr qsizetype kMaxGameResult = 30; // a result's text, as the creation dialog takes it

// The most results (and start positions) a game of the type has: as many as its creation dialog offers.
qsizetype maxGameResults(const QString& type);

// A text within a bound on its length (none when negative): a longer one is cut to at most `max` characters
// (UTF-16 code units), between two user-perceived characters, and ends in "…".
QString cutText(const QString& text, qsizetype max);

// The first `max` elements of a list (all of them when negative).
QJsonArray firstOf(const QJsonArray& list, qsizetype max);

// The messages of a page's list that can be read, in order: one that cannot is left out (and counted in
// the log), so one bad record costs that record, not the page.
QList<Message> readableMessages(const QJsonArray& list);

} // namespace velmora
