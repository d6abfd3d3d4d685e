#include "json_kit.h"
#include "models.h"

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
    p.label = json::stringOr(o, "label");
    p.count = json::intOr(o, "count", 0);
    p.voters = json::recordsOr<Mention>(o, "voters");
    p.keys = json::stringListOr(o, "keys");
    return p;
}

PollInfo PollInfo::fromJson(const QJsonObject& o) {
    PollInfo p;
    p.raw = o;
    p.title = json::stringOr(o, "title");
    p.type = json::stringOr(o, "type", QStringLiteral("text"));
    p.creatorId = json::stringOr(o, "creator_id");
    p.anonymous = json::boolOr(o, "anonymous", false);
    p.multiple = json::boolOr(o, "multiple", false);
    p.allowAdd = json::boolOr(o, "allow_add", false);
    p.closesAt = json::optTime(o, "closes_at");
    p.closed = json::boolOr(o, "closed", false);
    p.voters = json::intOr(o, "voters", 0);
    p.options = json::recordsOr<PollOption>(o, "options");
    return p;
}

qint64 PollInfo::topCount() const {
    qint64 top = 0;
    for (const PollOption& option : options)
        top = std::max(top, option.count);
    return top;
}

bool PollInfo::closedAt(const QDateTime& now) const {
    if (closed)
        return true;
    return closesAt && now >= *closesAt;
}

QList<qint64> PollInfo::chosenBy(const std::optional<User>& user, const QString& messageId) const {
    QList<qint64> chosen;
    if (!user)
        return chosen;
    QSet<qint64> seen; // option lists come from the server: no quadratic search through them
    auto add = [&](qint64 id) {
        if (!seen.contains(id)) {
            seen.insert(id);
            chosen.append(id);
        }
    };
    if (anonymous) {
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
    qint64 scaled = 0, key = 0;
    if (__builtin_mul_overflow(row, qint64(1000), &scaled) || __builtin_add_overflow(scaled, column, &key))
        return std::nullopt;
    return key;
}

qint64 readRung(const QJsonValue& v, json::Key key) {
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
    const qint64 r = a % n;
    return r < 0 ? r + n : r;
}

} // namespace

GamePlayer GamePlayer::fromJson(const QJsonObject& o) {
    GamePlayer p;
    p.slot = json::optInt(o, "slot");
    p.userId = json::string(o, "user_id");
    p.displayName = json::stringOr(o, "display_name");
    p.choice = json::optString(o, "choice");
    p.inRoom = json::boolOr(o, "in_room", true);
    return p;
}

GameInfo GameInfo::fromJson(const QJsonObject& o) {
    GameInfo g;
    g.raw = o;
    g.type = json::stringOr(o, "type");
    g.status = json::stringOr(o, "status", QStringLiteral("open"));
    g.creatorId = json::stringOr(o, "creator_id");
    g.rows = json::intOr(o, "rows", 0);
    g.rungs = json::readEach(json::arrayOr(o, "rungs"), "rungs", readRung);
    g.columns = json::stringListOr(o, "columns");
    g.results = json::stringListOr(o, "results");
    g.players = json::recordsOr<GamePlayer>(o, "players");
    if (const std::optional<QJsonObject> draw = json::optObject(o, "draw")) {
        try {
            g.spin = json::intOr(*draw, "spin", 0);
            g.order = json::intListOr(*draw, "order");
        } catch (const FormatException& e) {
            json::rethrowInside(e, QStringLiteral("draw"));
        }
    }
    return g;
}

qint64 GameInfo::joining() const {
    return std::count_if(players.begin(), players.end(),
                         [](const GamePlayer& p) { return p.joins() && p.inRoom; });
}

bool GameInfo::everyoneAnswered() const {
    return std::all_of(players.begin(), players.end(),
                       [](const GamePlayer& p) { return p.choice.has_value() || !p.inRoom; });
}

std::optional<GamePlayer> GameInfo::holderOf(qint64 slot) const {
    for (const GamePlayer& p : players)
        if (p.joins() && p.inRoom && p.slot == slot)
            return p;
    return std::nullopt;
}

QString GameInfo::nameOf(const QString& userId) const {
    for (const GamePlayer& p : players)
        if (p.userId == userId)
            return p.displayName;
    return {};
}

QList<qint64> GameInfo::path(qint64 start) const {
    std::vector<qint64> sorted(rungs.begin(), rungs.end());
    std::sort(sorted.begin(), sorted.end());
    auto hasRung = [&](qint64 row, qint64 column) {
        const std::optional<qint64> key = rungKey(row, column);
        return key && std::binary_search(sorted.begin(), sorted.end(), *key);
    };
    const qint64 walked = std::clamp<qint64>(rows, 0, kMaxPathRows);
    QList<qint64> visited;
    visited.reserve(walked + 1);
    visited.append(start);
    qint64 c = start;
    for (qint64 r = 0; r < walked; ++r) {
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
    if (n == 0)
        return {};
    if (type == u"roulette")
        return results.at(floorMod(floorMod(position, n) + floorMod(spin, n), n));
    if (type == u"race") {
        const qsizetype i = order.indexOf(position);
        return i >= 0 && i < n ? results.at(i) : QString();
    }
    const qint64 end = path(position).constLast();
    return end >= 0 && end < n ? results.at(end) : QString();
}

} // namespace velmora
