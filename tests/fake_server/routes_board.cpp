// A conversation's notice board, its polls and its games. Polls and games are messages whose state the
// server alone decides; every change sends the whole message again ("message.updated").

#include "clock.h"
#include "fake_server.h"
#include "routes_common.h"

#include <QCryptographicHash>
#include <QDate>

namespace velmora::fake {

using namespace routes;

namespace {

// Runs a conversation's posts with their one notice, its polls and its games. Handlers first
// resolve the conversation and the caller's membership, and write only after body, rights and
// state have passed. Values taken out with toObject or toArray are copies, so a change is put back
// level by level into the stored message. Polls and games are messages found by seq; pollChanged
// and gameChanged finish a change by pushing the message to the members and returning it. Vote
// counts are derived from _votes by renderPoll rather than edited. A game goes from open to
// started and is then fixed.
constexpr qsizetype kPostPage = 20;
constexpr int kLadderRows = 6;

bool ownsBoard(const QJsonObject& c, const QString& userId) {
    return c.value("owner_id").toString() == userId;
}

bool mayEdit(const QJsonObject& c, const QJsonObject& post, const QString& userId) {
    return post.value("author_id").toString() == userId || ownsBoard(c, userId);
}

// Only in a group is the notice reserved to the owner; in a conversation of another kind each
// member may set it.
bool maySetNotice(const QJsonObject& c, const QString& userId) {
    return c.value("kind").toString() != u"group" || ownsBoard(c, userId);
}

// The poll as the members see it, from the votes the server keeps ("_votes": user id -> option ids).
void renderPoll(QJsonObject& message, const FakeData& data) {
    // Recomputes the derived fields from _votes and can be repeated without harm; it must run
    // after each change of votes or options, or the counts go stale. Each id in _votes must belong
    // to a user in data, because the record found is read without a null check. A new poll has no
    // message id yet, which does not matter because without votes nothing is hashed.
    QJsonObject poll = message.value("poll").toObject();
    const QJsonObject votes = message.value("_votes").toObject();
    const bool anonymous = poll.value("anonymous").toBool();
    QJsonArray options = poll.value("options").toArray();
    for (qsizetype i = 0; i < options.size(); ++i) {
        QJsonObject option = options[i].toObject();
        const qint64 id = option.value("id").toInteger();
        QJsonArray voters, keys;
        for (auto it = votes.begin(); it != votes.end(); ++it) {
            if (!it.value().toArray().contains(QJsonValue(id)))
                continue;
            const QJsonObject* u = data.user(it.key());
            if (anonymous) {
                // The key is the SHA-256 of the message id and the voter's poll_key, in hex. One
                // voter thus has the same key under each option chosen in this poll, so choices
                // that belong together can be matched, while another message id gives the same
                // voter another key.
                const QByteArray digest = QCryptographicHash::hash(
                    (message.value("id").toString() + u->value("poll_key").toString()).toUtf8(),
                    QCryptographicHash::Sha256);
                keys.append(QString::fromLatin1(digest.toHex()));
            } else {
                voters.append(QJsonObject{{"user_id", it.key()}, {"display_name", u->value("display_name")}});
            }
        }
        // One of the two lists is empty in each case, so the larger size is the vote count: three
        // anonymous votes give 0 voters and 3 keys, hence 3.
        option.insert("count", qMax(voters.size(), keys.size()));
        if (anonymous) {
            option.insert("keys", keys);
            option.remove("voters");
        } else {
            option.insert("voters", voters);
            option.remove("keys");
        }
        options[i] = option;
    }
    poll.insert("options", options);
    qint64 voted = 0;
    // Counts people, not ticks. If A chose options 1 and 2 and B chose 2, the options show 1 and 2
    // while voters is 2; an empty list of choices is not counted.
    for (auto it = votes.begin(); it != votes.end(); ++it)
        voted += it.value().toArray().isEmpty() ? 0 : 1;
    poll.insert("voters", voted);
    message.insert("poll", poll);
}

// A poll is closed by its flag or by its time, and the exact closing moment already counts as
// closed. The time is compared on each call and does not set the flag, so callers must ask this
// function instead of reading closed.
bool pollClosed(const QJsonObject& poll) {
    if (poll.value("closed").toBool())
        return true;
    const QString closesAt = poll.value("closes_at").toString();
    if (closesAt.isEmpty())
        return false;
    return Clock::current().now() >= QDateTime::fromString(closesAt, Qt::ISODateWithMs);
}

} // namespace

void FakeServer::installBoardRoutes() {
    // An unknown conversation and one the caller does not belong to both give nullptr, and the
    // handlers answer both with 404. The pointer leads into data_, so an insert through it changes
    // the stored conversation.
    auto memberOf = [this](const RouteParams& p) -> QJsonObject* {
        QJsonObject* c = data_.conversation(p.value("id"));
        return c && c->value("member_ids").toArray().contains(p.userId) ? c : nullptr;
    };
    // Builds the post as one reader sees it: can_edit depends on userId, and is_notice comes from
    // the conversation. Without a notice the id reads as 0, which no post has because ids start at
    // 1.
    auto postFor = [](const QJsonObject& c, const QJsonObject& post, const QString& userId) {
        return QJsonObject{{"id", post.value("id")},
                           {"title", post.value("title")},
                           {"body", post.value("body")},
                           {"author_name", post.value("author_name")},
                           {"created_at", post.value("created_at")},
                           {"updated_at", post.value("updated_at")},
                           {"is_notice", c.value("notice_id").toInteger(0) == post.value("id").toInteger()},
                           {"can_edit", mayEdit(c, post, userId)}};
    };
    // The post of "{post}" in the conversation, or nullptr.
    auto findPost = [this](const RouteParams& p) -> QJsonObject* {
        const auto id = number(p.value("post"));
        if (!id)
            return nullptr;
        // The reference makes the result point into the stored list, so edits take effect there;
        // it holds only until the list is changed. Since [] adds an empty list for an unknown key,
        // the handlers call memberOf first.
        for (auto& post : data_.posts[p.value("id")]) {
            if (post.value("id").toInteger() == *id)
                return &post;
        }
        return nullptr;
    };
    auto boardChanged = [this](const QString& conversationId) {
        pushToMembers(conversationId, "board.updated", QJsonObject{{"conversation_id", conversationId}});
    };

    route("GET", "/api/v1/conversations/{id}/posts",
          [this, memberOf, postFor](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              if (!c)
                  return notFound();
              const bool before = r.query.hasQueryItem("before_id");
              const auto beforeId = number(r.queryValue("before_id"));
              if (before && !beforeId)
                  return badRequest();
              const QList<QJsonObject> all = data_.posts.value(p.value("id"));
              QJsonArray page;
              bool hasMore = false;
              // Posts are appended with rising ids, so walking backwards gives the newest first.
              // With 45 posts the first page holds 45 to 26, before_id 26 gives 25 to 6, and
              // before_id 6 the last five.
              for (auto it = all.crbegin(); it != all.crend(); ++it) {
                  if (before && it->value("id").toInteger() >= *beforeId)
                      continue;
                  // Tested before the append, so only a 21st match sets has_more; exactly 20 posts
                  // report false.
                  if (page.size() == kPostPage) {
                      hasMore = true;
                      break;
                  }
                  page.append(postFor(*c, *it, p.userId));
              }
              return ok(QJsonObject{{"posts", page}, {"has_more", hasMore}});
          });

    route("GET", "/api/v1/conversations/{id}/posts/{post}",
          [memberOf, postFor, findPost](const HttpRequest&, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              QJsonObject* post = c ? findPost(p) : nullptr;
              return post ? ok(postFor(*c, *post, p.userId)) : notFound();
          });

    route("POST", "/api/v1/conversations/{id}/posts",
          [this, memberOf, postFor, boardChanged](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              if (!c)
                  return notFound();
              const auto body = bodyObject(r);
              if (!body || !body->value("title").isString() || !body->value("body").isString() ||
                  !body->value("notice").isBool())
                  return badRequest();
              const QString title = body->value("title").toString().trimmed();
              if (title.isEmpty() || title.size() > 200)
                  return badRequest();
              const bool notice = body->value("notice").toBool();
              if (notice && !maySetNotice(*c, p.userId))
                  return forbidden();
              QList<QJsonObject>& posts = data_.posts[p.value("id")];
              // Ids count up within a conversation, from 1. After 1, 2 and 4 the next is 5, which
              // keeps the list in ascending order for the paging above.
              const qint64 id = posts.isEmpty() ? 1 : posts.last().value("id").toInteger() + 1;
              const QJsonObject post{{"id", id},
                                     {"title", title},
                                     {"body", body->value("body")},
                                     {"author_id", p.userId},
                                     {"author_name", data_.user(p.userId)->value("display_name")},
                                     {"created_at", nowText()},
                                     {"updated_at", nowText()}};
              posts.append(post);
              if (notice)
                  c->insert("notice_id", id);
              boardChanged(p.value("id"));
              return ok(postFor(*c, post, p.userId));
          });

    route("PATCH", "/api/v1/conversations/{id}/posts/{post}",
          [memberOf, postFor, findPost, boardChanged](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              QJsonObject* post = c ? findPost(p) : nullptr;
              if (!post)
                  return notFound();
              const auto body = bodyObject(r);
              if (!body || !body->value("title").isString() || !body->value("body").isString() ||
                  body->value("title").toString().trimmed().isEmpty())
                  return badRequest();
              if (!mayEdit(*c, *post, p.userId))
                  return forbidden();
              post->insert("title", body->value("title").toString().trimmed());
              post->insert("body", body->value("body"));
              post->insert("updated_at", nowText());
              boardChanged(p.value("id"));
              return ok(postFor(*c, *post, p.userId));
          });

    route("DELETE", "/api/v1/conversations/{id}/posts/{post}",
          [this, memberOf, findPost, boardChanged](const HttpRequest&, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              QJsonObject* post = c ? findPost(p) : nullptr;
              if (!post)
                  return notFound();
              if (!mayEdit(*c, *post, p.userId))
                  return forbidden();
              // Copied now because post points into the list that removeIf changes below, and must
              // not be used after it.
              const qint64 id = post->value("id").toInteger();
              // The notice has to be cleared with its post. Ids are last plus one, so when the
              // newest post is deleted the next one takes the same id, and a leftover notice_id
              // would make it the notice.
              if (c->value("notice_id").toInteger(0) == id)
                  c->insert("notice_id", QJsonValue());
              QList<QJsonObject>& posts = data_.posts[p.value("id")];
              posts.removeIf([id](const QJsonObject& x) { return x.value("id").toInteger() == id; });
              boardChanged(p.value("id"));
              return noContent();
          });

    // Polls.
    route("POST", "/api/v1/conversations/{id}/polls",
          [this, memberOf](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              if (!c)
                  return notFound();
              const auto body = bodyObject(r);
              const auto labels = body ? textList(body->value("options")) : std::nullopt;
              // With allow_add one option is enough to begin, since members can add more;
              // otherwise two are needed.
              if (!body || !labels || !body->value("client_msg_id").isString() ||
                  !body->value("title").isString() || body->value("title").toString().trimmed().isEmpty() ||
                  labels->size() < (body->value("allow_add").toBool() ? 1 : 2))
                  return badRequest();
              const QString type = body->value("type").toString();
              if (type != u"text" && type != u"date")
                  return badRequest();
              for (const char* flag : {"anonymous", "multiple", "allow_add"}) {
                  if (!body->value(flag).isBool())
                      return badRequest();
              }
              if (type == u"date") {
                  for (const auto& label : *labels) {
                      // The length test is needed besides the parser, which accepts a date
                      // followed by a time; only the ten characters of yyyy-MM-dd pass.
                      if (!QDate::fromString(label, Qt::ISODate).isValid() || label.size() != 10)
                          return badRequest();
                  }
              }
              if (body->contains("closes_at") &&
                  !QDateTime::fromString(body->value("closes_at").toString(), Qt::ISODateWithMs).isValid())
                  return badRequest();
              QJsonArray options;
              for (const auto& label : *labels)
                  options.append(QJsonObject{{"id", options.size() + 1}, {"label", label}});
              QJsonObject poll{{"title", body->value("title").toString().trimmed()},
                               {"type", type},
                               {"creator_id", p.userId},
                               {"anonymous", body->value("anonymous")},
                               {"multiple", body->value("multiple")},
                               {"allow_add", body->value("allow_add")},
                               {"closed", false},
                               {"options", options}};
              if (body->contains("closes_at"))
                  poll.insert("closes_at", body->value("closes_at"));
              QJsonObject extra{
                  {"client_msg_id", body->value("client_msg_id")}, {"poll", poll}, {"_votes", QJsonObject{}}};
              // Gives each option its count of 0 and its empty list before the message is stored,
              // so a new poll has the same fields as one with votes.
              renderPoll(extra, data_);
              const QJsonObject stored =
                  addMessage(p.value("id"), p.userId, "poll", poll.value("title").toString(), extra);
              return ok(messageFor(stored, p.userId));
          });

    // The poll message of "{seq}", or nullptr.
    auto pollOf = [this, memberOf](const RouteParams& p) -> QJsonObject* {
        const auto seq = number(p.value("seq"));
        QJsonObject* m = memberOf(p) && seq ? data_.message(p.value("id"), *seq) : nullptr;
        return m && m->value("kind").toString() == u"poll" ? m : nullptr;
    };
    auto pollChanged = [this](QJsonObject* m, const RouteParams& p) {
        // Rendering must come first, because the pushed and returned message is built from the
        // stored one.
        renderPoll(*m, data_);
        const QJsonObject shown = messageFor(*m, p.userId);
        pushToMembers(p.value("id"), "message.updated", shown);
        return ok(shown);
    };

    route("PUT", "/api/v1/conversations/{id}/polls/{seq}/vote",
          [pollOf, pollChanged](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* m = pollOf(p);
              if (!m)
                  return notFound();
              const auto body = bodyObject(r);
              if (!body || !body->value("options").isArray())
                  return badRequest();
              const QJsonObject poll = m->value("poll").toObject();
              if (pollClosed(poll))
                  return HttpResponse::error(409, "poll_closed");
              QList<qint64> known;
              for (const auto& o : poll.value("options").toArray())
                  known.append(o.toObject().value("id").toInteger());
              QJsonArray chosen;
              for (const auto& id : body->value("options").toArray()) {
                  // The integer test comes first because toInteger is only meaningful after it.
                  // With options 1 to 3, the list 1, 3 passes; 4 is unknown and 1, 1 a duplicate,
                  // and both give 400.
                  if (!isInteger(id) || !known.contains(id.toInteger()) || chosen.contains(id))
                      return badRequest();
                  chosen.append(id.toInteger());
              }
              if (chosen.size() > 1 && !poll.value("multiple").toBool())
                  return badRequest();
              QJsonObject votes = m->value("_votes").toObject();
              if (chosen.isEmpty())
                  votes.remove(p.userId); // an empty choice takes the vote back
              else
                  votes.insert(p.userId, chosen);
              m->insert("_votes", votes);
              return pollChanged(m, p);
          });

    route("POST", "/api/v1/conversations/{id}/polls/{seq}/options",
          [pollOf, pollChanged](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* m = pollOf(p);
              if (!m)
                  return notFound();
              const auto body = bodyObject(r);
              if (!body || !body->value("label").isString() ||
                  body->value("label").toString().trimmed().isEmpty())
                  return badRequest();
              QJsonObject poll = m->value("poll").toObject();
              if (!poll.value("allow_add").toBool() && poll.value("creator_id").toString() != p.userId)
                  return forbidden();
              if (pollClosed(poll))
                  return HttpResponse::error(409, "poll_closed");
              QJsonArray options = poll.value("options").toArray();
              qint64 next = 1;
              // One above the highest id in use, so options 1, 2 and 3 are followed by 4. Votes
              // refer to options by id, so a repeated id would credit old votes to the new option.
              for (const auto& o : options)
                  next = qMax(next, o.toObject().value("id").toInteger() + 1);
              options.append(QJsonObject{{"id", next},
                                         {"label", body->value("label").toString().trimmed()},
                                         {"added_by", p.userId}});
              poll.insert("options", options);
              m->insert("poll", poll);
              return pollChanged(m, p);
          });

    route("POST", "/api/v1/conversations/{id}/polls/{seq}/close",
          [pollOf, pollChanged](const HttpRequest&, const RouteParams& p) {
              QJsonObject* m = pollOf(p);
              if (!m)
                  return notFound();
              QJsonObject poll = m->value("poll").toObject();
              // Only the creator may close a poll; owning the conversation gives no right to it.
              // Closing a closed poll succeeds and pushes the message again.
              if (poll.value("creator_id").toString() != p.userId)
                  return forbidden();
              poll.insert("closed", true);
              m->insert("poll", poll);
              return pollChanged(m, p);
          });

    // Games.
    route("POST", "/api/v1/conversations/{id}/games",
          [this, memberOf](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              if (!c)
                  return notFound();
              const auto body = bodyObject(r);
              if (!body || !body->value("client_msg_id").isString())
                  return badRequest();
              QString type;
              QStringList results;
              // A replay takes type and results from an earlier game of the same conversation and
              // ignores those in the body; the players are listed afresh below.
              if (body->contains("again_of")) {
                  const QJsonValue seq = body->value("again_of");
                  const QJsonObject* earlier =
                      isInteger(seq) ? data_.message(p.value("id"), seq.toInteger()) : nullptr;
                  if (!earlier || earlier->value("kind").toString() != u"game")
                      return notFound();
                  const QJsonObject game = earlier->value("game").toObject();
                  type = game.value("type").toString();
                  results = textList(game.value("results")).value_or(QStringList());
              } else {
                  type = body->value("type").toString();
                  const auto list = textList(body->value("results"));
                  if (!list)
                      return badRequest();
                  results = *list;
              }
              if ((type != u"ladder" && type != u"roulette" && type != u"race") || results.size() < 2)
                  return badRequest();
              // The members of this moment become the players. None has a choice yet, which is how
              // the start tells undecided ones, and a member who joins the conversation later is
              // not in the list.
              QJsonArray players;
              for (const auto& id : c->value("member_ids").toArray())
                  players.append(QJsonObject{
                      {"user_id", id}, {"display_name", data_.user(id.toString())->value("display_name")}});
              const QJsonObject game{{"type", type},
                                     {"status", "open"},
                                     {"creator_id", p.userId},
                                     {"results", QJsonArray::fromStringList(results)},
                                     {"players", players}};
              const QJsonObject extra{{"client_msg_id", body->value("client_msg_id")}, {"game", game}};
              // The body names the game in Korean, as the real server writes it.
              const QString name = type == u"roulette" ? QStringLiteral("룰렛")
                                   : type == u"race"   ? QStringLiteral("달리기")
                                                       : QStringLiteral("사다리");
              const QJsonObject stored = addMessage(p.value("id"), p.userId, "game", name, extra);
              return ok(messageFor(stored, p.userId));
          });

    auto gameOf = [this, memberOf](const RouteParams& p) -> QJsonObject* {
        const auto seq = number(p.value("seq"));
        QJsonObject* m = memberOf(p) && seq ? data_.message(p.value("id"), *seq) : nullptr;
        return m && m->value("kind").toString() == u"game" ? m : nullptr;
    };
    auto gameChanged = [this](QJsonObject* m, const RouteParams& p) {
        const QJsonObject shown = messageFor(*m, p.userId);
        pushToMembers(p.value("id"), "message.updated", shown);
        return ok(shown);
    };

    route("PUT", "/api/v1/conversations/{id}/games/{seq}/choice",
          [gameOf, gameChanged](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* m = gameOf(p);
              if (!m)
                  return notFound();
              const auto body = bodyObject(r);
              if (!body || !body->value("join").isBool() ||
                  (body->contains("slot") && !isInteger(body->value("slot"))))
                  return badRequest();
              QJsonObject game = m->value("game").toObject();
              if (game.value("status").toString() != u"open")
                  return HttpResponse::error(409, "game_started");
              // There are as many slots as results, numbered from 0: four results allow 0 to 3.
              const qsizetype positions = game.value("results").toArray().size();
              const bool join = body->value("join").toBool();
              const std::optional<qint64> slot = body->contains("slot")
                                                     ? std::optional<qint64>(body->value("slot").toInteger())
                                                     : std::nullopt;
              if (slot && (*slot < 0 || *slot >= positions))
                  return badRequest();
              QJsonArray players = game.value("players").toArray();
              qsizetype mine = -1;
              // One pass finds the caller's own entry and a clash with another player. The
              // caller's entry is left out of the clash test, so sending the same slot again is
              // fine. A player without a slot reads as -1 and never matches.
              for (qsizetype i = 0; i < players.size(); ++i) {
                  const QJsonObject player = players[i].toObject();
                  if (player.value("user_id").toString() == p.userId)
                      mine = i;
                  else if (join && slot && player.value("choice").toString() == u"join" &&
                           player.value("slot").toInteger(-1) == *slot)
                      return HttpResponse::error(409, "slot_taken");
              }
              // Happens to a member who was not in the conversation when the game was created.
              if (mine < 0)
                  return forbidden();
              QJsonObject player = players[mine].toObject();
              player.insert("choice", join ? "join" : "skip");
              // Skipping, or joining without a slot, gives up a slot held earlier so that another
              // player can take it.
              if (join && slot)
                  player.insert("slot", *slot);
              else
                  player.remove("slot");
              players[mine] = player;
              game.insert("players", players);
              m->insert("game", game);
              return gameChanged(m, p);
          });

    route("POST", "/api/v1/conversations/{id}/games/{seq}/start",
          [gameOf, gameChanged](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* m = gameOf(p);
              if (!m)
                  return notFound();
              bool skipUndecided = false;
              if (!r.body.isEmpty()) {
                  const auto body = bodyObject(r);
                  if (!body || (body->contains("skip_undecided") && !body->value("skip_undecided").isBool()))
                      return badRequest();
                  skipUndecided = body->value("skip_undecided").toBool();
              }
              QJsonObject game = m->value("game").toObject();
              if (game.value("creator_id").toString() != p.userId)
                  return forbidden();
              // A second start is refused, so the drawn result stays fixed.
              if (game.value("status").toString() != u"open")
                  return HttpResponse::error(409, "game_started");
              QJsonArray players = game.value("players").toArray();
              QList<qsizetype> joined;
              for (qsizetype i = 0; i < players.size(); ++i) {
                  const QJsonObject player = players[i].toObject();
                  // A player with no choice blocks the start or is set to skip, depending on
                  // skip_undecided. A missing in_room counts as true; a player with in_room false
                  // and no choice is passed over, neither blocking nor joining. The 409 leaves the
                  // stored game alone, because players is a copy.
                  if (!player.contains("choice") && player.value("in_room").toBool(true)) {
                      if (!skipUndecided)
                          return HttpResponse::error(409, "undecided");
                      QJsonObject skipped = player;
                      skipped.insert("choice", "skip");
                      players[i] = skipped;
                  } else if (player.value("choice").toString() == u"join") {
                      joined.append(i);
                  }
              }
              if (joined.size() < 2)
                  return HttpResponse::error(409, "not_enough_players");
              const qsizetype positions = game.value("results").toArray().size();
              // Each column holds a user id or stays empty. Chosen slots are filled first and the
              // rest go into free columns from the left: with four results, A on slot 2 and B and
              // C without one, the columns become B, C, A and an empty one.
              QStringList columns(positions);
              QList<qsizetype> unplaced;
              for (const qsizetype i : joined) {
                  const qint64 slot = players[i].toObject().value("slot").toInteger(-1);
                  if (slot >= 0 && slot < positions && columns[slot].isEmpty())
                      columns[slot] = players[i].toObject().value("user_id").toString();
                  else
                      unplaced.append(i);
              }
              // If more players joined than there are results, those left over find no free column
              // and appear in none.
              for (const qsizetype i : unplaced) {
                  for (qsizetype s = 0; s < positions; ++s) {
                      if (columns[s].isEmpty()) {
                          columns[s] = players[i].toObject().value("user_id").toString();
                          break;
                      }
                  }
              }
              Random& random = Random::current();
              QJsonArray rungs;
              for (int row = 0; row < kLadderRows; ++row) {
                  // The highest column drawn has to leave room for a neighbour on its right, hence
                  // one less than the number of columns: four columns give a bound of 3.
                  const qint64 column = random.bounded(quint32(qMax<qsizetype>(1, positions - 1)));
                  rungs.append(QJsonArray{row, column});
              }
              QJsonArray order;
              QList<qint64> left;
              for (qsizetype s = 0; s < positions; ++s)
                  left.append(s);
              // Draws without putting back, so order holds each position exactly once. From 0, 1,
              // 2 the draws 1, 0, 0 give 1, 0, 2. The bound shrinks with the list and does not
              // reach 0, because the loop ends first.
              while (!left.isEmpty())
                  order.append(left.takeAt(random.bounded(quint32(left.size()))));
              game.insert("status", "started");
              game.insert("players", players);
              game.insert("columns", QJsonArray::fromStringList(columns));
              game.insert("rows", kLadderRows);
              game.insert("rungs", rungs);
              // The random source is used in a fixed sequence, first the rungs, then the order,
              // then the spin. Moving a draw changes the results that a given random sequence
              // leads to. The type of the game is not looked at, so rungs and draw are there for
              // each of them.
              game.insert("draw", QJsonObject{{"spin", qint64(random.bounded(360))}, {"order", order}});
              m->insert("game", game);
              return gameChanged(m, p);
          });
}

} // namespace velmora::fake
