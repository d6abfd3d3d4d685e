#pragma once

// What a poll card and the poll creation form show, derived from their inputs alone so that the widgets only
// draw it: the card from (message, signed-in user, now, the card's own picks), the form from its fields.

#include "api.h"
#include "models.h"

#include <QDate>
#include <QDateTime>

#include <chrono>
#include <optional>

namespace velmora {

// A poll holds at most this many options; the card hides its add button and the form its add row there.
constexpr qsizetype kPollMaxOptions = 30;

// The card's own state: what the user ticked and has not sent yet (none: the recorded choice stands in for
// it), whether a user who voted asked to change the vote, and whether an action is in flight.
struct PollCardState {
    std::optional<QList<qint64>> picks;
    bool revoting = false;
    bool busy = false;
};

struct PollRowView {
    qint64 id = 0;
    QString label;
    qint64 count = 0;
    double ratio = 0; // count against the number of voters; may exceed 1 in total for a multiple poll
    bool selected = false;
    bool top = false;         // a winning option of a closed poll
    bool tappable = false;    // a tap ticks or unticks it
    bool showsVoters = false; // its count opens the voters dialog
};

enum class PollMainButton { none, vote, withdraw, revote };

struct PollCardView {
    bool hasPoll = false;
    QList<qint64> chosen; // the user's recorded choice
    QList<qint64> picks;  // what a vote would send
    bool closed = false;
    bool voting = false;
    bool creator = false;
    bool multiple = false; // ticks are square (several choices) or round
    qint64 top = 0;
    qint64 voters = 0;
    QString tags; // "Anonymous · Allow multiple choices", empty when neither
    QString title;
    QString status; // closed, the closing time or how many may be chosen
    bool statusIsError = false;
    QList<PollRowView> rows;
    bool showAdd = false;
    bool addEnabled = false;
    PollMainButton main = PollMainButton::none;
    bool mainEnabled = false;
    QString voterCount;
    bool votersOpen = false; // the footer's count opens the voters dialog
    bool showClose = false;
    bool closeEnabled = false;
};

PollCardView pollCardView(const Message& message, const std::optional<User>& me, const QDateTime& now,
                          const PollCardState& state);

// The picks after tapping an option: a ticked option is unticked (also in a single-choice poll); otherwise a
// single-choice poll keeps only the tapped option.
QList<qint64> pollTap(const QList<qint64>& picks, qint64 id, bool multiple);

// When the card must draw itself again because the poll closes: a second after the closing time, only when
// that lies within the next 24 hours (inclusive); none otherwise.
std::optional<std::chrono::milliseconds> pollCloseDelay(const std::optional<QDateTime>& closesAt,
                                                        const QDateTime& now);

// The dates the date picker offers and the one it starts on: today up to 730 days on; the initial date is
// the given one, or today when none is given or it lies before today.
struct PollDayRange {
    QDate first;
    QDate last;
    QDate initial;
};
PollDayRange pollDayRange(const QDateTime& now, const std::optional<QDate>& initial);

// The poll creation form's fields and what follows from them.
struct PollForm {
    QString title;
    bool isDate = false;
    QStringList texts;                // the text type's rows
    QList<std::optional<QDate>> days; // the date type's rows
    bool anonymous = false;
    bool multiple = false;
    bool allowAdd = false;
    std::optional<QDateTime> closesAt;

    // The options that would be sent, in row order: trimmed non-empty texts, or the set days.
    QStringList options() const;
    // Two options equal after lower-casing (they are trimmed already).
    bool hasDuplicate() const;
    bool closingPassed(const QDateTime& now) const { return closesAt && *closesAt <= now; }
    bool ready(const QDateTime& now) const;
    PollDraft draft() const;
};

// The closing time that switching automatic closing on proposes: the start of the hour after now + 24 h.
QDateTime pollAutoClose(const QDateTime& now);

} // namespace velmora
