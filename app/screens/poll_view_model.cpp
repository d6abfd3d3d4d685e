/*
 * Derives what a poll's card and creation form show, and the dates they work with, in plain
 * functions that keep nothing between calls and take the current time as a parameter. Card data
 * flows in a circle: `pollTap` turns a tap into a new pick list, which comes back through
 * `PollCardState` into `pollCardView`, where it is weighed against the recorded choice to settle
 * rows and buttons. On the form side `options()` is the base: the duplicate check, `ready()` and
 * `draft()` go through it, so what is checked is also what is sent.
 */
#include "screens/poll_view_model.h"

#include "json_kit.h"
#include "l10n.h"
#include "screens/poll_dates.h"

#include <QSet>

namespace velmora {

namespace {

// The same ids, whatever their order.
bool same(const QList<qint64>& picks, const QList<qint64>& chosen) {
    // Once the sizes match, looking up one list in the other is enough, provided neither repeats
    // an id: [3, 5] and [5, 3] are the same, [3] and [3, 5] stop here.
    if (picks.size() != chosen.size())
        return false;
    const QSet<qint64> mine(picks.begin(), picks.end());
    for (const qint64 id : chosen)
        if (!mine.contains(id))
            return false;
    return true;
}

} // namespace

PollCardView pollCardView(const Message& message, const std::optional<User>& me, const QDateTime& now,
                          const PollCardState& state) {
    PollCardView v;
    if (!message.poll)
        return v;
    const PollInfo& poll = *message.poll;
    const AppLocalizations& l = L10n::current();
    v.hasPoll = true;
    v.chosen = poll.chosenBy(me, message.id);
    v.closed = poll.closedAt(now);
    // Closing wins over a vote being changed. In an open poll, a user with a recorded choice sees
    // the result until asking to revote.
    v.voting = !v.closed && (v.chosen.isEmpty() || state.revoting);
    // A set but empty list is kept as it is: it means the user unticked everything, whereas no
    // list at all falls back to the recorded choice. The withdraw button depends on this
    // difference.
    v.picks = state.picks.value_or(v.chosen);
    v.creator = me && poll.creatorId == me->id;
    v.multiple = poll.multiple;
    v.top = poll.topCount();
    v.voters = poll.voters;
    v.title = poll.title;

    QStringList tags;
    if (poll.anonymous)
        tags << l.pollAnonymous();
    if (poll.multiple)
        tags << l.pollMultiple();
    v.tags = tags.join(QStringLiteral(" · "));

    if (v.closed) {
        v.status = l.pollClosed();
        v.statusIsError = true;
    } else if (!poll.closesAt) {
        v.status = poll.multiple ? l.pollPickMany() : l.pollPickOne();
    } else {
        v.status = l.pollClosesAt(pollWhen(*poll.closesAt, now));
    }

    const QList<qint64>& shown = v.voting ? v.picks : v.chosen;
    for (const PollOption& option : poll.options) {
        PollRowView row;
        row.id = option.id;
        row.label = poll.isDate() ? pollDateText(option.label, now) : option.label;
        row.count = option.count;
        // 3 votes among 4 voters give 0.75; the check avoids dividing by zero before anyone has
        // voted.
        row.ratio = v.voters == 0 ? 0.0 : double(option.count) / double(v.voters);
        row.selected = shown.contains(option.id);
        // Tied options are all marked. Without `v.top > 0`, a closed poll with no votes would mark
        // its rows as winners.
        row.top = v.closed && v.top > 0 && option.count == v.top;
        row.tappable = v.voting && !state.busy;
        row.showsVoters = !poll.anonymous && option.count != 0;
        v.rows.append(row);
    }

    // The creator may add options even where `allowAdd` is off, but not beyond the limit.
    v.showAdd = !v.closed && (poll.allowAdd || v.creator) && poll.options.size() < kPollMaxOptions;
    v.addEnabled = !state.busy;

    if (v.voting) {
        v.main = v.picks.isEmpty() && !v.chosen.isEmpty() ? PollMainButton::withdraw : PollMainButton::vote;
        // With [2] recorded, picks [] give an enabled withdraw, [4] an enabled vote and [2] a
        // disabled vote, as nothing would change. With nothing recorded or picked, vote is shown
        // disabled. A closed poll enters neither branch and keeps `none`.
        v.mainEnabled = !state.busy && !(v.picks.isEmpty() && v.chosen.isEmpty()) && !same(v.picks, v.chosen);
    } else if (!v.closed) {
        v.main = PollMainButton::revote;
        v.mainEnabled = !state.busy;
    }

    v.voterCount = l.pollVoterCount(int(v.voters));
    v.votersOpen = !poll.anonymous && v.voters != 0;
    v.showClose = v.creator && !v.closed;
    v.closeEnabled = !state.busy;
    return v;
}

QList<qint64> pollTap(const QList<qint64>& picks, qint64 id, bool multiple) {
    QList<qint64> next = picks;
    // From [1], tapping 2 gives [2] in a single-choice poll and [1, 2] in a multiple one; tapping
    // 1 gives [] in both.
    if (next.contains(id)) {
        next.removeAll(id);
        return next;
    }
    if (!multiple)
        next.clear();
    next.append(id);
    return next;
}

std::optional<std::chrono::milliseconds> pollCloseDelay(const std::optional<QDateTime>& closesAt,
                                                        const QDateTime& now) {
    if (!closesAt)
        return std::nullopt;
    const qint64 left = now.msecsTo(*closesAt);
    if (left < 0 || left > 24LL * 60 * 60 * 1000)
        return std::nullopt;
    // A poll closing in 5,000 ms gives 6,000 ms, so the redraw falls after the closing time and
    // not right on it.
    return std::chrono::milliseconds(left + 1000);
}

PollDayRange pollDayRange(const QDateTime& now, const std::optional<QDate>& initial) {
    PollDayRange r;
    r.first = json::localTime(now).date();
    r.last = r.first.addDays(730);
    r.initial = initial && *initial >= r.first ? *initial : r.first;
    // A picker cannot start after its last day.
    if (r.initial > r.last)
        r.initial = r.last;
    return r;
}

QStringList PollForm::options() const {
    QStringList out;
    // Only the rows of the current type count; whatever the other type's rows still hold is
    // ignored.
    if (isDate) {
        for (const std::optional<QDate>& day : days)
            if (day)
                out << pollDay(*day);
        return out;
    }
    for (const QString& text : texts) {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty())
            out << trimmed;
    }
    return out;
}

