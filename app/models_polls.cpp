/*
 * Reads polls and games from the server's JSON into records of limited size, then answers
 * questions about them: the highest count, whether a poll is over, what a user picked, which
 * result a player lands on. Long lists and texts are cut while the fields are read, and a copy of
 * the input object is then cut to match and kept as raw. That copy has to be made last, because
 * the bounding helpers compare it with the finished fields. The queries change nothing and work
 * from the converted fields, not from raw.
 */
#include "json_kit.h"
#include "models.h"
#include "models_bounds.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <limits>
#include <vector>

namespace velmora {

// --- polls -----------------------------------------------------------------------------------------

PollOption PollOption::fromJson(const QJsonObject& o) {
    PollOption p;
    p.id = json::integer(o, "id");
    p.label = cutText(json::stringOr(o, "label"), kMaxPollLabel);
    p.count = json::intOr(o, "count", 0);
    // The list is cut before its elements are converted, so entries past the limit cost no parsing
    // and cannot make the reading fail.
    p.voters = json::records<Mention>(firstOf(json::arrayOr(o, "voters"), kMaxPeople), "voters");
    p.keys = json::stringList(firstOf(json::arrayOr(o, "keys"), kMaxPeople), "keys");
    return p;
}

namespace {

// The object's text under the key as read, when reading cut it; true when it did.
bool keepText(QJsonObject& o, QLatin1StringView key, const QString& read) {
    // Comparing lengths is enough because reading only shortens a text. A missing or non-string
    // value is left alone, so a default chosen while reading is not written into the object.
    const QJsonValue v = o.value(key);
    if (!v.isString() || v.toString().size() == read.size())
        return false;
    o.insert(key, read);
    return true;
}

// The object's list of texts under the key cut to the elements read; true when it was longer.
bool keepTexts(QJsonObject& o, QLatin1StringView key, const QStringList& read) {
    const QJsonValue v = o.value(key);
    if (!v.isArray() || v.toArray().size() <= read.size())
        return false;
    o.insert(key, QJsonArray::fromStringList(read));
    return true;
}

// The object's list of people under the key as read, when reading cut the list or a name; true when it did.
bool keepPeople(QJsonObject& o, QLatin1StringView key, const QList<Mention>& read) {
    // An equal count does not settle it, since one long name may have been cut, so names are
    // compared until the first difference. Once anything was cut, the whole list is rebuilt from
    // the records instead of being edited in place.
    const QJsonValue v = o.value(key);
    if (!v.isArray())
        return false;
    const QJsonArray people = v.toArray();
    bool cut = people.size() > read.size();
    for (qsizetype i = 0; !cut && i < read.size(); ++i)
        cut = people.at(i).toObject().value(QLatin1StringView("display_name")).toString().size() !=
              read.at(i).displayName.size();
    if (!cut)
        return false;
    QJsonArray kept;
    for (const Mention& m : read)
        kept.append(m.toJson());
    o.insert(key, kept);
    return true;
}

// The object as the record keeps it: what reading cut is cut in it too, so the cache holds no more than the
// record shows and reading it back gives the same record. Keys the record does not read stay as they came.
QJsonObject boundedPollRaw(QJsonObject o, const PollInfo& p) {
    keepText(o, QLatin1StringView("title"), p.title);
    keepText(o, QLatin1StringView("type"), p.type);
    // The arrays and objects taken out here are copies, so changes to an option reach the result
    // only through the insert at the end.
    const QJsonArray options = o.value(QLatin1StringView("options")).toArray();
    bool cut = options.size() > p.options.size();
    QJsonArray kept;
    // Entry i of the JSON is paired with entry i of the record. This relies on the record holding
    // the first options in their original order.
    for (qsizetype i = 0; i < p.options.size(); ++i) {
        QJsonObject option = options.at(i).toObject();
        const PollOption& read = p.options.at(i);
        // The helper stands before "|| cut" on purpose: the other way round, an earlier cut would
        // short-circuit the call and leave this option's long text in place.
        cut = keepText(option, QLatin1StringView("label"), read.label) || cut;
        cut = keepPeople(option, QLatin1StringView("voters"), read.voters) || cut;
        cut = keepTexts(option, QLatin1StringView("keys"), read.keys) || cut;
        kept.append(option);
    }
    if (cut)
        o.insert(QLatin1StringView("options"), kept);
    return o;
}

} // namespace

PollInfo PollInfo::fromJson(const QJsonObject& o) {
    PollInfo p;
    p.title = cutText(json::stringOr(o, "title"), kMaxPollTitle);
    p.type = cutText(json::stringOr(o, "type", QStringLiteral("text")), kMaxNameText);
    p.creatorId = json::stringOr(o, "creator_id");
    p.anonymous = json::boolOr(o, "anonymous", false);
    p.multiple = json::boolOr(o, "multiple", false);
    p.allowAdd = json::boolOr(o, "allow_add", false);
    p.closesAt = json::optTime(o, "closes_at");
    p.closed = json::boolOr(o, "closed", false);
    p.voters = json::intOr(o, "voters", 0);
    p.options = json::records<PollOption>(firstOf(json::arrayOr(o, "options"), kMaxPollOptions), "options");
    // Needs title, type and options already read; made any earlier, the copy would be cut to empty
    // fields.
    p.raw = boundedPollRaw(o, p);
    return p;
}

qint64 PollInfo::topCount() const {
    // Starting from zero makes a poll without options, or without votes, give 0.
    qint64 top = 0;
    for (const PollOption& option : options)
        top = std::max(top, option.count);
    return top;
}

bool PollInfo::closedAt(const QDateTime& now) const {
    if (closed)
        return true;
    // The closing moment itself counts as closed. Without a closing time, the poll stays open
    // until the server sets the flag.
    return closesAt && now >= *closesAt;
}

QList<qint64> PollInfo::chosenBy(const std::optional<User>& user, const QString& messageId) const {
    QList<qint64> chosen;
    if (!user)
        return chosen;
    // An option id that occurs twice is reported once, at the place of its first match, so the
    // result follows the order of the options.
    QSet<qint64> seen; // option lists come from the server: no quadratic search through them
    auto add = [&](qint64 id) {
        if (!seen.contains(id)) {
            seen.insert(id);
            chosen.append(id);
        }
    };
    if (anonymous) {
        // Without the key the digest cannot be computed, so the result is empty even if the user
        // has voted. The message id is part of the hashed text, which gives one user different
        // digests in different polls.
        if (!user->pollKey)
            return chosen;
        // The server keeps only this digest, so nobody can tell whose vote it is without the key.
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash((messageId + *user->pollKey).toUtf8(), QCryptographicHash::Sha256)
                .toHex());
        for (const PollOption& option : options)
            if (option.keys.contains(digest))
                add(option.id);
        return chosen;
    }
    for (const PollOption& option : options)
        if (std::any_of(option.voters.begin(), option.voters.end(),
                        [&](const Mention& m) { return m.userId == user->id; }))
            add(option.id);
    return chosen;
}

