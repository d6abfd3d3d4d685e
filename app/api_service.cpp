// Diagnostics upload, groupware sign-on, stickers and notification muting, the realtime ticket and
// address, and the server's configuration values.

#include "api.h"
#include "api_json.h"

#include "json_kit.h"

#include <QHttpMultiPart>
#include <QUrlQuery>

namespace velmora {

using api_json::answerObject;

namespace {

QHttpPart textPart(const QString& name, const QString& value) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition", formDataDisposition(name));
    part.setBody(value.toUtf8());
    return part;
}

} // namespace

QCoro::Task<> ApiClient::uploadDiagnostics(QByteArray report, QString device, QString note, QString os) {
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->append(textPart(QStringLiteral("app_version"), QStringLiteral(VELMORA_VERSION)));
    form->append(textPart(QStringLiteral("os"), os));
    form->append(textPart(QStringLiteral("device"), device));
    form->append(textPart(QStringLiteral("note"), note));
    QHttpPart file;
    file.setRawHeader("Content-Disposition",
                      formDataDisposition(QStringLiteral("file"), QStringLiteral("logs.txt")));
    file.setRawHeader("Content-Type", "application/octet-stream");
    file.setBody(report);
    form->append(file);
    co_await sendForm("POST", "/diagnostics", form, Limit::None);
}

QCoro::Task<std::optional<QUrl>> ApiClient::groupwareSso(std::optional<QString> platform,
                                                         std::optional<qint64> notificationSeq) {
    QJsonObject body;
    if (notificationSeq)
        body.insert(QLatin1String("notification_seq"), *notificationSeq);
    if (platform)
        body.insert(QLatin1String("platform"), *platform);
    const QJsonValue v = co_await postJson("/groupware/sso", body);
    if (v.isNull())
        co_return std::nullopt;
    const std::optional<QString> url = json::optString(answerObject(v), "url");
    if (!url)
        co_return std::nullopt;
    const QUrl parsed(*url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isEmpty())
        co_return std::nullopt;
    co_return parsed;
}

QCoro::Task<QList<GwStickerPack>> ApiClient::gwStickers() {
    const QUrl url = uri("/stickers");
    const Answer answer = co_await send("GET", url, headers(), std::nullopt, Limit::WholeAnswer);
    // 404: this server has no groupware stickers. Not a failure, so no callbacks and no log line.
    if (answer.status == 404)
        co_return QList<GwStickerPack>{};
    co_return json::recordsOr<GwStickerPack>(answerObject(decode(answer, url)), "packs");
}

QCoro::Task<QByteArray> ApiClient::gwStickerImage(QString stickerId) {
    co_return co_await getBytes("/stickers/" + segment(stickerId));
}

QCoro::Task<QStringList> ApiClient::gwMutedModules() {
    const QJsonObject o = answerObject(co_await getJson("/notifications"));
    QStringList modules = json::stringList(json::arrayOr(o, "muted_modules"), "muted_modules");
    modules.removeDuplicates();
    co_return modules;
}

QCoro::Task<> ApiClient::muteGwModules(QStringList modules) {
    modules.removeDuplicates();
    const QJsonObject body{{QLatin1String("modules"), QJsonArray::fromStringList(modules)}};
    co_await putJson("/notifications/muted", body);
}

QCoro::Task<QString> ApiClient::webSocketTicket() {
    co_return json::string(answerObject(co_await postJson("/ws-ticket")), "ticket");
}

QUrl ApiClient::webSocketUri(const QString& ticket) const {
    QUrl url(apiBase);
    url.setScheme(url.scheme() == u"https" ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(url.path() + QStringLiteral("/api/v1/ws"));
    url.setFragment(QString());
    // The ticket is encoded explicitly, "+" and "&" included.
    url.setQuery(QByteArray("ticket=") + QUrl::toPercentEncoding(ticket), QUrl::StrictMode);
    return url;
}

QCoro::Task<qint64> ApiClient::maxUploadBytes() {
    co_return json::integer(answerObject(co_await getJson("/config")), "max_upload_bytes");
}

QCoro::Task<QString> ApiClient::serverVersion() {
    co_return json::stringOr(answerObject(co_await getJson("/config")), "server_version");
}

QCoro::Task<bool> ApiClient::remoteSupportAllowed() {
    co_return json::boolOr(answerObject(co_await getJson("/config")), "remote_support", false);
}

QCoro::Task<RetentionNotice> ApiClient::retentionNotice() {
    co_return RetentionNotice::fromJson(answerObject(co_await getJson("/config")));
}

} // namespace velmora
