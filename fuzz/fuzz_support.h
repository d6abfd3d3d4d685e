/*
 * Drives the model types' accessors with whatever a fuzz input parsed to. exerciseMessage() is the
 * widest entry: it calls the text helpers, passes an attached game or poll to exerciseGame() or
 * exercisePoll(), then tests that the message survives being written and read. Many results are
 * dropped on purpose, since those calls need only return; the rest go through check().
 */
#pragma once

// Shared checks of the fuzz targets: a broken invariant aborts, so libFuzzer keeps the input.

#include "json_kit.h"
#include "models.h"

#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace velmora::fuzz {

inline void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// Through the bytes, as the cache stores it.
inline QJsonObject throughBytes(const QJsonObject& o) {
    return QJsonDocument::fromJson(QJsonDocument(o).toJson(QJsonDocument::Compact)).object();
}

// Body and kind come from the input in any combination, so each helper has to cope with text that
// does not fit the kind.
inline void exerciseTexts(const QString& kind, const QString& body) {
    previewText(kind, body);
    systemText(body);
    isLeftNotice(kind, body);
}

inline void exerciseGame(const GameInfo& g) {
    g.started();
    g.joining();
    g.everyoneAnswered();
    // A path holds its start plus one position per row: 3 rows give 4, and a negative count gives
    // 1.
    const qint64 steps = std::clamp<qint64>(g.rows, 0, GameInfo::kMaxPathRows) + 1;
    // Goes one position past either end, so 3 columns try -1 to 3; the cap stops at 5 however many
    // columns the input claims.
    for (qint64 start = -1; start < std::min<qint64>(g.columns.size() + 1, 6); ++start) {
        const QList<qint64> path = g.path(start);
        check(path.size() == steps && path.first() == start, "ladder path length");
        const QString result = g.resultFor(start);
        check(result.isEmpty() || g.results.contains(result), "result from the list");
        if (const std::optional<GamePlayer> holder = g.holderOf(start))
            check(holder->joins() && holder->inRoom && holder->slot == start, "holder of a position");
    }
    // The extreme values would expose an index computed before its range is checked.
    g.resultFor(std::numeric_limits<qint64>::max());
    g.resultFor(std::numeric_limits<qint64>::min());
    for (const GamePlayer& p : g.players)
        g.nameOf(p.userId);
}

inline void exercisePoll(const PollInfo& p, const QString& messageId) {
    p.isDate();
    check(p.topCount() >= 0, "top count");
    if (p.closesAt)
        check(p.closedAt(*p.closesAt), "closed at its closing time");
    User voter;
    voter.id = QStringLiteral("u1");
    voter.pollKey = QStringLiteral("k");
    // The second round has no user, and must then find no chosen option.
    for (const std::optional<User>& who : {std::optional<User>(voter), std::optional<User>()}) {
        const QList<qint64> chosen = p.chosenBy(who, messageId);
        for (qint64 id : chosen)
            check(std::any_of(p.options.begin(), p.options.end(),
                              [&](const PollOption& o) { return o.id == id; }),
                  "chosen option exists");
        check(who || chosen.isEmpty(), "nobody chose nothing");
    }
}

inline void exerciseMessage(const Message& m) {
    m.displayBody();
    m.shownTranslation();
    m.mentionsUser(QStringLiteral("u1"));
    m.reactedWith(QStringLiteral("x"), QStringLiteral("u1"));
    ReplyPreview::of(m).text();
    if (m.replyTo)
        m.replyTo->text();
    if (m.groupware)
        m.groupware->opens();
    exerciseTexts(m.kind, m.body);
    if (m.game)
        exerciseGame(*m.game);
    if (m.poll)
        exercisePoll(*m.poll, m.id);
    // The cache's form reads back to the same message.
    const QJsonObject written = m.toJson();
    // Compared before going through bytes as well, so a failure tells a field lost by toJson() or
    // fromJson() from one changed by the JSON text.
    check(Message::fromJson(written) == m, "message round trip");
    check(Message::fromJson(throughBytes(written)) == m, "message round trip through bytes");
}

} // namespace velmora::fuzz
