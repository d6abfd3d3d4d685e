// Conversations: the list, new conversations, members, settings, picture, ownership, notice, read marks and
// typing. Only members see a conversation; owner-only changes are refused to everyone else.

#include "fake_server.h"
#include "routes_common.h"

namespace velmora::fake {

using namespace routes;

namespace {

// The cap counts the creator or existing members too, and both places that use it compare after
// duplicates have been dropped. A group of exactly 100 is accepted.
constexpr qsizetype kMaxMembers = 100;

// Direct conversations are created without an "owner_id", which reads here as an empty text, so an
// ordinary user id doesn't match and neither side counts as owner.
bool isOwner(const QJsonObject& c, const QString& userId) {
    return c.value("owner_id").toString() == userId;
}

// Returns a new array and leaves the given one alone, so the caller has to store the result. The
// remaining ids keep their order, which matters because the leave route picks the next owner by
// position. An id that isn't in the list simply changes nothing.
QJsonArray without(const QJsonArray& list, const QString& id) {
    QJsonArray out;
    for (const auto& v : list) {
        if (v.toString() != id)
            out.append(v);
    }
    return out;
}

// Compares with the exact text "group", so a conversation with a missing or different kind is
// treated as not being one.
bool isGroup(const QJsonObject& c) {
    return c.value("kind").toString() == u"group";
}

} // namespace

// Registers the handlers; their bodies run later, when a request arrives. That is why they capture
// memberOf and names by copy: both are locals that are gone once this method returns. Handlers for
// a single conversation test membership first, so an outsider gets the same 404 as for an unknown
// id, whatever the body says. Changes are written straight through the pointer from memberOf, and
// afterwards a "conversation.updated" frame tells clients which conversation changed; it carries
// the id, not the new state.
void FakeServer::installConversationRoutes() {
    // The conversation of the route's "{id}" when the caller is one of its members; else the 404 to answer.
    auto memberOf = [this](const RouteParams& p) -> QJsonObject* {
        // An unknown id and a conversation the caller doesn't belong to both end as a null
        // pointer, so handlers must test it before use.
        QJsonObject* c = data_.conversation(p.value("id"));
        return c && c->value("member_ids").toArray().contains(p.userId) ? c : nullptr;
    };
    // Builds the name list for system messages, in the order of the given ids. An id without a
    // stored user appears as the raw id instead of leaving a gap.
    auto names = [this](const QStringList& ids) {
        QStringList out;
        for (const auto& id : ids)
            out.append(data_.user(id) ? data_.user(id)->value("display_name").toString() : id);
        return out.join(QStringLiteral(", "));
    };

    // Summaries are built for the calling user, so the same conversation can look different in
    // another member's list.
    route("GET", "/api/v1/conversations", [this](const HttpRequest&, const RouteParams& p) {
        QList<QJsonObject> mine;
        for (const auto& c : std::as_const(data_.conversations)) {
            if (c.value("member_ids").toArray().contains(p.userId))
                mine.append(summaryFor(c, p.userId));
        }
        // Newest first. The times are compared as text, which gives the right order only while
        // they share one format that sorts by time. The stable sort keeps conversations with equal
        // times in stored order, so the answer doesn't shuffle between requests.
        std::stable_sort(mine.begin(), mine.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value("updated_at").toString() > b.value("updated_at").toString();
        });
        QJsonArray list;
        for (const auto& s : mine)
            list.append(s);
        return ok(QJsonObject{{"conversations", list}});
    });