// --- games -----------------------------------------------------------------------------------------

namespace {

// row * 1000 + column, or none when it does not fit in 64 bits.
std::optional<qint64> rungKey(qint64 row, qint64 column) {
    // Row 2, column 3 becomes 2003. Keys of different rows stay apart for columns 0 to 999. The
    // checked arithmetic matters because both numbers come from the server and signed overflow is
    // undefined in C++.
    qint64 scaled = 0, key = 0;
    if (__builtin_mul_overflow(row, qint64(1000), &scaled) || __builtin_add_overflow(scaled, column, &key))
        return std::nullopt;
    return key;
}

qint64 readRung(const QJsonValue& v, json::Key key) {
    // Elements after the first two are ignored; fewer than two is a format error.
    const QJsonArray pair = json::asArray(v, key);
    if (pair.size() < 2)
        json::fail(QString(key.name) + QStringLiteral(": a rung needs a row and a column"));
    const qint64 row = json::asInt(pair.at(0), key);
    const qint64 column = json::asInt(pair.at(1), key);
    // Numbers that do not fit can never be reached by a path; keep them out of reach.
    return rungKey(row, column)
        .value_or(row < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max());
}

// Remainder taken non-negative, without overflowing on any input.
qint64 floorMod(qint64 a, qint64 n) {
    // The % operator takes the sign of its left side: -1 % 4 is -1, which becomes 3 here. n must
    // be positive, which the caller ensures by returning early when there are no results.
    const qint64 r = a % n;
    return r < 0 ? r + n : r;
}

} // namespace

