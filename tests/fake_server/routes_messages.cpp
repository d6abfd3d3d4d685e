// Messages: pages, sending, recalling, reactions, search and media lists (translation: routes_translate.cpp).

#include "fake_server.h"
#include "routes_common.h"

#include <algorithm>

namespace velmora::fake {

using namespace routes;

namespace {

// Serves a conversation's messages: paging, sending, recalling, reacting, searching and listing
// media. Messages sit in data_.messages under their conversation id, and handlers that change one
// edit the stored object in place, then push it to the members and answer with it. Messages in
// answers go through messageFor with the caller's id. The local lambdas hold the steps several
// routes share; the handlers keep copies of them, so they go on working after installMessageRoutes
// returns, as long as the server object lives.
constexpr qsizetype kMaxMessageBody = 10000;
constexpr qsizetype kMediaPage = 30;

// A message without a file object yields an empty type here and so counts as no picture.
bool isPictureFile(const QJsonObject& m) {
    return m.value("file").toObject().value("mime_type").toString().startsWith(u"image/");
}

// Restricted to text messages, so a link in a file name or a sticker reference does not count.
bool hasLink(const QJsonObject& m) {
    const QString body = m.value("body").toString();
    return m.value("kind").toString() == u"text" && (body.contains(u"http://") || body.contains(u"https://"));
}

} // namespace

void FakeServer::installMessageRoutes() {
    // Unknown conversations and conversations the caller is not in both give nullptr, so the
    // routes answer 404 to either and do not reveal which it was.
    auto memberOf = [this](const RouteParams& p) -> QJsonObject* {
        QJsonObject* c = data_.conversation(p.value("id"));
        return c && c->value("member_ids").toArray().contains(p.userId) ? c : nullptr;
    };
    auto list = [this](const QList<QJsonObject>& stored, const QString& userId) {
        QJsonArray out;
        for (const auto& m : stored)
            out.append(messageFor(m, userId));
        return out;
    };

    route("GET", "/api/v1/conversations/{id}/messages",
          [this, memberOf, list](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              if (!c)
                  return notFound();
              // A page takes a limit from 1 to 200 and at most one of the two cursors; both
              // together are refused, as they would ask for opposite directions.
              const auto limit = number(r.queryValue("limit"));
              const bool after = r.query.hasQueryItem("after_seq"),
                         before = r.query.hasQueryItem("before_seq");
              const auto afterSeq = number(r.queryValue("after_seq"));
              const auto beforeSeq = number(r.queryValue("before_seq"));
              if (!limit || *limit < 1 || *limit > 200 || (after && !afterSeq) || (before && !beforeSeq) ||
                  (after && before))
                  return badRequest();
              // Stored by ascending seq; nothing below the retention floor is handed out any more.
              const QList<QJsonObject>& stored = data_.messages[p.value("id")];
              // The retention floor; a conversation that has none set starts at seq 1.
              const qint64 firstSeq = c->value("first_seq").toInteger(1);
              const auto seqOf = [](const QJsonObject& m) { return m.value("seq").toInteger(); };
              // Binary search, so it depends on the ascending order. In a list with seqs 1, 2 and
              // 5, asking for 3 gives the position of 5; asking for 6 gives the end.
              const auto firstAtOrAbove = [&](qint64 seq) {
                  return std::lower_bound(stored.cbegin(), stored.cend(), seq,
                                          [&](const QJsonObject& m, qint64 s) { return seqOf(m) < s; });
              };
              const auto kept = firstAtOrAbove(firstSeq);
              QList<QJsonObject> page;
              bool hasMore = false;
              // Forward page, oldest first. With seqs 1 to 10, after_seq 4 and limit 3, above
              // points at 5, the page is 5, 6, 7, and has_more is true because 8 to 10 remain.
              if (after) {
                  const auto above =
                      std::upper_bound(stored.cbegin(), stored.cend(), *afterSeq,
                                       [&](qint64 s, const QJsonObject& m) { return s < seqOf(m); });
                  // A cursor below the floor starts at the floor: with first_seq 6, after_seq 2
                  // begins at 6 and not at 3.
                  const auto from = std::max(kept, above);
                  const auto to = stored.cend() - from > *limit ? from + *limit : stored.cend();
                  hasMore = to != stored.cend();
                  page = QList<QJsonObject>(from, to);
              } else {
                  // Backward page, or the newest messages when there is no cursor. With seqs 1 to
                  // 10, before_seq 8 and limit 3, the page is 5, 6, 7, still ascending, and
                  // has_more tells of the older 1 to 4. The max keeps the end from falling below
                  // kept; otherwise a cursor under the floor would give a range that runs
                  // backwards.
                  const auto to = before ? std::max(kept, firstAtOrAbove(*beforeSeq)) : stored.cend();
                  const auto from = to - kept > *limit ? to - *limit : kept;
                  hasMore = from != kept;
                  page = QList<QJsonObject>(from, to);
              }
              return ok(QJsonObject{
                  {"messages", list(page, p.userId)}, {"has_more", hasMore}, {"first_seq", firstSeq}});
          });

    route(
        "POST", "/api/v1/conversations/{id}/messages",
        [this, memberOf](const HttpRequest& r, const RouteParams& p) {
            QJsonObject* c = memberOf(p);
            if (!c)
                return notFound();
            // Both strings are required for every kind of message, files and stickers included.
            const auto body = bodyObject(r);
            if (!body || !body->value("client_msg_id").isString() || !body->value("body").isString())
                return badRequest();
            const QString id = p.value("id");
            // In a locked conversation the owner alone can write. This comes before the resend
            // check, so a resend is refused too while the lock is on.
            if (c->value("input_locked").toBool() && c->value("owner_id").toString() != p.userId)
                return forbidden();
            // A resend of a message the server already has gives that message again.
            const QString clientId = body->value("client_msg_id").toString();
            // The match needs both the client id and the sender, so two users may pick the same
            // client id. It returns before the content is checked: a resend with other text gets
            // the first message back unchanged.
            for (const auto& m : data_.messages.value(id)) {
                if (m.value("client_msg_id").toString() == clientId &&
                    m.value("sender_id").toString() == p.userId)
                    return ok(messageFor(m, p.userId));
            }
            const QString text = body->value("body").toString();
            // QString counts UTF-16 units, so an emoji outside the basic plane takes two of the
            // 10000. The limit also covers text sent along with a file or sticker.
            if (text.size() > kMaxMessageBody)
                return HttpResponse::error(400, "message_too_long");
            QJsonObject extra{{"client_msg_id", clientId}};
            QString kind = QStringLiteral("text");
            // A file_id takes precedence over a sticker. The file must have been uploaded to this
            // same conversation; an unknown id gives an empty object, whose conversation_id cannot
            // match, so it ends in the same 400.
            if (body->contains("file_id")) {
                const QJsonObject file = data_.files.value(body->value("file_id").toString());
                if (file.value("conversation_id").toString() != id)
                    return badRequest();
                // The message carries its own copy of the public fields, so lists and quotes need
                // no lookup in data_.files.
                extra.insert("file", QJsonObject{{"id", file.value("id")},
                                                 {"name", file.value("name")},
                                                 {"mime_type", file.value("mime_type")},
                                                 {"size_bytes", file.value("size_bytes")}});
                kind = QStringLiteral("file");
            } else if (body->contains("sticker")) {
                // A sticker reference must be a string with a slash in it, such as "pack/1";
                // whether that sticker exists is not checked here.
                if (!body->value("sticker").isString() || !body->value("sticker").toString().contains(u'/'))
                    return badRequest();
                kind = QStringLiteral("sticker");
            } else if (text.trimmed().isEmpty()) {
                return badRequest();
            }
            // A reply can quote neither a recalled nor a system message, and the seq is looked up
            // in this conversation alone.
            if (body->contains("reply_to_seq")) {
                const QJsonValue seq = body->value("reply_to_seq");
                const QJsonObject* quoted = isInteger(seq) ? data_.message(id, seq.toInteger()) : nullptr;
                if (!quoted || quoted->value("kind").toString() == u"recalled" ||
                    quoted->value("kind").toString() == u"system")
                    return HttpResponse::error(400, "invalid_reply");
                const QString quotedKind = quoted->value("kind").toString();
                // The quote is a copy taken at sending time, so recalling the original later does
                // not alter it here. For a file the name stands in as the body, since file
                // messages are stored with an empty one.
                extra.insert("reply_to",
                             QJsonObject{{"seq", seq.toInteger()},
                                         {"sender_name", quoted->value("sender_name").toString()},
                                         {"kind", quotedKind},
                                         {"body", quotedKind == u"file"
                                                      ? quoted->value("file").toObject().value("name")
                                                      : quoted->value("body")}});
            }
            if (body->contains("mention_ids")) {
                QJsonArray mentions;
                const QJsonValue ids = body->value("mention_ids");
                if (!ids.isArray() || ids.toArray().isEmpty())
                    return HttpResponse::error(400, "invalid_mentions");
                // One bad entry rejects the whole message: each must be a string naming a known
                // user who is a member. The display name is copied as it is now.
                for (const auto& m : ids.toArray()) {
                    const QJsonObject* u = data_.user(m.toString());
                    if (!m.isString() || !u || !c->value("member_ids").toArray().contains(m))
                        return HttpResponse::error(400, "invalid_mentions");
                    mentions.append(QJsonObject{{"user_id", m}, {"display_name", u->value("display_name")}});
                }
                extra.insert("mentions", mentions);
            }
            // A sticker message carries its reference as its body.
            const QString storedBody = kind == u"file"      ? QString()
                                       : kind == u"sticker" ? body->value("sticker").toString()
                                                            : text;
            const QJsonObject stored = addMessage(id, p.userId, kind, storedBody, extra);
            return ok(messageFor(stored, p.userId));
        });

    route("DELETE", "/api/v1/conversations/{id}/messages/{seq}",
          [this, memberOf](const HttpRequest&, const RouteParams& p) {
              // A seq that is not a number ends in 404 like an unknown one, not in 400.
              const auto seq = number(p.value("seq"));
              QJsonObject* m = memberOf(p) && seq ? data_.message(p.value("id"), *seq) : nullptr;
              if (!m)
                  return notFound();
              // Being the owner of the conversation gives no right to recall; the sender alone
              // may.
              if (m->value("sender_id").toString() != p.userId)
                  return forbidden();
              // The entry stays in the list with its seq, which keeps the order the page searches
              // rely on. The new kind also takes it out of search and the media lists and stops
              // new replies to it.
              m->insert("kind", "recalled");
              m->insert("body", "");
              m->remove("file");
              m->remove("mentions");
              const QJsonObject shown = messageFor(*m, p.userId);
              pushToMembers(p.value("id"), "message.updated", shown);
              return ok(shown);
          });

    // Shared by PUT, with add true, and DELETE, with add false. A message keeps one entry per
    // emoji, each with the list of users who chose it.
    auto reaction = [this, memberOf](const HttpRequest& r, const RouteParams& p, bool add) {
        const auto seq = number(p.value("seq"));
        QJsonObject* m = memberOf(p) && seq ? data_.message(p.value("id"), *seq) : nullptr;
        if (!m)
            return notFound();
        const auto body = bodyObject(r);
        if (!body || !body->value("emoji").isString() || body->value("emoji").toString().isEmpty())
            return badRequest();
        const QString emoji = body->value("emoji").toString();
        const QJsonObject me{{"user_id", p.userId},
                             {"display_name", data_.user(p.userId)->value("display_name")}};
        QJsonArray reactions = m->value("reactions").toArray();
        qsizetype at = -1;
        for (qsizetype i = 0; i < reactions.size(); ++i) {
            if (reactions[i].toObject().value("emoji").toString() == emoji)
                at = i;
        }
        // Removing an emoji nobody has used matches neither branch: the list stays as it was and
        // the call still succeeds.
        if (add && at < 0) {
            reactions.append(QJsonObject{{"emoji", emoji}, {"users", QJsonArray{me}}});
        } else if (at >= 0) {
            QJsonObject entry = reactions[at].toObject();
            QJsonArray users;
            // The caller is taken out first and put back at the end when adding, so a repeated PUT
            // does not count twice. With users A and B, a PUT by A gives B, A; a DELETE by A
            // leaves B.
            for (const auto& u : entry.value("users").toArray()) {
                if (u.toObject().value("user_id").toString() != p.userId)
                    users.append(u);
            }
            if (add)
                users.append(me);
            entry.insert("users", users);
            // The last user to leave takes the emoji entry away too, so no entry remains with an
            // empty user list.
            if (users.isEmpty())
                reactions.removeAt(at);
            else
                reactions[at] = entry;
        }
        // The changes so far were made to a copy of the array; without this insert the stored
        // message would not change.
        m->insert("reactions", reactions);
        const QJsonObject shown = messageFor(*m, p.userId);
        pushToMembers(p.value("id"), "message.updated", shown);
        return ok(shown);
    };
    route("PUT", "/api/v1/conversations/{id}/messages/{seq}/reactions",
          [reaction](const HttpRequest& r, const RouteParams& p) { return reaction(r, p, true); });
    route("DELETE", "/api/v1/conversations/{id}/messages/{seq}/reactions",
          [reaction](const HttpRequest& r, const RouteParams& p) { return reaction(r, p, false); });

    // Matches text messages without regard to case. An empty query finds nothing instead of
    // everything.
    auto search = [this, list](const QStringList& conversationIds, const QString& query,
                               const QString& userId) {
        QList<QJsonObject> found;
        for (const auto& id : conversationIds) {
            for (const auto& m : data_.messages.value(id)) {
                if (!query.isEmpty() && m.value("kind").toString() == u"text" &&
                    m.value("body").toString().contains(query, Qt::CaseInsensitive))
                    found.append(m);
            }
        }
        // Newest first. The stamps are compared as text, which gives time order only while they
        // share one fixed format and time zone; equal stamps keep the order in which they were
        // found.
        std::stable_sort(found.begin(), found.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value("created_at").toString() > b.value("created_at").toString();
        });
        return ok(QJsonObject{{"messages", list(found, userId)}});
    };
    route("GET", "/api/v1/conversations/{id}/messages/search",
          [memberOf, search](const HttpRequest& r, const RouteParams& p) {
              if (!memberOf(p))
                  return notFound();
              // A missing q is an error, while an empty one is accepted and returns an empty list.
              if (!r.query.hasQueryItem("q"))
                  return badRequest();
              return search({p.value("id")}, r.queryValue("q"), p.userId);
          });
    route("GET", "/api/v1/messages/search", [this, search](const HttpRequest& r, const RouteParams& p) {
        if (!r.query.hasQueryItem("q"))
            return badRequest();
        // The search covers just the conversations the caller belongs to; for a user in none the
        // answer is an empty list.
        QStringList mine;
        for (const auto& c : std::as_const(data_.conversations)) {
            if (c.value("member_ids").toArray().contains(p.userId))
                mine.append(c.value("id").toString());
        }
        return search(mine, r.queryValue("q"), p.userId);
    });