    // A direct conversation is looked up first and created only if the pair has none yet, so
    // repeating the request returns the same one. A group request creates a new group each time it
    // succeeds.
    route("POST", "/api/v1/conversations", [this](const HttpRequest& r, const RouteParams& p) {
        const auto body = bodyObject(r);
        if (!body)
            return badRequest();
        const QString kind = body->value("kind").toString();
        if (kind == u"direct") {
            const QString other = body->value("user_id").toString();
            const QJsonObject* peer = data_.user(other);
            // A disabled user is answered exactly like an unknown one. This comes before the
            // search below, so an existing conversation with a disabled user can't be reopened
            // this way either.
            if (!peer || peer->value("status").toString() == u"disabled")
                return notFound();
            // Someone may open a direct conversation with themselves. It then has a single member
            // id, because listing the same id twice would break the size comparison below.
            const QJsonArray wanted = other == p.userId ? QJsonArray{p.userId} : QJsonArray{p.userId, other};
            for (const auto& c : std::as_const(data_.conversations)) {
                const QJsonArray members = c.value("member_ids").toArray();
                // The size test keeps the two cases apart. If user a asks for a conversation with
                // a, both contains() tests would also accept [a, b]; its size 2 against the wanted
                // 1 rules it out.
                if (c.value("kind").toString() == u"direct" && members.size() == wanted.size() &&
                    members.contains(p.userId) && members.contains(other))
                    return ok(summaryFor(c, p.userId));
            }
            QJsonObject c{{"id", data_.newId("r")},
                          {"kind", "direct"},
                          {"title", ""},
                          {"member_ids", wanted},
                          {"created_at", nowText()}};
            // The conversation is stored before the push, because pushToMembers is given just the
            // id and not the member list.
            data_.conversations.append(c);
            pushToMembers(c.value("id").toString(), "conversation.updated",
                          QJsonObject{{"conversation_id", c.value("id")}});
            return ok(summaryFor(c, p.userId));
        }
        if (kind != u"group")
            return badRequest();
        // The length rule applies to the trimmed title: 1 to 100 UTF-16 units. A title of spaces
        // becomes empty and is refused, while spaces around a valid title don't count towards the
        // limit.
        const QString title = body->value("title").toString().trimmed();
        const auto ids = textList(body->value("member_ids"));
        if (!body->value("title").isString() || title.isEmpty() || title.size() > 100)
            return HttpResponse::error(400, "invalid_title");
        if (!ids)
            return badRequest();
        // The creator goes in first, ahead of the invited ids in request order. An empty
        // "member_ids" list is accepted and gives a group with the creator alone.
        QJsonArray members{p.userId};
        for (const auto& id : *ids) {
            // One unknown id refuses the whole request. Nothing has been stored at this point, so
            // there is nothing to undo.
            if (!data_.user(id))
                return HttpResponse::error(400, "invalid_user");
            // Repeated ids and the creator's own id are dropped. With creator a, the list [b, b,
            // a] gives the members [a, b].
            if (!members.contains(id))
                members.append(id);
        }
        // Since the creator is included, at most 99 other people fit: 100 distinct others make 101
        // members and are refused.
        if (members.size() > kMaxMembers)
            return HttpResponse::error(400, "too_many_members");
        QJsonObject c{{"id", data_.newId("r")}, {"kind", "group"},       {"title", title},
                      {"owner_id", p.userId},   {"member_ids", members}, {"created_at", nowText()}};
        data_.conversations.append(c);
        pushToMembers(c.value("id").toString(), "conversation.updated",
                      QJsonObject{{"conversation_id", c.value("id")}});
        return ok(summaryFor(c, p.userId));
    });

    // Returns the members with their profile details and read marks, joined from the user records
    // at the time of the request.
    route("GET", "/api/v1/conversations/{id}", [this, memberOf](const HttpRequest&, const RouteParams& p) {
        QJsonObject* c = memberOf(p);
        if (!c)
            return notFound();
        QJsonArray members;
        for (const auto& id : c->value("member_ids").toArray()) {
            const QJsonObject* u = data_.user(id.toString());
            // A member id without a user record is left out, so this list can be shorter than
            // "member_ids".
            if (!u)
                continue;
            // The conversions turn absent fields into an empty text or 0, so clients get a value
            // of the expected type. A member who has no read mark yet is reported with
            // "last_read_seq" 0.
            members.append(
                QJsonObject{{"user_id", id},
                            {"display_name", u->value("display_name")},
                            {"job_title", u->value("job_title").toString()},
                            {"avatar_version", u->value("avatar_version").toInteger()},
                            {"away_message", u->value("away_message").toString()},
                            {"role", isOwner(*c, id.toString()) ? "owner" : "member"},
                            {"last_read_seq", c->value("read").toObject().value(id.toString()).toInteger()}});
        }
        return ok(QJsonObject{{"id", c->value("id")}, {"kind", c->value("kind")}, {"members", members}});
    });

    // Renames a group. The body is checked before the kind and the ownership, so a malformed
    // request gets 400 even from a member who isn't the owner.
    route("PATCH", "/api/v1/conversations/{id}",
          [this, memberOf](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              if (!c)
                  return notFound();
              const auto body = bodyObject(r);
              if (!body || !body->value("title").isString())
                  return badRequest();
              if (!isGroup(*c))
                  return HttpResponse::error(400, "not_group");
              if (!isOwner(*c, p.userId))
                  return forbidden();
              const QString title = body->value("title").toString().trimmed();
              if (title.isEmpty() || title.size() > 100)
                  return HttpResponse::error(400, "invalid_title");
              c->insert("title", title);
              const QString id = p.value("id");
              addMessage(id, {}, "system", "renamed: " + title);
              pushToMembers(id, "conversation.updated", QJsonObject{{"conversation_id", id}});
              return noContent();
          });

