// Sign-in, the signed-in user's own record, and the directory.

#include "api.h"
#include "api_json.h"

#include "json_kit.h"

#include <QHttpMultiPart>

namespace velmora {

using api_json::answerObject;

// Without a domain the query stays empty. A domain that is present but empty is still appended, so
// nullopt and an empty string make two different queries.
QCoro::Task<LoginOptions> ApiClient::loginOptions(std::optional<QString> domain) {
    Query query;
    if (domain)
        query.append({QStringLiteral("domain"), *domain});
    // Keep the call and the co_await as two statements, here and in the methods below. Merged into
    // one, the argument temporaries would sit inside the co_await expression, where GCC 12
    // destroys them twice.
    QCoro::Task<QJsonValue> loading = getJson("/auth/options", std::move(query));
    const QJsonValue v = co_await std::move(loading);
    co_return LoginOptions::fromJson(answerObject(v));
}

// Works in two halves: the answer is first turned into plain locals, then the client's state
// changes in one assignment that no longer depends on parsing. An exception from the request or
// from reading the answer leaves before that assignment is reached.
QCoro::Task<User> ApiClient::login(QString loginId, QString password, std::optional<QString> companyId) {
    QJsonObject body;
    if (companyId)
        body.insert(QLatin1String("company_id"), *companyId);
    body.insert(QLatin1String("login_id"), loginId);
    body.insert(QLatin1String("password"), password);
    body.insert(QLatin1String("device_name"), deviceName());
    QCoro::Task<QJsonValue> posting = postJson("/auth/login", std::move(body));
    const QJsonValue v = co_await std::move(posting);
    const QJsonObject o = answerObject(v);
    // The whole answer is read before the token is kept: a malformed answer must not leave this client
    // holding the token of a sign-in that failed.
    const QString newToken = json::string(o, "token");
    // Declared ahead of the try block because the record is still needed after it, once the token
    // has been stored.
    User signedIn;
    try {
        signedIn = User::fromJson(json::object(o, "user"));
    } catch (const FormatException& e) {
        // The code after this block counts on the call not returning. If it came back, the token
        // would be stored and a default-constructed user returned as signed in.
        json::rethrowInside(e, QStringLiteral("user"));
    }
    token = newToken;
    co_return signedIn;
}

// Posts without a body and drops the answer. This method does not assign token itself.
QCoro::Task<> ApiClient::logout() {
    QCoro::Task<QJsonValue> posting = postJson("/auth/logout");
    co_await std::move(posting);
}

// Success is the absence of an exception: nothing is returned, and the answer is not even checked
// for being an object.
QCoro::Task<> ApiClient::unlock(QString password) {
    const QJsonObject body{{QLatin1String("password"), password}};
    QCoro::Task<QJsonValue> posting = postJson("/auth/unlock", body);
    co_await std::move(posting);
}

// Both passwords go out as given; whether they are empty or equal is not tested here.
QCoro::Task<> ApiClient::changePassword(QString currentPassword, QString newPassword) {
    const QJsonObject body{{QLatin1String("current_password"), currentPassword},
                           {QLatin1String("new_password"), newPassword}};
    QCoro::Task<QJsonValue> posting = postJson("/auth/password", body);
    co_await std::move(posting);
}

// The answer is the user record itself, whereas login() finds the record under "user".
QCoro::Task<User> ApiClient::me() {
    QCoro::Task<QJsonValue> loading = getJson("/me");
    const QJsonValue v = co_await std::move(loading);
    co_return User::fromJson(answerObject(v));
}

// Sends all three fields each time, although it is a PATCH. An empty string is sent as an empty
// string and not left out, so a caller changing one field passes the current values of the other
// two.
QCoro::Task<User> ApiClient::updateMe(QString displayName, QString email, QString jobTitle) {
    const QJsonObject body{{QLatin1String("display_name"), displayName},
                           {QLatin1String("email"), email},
                           {QLatin1String("job_title"), jobTitle}};
    QCoro::Task<QJsonValue> patching = patchJson("/me", body);
    const QJsonValue v = co_await std::move(patching);
    co_return User::fromJson(answerObject(v));
}

// The picture's real type is not looked at: the part is declared as application/octet-stream
// whatever the bytes are.
QCoro::Task<User> ApiClient::setMyAvatar(QString fileName, QByteArray picture) {
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setRawHeader("Content-Disposition", formDataDisposition(QStringLiteral("file"), fileName));
    part.setRawHeader("Content-Type", "application/octet-stream");
    part.setBody(picture);
    // Appending copies the part into the form, so it must be complete by now, and the local part
    // need not outlive the upload.
    form->append(part);
    QCoro::Task<QJsonValue> uploading = sendForm("PUT", "/me/avatar", form, Limit::UntilHead);
    const QJsonValue v = co_await std::move(uploading);
    co_return User::fromJson(answerObject(v));
}

// The answer to the DELETE is read as a complete user record, so the caller can replace its copy
// without calling me() again.
QCoro::Task<User> ApiClient::deleteMyAvatar() {
    QCoro::Task<QJsonValue> deleting = deleteJson("/me/avatar");
    const QJsonValue v = co_await std::move(deleting);
    co_return User::fromJson(answerObject(v));
}

QCoro::Task<User> ApiClient::setAway(QString message) {
    const QJsonObject body{{QLatin1String("message"), message}};
    QCoro::Task<QJsonValue> putting = putJson("/me/away", body);
    const QJsonValue v = co_await std::move(putting);
    co_return User::fromJson(answerObject(v));
}

// Filters at their neutral value stay out of the query, but the limit is always sent. Text "kim",
// offset 50 and limit 25 give q, offset and limit; empty text, offset 0 and limit 25 give limit
// alone.
QCoro::Task<QList<User>> ApiClient::users(UsersQuery q) {
    Query query;
    if (q.query && !q.query->isEmpty())
        query.append({QStringLiteral("q"), *q.query});
    if (q.departmentId)
        query.append({QStringLiteral("department_id"), *q.departmentId});
    if (q.includeDisabled)
        query.append({QStringLiteral("include_disabled"), QStringLiteral("true")});
    // A negative offset is dropped just like zero instead of being sent.
    if (q.offset > 0)
        query.append({QStringLiteral("offset"), QString::number(q.offset)});
    query.append({QStringLiteral("limit"), QString::number(q.limit)});
    QCoro::Task<QJsonValue> loading = getJson("/users", std::move(query));
    const QJsonValue v = co_await std::move(loading);
    const QJsonObject o = answerObject(v);
    co_return json::requiredRecords<User>(o, "users");
}

QCoro::Task<User> ApiClient::user(QString userId) {
    QCoro::Task<QJsonValue> loading = getJson("/users/" + segment(userId));
    const QJsonValue v = co_await std::move(loading);
    co_return User::fromJson(answerObject(v));
}

// The bytes are returned as getBytes() delivers them, with no JSON reading in between.
QCoro::Task<QByteArray> ApiClient::userAvatar(QString userId) {
    QCoro::Task<QByteArray> loading = getBytes("/users/" + segment(userId) + "/avatar");
    co_return co_await std::move(loading);
}

// The list is expected under a key of an object, not as a bare array, and no paging parameters are
// sent.
QCoro::Task<QList<Department>> ApiClient::departments() {
    QCoro::Task<QJsonValue> loading = getJson("/departments");
    const QJsonValue v = co_await std::move(loading);
    const QJsonObject o = answerObject(v);
    co_return json::requiredRecords<Department>(o, "departments");
}

QCoro::Task<QList<Company>> ApiClient::companies() {
    QCoro::Task<QJsonValue> loading = getJson("/companies");
    const QJsonValue v = co_await std::move(loading);
    const QJsonObject o = answerObject(v);
    co_return json::requiredRecords<Company>(o, "companies");
}

} // namespace velmora
