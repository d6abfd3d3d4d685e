/*
 * Checks what games and polls answer once they are read from JSON: the path down a ladder, the
 * result for a position, who joins, when a poll is closed and which options a user chose. Each
 * case is a JSON text that goes through gameJson() and then the fromJson of the model, so reading
 * and the derived answer are tested together. Expected values are written out by hand, not taken
 * from another reader. The tests share no state and can run in any order.
 */
#include "json_kit.h"
#include "models.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace velmora;

namespace {

// Serves polls as well as games. A typing error in a case is reported here with its text, so it is
// not mistaken for a wrong answer of the model. EXPECT is used because ASSERT cannot stand in a
// function that returns a value; after an error the test goes on with an empty object.
QJsonObject gameJson(const QString& text) {
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8(), &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return o;
}

GameInfo game(const char* json) {
    return GameInfo::fromJson(gameJson(QString::fromUtf8(json)));
}
PollInfo poll(const char* json) {
    return PollInfo::fromJson(gameJson(QString::fromUtf8(json)));
}

// Without a pollKey the user cannot be matched in an anonymous poll. The id is read as Latin-1, so
// keep it to ASCII.
User user(const char* id, std::optional<QString> pollKey = std::nullopt) {
    User u;
    u.id = QString::fromLatin1(id);
    u.pollKey = std::move(pollKey);
    return u;
}

} // namespace

TEST(ModelsGames, RungsAreStoredAsRowTimesThousandPlusColumn) {
    // Row 3, column 2 becomes 3 * 1000 + 2 = 3002. Fractions are cut, not rounded: [1.9,4.2] is
    // row 1, column 4, so 1004. Elements after the second are not read, whatever their type. The
    // form is unambiguous only for columns 0 to 999, as column 1000 of row 0 would equal column 0
    // of row 1.
    EXPECT_EQ(game(R"({"rungs":[[3,2],[0,0],[1.9,4.2],[12,999,"ignored"]]})").rungs,
              QList<qint64>({3002, 0, 1004, 12999}));
    EXPECT_THROW(game(R"({"rungs":[[3]]})"), FormatException);
    EXPECT_THROW(game(R"({"rungs":[3002]})"), FormatException);
    EXPECT_THROW(game(R"({"rungs":[[3,"2"]]})"), FormatException);
}

// A rung [row, column] joins that column with the next one to the right. The path holds the start
// and then the column after each row, so it has rows + 1 entries, or only the start when rows is
// zero or negative.
TEST(ModelsGames, LadderPaths) {
    struct Case {
        const char* game;
        qint64 start;
        QList<qint64> path;
    };
    // With rungs [0,0] and [1,1], a start at 0 goes right in row 0 to 1 and right in row 1 to 2. A
    // start at 1 goes left to 0 and finds no rung in row 1. A start at 2 touches nothing in row 0
    // and goes left to 1 in row 1.
    const Case cases[] = {
        {R"({"rows":0})", 2, {2}},
        {R"({"rows":2,"rungs":[[0,0],[1,1]]})", 0, {0, 1, 2}},
        {R"({"rows":2,"rungs":[[0,0],[1,1]]})", 1, {1, 0, 0}},
        {R"({"rows":2,"rungs":[[0,0],[1,1]]})", 2, {2, 2, 1}},
        {R"({"rows":1,"rungs":[[0,0],[0,1]]})", 1, {1, 2}},    // rungs on both sides: the right one wins
        {R"({"rows":3,"rungs":[[2,0]]})", 0, {0, 0, 0, 1}},    // rows without rungs keep the column
        {R"({"rows":2,"rungs":[[0,0],[5,0]]})", 0, {0, 1, 1}}, // rungs below the last row are never reached
        {R"({"rows":2,"rungs":[[0,-1]]})", 0, {0, 0, 0}},      // never below column 0
        {R"({"rows":-3,"rungs":[[0,0]]})", 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.game << " from " << c.start);
        EXPECT_EQ(game(c.game).path(c.start), c.path);
    }
}