GamePlayer GamePlayer::fromJson(const QJsonObject& o) {
    GamePlayer p;
    p.slot = json::optInt(o, "slot");
    p.userId = json::string(o, "user_id");
    p.displayName = cutText(json::stringOr(o, "display_name"), kMaxNameText);
    p.choice = json::optString(o, "choice");
    p.inRoom = json::boolOr(o, "in_room", true);
    return p;
}

namespace {

// The game object as the record keeps it (see boundedPollRaw).
QJsonObject boundedGameRaw(QJsonObject o, const GameInfo& g) {
    keepText(o, QLatin1StringView("type"), g.type);
    // Here a result may be cut as well as the list, so both are compared; the columns below are
    // cut in number only, and comparing sizes is enough for them.
    const QJsonArray results = o.value(QLatin1StringView("results")).toArray();
    bool cut = results.size() > g.results.size();
    for (qsizetype i = 0; !cut && i < g.results.size(); ++i)
        cut = results.at(i).toString().size() != g.results.at(i).size();
    if (cut)
        o.insert(QLatin1StringView("results"), QJsonArray::fromStringList(g.results));
    keepTexts(o, QLatin1StringView("columns"), g.columns);
    const QJsonArray players = o.value(QLatin1StringView("players")).toArray();
    // The flag starts afresh for the players. Their objects are edited in place, so keys the
    // record does not read survive.
    cut = players.size() > g.players.size();
    QJsonArray kept;
    for (qsizetype i = 0; i < g.players.size(); ++i) {
        QJsonObject player = players.at(i).toObject();
        cut = keepText(player, QLatin1StringView("display_name"), g.players.at(i).displayName) || cut;
        kept.append(player);
    }
    if (cut)
        o.insert(QLatin1StringView("players"), kept);
    // The order sits one level down, so the shortened list goes back into the draw and the draw
    // back into the game. A game without a draw yields an empty order here and gains no draw
    // object.
    QJsonObject draw = o.value(QLatin1StringView("draw")).toObject();
    const QJsonArray order = draw.value(QLatin1StringView("order")).toArray();
    if (order.size() > g.order.size()) {
        QJsonArray first;
        for (qsizetype i = 0; i < g.order.size(); ++i)
            first.append(order.at(i));
        draw.insert(QLatin1StringView("order"), first);
        o.insert(QLatin1StringView("draw"), draw);
    }
    return o;
}

} // namespace

GameInfo GameInfo::fromJson(const QJsonObject& o) {
    GameInfo g;
    g.type = cutText(json::stringOr(o, "type"), kMaxNameText);
    // The type must be read first, because it decides how many columns, results and order entries
    // are kept.
    const qsizetype most = maxGameResults(g.type);
    g.status = json::stringOr(o, "status", QStringLiteral("open"));
    g.creatorId = json::stringOr(o, "creator_id");
    g.rows = json::intOr(o, "rows", 0);
    g.rungs = json::readEach(json::arrayOr(o, "rungs"), "rungs", readRung);
    g.columns = json::stringList(firstOf(json::arrayOr(o, "columns"), most), "columns");
    g.results = json::stringList(firstOf(json::arrayOr(o, "results"), most), "results");
    for (QString& result : g.results)
        result = cutText(result, kMaxGameResult);
    g.players = json::records<GamePlayer>(firstOf(json::arrayOr(o, "players"), kMaxGamePlayers), "players");
    // Without a draw, spin and order keep their defaults. A format error inside it is passed on
    // with the name of the enclosing object.
    if (const std::optional<QJsonObject> draw = json::optObject(o, "draw")) {
        try {
            g.spin = json::intOr(*draw, "spin", 0);
            g.order = json::readEach(firstOf(json::arrayOr(*draw, "order"), most), "order",
                                     [](const QJsonValue& v, json::Key k) { return json::asInt(v, k); });
        } catch (const FormatException& e) {
            json::rethrowInside(e, QStringLiteral("draw"));
        }
    }
    g.raw = boundedGameRaw(o, g);
    return g;
}

