// Sign-in, the signed-in user's own record, and the directory.

#include "fake_server.h"
#include "routes_common.h"

#include <QUuid>

namespace velmora::fake {

using namespace routes;

namespace {

bool inDepartment(const QJsonObject& u, const QString& departmentId) {
    if (u.value("department_id").toString() == departmentId)
        return true;
    // A user can belong to further departments through positions, so a match in one of them counts
    // as much as the main department_id. A user without positions gives an empty array and falls
    // through to false.
    for (const auto& p : u.value("positions").toArray()) {
        if (p.toObject().value("department_id").toString() == departmentId)
            return true;
    }
    return false;
}

} // namespace

void FakeServer::installAccountRoutes() {
    route(
        "GET", "/api/v1/auth/options",
        [this](const HttpRequest&, const RouteParams&) {
            return ok(QJsonObject{{"companies", data_.companies},
                                  {"languages", QJsonArray{"ko", "en", "ja", "zh", "vi"}}});
        },
        Auth::Public);

    route(
        "POST", "/api/v1/auth/login",
        [this](const HttpRequest& r, const RouteParams&) {
            const auto body = bodyObject(r);
            // A missing key yields an undefined value, which is no string, so absent and wrongly
            // typed fields both end in 400.
            if (!body || !body->value("login_id").isString() || !body->value("password").isString() ||
                !body->value("device_name").isString())
                return badRequest();
            if (data_.companies.size() > 1 && !body->value("company_id").isString())
                return HttpResponse::error(400, "company_required");
            const QString loginId = body->value("login_id").toString();
            const QJsonObject* u = data_.userByLogin(loginId);
            // One answer covers an unknown login, a missing or wrong password and a disabled
            // account, so the reply does not tell which it was. The null test has to come first
            // because the last test reads u. The contains test matters too: value() gives a null
            // string for an absent entry, and that compares equal to an empty password.
            if (!u || !data_.passwords.contains(loginId) ||
                data_.passwords.value(loginId) != body->value("password").toString() ||
                u->value("status").toString() == u"disabled")
                return HttpResponse::error(401, "invalid_credentials", "Wrong login id or password.");
            const QString token = issueToken(u->value("id").toString());
            return ok(QJsonObject{{"token", token}, {"user", userJson(*u, true)}});
        },
        Auth::Public);

    route("POST", "/api/v1/auth/logout", [this](const HttpRequest& r, const RouteParams&) {
        // Cuts off the seven characters of "Bearer " so that only the token itself is revoked.
        revokeToken(QString::fromUtf8(r.header("Authorization").mid(7)));
        return noContent();
    });

    route("POST", "/api/v1/auth/unlock", [this](const HttpRequest& r, const RouteParams& p) {
        const auto body = bodyObject(r);
        if (!body || !body->value("password").isString())
            return badRequest();
        const QString loginId = data_.user(p.userId)->value("login_id").toString();
        if (data_.passwords.value(loginId) != body->value("password").toString())
            return HttpResponse::error(401, "invalid_credentials");
        return noContent();
    });

    route("POST", "/api/v1/auth/password", [this](const HttpRequest& r, const RouteParams& p) {
        const auto body = bodyObject(r);
        if (!body || !body->value("current_password").isString() || !body->value("new_password").isString())
            return badRequest();
        QJsonObject* u = data_.userMut(p.userId);
        const QString loginId = u->value("login_id").toString();
        const QString next = body->value("new_password").toString();
        // The current password is compared before the new one is judged, so a wrong one gives 401
        // even when the new one is weak as well.
        if (data_.passwords.value(loginId) != body->value("current_password").toString())
            return HttpResponse::error(401, "invalid_credentials");
        if (next.size() < 10 || next == data_.passwords.value(loginId))
            return HttpResponse::error(400, "weak_password");
        data_.passwords.insert(loginId, next);
        // Ends the forced change that account creation or a reset by an administrator has set.
        u->insert("must_change_password", false);
        return noContent();
    });

    route("GET", "/api/v1/me", [this](const HttpRequest&, const RouteParams& p) {
        return ok(userJson(*data_.user(p.userId), true));
    });

    route("PATCH", "/api/v1/me", [this](const HttpRequest& r, const RouteParams& p) {
        const auto body = bodyObject(r);
        if (!body || !body->value("display_name").isString() || !body->value("email").isString() ||
            !body->value("job_title").isString())
            return badRequest();
        QJsonObject* u = data_.userMut(p.userId);
        // Managed users are turned away before the limits are checked, so they get 403 even for a
        // profile that would fail them.
        if (u->value("managed").toBool())
            return HttpResponse::error(403, "managed_by_groupware");
        const QString name = body->value("display_name").toString().trimmed();
        if (name.isEmpty() || name.size() > 100 || body->value("email").toString().size() > 200 ||
            body->value("job_title").toString().size() > 100)
            return HttpResponse::error(400, "invalid_profile");
        u->insert("display_name", name);
        u->insert("email", body->value("email"));
        u->insert("job_title", body->value("job_title"));
        return ok(userJson(*u, true));
    });

    route("PUT", "/api/v1/me/avatar", [this](const HttpRequest& r, const RouteParams& p) {
        const auto form = parseForm(r);
        if (!form || form->size() != 1 || form->first().name != u"file" || !form->first().fileName)
            return badRequest();
        const QByteArray picture = form->first().body;
        if (picture.size() > kMaxPicture)
            return HttpResponse::error(413, "image_too_large");
        if (!isPicture(picture))
            return HttpResponse::error(400, "invalid_image");
        QJsonObject* u = data_.userMut(p.userId);
        data_.userAvatars.insert(p.userId, picture);
        // A missing version reads as 0, so the first upload makes it 1 and a later one turns 3
        // into 4.
        u->insert("avatar_version", u->value("avatar_version").toInteger() + 1);
        u->insert("avatar_is_own", true);
        return ok(userJson(*u, true));
    });

    route("DELETE", "/api/v1/me/avatar", [this](const HttpRequest&, const RouteParams& p) {
        QJsonObject* u = data_.userMut(p.userId);
        data_.userAvatars.remove(p.userId);
        u->insert("avatar_version", 0);
        u->insert("avatar_is_own", false);
        return ok(userJson(*u, true));
    });

    route("PUT", "/api/v1/me/away", [this](const HttpRequest& r, const RouteParams& p) {
        const auto body = bodyObject(r);
        if (!body || !body->value("message").isString())
            return badRequest();
        QJsonObject* u = data_.userMut(p.userId);
        u->insert("away_message", body->value("message"));
        return ok(userJson(*u, true));
    });

    route("GET", "/api/v1/users", [this](const HttpRequest& r, const RouteParams&) {
        const QString q = r.queryValue("q");
        const QString department = r.queryValue("department_id");
        const bool includeDisabled = r.queryValue("include_disabled") == u"true";
        // Offset may be left out and then counts as 0, but one that is present and not a number is
        // refused with 400.
        const auto offset = r.query.hasQueryItem("offset") ? number(r.queryValue("offset")) : qint64(0);
        const auto limit = number(r.queryValue("limit"));
        if (!offset || !limit || *offset < 0 || *limit < 1 || *limit > 500)
            return badRequest();
        QJsonArray found;
        qint64 skipped = 0;
        for (const auto& u : std::as_const(data_.users)) {
            if (!includeDisabled && u.value("status").toString() == u"disabled")
                continue;
            if (!department.isEmpty() && !inDepartment(u, department))
                continue;
            if (!q.isEmpty() && !u.value("display_name").toString().contains(q, Qt::CaseInsensitive) &&
                !u.value("login_id").toString().contains(q, Qt::CaseInsensitive))
                continue;
            // Only users that passed the filters are counted here. With offset 2 and limit 2,
            // matches A to E give C and D: A and B see 0 and 1 and are skipped, and E finds the
            // page full.
            if (skipped++ < *offset)
                continue;
            if (found.size() < *limit)
                found.append(userJson(u));
        }
        return ok(QJsonObject{{"users", found}});
    });

    // Has no status filter, so a disabled user can still be looked up by id.
    route("GET", "/api/v1/users/{id}", [this](const HttpRequest&, const RouteParams& p) {
        const QJsonObject* u = data_.user(p.value("id"));
        return u ? ok(userJson(*u)) : notFound();
    });

    route("GET", "/api/v1/users/{id}/avatar", [this](const HttpRequest&, const RouteParams& p) {
        if (!data_.userAvatars.contains(p.value("id")))
            return notFound();
        return HttpResponse::text(200, data_.userAvatars.value(p.value("id")), "image/png");
    });

    route("GET", "/api/v1/departments", [this](const HttpRequest&, const RouteParams&) {
        return ok(QJsonObject{{"departments", data_.departments}});
    });

    route("GET", "/api/v1/companies", [this](const HttpRequest&, const RouteParams&) {
        return ok(QJsonObject{{"companies", data_.companies}});
    });
}

} // namespace velmora::fake