    route("GET", "/api/v1/conversations/{id}/media",
          [this, memberOf, list](const HttpRequest& r, const RouteParams& p) {
              if (!memberOf(p))
                  return notFound();
              const QString kind = r.queryValue("kind");
              const bool before = r.query.hasQueryItem("before_seq");
              const auto beforeSeq = number(r.queryValue("before_seq"));
              if ((kind != u"image" && kind != u"file" && kind != u"link") || (before && !beforeSeq))
                  return badRequest();
              const QList<QJsonObject> stored = data_.messages.value(p.value("id"));
              QList<QJsonObject> page;
              bool hasMore = false;
              // Walks from the newest message back. With before_seq 50, seqs from 50 up are
              // skipped and 49 is the first one considered.
              for (auto it = stored.crbegin(); it != stored.crend(); ++it) {
                  if (before && it->value("seq").toInteger() >= *beforeSeq)
                      continue;
                  const bool file = it->value("kind").toString() == u"file";
                  // Pictures and other files are kept apart: a PNG appears under "image" and not
                  // under "file".
                  const bool match = kind == u"image"  ? file && isPictureFile(*it)
                                     : kind == u"file" ? file && !isPictureFile(*it)
                                                       : hasLink(*it);
                  if (!match)
                      continue;
                  // Testing for a full page before appending means has_more is set by a real 31st
                  // match; exactly 30 matches leave it false.
                  if (page.size() == kMediaPage) {
                      hasMore = true;
                      break;
                  }
                  page.append(*it); // newest first
              }
              return ok(QJsonObject{{"messages", list(page, p.userId)}, {"has_more", hasMore}});
          });
}

} // namespace velmora::fake
