// Translation of messages: whether the server offers it, translations on request, and translations pushed
// on the server's own initiative. The translation is a deterministic stand-in (see translationOf).

#include "fake_server.h"
#include "routes_common.h"

namespace velmora::fake {

using namespace routes;

namespace {

// The first language of an Accept-Language header, without its weight ("en-US;q=0.9, ko" -> "en-US").
QString requestedLanguage(const HttpRequest& request) {
    const QString header = QString::fromUtf8(request.header("Accept-Language"));
    return header.section(u',', 0, 0).section(u';', 0, 0).trimmed();
}

} // namespace

QString FakeServer::translationOf(const QString& text, const QString& language) {
    return QLatin1Char('[') + language + QStringLiteral("] ") + text;
}

void FakeServer::pushTranslation(const QString& conversationId, qint64 seq, const QString& language) {
    const QJsonObject* m = data_.message(conversationId, seq);
    if (!m)
        return;
    pushToMembers(conversationId, QStringLiteral("message.translated"),
                  QJsonObject{{"lang", language},
                              {"conversation_id", conversationId},
                              {"seq", seq},
                              {"text", translationOf(m->value("body").toString(), language)}});
}

void FakeServer::installTranslateRoutes() {
    route("GET", "/api/v1/translation", [this](const HttpRequest&, const RouteParams&) {
        return ok(QJsonObject{{"available", data_.translationAvailable}});
    });

    // The target language is the caller's Accept-Language. Only stored text messages are translated;
    // unknown seqs and other kinds are left out of the answer, as a real translator would skip them.
    route("POST", "/api/v1/conversations/{id}/translations",
          [this](const HttpRequest& r, const RouteParams& p) {
              const QString conversationId = p.value("id");
              if (!data_.conversation(conversationId) || !data_.isMember(conversationId, p.userId))
                  return notFound();
              const auto body = bodyObject(r);
              if (!body || !body->value("seqs").isArray())
                  return badRequest();
              if (!data_.translationAvailable)
                  return HttpResponse::error(503, QStringLiteral("translation_unavailable"));
              const QString language = requestedLanguage(r);
              if (language.isEmpty())
                  return badRequest();
              QJsonArray translations;
              for (const QJsonValue& seq : body->value("seqs").toArray()) {
                  if (!isInteger(seq))
                      return badRequest();
                  const QJsonObject* m = data_.message(conversationId, seq.toInteger());
                  if (!m || m->value("kind").toString() != u"text")
                      continue;
                  translations.append(
                      QJsonObject{{"seq", seq.toInteger()},
                                  {"text", translationOf(m->value("body").toString(), language)}});
              }
              return ok(QJsonObject{{"translations", translations}});
          });
}

} // namespace velmora::fake
