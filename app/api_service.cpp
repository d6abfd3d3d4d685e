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

// The value is stored in the part itself as UTF-8, so no device has to stay open while the form is
// sent.
QHttpPart textPart(const QString& name, const QString& value) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition", formDataDisposition(name));
    part.setBody(value.toUtf8());
    return part;
}

} // namespace

// The text fields go in first and the log file last. The version comes from the build through
// VELMORA_VERSION; the other texts come from the caller.
QCoro::Task<> ApiClient::uploadDiagnostics(QByteArray report, QString device, QString note, QString os) {
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->append(textPart(QStringLiteral("app_version"), QStringLiteral(VELMORA_VERSION)));
    form->append(textPart(QStringLiteral("os"), os));
    form->append(textPart(QStringLiteral("device"), device));
    form->append(textPart(QStringLiteral("note"), note));
    QHttpPart file;
    file.setRawHeader("Content-Disposition",
                      formDataDisposition(QStringLiteral("file"), QStringLiteral("logs.txt")));
    // The report goes out as plain bytes: its type makes no promise about the text encoding
    // inside.
    file.setRawHeader("Content-Type", "application/octet-stream");
    file.setBody(report);
    form->append(file);
    QCoro::Task<QJsonValue> uploading = sendForm("POST", "/diagnostics", form, Limit::None);
    co_await std::move(uploading);
}

// With neither argument set, an empty object is posted. The caller gets no value in three cases:
// the answer is null, it has no url, or the url does not parse. These cannot be told apart from
// the result.
QCoro::Task<std::optional<QUrl>> ApiClient::groupwareSso(std::optional<QString> platform,
                                                         std::optional<qint64> notificationSeq) {
    QJsonObject body;
    if (notificationSeq)
        body.insert(QLatin1String("notification_seq"), *notificationSeq);
    if (platform)
        body.insert(QLatin1String("platform"), *platform);
    QCoro::Task<QJsonValue> posting = postJson("/groupware/sso", body);
    const QJsonValue v = co_await std::move(posting);
    // Null has to be caught before answerObject, which needs a JSON object.
    if (v.isNull())
        co_return std::nullopt;
    const std::optional<QString> url = json::optString(answerObject(v), "url");
    if (!url)
        co_return std::nullopt;
    // Strict mode makes a malformed address invalid; Qt's default tolerant mode would try to
    // repair it.
    const QUrl parsed(*url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isEmpty())
        co_return std::nullopt;
    co_return parsed;
}

// The request goes through send and not getJson because the status must be seen before the answer
// is decoded. Every status but 404 is left to decode.
QCoro::Task<QList<GwStickerPack>> ApiClient::gwStickers() {
    const QUrl url = uri("/stickers");
    QCoro::Task<Answer> sending = send("GET", url, headers(), std::nullopt, Limit::WholeAnswer);
    const Answer answer = co_await std::move(sending);
    // 404: this server has no groupware stickers. Not a failure, so no callbacks and no log line.
    if (answer.status == 404)
        co_return QList<GwStickerPack>{};
    co_return json::recordsOr<GwStickerPack>(answerObject(decode(answer, url)), "packs");
}

QCoro::Task<QByteArray> ApiClient::gwStickerImage(QString stickerId) {
    QCoro::Task<QByteArray> loading = getBytes("/stickers/" + segment(stickerId));
    co_return co_await std::move(loading);
}

// Removing duplicates keeps the first occurrence of each name and the order of the rest.
QCoro::Task<QStringList> ApiClient::gwMutedModules() {
    QCoro::Task<QJsonValue> loading = getJson("/notifications");
    const QJsonValue v = co_await std::move(loading);
    const QJsonObject o = answerObject(v);
    QStringList modules = json::stringList(json::arrayOr(o, "muted_modules"), "muted_modules");
    modules.removeDuplicates();
    co_return modules;
}

// The list is taken by value, so removing duplicates does not touch the caller's copy. An empty
// list is sent as an empty array.
QCoro::Task<> ApiClient::muteGwModules(QStringList modules) {
    modules.removeDuplicates();
    const QJsonObject body{{QLatin1String("modules"), QJsonArray::fromStringList(modules)}};
    QCoro::Task<QJsonValue> putting = putJson("/notifications/muted", body);
    co_await std::move(putting);
}

// The ticket returned here is what webSocketUri puts into the address.
QCoro::Task<QString> ApiClient::webSocketTicket() {
    QCoro::Task<QJsonValue> posting = postJson("/ws-ticket");
    const QJsonValue v = co_await std::move(posting);
    co_return json::string(answerObject(v), "ticket");
}

// Built from the API base: https turns into wss and any other scheme into ws. An https base with
// the path /chat gives wss with the path /chat/api/v1/ws. Setting the query also replaces one the
// base may have had.
QUrl ApiClient::webSocketUri(const QString& ticket) const {
    QUrl url(apiBase);
    url.setScheme(url.scheme() == u"https" ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(url.path() + QStringLiteral("/api/v1/ws"));
    // WebSocket addresses must not carry a fragment, so one in the base is dropped.
    url.setFragment(QString());
    // The ticket is encoded explicitly, "+" and "&" included.
    url.setQuery(QByteArray("ticket=") + QUrl::toPercentEncoding(ticket), QUrl::StrictMode);
    return url;
}

// This and the three methods below each ask for /config anew and pick out their own part; nothing
// is kept between calls.
QCoro::Task<qint64> ApiClient::maxUploadBytes() {
    QCoro::Task<QJsonValue> loading = getJson("/config");
    const QJsonValue v = co_await std::move(loading);
    co_return json::integer(answerObject(v), "max_upload_bytes");
}

QCoro::Task<QString> ApiClient::serverVersion() {
    QCoro::Task<QJsonValue> loading = getJson("/config");
    const QJsonValue v = co_await std::move(loading);
    co_return json::stringOr(answerObject(v), "server_version");
}

// Without the key in the answer, remote support counts as not allowed.
QCoro::Task<bool> ApiClient::remoteSupportAllowed() {
    QCoro::Task<QJsonValue> loading = getJson("/config");
    const QJsonValue v = co_await std::move(loading);
    co_return json::boolOr(answerObject(v), "remote_support", false);
}

QCoro::Task<RetentionNotice> ApiClient::retentionNotice() {
    QCoro::Task<QJsonValue> loading = getJson("/config");
    const QJsonValue v = co_await std::move(loading);
    co_return RetentionNotice::fromJson(answerObject(v));
}

} // namespace velmora