TEST(ModelsGames, ResultsPerType) {
    struct Case {
        const char* game;
        qint64 position;
        const char* result;
    };
    // Roulette with spin 6 and 4 results: position 3 gives 9 modulo 4 = 1, so r1. Spin -5 leaves
    // -1 in C++, which has to be brought up to 3. A spin of 1e300 does not fit a qint64; r2 is the
    // answer when it is held at the largest value, which leaves 1 modulo 3, as position 1000000000
    // does. In a race, order lists positions by finish: with [2,0,1] position 0 is second, and a
    // position not in it gets an empty text.
    const Case cases[] = {
        // ladder (also an empty or unknown type): the result under the path's end
        {R"({"rows":0,"results":["a","b","c"]})", 2, "c"},
        {R"({"type":"ladder","rows":2,"rungs":[[0,0],[1,1]],"results":["a","b","c"]})", 0, "c"},
        {R"({"type":"bingo","rows":2,"rungs":[[0,0],[1,1]],"results":["a","b","c"]})", 1, "a"},
        {R"({"rows":0,"results":["a","b"]})", 2, ""},
        {R"({"rows":0,"results":["a","b"]})", -1, ""},
        // roulette: (position + spin) modulo the number of results, never negative
        {R"({"type":"roulette","draw":{"spin":6},"results":["r0","r1","r2","r3"]})", 0, "r2"},
        {R"({"type":"roulette","draw":{"spin":6},"results":["r0","r1","r2","r3"]})", 3, "r1"},
        {R"({"type":"roulette","draw":{"spin":-5},"results":["r0","r1","r2","r3"]})", 0, "r3"},
        {R"({"type":"roulette","draw":{"spin":1e300},"results":["r0","r1","r2"]})", 1000000000, "r2"},
        {R"({"type":"roulette","results":["r0","r1"]})", 1, "r1"},
        // race: the place at which the position finished
        {R"({"type":"race","draw":{"order":[2,0,1]},"results":["first","second","third"]})", 0, "second"},
        {R"({"type":"race","draw":{"order":[2,0,1]},"results":["first","second","third"]})", 1, "third"},
        {R"({"type":"race","draw":{"order":[2,0,1]},"results":["first","second","third"]})", 2, "first"},
        {R"({"type":"race","draw":{"order":[2,0,1]},"results":["first","second","third"]})", 5, ""},
        {R"({"type":"race","draw":{"order":[2,0,1]},"results":["first","second"]})", 1, ""},
        {R"({"type":"race","draw":{"order":[2,2]},"results":["first","second"]})", 2, "first"},
        // no results: nothing, whatever the type
        {R"({"type":"roulette","draw":{"spin":3}})", 0, ""},
        {R"({"type":"race","draw":{"order":[0]}})", 0, ""},
        {R"({"rows":2})", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.game << " at " << c.position);
        EXPECT_EQ(game(c.game).resultFor(c.position), QString::fromUtf8(c.result));
    }
    // The extreme ends of the integer range stay in range too.
    const GameInfo roulette = game(R"({"type":"roulette","draw":{"spin":-1e300},"results":["a","b","c"]})");
    // Only a non-empty text is asked for. Adding the position to the spin before taking the modulo
    // could overflow at these ends, and a negative index would find no result.
    EXPECT_FALSE(roulette.resultFor(std::numeric_limits<qint64>::min()).isEmpty());
    EXPECT_FALSE(roulette.resultFor(std::numeric_limits<qint64>::max()).isEmpty());
}

TEST(ModelsGames, PlayersAnsweringJoiningAndHoldingPositions) {
    // A player without in_room counts as present, as a and e do. The entries are not merged by
    // user_id, so a is counted twice among those joining. A "skip" is an answer too, but does not
    // join.
    const GameInfo g = game(R"({"players":[
        {"user_id":"a","display_name":"Ann","slot":0,"choice":"join"},
        {"user_id":"b","display_name":"Bo","choice":"skip"},
        {"user_id":"c","display_name":"Cy","in_room":false},
        {"user_id":"d","display_name":"Di","slot":1,"choice":"join","in_room":false},
        {"user_id":"e","display_name":"Ed","slot":0,"choice":"join"},
        {"user_id":"a","display_name":"Ann again","slot":2,"choice":"join"}]})");
    EXPECT_EQ(g.joining(), 3);         // a, e and a again; d has left
    EXPECT_TRUE(g.everyoneAnswered()); // c left without answering: counts as answered
    ASSERT_TRUE(g.holderOf(0));
    EXPECT_EQ(g.holderOf(0)->userId, "a"); // two on one position: the first in the list
    EXPECT_FALSE(g.holderOf(1));           // d joined but left
    EXPECT_FALSE(g.holderOf(7));
    // With two entries for one user the first name wins, and an unknown id gives an empty text.
    EXPECT_EQ(g.nameOf("a"), "Ann");
    EXPECT_EQ(g.nameOf("zz"), "");

    // Here b is present and has not chosen, which is enough to wait. With no players at all
    // everyone has answered, so code that needs somebody to play has to look at joining() as well.
    const GameInfo waiting = game(R"({"players":[{"user_id":"a","choice":"join"},{"user_id":"b"}]})");
    EXPECT_FALSE(waiting.everyoneAnswered());
    EXPECT_TRUE(game("{}").everyoneAnswered());
    EXPECT_EQ(game("{}").joining(), 0);
}

// Pins the defaults for missing keys: the status is "open" and the type stays empty, yet an empty
// type plays as a ladder. From position 0 the one rung leads to column 1, so the result is "y".
TEST(ModelsGames, StatusAndType) {
    EXPECT_FALSE(game("{}").started());
    EXPECT_EQ(game("{}").status, "open");
    EXPECT_TRUE(game(R"({"status":"started"})").started());
    EXPECT_EQ(game("{}").type, "");
    EXPECT_EQ(game(R"({"rows":1,"rungs":[[0,0]],"results":["x","y"]})").resultFor(0),
              "y"); // no type: a ladder
}