qint64 GameInfo::joining() const {
    return std::count_if(players.begin(), players.end(),
                         [](const GamePlayer& p) { return p.joins() && p.inRoom; });
}

bool GameInfo::everyoneAnswered() const {
    // Someone who left the room does not hold up the others. An empty player list counts as
    // everyone having answered.
    return std::all_of(players.begin(), players.end(),
                       [](const GamePlayer& p) { return p.choice.has_value() || !p.inRoom; });
}

std::optional<GamePlayer> GameInfo::holderOf(qint64 slot) const {
    // A player who left no longer holds a slot, so it can pass to someone else. A player without a
    // slot does not match, as an empty optional differs from every number.
    for (const GamePlayer& p : players)
        if (p.joins() && p.inRoom && p.slot == slot)
            return p;
    return std::nullopt;
}

QString GameInfo::nameOf(const QString& userId) const {
    // Players who left are still found, so their names remain available.
    for (const GamePlayer& p : players)
        if (p.userId == userId)
            return p.displayName;
    return {};
}

QList<qint64> GameInfo::path(qint64 start) const {
    // The binary search needs sorted keys and the server's order is not relied on, so a copy is
    // sorted and the record stays unchanged.
    std::vector<qint64> sorted(rungs.begin(), rungs.end());
    std::sort(sorted.begin(), sorted.end());
    auto hasRung = [&](qint64 row, qint64 column) {
        const std::optional<qint64> key = rungKey(row, column);
        return key && std::binary_search(sorted.begin(), sorted.end(), *key);
    };
    // Limits both the loop and the reserved memory, whatever row count arrived. Zero or negative
    // rows leave just the start in the path.
    const qint64 walked = std::clamp<qint64>(rows, 0, kMaxPathRows);
    QList<qint64> visited;
    visited.reserve(walked + 1);
    visited.append(start);
    qint64 c = start;
    for (qint64 r = 0; r < walked; ++r) {
        // A rung at column c joins c and c + 1, so it is crossed rightwards from c and leftwards
        // from c + 1; with one on either side, the right one wins. With two rows and rungs (0, 0)
        // and (1, 1), start 0 visits 0, 1, 2 and start 2 visits 2, 2, 1. The bounds on c prevent
        // overflow and a step below column 0.
        if (c < std::numeric_limits<qint64>::max() && hasRung(r, c))
            ++c;
        else if (c > 0 && hasRung(r, c - 1))
            --c;
        visited.append(c);
    }
    return visited;
}

QString GameInfo::resultFor(qint64 position) const {
    const qint64 n = results.size();
    // Also keeps the remainders below from dividing by zero.
    if (n == 0)
        return {};
    // Both terms are reduced before adding, so the sum stays below 2n and cannot overflow. With 4
    // results, position 3 and spin 6 give 3 + 2 = 5, hence result 1.
    if (type == u"roulette")
        return results.at(floorMod(floorMod(position, n) + floorMod(spin, n), n));
    if (type == u"race") {
        // The place of the position within the order picks the result: with order 1, 2, 0,
        // position 2 gets result 1. A position that is absent, or placed beyond the results, gets
        // an empty text.
        const qsizetype i = order.indexOf(position);
        return i >= 0 && i < n ? results.at(i) : QString();
    }
    // Every other type is walked as a ladder. The path contains at least its start, so taking the
    // last element is valid.
    const qint64 end = path(position).constLast();
    return end >= 0 && end < n ? results.at(end) : QString();
}

} // namespace velmora
