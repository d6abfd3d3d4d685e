// Remote-support sessions between two users and their signalling, and the administrators' session record.

#include "clock.h"
#include "fake_server.h"
#include "routes_common.h"

namespace velmora::fake {

using namespace routes;

namespace {

// Runs a remote-support session between a requester and a target, from the request to its end, and
// relays signalling between the two. A session starts as pending; it becomes active or rejected by
// the target's answer, cancelled by an early end, or expired by a timer, and an active one becomes
// ended. Handlers find it through sessionOf, edit the stored object and pass it to changed, which
// pushes it to both sides and builds the reply. Administrators read the same list, newest first.
constexpr qint64 kAnswerWithinMs = 60'000;
constexpr qsizetype kMaxLogPage = 100;

// Anything other than pending and active counts as over, so a new status that is still running has
// to be added here.
bool isOver(const QJsonObject& s) {
    const QString status = s.value("status").toString();
    return status != u"pending" && status != u"active";
}

QString requester(const QJsonObject& s) {
    return s.value("requester").toObject().value("id").toString();
}

QString target(const QJsonObject& s) {
    return s.value("target").toObject().value("id").toString();
}

} // namespace

void FakeServer::installRemoteRoutes() {
    // The session of "{id}" when the caller takes part in it, else nullptr.
    auto sessionOf = [this](const RouteParams& p) -> QJsonObject* {
        // Edits through this pointer change the stored session. Outsiders get nullptr just as for
        // an unknown id, so both end in 404.
        QJsonObject* s = data_.remoteSession(p.value("id"));
        return s && (requester(*s) == p.userId || target(*s) == p.userId) ? s : nullptr;
    };
    // Call this after the last edit, because both sides are sent the session as it stands now. The
    // caller gets the push as well as the reply.
    auto changed = [this](QJsonObject* s) {
        pushFrame(requester(*s), "remote.session", *s);
        pushFrame(target(*s), "remote.session", *s);
        return ok(*s);
    };

    route("POST", "/api/v1/remote/sessions", [this, changed](const HttpRequest& r, const RouteParams& p) {
        const auto body = bodyObject(r);
        if (!body || !body->value("user_id").isString())
            return badRequest();
        // A missing setting reads as false, so the feature is off unless the configuration turns
        // it on.
        if (!data_.config.value("remote_support").toBool())
            return HttpResponse::error(403, "remote_disabled");
        const QString other = body->value("user_id").toString();
        const QJsonObject* them = data_.user(other);
        // Asking oneself gets the same 404 as asking an unknown user.
        if (!them || other == p.userId)
            return notFound();
        // Only someone who is online can be asked.
        if (linkCount(other) == 0 || them->value("status").toString() == u"disabled")
            return HttpResponse::error(409, "unavailable");
        // A pending request blocks as much as an active session, whichever role the asked user has
        // in it.
        for (const auto& s : std::as_const(data_.remoteSessions)) {
            if (!isOver(s) && (target(s) == other || requester(s) == other))
                return HttpResponse::error(409, "busy");
        }
        // One reading of the clock serves both stamps, so expires_at is exactly 60 seconds after
        // created_at: 10:00:00.000 gives 10:01:00.000.
        const QDateTime now = Clock::current().now().toUTC();
        data_.remoteSessions.append(
            QJsonObject{{"id", data_.newId("rs")},
                        {"requester", QJsonObject{{"id", p.userId},
                                                  {"name", data_.user(p.userId)->value("display_name")}}},
                        {"target", QJsonObject{{"id", other}, {"name", them->value("display_name")}}},
                        {"status", "pending"},
                        {"control", "none"},
                        {"created_at", now.toString(Qt::ISODateWithMs)},
                        {"expires_at", now.addMSecs(kAnswerWithinMs).toString(Qt::ISODateWithMs)}});
        const QString id = data_.remoteSessions.last().value("id").toString();
        // The timer holds the id and looks the session up again, because later appends can move
        // the list's entries and leave a pointer dangling. Answering or ending a session does not
        // stop the timer; the check for pending makes it do nothing then.
        remoteExpiries_[id] = Scheduler::current().singleShot(Millis(kAnswerWithinMs), [this, changed, id] {
            QJsonObject* s = data_.remoteSession(id);
            if (!s || s->value("status").toString() != u"pending")
                return;
            s->insert("status", "expired");
            s->insert("ended_at", Clock::current().now().toUTC().toString(Qt::ISODateWithMs));
            changed(s);
        });
        return changed(&data_.remoteSessions.last());
    });

    route("GET", "/api/v1/remote/sessions/{id}", [sessionOf](const HttpRequest&, const RouteParams& p) {
        QJsonObject* s = sessionOf(p);
        return s ? ok(*s) : notFound();
    });

    // Only the asked user answers a request, and only while it is pending.
    auto answer = [sessionOf, changed](const RouteParams& p, const char* status, const char* stamp) {
        QJsonObject* s = sessionOf(p);
        if (!s)
            return notFound();
        // The requester is a participant and so gets 403 here, where an outsider has already had
        // 404.
        if (target(*s) != p.userId)
            return forbidden();
        // A second answer, or one after the timer has fired, gets 409 and leaves the session
        // alone.
        if (s->value("status").toString() != u"pending")
            return HttpResponse::error(409, "not_pending");
        s->insert("status", status);
        // The key differs by answer: accepting writes accepted_at, while rejecting finishes the
        // session and writes ended_at.
        s->insert(stamp, nowText());
        return changed(s);
    };
    route("POST", "/api/v1/remote/sessions/{id}/accept",
          [answer](const HttpRequest&, const RouteParams& p) { return answer(p, "active", "accepted_at"); });
    route("POST", "/api/v1/remote/sessions/{id}/reject",
          [answer](const HttpRequest&, const RouteParams& p) { return answer(p, "rejected", "ended_at"); });

    route("POST", "/api/v1/remote/sessions/{id}/end",
          [sessionOf, changed](const HttpRequest&, const RouteParams& p) {
              QJsonObject* s = sessionOf(p);
              if (!s)
                  return notFound();
              // No push goes out, the first ended_at is kept, and a status such as rejected or
              // expired is not overwritten.
              if (isOver(*s))
                  return ok(*s); // ending twice is harmless
              // Either side may do this, so a target can also cancel a pending request instead of
              // rejecting it.
              s->insert("status", s->value("status").toString() == u"pending" ? "cancelled" : "ended");
              s->insert("ended_at", nowText());
              return changed(s);
          });

    route("PUT", "/api/v1/remote/sessions/{id}/control",
          [sessionOf, changed](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* s = sessionOf(p);
              if (!s)
                  return notFound();
              const auto body = bodyObject(r);
              // A missing body or a value that is not a string becomes an empty string and fails
              // the check below.
              const QString control = body ? body->value("control").toString() : QString();
              if (control != u"none" && control != u"requested" && control != u"granted")
                  return badRequest();
              if (s->value("status").toString() != u"active")
                  return HttpResponse::error(409, "not_active");
              // The viewer asks; only the sharing user grants.
              if ((control == u"granted" && target(*s) != p.userId) ||
                  (control == u"requested" && requester(*s) != p.userId))
                  return forbidden();
              // "none" passes the role check for both sides, so either can take control back. A
              // grant needs no earlier request.
              s->insert("control", control);
              // The stamp outlives a later "none" and then shows when control was last granted.
              if (control == u"granted")
                  s->insert("control_granted_at", nowText());
              return changed(s);
          });

    route("GET", "/api/v1/remote/sessions/{id}/ice-servers",
          [sessionOf](const HttpRequest&, const RouteParams& p) {
              if (!sessionOf(p))
                  return notFound();
              // A fixed list, the same for both participants and whatever the session's status.
              return ok(QJsonObject{
                  {"ice_servers",
                   QJsonArray{QJsonObject{{"urls", QJsonArray{"stun:stun.example.test:3478"}}},
                              QJsonObject{{"urls", QJsonArray{"turn:turn.example.test:3478?transport=udp"}},
                                          {"username", "1700000000:u"},
                                          {"credential", "turn-secret"}}}}});
          });

    route("POST", "/api/v1/remote/sessions/{id}/signal",
          [this, sessionOf](const HttpRequest& r, const RouteParams& p) {
              QJsonObject* s = sessionOf(p);
              if (!s)
                  return notFound();
              const auto body = bodyObject(r);
              // The data must be a JSON object but is passed on without a look inside.
              if (!body || !body->value("data").isObject())
                  return badRequest();
              // Signals already flow while the request is pending; they stop once the session is
              // over.
              if (isOver(*s))
                  return HttpResponse::error(409, "not_active");
              const QString other = requester(*s) == p.userId ? target(*s) : requester(*s);
              // The signal is not stored, and unlike a session change it goes to the other side
              // alone.
              pushFrame(other, "remote.signal",
                        QJsonObject{{"session_id", s->value("id")},
                                    {"from", p.userId},
                                    {"data", body->value("data")}});
              return noContent();
          });

    route("GET", "/api/v1/admin/remote-sessions", [this](const HttpRequest& r, const RouteParams& p) {
        if (data_.user(p.userId)->value("role").toString() != u"admin")
            return forbidden();
        const auto limit = number(r.queryValue("limit"));
        if (!limit || *limit < 1 || *limit > kMaxLogPage)
            return badRequest();
        std::optional<QDateTime> before;
        // Without "before" the list starts at the newest session; a value that does not parse
        // gives 400 and is not ignored.
        if (r.query.hasQueryItem("before")) {
            before = QDateTime::fromString(r.queryValue("before"), Qt::ISODateWithMs);
            if (!before->isValid())
                return badRequest();
        }
        // Sorting works on a copy, so the stored sessions keep their order.
        QList<QJsonObject> all = data_.remoteSessions;
        std::stable_sort(all.begin(), all.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return QDateTime::fromString(a.value("created_at").toString(), Qt::ISODateWithMs) >
                   QDateTime::fromString(b.value("created_at").toString(), Qt::ISODateWithMs);
        });
        QJsonArray page;
        for (const auto& s : all) {
            // Strictly older sessions pass, so giving the last created_at of one page as "before"
            // does not repeat that session on the next.
            if (before &&
                QDateTime::fromString(s.value("created_at").toString(), Qt::ISODateWithMs) >= *before)
                continue;
            if (page.size() == *limit)
                break;
            page.append(s);
        }
        return ok(QJsonObject{{"sessions", page}});
    });
}

} // namespace velmora::fake