    // Handles two sorts of setting in one request: "input_locked" belongs to the conversation and
    // affects everyone, while the others are stored per user. Keys that are absent from the body
    // keep their present value.
    route("PATCH", "/api/v1/conversations/{id}/settings",
          [this, memberOf](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              const auto body = bodyObject(r);
              if (!c)
                  return notFound();
              if (!body)
                  return badRequest();
              // Types are checked for the whole body before anything is written, so one wrong
              // value leaves the conversation unchanged. An explicit null counts as a wrong type,
              // not as a way to clear a setting.
              for (const char* key : {"pinned", "input_locked", "muted"}) {
                  if (body->contains(key) && !body->value(key).isBool())
                      return badRequest();
              }
              for (const char* key : {"notification_sound", "wallpaper"}) {
                  if (body->contains(key) && !body->value(key).isString())
                      return badRequest();
              }
              // Only this key needs a group and its owner; any member may send the rest, in direct
              // conversations too. The refusals come before the first write, so a non-owner who
              // sends "pinned" together with "input_locked" changes neither.
              if (body->contains("input_locked")) {
                  if (!isGroup(*c))
                      return HttpResponse::error(400, "not_group");
                  if (!isOwner(*c, p.userId))
                      return forbidden();
                  c->insert("input_locked", body->value("input_locked"));
              }
              // QJsonObject::value() returns copies, so the edited object has to be put back at
              // both levels, or the change would be lost. Starting from the stored entry merges
              // the settings: {"pinned": true} with a body of {"muted": true} ends up holding
              // both.
              QJsonObject all = c->value("settings").toObject();
              QJsonObject mine = all.value(p.userId).toObject();
              for (const char* key : {"pinned", "muted", "notification_sound", "wallpaper"}) {
                  if (body->contains(key))
                      mine.insert(key, body->value(key));
              }
              all.insert(p.userId, mine);
              c->insert("settings", all);
              // The user's own settings concern only the user's other windows and devices.
              const QJsonObject changed{{"conversation_id", p.value("id")}};
              // A request that mixes both sorts goes to the whole conversation, because the shared
              // lock is part of it.
              if (body->contains("input_locked"))
                  pushToMembers(p.value("id"), "conversation.updated", changed);
              else
                  pushFrame(p.userId, "conversation.updated", changed);
              return ok(summaryFor(*c, p.userId));
          });

    // The flag is stored on the conversation itself, not under a user's settings, so it needs the
    // owner and members are told of the change.
    route("PUT", "/api/v1/conversations/{id}/share-history",
          [this, memberOf](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              const auto body = bodyObject(r);
              if (!c)
                  return notFound();
              if (!body || !body->value("share_history").isBool())
                  return badRequest();
              if (!isGroup(*c))
                  return HttpResponse::error(400, "not_group");
              if (!isOwner(*c, p.userId))
                  return forbidden();
              c->insert("share_history", body->value("share_history"));
              pushToMembers(p.value("id"), "conversation.updated",
                            QJsonObject{{"conversation_id", p.value("id")}});
              return ok(summaryFor(*c, p.userId));
          });

    // A conversation without a picture gives the same 404 as one the caller can't see. The picture
    // bytes live in roomAvatars under the conversation id, apart from the conversation's JSON
    // object.
    route("GET", "/api/v1/conversations/{id}/avatar",
          [this, memberOf](const HttpRequest&, const RouteParams& p) {
              if (!memberOf(p) || !data_.roomAvatars.contains(p.value("id")))
                  return notFound();
              return HttpResponse::text(200, data_.roomAvatars.value(p.value("id")), "image/png");
          });

