// Sign-in, the signed-in user's own record, and the directory.

#include "api.h"
#include "api_json.h"

#include "json_kit.h"

#include <QHttpMultiPart>

namespace velmora {

using api_json::answerObject;

QCoro::Task<LoginOptions> ApiClient::loginOptions(std::optional<QString> domain) {
    Query query;
    if (domain)
        query.append({QStringLiteral("domain"), *domain});
    const QJsonValue v = co_await getJson("/auth/options", std::move(query));
    co_return LoginOptions::fromJson(answerObject(v));
}

QCoro::Task<User> ApiClient::login(QString loginId, QString password, std::optional<QString> companyId) {
    QJsonObject body;
    if (companyId)
        body.insert(QLatin1String("company_id"), *companyId);
    body.insert(QLatin1String("login_id"), loginId);
    body.insert(QLatin1String("password"), password);
    body.insert(QLatin1String("device_name"), deviceName());
    const QJsonObject o = answerObject(co_await postJson("/auth/login", std::move(body)));
    // The whole answer is read before the token is kept: a malformed answer must not leave this client
    // holding the token of a sign-in that failed.
    const QString newToken = json::string(o, "token");
    User signedIn;
    try {
        signedIn = User::fromJson(json::object(o, "user"));
    } catch (const FormatException& e) {
        json::rethrowInside(e, QStringLiteral("user"));
    }
    token = newToken;
    co_return signedIn;
}

QCoro::Task<> ApiClient::logout() {
    co_await postJson("/auth/logout");
}

QCoro::Task<> ApiClient::unlock(QString password) {
    const QJsonObject body{{QLatin1String("password"), password}};
    co_await postJson("/auth/unlock", body);
}

QCoro::Task<> ApiClient::changePassword(QString currentPassword, QString newPassword) {
    const QJsonObject body{{QLatin1String("current_password"), currentPassword},
                           {QLatin1String("new_password"), newPassword}};
    co_await postJson("/auth/password", body);
}

QCoro::Task<User> ApiClient::me() {
    co_return User::fromJson(answerObject(co_await getJson("/me")));
}

QCoro::Task<User> ApiClient::updateMe(QString displayName, QString email, QString jobTitle) {
    const QJsonObject body{{QLatin1String("display_name"), displayName},
                           {QLatin1String("email"), email},
                           {QLatin1String("job_title"), jobTitle}};
    const QJsonValue v = co_await patchJson("/me", body);
    co_return User::fromJson(answerObject(v));
}

QCoro::Task<User> ApiClient::setMyAvatar(QString fileName, QByteArray picture) {
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setRawHeader("Content-Disposition", formDataDisposition(QStringLiteral("file"), fileName));
    part.setRawHeader("Content-Type", "application/octet-stream");
    part.setBody(picture);
    form->append(part);
    const QJsonValue v = co_await sendForm("PUT", "/me/avatar", form, Limit::UntilHead);
    co_return User::fromJson(answerObject(v));
}

QCoro::Task<User> ApiClient::deleteMyAvatar() {
    co_return User::fromJson(answerObject(co_await deleteJson("/me/avatar")));
}

QCoro::Task<User> ApiClient::setAway(QString message) {
    const QJsonObject body{{QLatin1String("message"), message}};
    const QJsonValue v = co_await putJson("/me/away", body);
    co_return User::fromJson(answerObject(v));
}

QCoro::Task<QList<User>> ApiClient::users(UsersQuery q) {
    Query query;
    if (q.query && !q.query->isEmpty())
        query.append({QStringLiteral("q"), *q.query});
    if (q.departmentId)
        query.append({QStringLiteral("department_id"), *q.departmentId});
    if (q.includeDisabled)
        query.append({QStringLiteral("include_disabled"), QStringLiteral("true")});
    if (q.offset > 0)
        query.append({QStringLiteral("offset"), QString::number(q.offset)});
    query.append({QStringLiteral("limit"), QString::number(q.limit)});
    const QJsonObject o = answerObject(co_await getJson("/users", std::move(query)));
    co_return json::requiredRecords<User>(o, "users");
}

QCoro::Task<User> ApiClient::user(QString userId) {
    co_return User::fromJson(answerObject(co_await getJson("/users/" + segment(userId))));
}

QCoro::Task<QByteArray> ApiClient::userAvatar(QString userId) {
    co_return co_await getBytes("/users/" + segment(userId) + "/avatar");
}

QCoro::Task<QList<Department>> ApiClient::departments() {
    const QJsonObject o = answerObject(co_await getJson("/departments"));
    co_return json::requiredRecords<Department>(o, "departments");
}

QCoro::Task<QList<Company>> ApiClient::companies() {
    const QJsonObject o = answerObject(co_await getJson("/companies"));
    co_return json::requiredRecords<Company>(o, "companies");
}

} // namespace velmora
