// User administration and the CSV import.

#include "api.h"
#include "api_json.h"

#include "json_kit.h"

namespace velmora {

using api_json::answerObject;

namespace {

// The answer of creating an account or resetting its password: the login id of the whole user record and
// the password the server issued.
IssuedPassword issuedPassword(const QJsonObject& o) {
    // The whole record is parsed although only its login id is kept, so a user object that
    // User::fromJson rejects fails the call.
    User user;
    try {
        user = User::fromJson(json::object(o, "user"));
    } catch (const FormatException& e) {
        json::rethrowInside(e, QStringLiteral("user"));
    }
    // Read outside the try block, so a fault in the password field is not reported as lying inside
    // "user".
    return IssuedPassword{user.loginId, json::string(o, "temporary_password")};
}

} // namespace

// The request carries no password; the one to hand to the new user comes back in the answer.
QCoro::Task<IssuedPassword> ApiClient::createUser(NewUser user) {
    QJsonObject body{{QLatin1String("login_id"), user.loginId},
                     {QLatin1String("display_name"), user.displayName},
                     {QLatin1String("email"), user.email},
                     {QLatin1String("job_title"), user.jobTitle}};
    // Without a department the key is absent, not null.
    if (user.departmentId)
        body.insert(QLatin1String("department_id"), *user.departmentId);
    body.insert(QLatin1String("role"),
                user.administrator ? QStringLiteral("admin") : QStringLiteral("member"));
    QCoro::Task<QJsonValue> posting = postJson("/admin/users", body);
    const QJsonValue v = co_await std::move(posting);
    co_return issuedPassword(answerObject(v));
}

// Sends nothing but the status. resetPassword() patches the same address, and the body alone tells
// the two requests apart.
QCoro::Task<User> ApiClient::setUserDisabled(QString userId, bool disabled) {
    const QJsonObject body{
        {QLatin1String("status"), disabled ? QStringLiteral("disabled") : QStringLiteral("active")}};
    QCoro::Task<QJsonValue> patching = patchJson("/admin/users/" + segment(userId), body);
    const QJsonValue v = co_await std::move(patching);
    const QJsonObject o = answerObject(v);
    co_return User::fromJson(json::object(o, "user"));
}

// The answer has the same shape as that of createUser(), so both go through issuedPassword().
QCoro::Task<IssuedPassword> ApiClient::resetPassword(QString userId) {
    const QJsonObject body{{QLatin1String("reset_password"), true}};
    QCoro::Task<QJsonValue> patching = patchJson("/admin/users/" + segment(userId), body);
    const QJsonValue v = co_await std::move(patching);
    co_return issuedPassword(answerObject(v));
}

// Goes through send() directly because the body is CSV and not a JSON value.
QCoro::Task<CsvImportResult> ApiClient::importCsv(QByteArray csv) {
    // The bytes go as they are; the server judges their encoding (csv_not_utf8).
    Headers h = uploadHeaders();
    // Appended to what uploadHeaders() returns, so those headers stay in the request.
    h.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/csv")});
    const QUrl url = uri("/admin/import/csv");
    QCoro::Task<Answer> sending = send("POST", url, std::move(h), std::move(csv), Limit::None);
    const Answer answer = co_await std::move(sending);
    // send() yields a raw Answer, so decode() has to run before the result can be read as an
    // object. The address is passed along with it.
    co_return CsvImportResult::fromJson(answerObject(decode(answer, url)));
}

} // namespace velmora