    route("PUT", "/api/v1/conversations/{id}/avatar",
          [this, memberOf](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              if (!c)
                  return notFound();
              if (!isGroup(*c))
                  return HttpResponse::error(400, "not_group");
              if (!isOwner(*c, p.userId))
                  return forbidden();
              const auto form = parseForm(r);
              // The form must hold exactly one part, named "file" and sent with a file name. The
              // size test has to stand before first(), which must not be called on an empty list.
              if (!form || form->size() != 1 || form->first().name != u"file" || !form->first().fileName)
                  return badRequest();
              const QByteArray picture = form->first().body;
              // Exactly 5 MiB (5,242,880 bytes) is still accepted; one byte more gives 413. Size
              // is tested before format, so an oversized file that isn't a picture is also
              // answered with 413.
              if (picture.size() > kMaxPicture)
                  return HttpResponse::error(413, "image_too_large");
              if (!isPicture(picture))
                  return HttpResponse::error(400, "invalid_image");
              data_.roomAvatars.insert(p.value("id"), picture);
              // A missing version counts as 0, so the first upload gives 1. It rises with each
              // accepted upload, even if the bytes are the same as before.
              c->insert("avatar_version", c->value("avatar_version").toInteger() + 1);
              pushToMembers(p.value("id"), "conversation.updated",
                            QJsonObject{{"conversation_id", p.value("id")}});
              return noContent();
          });

    route("POST", "/api/v1/conversations/{id}/leave",
          [this, memberOf, names](const HttpRequest&, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              if (!c)
                  return notFound();
              const QString id = p.value("id");
              // The message is added while the leaver is still on the member list. Leaving a
              // direct conversation adds no message.
              if (isGroup(*c))
                  addMessage(id, {}, "system", "left: " + names({p.userId}));
              // The conversation is looked up again after addMessage instead of relying on the
              // pointer obtained before that call.
              c = data_.conversation(id);
              QJsonArray members = c->value("member_ids").toArray();
              // The order of the list decides who inherits: if owner a leaves [a, b, c], the list
              // becomes [b, c] and b is the owner. When the last member leaves, the owner becomes
              // null and the conversation stays stored with an empty list, so memberOf finds it
              // for nobody.
              members = without(members, p.userId);
              c->insert("member_ids", members);
              // Ownership passes on to the longest-standing member.
              if (isOwner(*c, p.userId))
                  c->insert("owner_id", members.isEmpty() ? QJsonValue() : members.first());
              pushToMembers(id, "conversation.updated", QJsonObject{{"conversation_id", id}});
              // The leaver is no longer on the member list, so the push above doesn't cover them
              // and their own windows need a separate frame.
              pushFrame(p.userId, "conversation.updated", QJsonObject{{"conversation_id", id}});
              return noContent();
          });

    // Any member may invite people to a group; there is no owner test here.
    route("POST", "/api/v1/conversations/{id}/members",
          [this, memberOf, names](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              if (!c)
                  return notFound();
              const auto body = bodyObject(r);
              // A missing body, a missing list and a list with something other than texts all end
              // as none, and share one 400 with the empty list.
              const auto ids = body ? textList(body->value("user_ids")) : std::nullopt;
              if (!ids || ids->isEmpty())
                  return badRequest();
              if (!isGroup(*c))
                  return HttpResponse::error(400, "not_group");
              QJsonArray members = c->value("member_ids").toArray();
              QStringList added;
              // New ids are collected apart from the member list and stored only after every check
              // has passed, so an unknown id or a full group leaves the members as they were.
              // People already in the group are skipped, not refused.
              for (const auto& id : *ids) {
                  if (!data_.user(id))
                      return HttpResponse::error(400, "invalid_user");
                  if (!members.contains(id) && !added.contains(id))
                      added.append(id);
              }
              // With 98 members, two new people make 100 and are accepted; three make 101 and
              // nobody is added.
              if (members.size() + added.size() > kMaxMembers)
                  return HttpResponse::error(400, "too_many_members");
              for (const auto& id : added)
                  members.append(id);
              c->insert("member_ids", members);
              // If everyone named was already a member, the request succeeds without a message or
              // a frame. Otherwise the list is already stored here, so the push reaches the new
              // members as well.
              if (!added.isEmpty()) {
                  addMessage(p.value("id"), {}, "system", "invited: " + names(added));
                  pushToMembers(p.value("id"), "conversation.updated",
                                QJsonObject{{"conversation_id", p.value("id")}});
              }
              return noContent();
          });

    route("DELETE", "/api/v1/conversations/{id}/members/{user}",
          [this, memberOf, names](const HttpRequest&, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              if (!c)
                  return notFound();
              if (!isGroup(*c))
                  return HttpResponse::error(400, "not_group");
              if (!isOwner(*c, p.userId))
                  return forbidden();
              const QString target = p.value("user");
              QJsonArray members = c->value("member_ids").toArray();
              // A target outside the group gives 404. This is tested before the owner's own id,
              // which gets 400 below because removal has no step for passing ownership on.
              if (!members.contains(target))
                  return notFound();
              if (target == p.userId)
                  return badRequest(); // the owner leaves instead
              members = without(members, target);
              c->insert("member_ids", members);
              const QString id = p.value("id");
              addMessage(id, {}, "system", "removed: " + names({target}));
              pushToMembers(id, "conversation.updated", QJsonObject{{"conversation_id", id}});
              // The removed user is off the list by now, so they are told with a frame of their
              // own.
              pushFrame(target, "conversation.updated", QJsonObject{{"conversation_id", id}});
              return noContent();
          });

