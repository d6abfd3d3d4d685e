/*
 * Builds requests to the server's HTTP interface, sends them and turns each answer into JSON, raw
 * bytes or an exception. The JSON verbs meet in jsonRequest, which composes the address and
 * headers, awaits send and passes the answer to decode; forms take the same road with fewer
 * headers. The byte readers skip decode and judge the status themselves. Error statuses end in
 * error, which picks the text to show, runs the session and update callbacks and returns the
 * exception for its caller to throw. The address base, token and language are shared state read
 * while a request is being built, so send works from its own copies once it has started waiting.
 */
#include "api.h"

#include "delete_later.h"
#include "http_client_io.h"
#include "http_request_io.h"
#include "json_kit.h"
#include "l10n.h"

#include <QDebug>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>

namespace velmora {

namespace {

// Strict UTF-8 (malformed input fails) and any JSON value at the top, scalars included.
std::optional<QJsonValue> parseJsonValue(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    // Checked before parsing: the decoded text is encoded again below, so replacement characters
    // put in for bad bytes would otherwise pass as valid JSON text.
    if (decoder.hasError())
        return std::nullopt;
    // QJsonDocument only takes an object or array at the top; a one-element array carries any value.
    QJsonParseError parseError{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &parseError);
    // The size check rejects what the added brackets would otherwise let through: an empty input
    // becomes "[]" with no element, and "1,2" becomes "[1,2]" with two.
    if (parseError.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().first();
}

// Works on the UTF-8 bytes one at a time. That cannot split or alter a multi-byte character,
// because its bytes are all above the ASCII range and fall through to the default case. A percent
// sign is left as it is, so the result cannot be reversed without doubt: a typed "%22" and an
// escaped quote look the same.
QByteArray escapeFormValue(const QString& value) {
    QByteArray out;
    for (const char c : value.toUtf8()) {
        switch (c) {
        case '"':
            out += "%22";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

ApiException::ApiException(int status, QString code, QString message)
    : AppException(std::move(message))
    , status_(status)
    , code_(std::move(code)) {}

// The name "file" with the file name a"b.txt gives form-data; name="file"; filename="a%22b.txt".
// No file name leaves the parameter out, while an empty one still writes filename="".
QByteArray formDataDisposition(const QString& name, const std::optional<QString>& fileName) {
    QByteArray out = "form-data; name=\"" + escapeFormValue(name) + '"';
    if (fileName)
        out += "; filename=\"" + escapeFormValue(*fileName) + '"';
    return out;
}

ApiClient::ApiClient(std::shared_ptr<QNetworkAccessManager> client)
    : httpClient(std::move(client)) {}

// Destroying alive_ expires the weak pointers held by send calls that are still waiting; that is
// how they learn that the client is gone.
ApiClient::~ApiClient() = default;

// Static, and given the weak pointer by the caller, because it is called at points where the
// client may already be destroyed and no member may be read.
void ApiClient::throwIfGone(const std::weak_ptr<const bool>& alive) {
    if (alive.expired())
        throw CancelledException(QStringLiteral("the server client is gone"));
}

QString ApiClient::deviceName() {
    return platformWord() + QStringLiteral("/" VELMORA_VERSION);
}

QByteArray ApiClient::segment(const QString& id) {
    // Dots are not changed by percent-encoding, so "." and ".." have to be refused here. A slash
    // is encoded: the id "a/b" becomes "a%2Fb" and stays one segment.
    if (id.isEmpty() || id == u"." || id == u"..")
        throw ApiException(404, QStringLiteral("not_found"), L10n::current().errNotFound());
    return QUrl::toPercentEncoding(id);
}

QByteArray ApiClient::segment(qint64 number) {
    return QByteArray::number(number);
}

QByteArray ApiClient::conversationPath(const QString& conversationId) {
    return "/conversations/" + segment(conversationId);
}

QByteArray ApiClient::remotePath(const QString& sessionId) {
    return "/remote/sessions/" + segment(sessionId);
}

QUrl ApiClient::uri(const QByteArray& path, const Query& query) const {
    const QUrl base(apiBase);
    // Joined as encoded bytes, not through a path setter, so that escapes made by segment() are
    // not encoded a second time. With a base path of "/app/" the trailing slash goes first and the
    // result starts with "/app/api/v1".
    QByteArray encoded =
        base.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash).toEncoded() +
        "/api/v1" + path;
    if (!query.isEmpty()) {
        QByteArrayList pairs;
        // Encoding both halves keeps separators inside a value from splitting the query: the value
        // "a&b=c" is sent as "a%26b%3Dc". The pairs keep the order of the list.
        for (const auto& [name, value] : query)
            pairs.append(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
        encoded += '?' + pairs.join('&');
    }
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

// Returns a snapshot: a token set or cleared later does not change a request that already has its
// headers.
ApiClient::Headers ApiClient::headers() const {
    Headers h{{"Content-Type", "application/json"},
              {"X-Velmora-Client", deviceName().toUtf8()},
              {"Accept-Language", acceptLanguage.toUtf8()}};
    if (token)
        h.append({"Authorization", "Bearer " + token->toUtf8()});
    return h;
}

// Leaves out Content-Type, since a multipart body needs one that names its boundary and the fixed
// JSON type would contradict it.
ApiClient::Headers ApiClient::uploadHeaders() const {
    Headers h{{"X-Velmora-Client", deviceName().toUtf8()}};
    if (token)
        h.append({"Authorization", "Bearer " + token->toUtf8()});
    return h;
}

// The verbs below only forward: they are not coroutines themselves.
QCoro::Task<QJsonValue> ApiClient::getJson(QByteArray path, Query query) {
    // The task handed back is jsonRequest's own, and the moved arguments live in that coroutine's
    // frame, so nothing refers to this function's parameters once it returns.
    return jsonRequest("GET", std::move(path), std::move(query), std::nullopt);
}

QCoro::Task<QJsonValue> ApiClient::postJson(QByteArray path, std::optional<QJsonObject> body) {
    return jsonRequest("POST", std::move(path), {}, std::move(body));
}

QCoro::Task<QJsonValue> ApiClient::patchJson(QByteArray path, QJsonObject body) {
    return jsonRequest("PATCH", std::move(path), {}, std::move(body));
}

QCoro::Task<QJsonValue> ApiClient::putJson(QByteArray path, std::optional<QJsonObject> body) {
    return jsonRequest("PUT", std::move(path), {}, std::move(body));
}

QCoro::Task<QJsonValue> ApiClient::deleteJson(QByteArray path, std::optional<QJsonObject> body) {
    return jsonRequest("DELETE", std::move(path), {}, std::move(body));
}

QCoro::Task<QJsonValue> ApiClient::jsonRequest(QByteArray method, QByteArray path, Query query,
                                               std::optional<QJsonObject> body) {
    const QUrl url = uri(path, query);
    std::optional<QByteArray> bytes;
    // An absent body and an empty object differ: the first sends no body at all, the second still
    // sends a JSON object.
    if (body)
        bytes = json::compact(*body);
    QCoro::Task<Answer> sending =
        send(std::move(method), url, headers(), std::move(bytes), Limit::WholeAnswer);
    const Answer answer = co_await std::move(sending);
    // decode may run the client's callbacks, so it needs a living client. send has thrown
    // CancelledException before this point if the client went away during the wait.
    co_return decode(answer, url);
}

QCoro::Task<QByteArray> ApiClient::getJsonBytes(QByteArray path, Query query) {
    const QUrl url = uri(path, query);
    QCoro::Task<Answer> sending = send("GET", url, headers(), std::nullopt, Limit::WholeAnswer);
    Answer answer = co_await std::move(sending);
    // Checks the status as decode does, but an empty or malformed successful body is returned
    // unchanged, leaving that judgement to the reader.
    if (answer.status < 200 || answer.status > 299)
        throw error(answer.status, answer.body, url, answer.sentToken);
    co_return std::move(answer.body);
}

QCoro::Task<QByteArray> ApiClient::getBytes(QByteArray path) {
    QCoro::Task<Answer> sending = send("GET", uri(path), headers(), std::nullopt, Limit::WholeAnswer);
    const Answer answer = co_await std::move(sending);
    // Stricter than the other readers: even a 204 becomes an ApiException here, because a success
    // without the expected bytes is of no use to the caller.
    if (answer.status != 200)
        throw error(answer.status, answer.body, std::nullopt, answer.sentToken);
    co_return answer.body;
}

QCoro::Task<QJsonValue> ApiClient::sendForm(QByteArray method, QByteArray path, QHttpMultiPart* form,
                                            Limit limit) {
    // Ownership of the form moves on from here: release() passes it to send, which makes it a
    // child of the reply.
    std::unique_ptr<QHttpMultiPart> owned(form);
    const QUrl url = uri(path);
    QCoro::Task<Answer> sending =
        send(std::move(method), url, uploadHeaders(), std::nullopt, limit, owned.release());
    const Answer answer = co_await std::move(sending);
    co_return decode(answer, url);
}

QCoro::Task<ApiClient::Answer> ApiClient::send(QByteArray method, QUrl url, Headers headers,
                                               std::optional<QByteArray> body, Limit limit,
                                               QHttpMultiPart* form) {
    std::unique_ptr<QHttpMultiPart> ownedForm(form);
    // Held for the whole exchange: the network client cannot go away under a pending reply.
    const std::shared_ptr<QNetworkAccessManager> client = httpClient;
    // Taken before the first wait. After each co_await below, only locals and static members are
    // used, and the weak pointer is checked first; a new use of a member after a wait must keep to
    // that order.
    const std::weak_ptr<const bool> alive = alive_;
    // Requests without any time limit (file uploads) may hold a connection for minutes.
    const bool transfer = limit == Limit::None;
    // Must be copied before url is moved into the hop. It stays the first address through all
    // redirects, so each new target is compared with where the request began.
    const QUrl origin = url;
    // Read once, outside the loop, so all hops share one time limit: if the first takes 5 of the
    // 20 seconds, the next has 15 left.
    const qint64 startedAt = Clock::current().nowMs();
    RequestHop hop{std::move(method), std::move(url), std::move(headers), std::move(body)};
    // Each turn sends one hop and ends in an answer, an exception or a redirect that starts the
    // next turn.
    for (int redirects = 0;; ++redirects) {
        // Noted before the form is released below, because ownedForm is empty afterwards and could
        // no longer tell the redirect check that a form was sent.
        const bool sendsForm = ownedForm != nullptr;
        std::unique_ptr<QNetworkReply, DeleteLater> reply(
            startRequest(*client, hop, ownedForm.get(), transfer));
        if (ownedForm)
            ownedForm.release()->setParent(reply.get()); // the form must live as long as the upload

        // Declared after the reply, and so destroyed before it on every way out of the turn; the
        // deadline and the watches refer to that reply.
        std::optional<ReplyDeadline> deadline;
        if (limit != Limit::None)
            deadline.emplace(reply.get(), remainingOf(requestLimit, startedAt));
        if (limit == Limit::UntilHead) {
            ReplyWatch head(reply.get(), ReplyWatch::Head);
            co_await head;
            throwIfGone(alive);
            // From here the body may take as long as it needs. If the reply has already finished,
            // the deadline is left alone so that a time-out is still reported as one below.
            if (!reply->isFinished())
                deadline->cancel();
        }
        ReplyWatch finished(reply.get(), ReplyWatch::Finished);
        co_await finished;
        throwIfGone(alive);

        // The connection closed before the answer of a request that the client sends only once (mayRepeat):
        // whether the server did it is not known.
        if (reply->error() == QNetworkReply::ContentReSendError)
            throw NetworkException(QStringLiteral("the connection closed before the answer"));
        // Concerns only exchanges that failed to bring an answer. An HTTP error status such as 404
        // goes on and is returned as an Answer for the caller to judge.
        throwIfTransportFailure(*reply, deadline && deadline->timedOut());
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            throw NetworkException(QStringLiteral("no HTTP answer"));
        // A form's body is gone once sent: its redirect stays the answer.
        if (const std::optional<QUrl> target = sendsForm ? std::nullopt : redirectTarget(*reply)) {
            // Replaces the whole hop, so the next turn uses its method, address, headers and body.
            // redirects is the number already followed, 0 at the first one.
            hop = followRedirect(hop, origin, *target, status.toInt(), redirects);
            continue;
        }
        // The session this answer concerns, as sent: a refusal answered later concerns this token, whatever
        // the client holds by then. After a redirect to another origin it carries none, so that origin's
        // refusal ends no session.
        co_return Answer{status.toInt(), reply->readAll(), bearerToken(hop.headers)};
    }
}

QJsonValue ApiClient::decode(const Answer& answer, const QUrl& url) {
    if (answer.status < 200 || answer.status > 299)
        throw error(answer.status, answer.body, url, answer.sentToken);
    // Has to come before parsing, which rejects an empty input. An empty body and a literal null
    // therefore give the same value.
    if (answer.body.isEmpty())
        return QJsonValue(QJsonValue::Null);
    const std::optional<QJsonValue> value = parseJsonValue(answer.body);
    if (!value)
        throw FormatException(QStringLiteral("the answer is not JSON"));
    return *value;
}

ApiException ApiClient::error(int status, const QByteArray& body, const std::optional<QUrl>& url,
                              const std::optional<QString>& sentToken) {
    const QString fallback = L10n::current().apiRequestFailed(status);
    QString code = QStringLiteral("error");
    QString message = fallback;

    const std::optional<QJsonValue> parsed = parseJsonValue(body);
    // Expects {"error": {"code": "...", "message": "..."}}. Every level is checked, so an HTML
    // page or a bare string keeps the code "error" and the general text with the status.
    const QJsonValue errorValue =
        parsed && parsed->isObject() ? parsed->toObject().value(QLatin1String("error")) : QJsonValue();
    const QJsonValue codeValue =
        errorValue.isObject() ? errorValue.toObject().value(QLatin1String("code")) : QJsonValue();
    if (codeValue.isString()) {
        const QJsonObject errorObject = errorValue.toObject();
        code = codeValue.toString();
        try {
            // The first match wins: the local table, then the CSV texts, then the server's own
            // message. A "not_found" answer thus shows the local text even when the server sent
            // another.
            const QHash<QString, QString> known = koreanMessages();
            if (const auto it = known.constFind(code); it != known.constEnd())
                message = *it;
            else if (const std::optional<QString> csv = csvMessage(errorObject))
                message = *csv;
            else if (const QJsonValue m = errorObject.value(QLatin1String("message")); m.isString())
                message = m.toString();
        } catch (const FormatException&) {
            // Reached when an "invalid_csv" answer has no text as its message. The code was set
            // before the try block and is kept; only the shown text falls back.
            message = fallback;
        }
    }

    // A 401 for wrong credentials says nothing about the current session, so it is left out. A 401
    // with an unreadable body still counts as a lost session, since its code stays "error".
    if (status == 401 && code != u"invalid_credentials" && onSessionLost)
        onSessionLost(sentToken);
    if (code == u"app_update_required" && onUpdateRequired)
        onUpdateRequired();
    // The path only: the query may carry what the user searched for.
    const QString path = url ? url->path(QUrl::FullyEncoded) : QString();
    qWarning().noquote() << QStringLiteral("api: ") + QString::number(status) + u' ' + code + u' ' + path;
    return ApiException(status, code, message);
}

// A code listed here hides the server's own message, and one that is not listed lets it through.
// "invalid_csv" must stay out of the table, or error would never reach csvMessage.
QHash<QString, QString> ApiClient::koreanMessages() {
    const AppLocalizations& t = L10n::current();
    return {
        {QStringLiteral("app_update_required"), t.errAppUpdateRequired()},
        {QStringLiteral("invalid_credentials"), t.errInvalidCredentials()},
        {QStringLiteral("company_required"), t.errCompanyRequired()},
        {QStringLiteral("account_locked"), t.errAccountLocked()},
        {QStringLiteral("password_expired"), t.errPasswordExpired()},
        {QStringLiteral("second_factor_required"), t.errSecondFactorRequired()},
        {QStringLiteral("account_not_ready"), t.errAccountNotReady()},
        {QStringLiteral("auth_unavailable"), t.errAuthUnavailable()},
        {QStringLiteral("directory_not_ready"), t.errDirectoryNotReady()},
        {QStringLiteral("managed_by_groupware"), t.errManagedByGroupware()},
        {QStringLiteral("groupware_inactive"), t.errGroupwareInactive()},
        {QStringLiteral("groupware_bad_target"), t.errGroupwareBadTarget()},
        {QStringLiteral("too_many_attempts"), t.errTooManyAttempts()},
        {QStringLiteral("weak_password"), t.errWeakPassword()},
        {QStringLiteral("file_too_large"), t.errFileTooLarge()},
        {QStringLiteral("storage_quota_exceeded"), t.errStorageQuotaExceeded()},
        {QStringLiteral("rate_limited"), t.errRateLimited()},
        {QStringLiteral("server_busy"), t.errServerBusy()},
        {QStringLiteral("invalid_login"), t.errInvalidLogin()},
        {QStringLiteral("too_many_members"), t.errTooManyMembers()},
        {QStringLiteral("invalid_reply"), t.errInvalidReply()},
        {QStringLiteral("invalid_title"), t.errInvalidTitle()},
        {QStringLiteral("invalid_image"), t.errInvalidImage()},
        {QStringLiteral("image_too_large"), t.errImageTooLarge()},
        {QStringLiteral("invalid_profile"), t.errInvalidProfile()},
        {QStringLiteral("not_group"), t.errNotGroup()},
        {QStringLiteral("invalid_mentions"), t.errInvalidMentions()},
        {QStringLiteral("message_too_long"), t.errMessageTooLong()},
        {QStringLiteral("not_found"), t.errNotFound()},
        {QStringLiteral("unauthorized"), t.errUnauthorized()},
        {QStringLiteral("password_change_required"), t.errPasswordChangeRequired()},
        {QStringLiteral("forbidden"), t.errForbidden()},
        {QStringLiteral("login_taken"), t.errLoginTaken()},
        {QStringLiteral("invalid_user"), t.errInvalidUser()},
        {QStringLiteral("invalid_department"), t.errInvalidDepartment()},
        {QStringLiteral("cannot_change_self"), t.errCannotChangeSelf()},
        {QStringLiteral("csv_not_utf8"), t.errCsvNotUtf8()},
        {QStringLiteral("body_too_large"), t.errBodyTooLarge()},
    };
}

std::optional<QString> ApiClient::csvMessage(const QJsonObject& error) {
    if (error.value(QLatin1String("code")) != QJsonValue(QStringLiteral("invalid_csv")))
        return std::nullopt;
    const QString message = json::string(error, "message");
    // Only at the very start; ASCII digits only.
    static const QRegularExpression lineAtStart(QStringLiteral("^line ([0-9]+):"));
    const QRegularExpressionMatch match = lineAtStart.match(message);
    if (!match.hasMatch())
        return L10n::current().apiCsvUnreadable();
    const QString line = match.captured(1);
    // The choice rests on the server's English wording, so a change of that phrase there would
    // turn bad-login errors into missing-fields ones here.
    if (message.contains(QLatin1String("may only contain")))
        return L10n::current().apiCsvBadLogin(line);
    return L10n::current().apiCsvMissingFields(line);
}

} // namespace velmora