// The closing time itself already counts as closed; one millisecond earlier does not. An explicit
// "closed" wins over a closing time still ahead, and a poll with neither stays open.
TEST(ModelsPolls, ClosingTime) {
    const PollInfo p = poll(R"({"closes_at":"2026-03-13T05:00:00Z"})");
    const QDateTime closing = QDateTime::fromString("2026-03-13T05:00:00Z", Qt::ISODate);
    EXPECT_TRUE(p.closedAt(closing));
    EXPECT_TRUE(p.closedAt(closing.addSecs(3600)));
    EXPECT_FALSE(p.closedAt(closing.addMSecs(-1)));
    EXPECT_FALSE(poll("{}").closedAt(closing));
    EXPECT_TRUE(poll(R"({"closed":true,"closes_at":"2099-01-01T00:00:00Z"})").closedAt(closing));
    EXPECT_TRUE(poll(R"({"closed":true})").closedAt(closing));
}

TEST(ModelsPolls, TopCountAndType) {
    // The top count starts from 0, so an empty poll and one with only a negative count both give
    // 0.
    EXPECT_EQ(poll("{}").topCount(), 0);
    EXPECT_EQ(poll(R"({"options":[{"id":1,"count":2},{"id":2,"count":5},{"id":3}]})").topCount(), 5);
    EXPECT_EQ(poll(R"({"options":[{"id":1,"count":-2}]})").topCount(), 0);
    EXPECT_TRUE(poll(R"({"type":"date"})").isDate());
    EXPECT_FALSE(poll("{}").isDate());
    EXPECT_EQ(poll("{}").type, "text");
}

TEST(ModelsPolls, ChoicesOfAPollWithNames) {
    // Voters are matched by user_id and need not come first in their option, as in option 3.
    // Option id 1 appears twice with the same voter but is returned once.
    const PollInfo p = poll(R"({"options":[
        {"id":1,"voters":[{"user_id":"u1","display_name":"Kim"}]},
        {"id":2,"voters":[{"user_id":"u2","display_name":"Kim"}]},
        {"id":3,"voters":[{"user_id":"u2","display_name":"Lee"},{"user_id":"u1","display_name":"Kim"}]},
        {"id":1,"voters":[{"user_id":"u1","display_name":"Kim"}]}],
        "anonymous":false})");
    EXPECT_EQ(p.chosenBy(user("u1"), "m1"), QList<qint64>({1, 3})); // same name, other id: not chosen
    EXPECT_EQ(p.chosenBy(user("u9"), "m1"), QList<qint64>());
    EXPECT_EQ(p.chosenBy(std::nullopt, "m1"), QList<qint64>());
}

TEST(ModelsPolls, ChoicesOfAnAnonymousPoll) {
    // SHA-256 of the UTF-8 bytes of "m1secret", in lower-case hex.
    const QString mine = QStringLiteral("07b41bcb8571e31ce2ec3e70eb4cee6953f1675b5db5000ac8edde58ef9c9c4d");
    // arg() replaces every %1, so options 1 and 3 both carry the digest, in option 3 as the second
    // key. Option 4 names u1 as a voter and is still not chosen, because an anonymous poll goes by
    // digests alone.
    const PollInfo p = poll(QStringLiteral(R"({"anonymous":true,"options":[
        {"id":1,"keys":["%1"]},{"id":2,"keys":["other"]},{"id":3,"keys":["x","%1"]},
        {"id":4,"voters":[{"user_id":"u1","display_name":"Kim"}]}]})")
                                .arg(mine)
                                .toUtf8()
                                .constData());
    EXPECT_EQ(p.chosenBy(user("u1", QStringLiteral("secret")), "m1"), QList<qint64>({1, 3}));
    // Another message id makes another digest.
    EXPECT_EQ(p.chosenBy(user("u1", QStringLiteral("secret")), "m2"), QList<qint64>());
    // Without a key nothing is chosen, even when the digest is there (and names do not count).
    EXPECT_EQ(p.chosenBy(user("u1"), "m1"), QList<qint64>());
    EXPECT_EQ(p.chosenBy(std::nullopt, "m1"), QList<qint64>());
    // SHA-256 of the UTF-8 bytes of "메시지열쇠".
    const QString korean = QStringLiteral("84eb24e6be6420bb9e162e33753f3cd2e7ef54dbeb263916c563996d4ff46551");
    const PollInfo k = poll(QStringLiteral(R"({"anonymous":true,"options":[{"id":9,"keys":["%1"]}]})")
                                .arg(korean)
                                .toUtf8()
                                .constData());
    // The digest is taken over the message id followed by the key, as UTF-8. Korean text shows the
    // encoding, which ASCII cannot: Latin-1 has no Hangul, so its bytes would give another digest.
    EXPECT_EQ(k.chosenBy(user("u1", QStringLiteral("열쇠")), "메시지"), QList<qint64>({9}));
}