    // Hands the group to another member. The former owner stays a member and loses the owner's
    // rights at once, since isOwner reads the value stored here.
    route("PUT", "/api/v1/conversations/{id}/owner",
          [this, memberOf, names](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              if (!c)
                  return notFound();
              const auto body = bodyObject(r);
              if (!body || !body->value("user_id").isString())
                  return badRequest();
              if (!isGroup(*c))
                  return HttpResponse::error(400, "not_group");
              if (!isOwner(*c, p.userId))
                  return forbidden();
              const QString target = body->value("user_id").toString();
              if (!c->value("member_ids").toArray().contains(target))
                  return notFound();
              c->insert("owner_id", target);
              addMessage(p.value("id"), {}, "system", "owner: " + names({target}));
              pushToMembers(p.value("id"), "conversation.updated",
                            QJsonObject{{"conversation_id", p.value("id")}});
              return noContent();
          });

    route("PUT", "/api/v1/conversations/{id}/notice",
          [this, memberOf](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              if (!c)
                  return notFound();
              const auto body = bodyObject(r);
              // Null is a real value that clears the notice, so the key itself must be present. An
              // id of 3 passes; 3.5 and the text "3" are refused.
              if (!body || !body->contains("post_id") ||
                  !(body->value("post_id").isNull() || isInteger(body->value("post_id"))))
                  return badRequest();
              // The owner rule is limited to groups. A direct conversation has no owner, so
              // testing it there would shut out both members.
              if (isGroup(*c) && !isOwner(*c, p.userId))
                  return forbidden();
              const QString id = p.value("id");
              const QJsonValue postId = body->value("post_id");
              if (!postId.isNull()) {
                  bool found = false;
                  // The search covers the posts of this conversation alone, so the id of a post
                  // that belongs elsewhere gives 404. Clearing with null skips it.
                  for (const auto& post : data_.posts.value(id))
                      found = found || post.value("id").toInteger() == postId.toInteger();
                  if (!found)
                      return notFound();
              }
              c->insert("notice_id", postId);
              pushToMembers(id, "conversation.updated", QJsonObject{{"conversation_id", id}});
              return noContent();
          });

    route("POST", "/api/v1/conversations/{id}/read",
          [this, memberOf](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              if (!c)
                  return notFound();
              const auto body = bodyObject(r);
              if (!body || !isInteger(body->value("seq")))
                  return badRequest();
              const QString id = p.value("id");
              const QList<QJsonObject>& stored = data_.messages.value(id);
              // The last stored message is taken as the newest, which relies on messages being
              // kept in ascending "seq" order. Without messages the limit is 0.
              const qint64 last = stored.isEmpty() ? 0 : stored.last().value("seq").toInteger();
              QJsonObject read = c->value("read").toObject();
              // The mark can't pass the last message and can't move back. With last 10 and a
              // stored mark of 4, a request for 7 gives 7, 15 gives 10, and 2 leaves it at 4.
              const qint64 seq =
                  qMax(read.value(p.userId).toInteger(), qMin(body->value("seq").toInteger(), last));
              read.insert(p.userId, seq);
              c->insert("read", read);
              // The frame carries the mark as stored, which may differ from the one requested, and
              // it is sent even when the mark didn't move.
              pushToMembers(
                  id, "read.updated",
                  QJsonObject{{"conversation_id", id}, {"user_id", p.userId}, {"last_read_seq", seq}});
              return noContent();
          });

    // Stores nothing; it only passes the signal on to the other members. The typist is left out,
    // so a conversation with oneself produces no frame.
    route("POST", "/api/v1/conversations/{id}/typing",
          [this, memberOf](const HttpRequest&, const RouteParams& p) {
              QJsonObject* c = memberOf(p);
              if (!c)
                  return notFound();
              const QString id = p.value("id");
              for (const auto& member : c->value("member_ids").toArray()) {
                  if (member.toString() != p.userId)
                      pushFrame(member.toString(), "typing",
                                QJsonObject{{"conversation_id", id}, {"user_id", p.userId}});
              }
              return noContent();
          });
}

} // namespace velmora::fake
