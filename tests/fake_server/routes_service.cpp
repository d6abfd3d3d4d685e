// Diagnostics upload, groupware sign-on, groupware stickers and notification muting, configuration.

#include "fake_server.h"
#include "routes_common.h"

#include <QUrlQuery>

namespace velmora::fake {

using namespace routes;

// Registers the smaller service routes: diagnostics reports, groupware sign-on links, stickers,
// muted notification modules and the configuration. Each handler checks its input and then reads
// or replaces state held by the server, mostly in data_; reports go to diagnostics_ instead. The
// muted modules are kept per user, while stickers and configuration are the same for everyone.
void FakeServer::installServiceRoutes() {
    route("POST", "/api/v1/diagnostics", [this](const HttpRequest& r, const RouteParams& p) {
        const auto form = parseForm(r);
        if (!form)
            return badRequest();
        QStringList names;
        for (const auto& part : *form)
            names.append(part.name);
        // The parts must come in exactly this order. An empty form already fails the comparison,
        // so last() is not called on an empty list.
        if (names != QStringList{"app_version", "os", "device", "note", "file"} || !form->last().fileName)
            return badRequest();
        diagnostics_.append(DiagnosticsReport{p.userId, *form});
        return noContent();
    });

    route("POST", "/api/v1/groupware/sso", [this](const HttpRequest& r, const RouteParams& p) {
        const auto body = bodyObject(r);
        // Both fields may be absent, but one that is present must have the right type.
        if (!body || (body->contains("platform") && !body->value("platform").isString()) ||
            (body->contains("notification_seq") && !isInteger(body->value("notification_seq"))))
            return badRequest();
        if (data_.user(p.userId)->value("status").toString() == u"disabled")
            return HttpResponse::error(403, "groupware_inactive");
        QUrlQuery query;
        query.addQueryItem("ticket", data_.newId("sso"));
        if (body->contains("platform"))
            query.addQueryItem("platform", body->value("platform").toString());
        if (body->contains("notification_seq"))
            query.addQueryItem("seq", QString::number(body->value("notification_seq").toInteger()));
        return ok(QJsonObject{{"url", "https://gw.example.test/sso?" + query.toString(QUrl::FullyEncoded)}});
    });

    route("GET", "/api/v1/stickers", [this](const HttpRequest&, const RouteParams&) {
        if (data_.stickerPacks.isEmpty())
            return notFound(); // a server without groupware stickers
        return ok(QJsonObject{{"packs", data_.stickerPacks}});
    });

    route("GET", "/api/v1/stickers/{id}", [this](const HttpRequest&, const RouteParams& p) {
        // Without this check an unknown id would be answered with an empty image and status 200.
        if (!data_.stickerImages.contains(p.value("id")))
            return notFound();
        const QByteArray bytes = data_.stickerImages.value(p.value("id"));
        // WebP files are RIFF containers and begin with those four letters; whatever else is
        // stored is sent as PNG.
        return HttpResponse::text(200, bytes, bytes.startsWith("RIFF") ? "image/webp" : "image/png");
    });

    route("GET", "/api/v1/notifications", [this](const HttpRequest&, const RouteParams& p) {
        // A user who has saved nothing gets an empty array.
        return ok(
            QJsonObject{{"muted_modules", QJsonArray::fromStringList(data_.mutedModules.value(p.userId))}});
    });

    route("PUT", "/api/v1/notifications/muted", [this](const HttpRequest& r, const RouteParams& p) {
        const auto body = bodyObject(r);
        if (!body || !body->value("modules").isArray())
            return badRequest();
        // The list is complete before it is stored, so a bad entry leaves the earlier choice in
        // place. A valid list replaces the old one, and an empty array unmutes everything.
        QStringList modules;
        for (const auto& m : body->value("modules").toArray()) {
            if (!m.isString())
                return badRequest();
            modules.append(m.toString());
        }
        data_.mutedModules.insert(p.userId, modules);
        return noContent();
    });

    // Read at each request, so a change to data_.config shows up at once. The upload limit and the
    // remote-support switch come from this same object.
    route("GET", "/api/v1/config",
          [this](const HttpRequest&, const RouteParams&) { return ok(data_.config); });
}

} // namespace velmora::fake