bool PollForm::hasDuplicate() const {
    QSet<QString> seen;
    for (const QString& option : options()) {
        // "Tea" and "tea" share a key. A day set in two rows is found as well, because both rows
        // yield the same text.
        const QString key = option.toLower();
        if (seen.contains(key))
            return true;
        seen.insert(key);
    }
    return false;
}

bool PollForm::ready(const QDateTime& now) const {
    // One option is enough when voters may add their own. A closing time equal to `now` already
    // counts as passed.
    return !title.trimmed().isEmpty() && options().size() >= (allowAdd ? 1 : 2) && !hasDuplicate() &&
           !closingPassed(now);
}

PollDraft PollForm::draft() const {
    // Copies the fields without checking them, so `ready()` must have held for the draft to meet
    // its rules.
    PollDraft d;
    d.title = title.trimmed();
    d.type = isDate ? QStringLiteral("date") : QStringLiteral("text");
    d.options = options();
    d.anonymous = anonymous;
    d.multiple = multiple;
    d.allowAdd = allowAdd;
    d.closesAt = closesAt;
    return d;
}

QDateTime pollAutoClose(const QDateTime& now) {
    const QDateTime t = json::localTime(now.addSecs(24 * 60 * 60));
    // The hour is rounded up even when it is already full: 14:00 and 14:20 both give 15:00 the
    // next day. From 23:10 the hour wraps to 0, so the date has to move on one more day.
    const QDate day = t.time().hour() == 23 ? t.date().addDays(1) : t.date();
    const int hour = (t.time().hour() + 1) % 24;
    return QDateTime(day, QTime(hour, 0), Qt::LocalTime);
}

} // namespace velmora
