// The games: the card open, ready and started; the creation dialog of each type; the result dialog of each
// type at the start, halfway and at the end of its draw.
#include "gallery.h"

#include "screens/game_card.h"
#include "screens/game_create_dialog.h"
#include "screens/game_dialog.h"

#include <QVBoxLayout>

namespace {

using namespace velmora;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

// Builds sample games in memory and shows them as cards, creation dialogs and result dialogs, with
// no server behind them. game() makes a chat message holding a game of a given type and state,
// using player() and gameTexts() for its parts. cards() puts the three states side by side, while
// result() takes the started state alone and holds its draw at a chosen moment. The data is fixed,
// so a view shows the same players and outcome on each run.
GamePlayer player(const char* id, const char* name, std::optional<QString> choice,
                  std::optional<qint64> slot = std::nullopt, bool inRoom = true) {
    GamePlayer p;
    p.userId = QString::fromLatin1(id);
    p.displayName = QString::fromUtf8(name);
    p.choice = std::move(choice);
    p.slot = slot;
    p.inRoom = inRoom;
    return p;
}

// Each pair is English first, Korean second. Texts may repeat, as the blanks do, since a result is
// known by its position in the list.
QStringList gameTexts(bool ko, std::initializer_list<std::pair<const char*, const char*>> list) {
    QStringList out;
    for (const auto& [en, kr] : list)
        out.append(QString::fromUtf8(ko ? kr : en));
    return out;
}

// A game of a type: open (players choosing), ready (all chosen) or started (drawn).
Message game(const QString& type, int state, bool ko) {
    Message m;
    m.conversationId = QStringLiteral("r1");
    // The state also sets the number and id: 0 gives 40 and g40, 1 gives 41 and g41, 2 gives 42
    // and g42, so the three cards on a sheet never share an id.
    m.seq = 40 + state;
    m.id = QStringLiteral("g%1").arg(m.seq);
    m.kind = QStringLiteral("game");
    m.createdAt = QDateTime(QDate(2026, 3, 9), QTime(9, 30));
    GameInfo g;
    g.type = type;
    g.creatorId = QStringLiteral("u2");
    const QString join = QStringLiteral("join");
    const QString skip = QStringLiteral("skip");
    if (type == u"roulette") {
        g.results = gameTexts(ko, {{"Coffee", "커피"},
                                   {"Blank", "꽝"},
                                   {"Lunch", "점심"},
                                   {"Blank", "꽝"},
                                   {"Cake", "케이크"},
                                   {"Blank", "꽝"}});
    } else if (type == u"race") {
        g.results =
            gameTexts(ko, {{"Winner", "당첨"}, {"Blank", "꽝"}, {"Blank", "꽝"}, {"Dishes", "설거지"}});
    } else {
        g.results = gameTexts(
            ko, {{"Winner", "당첨"}, {"Blank", "꽝"}, {"Coffee run", "커피 심부름"}, {"Blank", "꽝"}});
    }
    // The game is still open because u4 has no choice at all, which differs from u5, who chose to
    // skip. The two who joined hold slots 0 and 2, leaving slot 1 free.
    if (state == 0) {
        g.players = {player("u2", "Kim Minji", join, 0), player("u4", "Carol Choi", std::nullopt),
                     player("u1", "Admin Kim", join, 2), player("u5", "Lee Jisoo", skip)};
    } else {
        // Now u4 has joined in slot 1. The only player without a choice is u6, who is marked as no
        // longer in the room, so nobody present is still undecided.
        g.players = {player("u2", "Kim Minji", join, 0), player("u4", "Carol Choi", join, 1),
                     player("u1", "Admin Kim", join, 2), player("u5", "Lee Jisoo", skip),
                     player("u6", "Park Hyun", std::nullopt, std::nullopt, false)};
    }
    if (state == 2) {
        g.status = QStringLiteral("started");
        // One column per result, six for the roulette and four for the others. The first three
        // hold the joined players in slot order, u2, u4 and u1; the rest are empty.
        if (type == u"roulette")
            g.columns = {QStringLiteral("u2"), QStringLiteral("u4"), QStringLiteral("u1"), {}, {}, {}};
        else
            g.columns = {QStringLiteral("u2"), QStringLiteral("u4"), QStringLiteral("u1"), {}};
        // The outcome is written out here and is the same for each type, so nothing is drawn at
        // random.
        g.rows = 6;
        g.rungs = {0, 1002, 2001, 3000, 4002, 5001};
        g.spin = 4;
        g.order = {1, 0, 3, 2};
    }
    m.game = g;
    return m;
}

QWidget* cards(ViewContext& ctx, const QString& type) {
    ctx.signIn();
    const bool ko = ctx.language() == u"ko";
    auto* c0 = new GameCard(ctx.state(), game(type, 0, ko), ctx.host());
    auto* c1 = new GameCard(ctx.state(), game(type, 1, ko), ctx.host());
    auto* c2 = new GameCard(ctx.state(), game(type, 2, ko), ctx.host());
    return velmora::gallery::sheet(
        {{QStringLiteral("open"), c0}, {QStringLiteral("ready"), c1}, {QStringLiteral("started"), c2}}, 3);
}

const Registration cardLadder{"games/card-ladder", {1000, 820}, [](ViewContext& ctx) -> QWidget* {
                                  return cards(ctx, QStringLiteral("ladder"));
                              }};
const Registration cardRoulette{"games/card-roulette", {1000, 900}, [](ViewContext& ctx) -> QWidget* {
                                    return cards(ctx, QStringLiteral("roulette"));
                                }};
const Registration cardRace{"games/card-race", {1000, 820}, [](ViewContext& ctx) -> QWidget* {
                                return cards(ctx, QStringLiteral("race"));
                            }};

// The context is left unnamed because the dialog needs only the type and the number of lines.
QWidget* creation(ViewContext&, const QString& type, int lines) {
    auto* d = new CreateGameDialog(type, lines);
    return d;
}

const Registration createLadder{"games/create-ladder", {428, 620}, [](ViewContext& ctx) -> QWidget* {
                                    return creation(ctx, QStringLiteral("ladder"), 4);
                                }};
const Registration createRoulette{"games/create-roulette", {428, 620}, [](ViewContext& ctx) -> QWidget* {
                                      return creation(ctx, QStringLiteral("roulette"), 6);
                                  }};
const Registration createRace{"games/create-race", {428, 620}, [](ViewContext& ctx) -> QWidget* {
                                  return creation(ctx, QStringLiteral("race"), 2);
                              }};

QWidget* result(ViewContext& ctx, const QString& type, double t) {
    ctx.signIn();
    // State 2 is the one in which game() fills in the columns and the outcome that a draw needs.
    // The game is read without a check below because game() sets it for each state.
    const Message m = game(type, 2, ctx.language() == u"ko");
    auto* d = new GameDialog(ctx.state(), *m.game, m.seq, {}, 1200);
    d->holdAt(t);
    return d;
}

// The type must be a string literal, because it is joined to its neighbours to form the view name,
// and #t adds the time as it is written: "ladder" with 0.5 gives games/result-ladder-0.5. The
// first argument names the constant and must be unique in this namespace.
#define GAME_RESULT(name, type, t, w, h)                                                                     \
    const Registration name{"games/result-" type "-" #t, {w, h}, [](ViewContext& ctx) -> QWidget* {          \
                                return result(ctx, QStringLiteral(type), t);                                 \
                            }};
// The views at time 1 are taller than those at 0 and 0.5, for example 860 against 620 for the
// ladder.
GAME_RESULT(ladder0, "ladder", 0, 420, 620)
GAME_RESULT(ladder05, "ladder", 0.5, 420, 620)
GAME_RESULT(ladder1, "ladder", 1, 420, 860)
GAME_RESULT(roulette0, "roulette", 0, 470, 640)
GAME_RESULT(roulette05, "roulette", 0.5, 470, 640)
GAME_RESULT(roulette1, "roulette", 1, 470, 860)
GAME_RESULT(race0, "race", 0, 530, 500)
GAME_RESULT(race05, "race", 0.5, 530, 500)
GAME_RESULT(race1, "race", 1, 530, 720)

} // namespace
