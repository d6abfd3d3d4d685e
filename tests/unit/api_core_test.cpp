// The request frame shared by every server operation: address, headers, answer decoding, the error
// mapping with its callbacks and log line, time limits and transport failures.

#include "api_fixture.h"
#include "file_transfer_io.h"
#include "json_kit.h"
#include "virtual_time.h"

#include <QHttpMultiPart>
#include <QTcpServer>

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// Position of a header in the request as sent; -1 when absent.
qsizetype headerIndex(const HttpRequest& r, const QByteArray& name) {
    // Header names are compared without regard to case, as HTTP treats them, and the first match
    // counts. The index lets a test compare the order of headers, which a lookup by name cannot
    // show.
    for (qsizetype i = 0; i < r.headers.size(); ++i) {
        if (r.headers[i].first.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

TEST_F(ApiTest, JsonRequestCarriesTheClientHeadersInOrder) {
    signIn("u2");
    api.acceptLanguage = "ja";
    run(api.me());
    const HttpRequest& r = lastRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.rawPath, "/api/v1/me");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-Velmora-Client"), "linux/0.3.62");
    EXPECT_EQ(r.header("Accept-Language"), "ja");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + api.token->toUtf8());
    EXPECT_EQ(r.header("User-Agent"), "Mozilla/5.0 (compatible; Velmora/0.3.62; linux)");
    // The value checks above have already shown that all four headers are present. That matters
    // for the comparisons below, because an absent header has index -1 and would pass as coming
    // first.
    const qsizetype type = headerIndex(r, "Content-Type"), client = headerIndex(r, "X-Velmora-Client"),
                    language = headerIndex(r, "Accept-Language"), auth = headerIndex(r, "Authorization");
    EXPECT_LT(type, client);
    EXPECT_LT(client, language);
    EXPECT_LT(language, auth);

    // Fields are read when each request is built.
    api.acceptLanguage = "vi";
    api.token.reset();
    // Without a token the Authorization header is left out altogether, not sent empty, and the
    // server answers 401.
    EXPECT_EQ(apiFailure(api.me())->status(), 401);
    EXPECT_EQ(lastRequest().header("Accept-Language"), "vi");
    EXPECT_EQ(headerIndex(lastRequest(), "Authorization"), -1);
}

TEST_F(ApiTest, AddressKeepsTheBasePathAndLogsItOnFailure) {
    signIn("u2");
    // The operation's path is appended to the base, so "/m" stays in front of "/api/v1/me". The
    // fake server has nothing at that address and its 404 produces the log line checked below,
    // which shows the full path with the base.
    api.apiBase = server.baseUrl() + "/m";
    const auto e = apiFailure(api.me());
    ASSERT_TRUE(e);
    EXPECT_EQ(lastRequest().rawPath, "/m/api/v1/me");
    EXPECT_EQ(e->status(), 404);
    EXPECT_EQ(e->code(), "not_found");
    EXPECT_EQ(log.apiLines(), QStringList{"api: 404 not_found /m/api/v1/me"});
}

TEST_F(ApiTest, EveryKnownCodeGetsItsLocalizedTextWhateverTheServerSays) {
    L10n::use("en");
    // The texts are written out instead of being taken from L10n, so a code mapped to the wrong
    // text fails here, as does a changed English wording.
    const QList<std::pair<QString, QString>> table = {
        {"app_update_required", "Please update the app to the latest version."},
        {"invalid_credentials", "Incorrect ID or password."},
        {"company_required", "Please select a company."},
        {"account_locked", "This account is locked in the groupware. Contact your groupware administrator."},
        {"password_expired", "Change your password in the groupware, then sign in again."},
        {"second_factor_required",
         "This company requires two-factor authentication. Contact your administrator."},
        {"account_not_ready",
         "Your account hasn't been synced to the messenger yet. Try again in a few minutes."},
        {"auth_unavailable", "Couldn't verify the password with the groupware. Try again later."},
        {"directory_not_ready", "Organization data hasn't been received yet. Contact your administrator."},
        {"managed_by_groupware", "Please change this in the groupware."},
        {"groupware_inactive", "This account can't open the groupware. Contact your administrator."},
        {"groupware_bad_target", "This page can't be opened in the groupware."},
        {"too_many_attempts", "Too many sign-in attempts. Try again later."},
        {"weak_password",
         "The new password must be at least 10 characters, differ from the previous one, and "
         "not be easy to guess."},
        {"file_too_large", "The file is too large."},
        {"storage_quota_exceeded", "File storage is full. Contact your administrator."},
        {"rate_limited", "Too many requests. Try again later."},
        {"server_busy", "The server is busy. Try again later."},
        {"invalid_login",
         "An ID may only contain lowercase letters, digits, and . _ @ - and must start with a "
         "letter or digit."},
        {"too_many_members", "Too many members."},
        {"invalid_reply", "This message can't be replied to."},
        {"invalid_title", "The chat room name must be 1 to 100 characters."},
        {"invalid_image", "Only PNG, JPEG, GIF and WebP images can be used."},
        {"image_too_large", "The image is too large. (Max 5MB)"},
        {"invalid_profile", "Enter a name. It won't be saved if the content is too long."},
        {"not_group", "This feature is only available in group chats."},
        {"invalid_mentions", "Check the people you mentioned."},
        {"message_too_long", "The message is too long."},
        {"not_found", "Not found."},
        {"unauthorized", "Please sign in again."},
        {"password_change_required", "Please change your password first."},
        {"forbidden", "Administrator permission is required."},
        {"login_taken", "This ID is already in use."},
        {"invalid_user", "Enter an ID and a name."},
        {"invalid_department", "Department not found."},
        {"cannot_change_self", "You can't disable your own account."},
        {"csv_not_utf8", "The CSV encoding is wrong. Save it from Excel in \"CSV UTF-8\" format."},
        {"body_too_large", "The file is too large. (Max 10MB)"},
    };
    signIn("u2");
    for (const auto& [code, text] : table) {
        // All codes arrive with the same status, 409, and with a message that must not be shown.
        // The text can therefore come only from the code.
        server.failNext("GET", "/api/v1/me", 409, code, "the server's own words");
        const auto e = apiFailure(api.me());
        ASSERT_TRUE(e) << code.toStdString();
        EXPECT_EQ(e->status(), 409);
        EXPECT_EQ(e->code(), code);
        EXPECT_EQ(e->message(), text) << code.toStdString();
        EXPECT_EQ(e->typeName(), "ApiException");
    }
    // The texts follow the language current when the failure is built.
    L10n::use("ko");
    // The language was switched after the client had already built failures in English, so a text
    // looked up once and kept would fail the next check.
    server.failNext("GET", "/api/v1/me", 404, "not_found");
    EXPECT_EQ(apiFailure(api.me())->message(), L10n::current().errNotFound());
    // Makes sure the comparison above means something: it would also pass if the language had
    // stayed English.
    EXPECT_NE(L10n::current().errNotFound(), "Not found.");
}

// There are two levels of fallback. If no code can be read, the code becomes "error" and the text
// is the generic one with the status. If the code can be read but is unknown, it is kept, and the
// server's message is used when it is a string; otherwise the generic text appears, as in "The
// request could not be completed. (418)".
TEST_F(ApiTest, UnreadableErrorBodiesFallBackToTheGenericText) {
    L10n::use("en");
    signIn("u2");
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString code;
        QString message;
    };
    // The byte 0xff never occurs in valid UTF-8, so that body is unreadable as a whole and even
    // its familiar-looking code is not used. A code outside the error object, or one that is a
    // number, does not count either.
    const QList<Case> cases = {
        {"not JSON", 500, "<html>Bad gateway</html>", "error", "The request could not be completed. (500)"},
        {"empty", 502, "", "error", "The request could not be completed. (502)"},
        {"not an object", 400, "[1, 2]", "error", "The request could not be completed. (400)"},
        {"no error object", 400, R"({"code": "not_found"})", "error",
         "The request could not be completed. (400)"},
        {"error not an object", 400, R"({"error": "not_found"})", "error",
         "The request could not be completed. (400)"},
        {"no code", 400, R"({"error": {"message": "nope"}})", "error",
         "The request could not be completed. (400)"},
        {"code not a text", 400, R"({"error": {"code": 7, "message": "nope"}})", "error",
         "The request could not be completed. (400)"},
        {"malformed UTF-8", 400, "{\"error\": {\"code\": \"not_found\xff\"}}", "error",
         "The request could not be completed. (400)"},
        {"unknown code with a message", 418, R"({"error": {"code": "teapot", "message": "I am a teapot"}})",
         "teapot", "I am a teapot"},
        {"unknown code without a message", 418, R"({"error": {"code": "teapot"}})", "teapot",
         "The request could not be completed. (418)"},
        {"unknown code, message not a text", 418, R"({"error": {"code": "teapot", "message": 5}})", "teapot",
         "The request could not be completed. (418)"},
    };
    for (const Case& c : cases) {
        // Every body is labelled application/json, including the HTML one, so the outcome depends
        // on what the body holds and not on its declared type.
        server.answerNext("GET", "/api/v1/me", HttpResponse::text(c.status, c.body, "application/json"));
        const auto e = apiFailure(api.me());
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->status(), c.status) << c.name;
        EXPECT_EQ(e->code(), c.code) << c.name;
        EXPECT_EQ(e->message(), c.message) << c.name;
    }
}

// The server's message is recognized only if it starts with a lower-case "line", a number and a
// colon. The number goes into the localized text, and what follows it decides which text is used:
// a forbidden character in the ID, or a missing ID or name.
TEST_F(ApiTest, CsvImportFailureNamesTheLineOnlyWhenTheMessageStartsWithIt) {
    L10n::use("en");
    signIn("u1");
    const QString unreadable =
        "Couldn't read the CSV. Make sure the first line has login_id and display_name columns.";
    const QList<std::pair<QJsonValue, QString>> cases = {
        {"line 7: login_id may only contain a-z 0-9 . _ @ -",
         "The ID on line 7 contains characters that aren't allowed. Only lowercase letters, digits, and . _ "
         "@ "
         "- can be used. The file was not imported."},
        {"line 12: display_name is empty", "Line 12 is missing an ID or a name. The file was not imported."},
        {"header missing; see line 3: x", unreadable},
        {"Line 7: may only contain", unreadable},
        {"line seven: oops", unreadable},
        {QJsonValue(3), "The request could not be completed. (400)"},
    };
    for (const auto& [message, text] : cases) {
        // The error object is built by hand because its message can be any JSON value; the last
        // row uses the number 3.
        server.answerNext("POST", "/api/v1/admin/import/csv",
                          HttpResponse::json(400, QJsonObject{{"error", QJsonObject{{"code", "invalid_csv"},
                                                                                    {"message", message}}}}));
        const auto e = apiFailure(api.importCsv("login_id,display_name\n"));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), "invalid_csv");
        EXPECT_EQ(e->message(), text) << message.toString().toStdString();
    }
}

// The callback needs both a 401 status and a code other than invalid_credentials. A 401 with an
// empty or unreadable body counts as a lost session, while the code "unauthorized" under a 403
// does not.
TEST_F(ApiTest, SessionLostRunsForEvery401ExceptWrongCredentials) {
    signIn("u2");
    int lost = 0, update = 0;
    api.onSessionLost = [&](const std::optional<QString>&) { ++lost; };
    api.onUpdateRequired = [&] { ++update; };
    struct Case {
        int status;
        QByteArray body;
        // How many times the callback is expected to run for this answer.
        int lost;
    };
    const QList<Case> cases = {
        {401, R"({"error": {"code": "invalid_credentials"}})", 0},
        {401, R"({"error": {"code": "unauthorized"}})", 1},
        {401, "", 1},
        {401, "not json", 1},
        {403, R"({"error": {"code": "unauthorized"}})", 0},
        {500, "", 0},
    };
    for (const Case& c : cases) {
        lost = 0;
        server.answerNext("GET", "/api/v1/me", HttpResponse::text(c.status, c.body, "application/json"));
        bool lostBeforeFailure = false;
        api.onSessionLost = [&](const std::optional<QString>&) { ++lost; };
        try {
            // Awaited directly inside the try so that the count can be read at the moment the
            // exception arrives: the callback has to have run by then, not some time later.
            await(api.me());
            ADD_FAILURE() << "no failure";
        } catch (const ApiException&) {
            // The flag starts as false, so a call that does not throw an ApiException fails the
            // check below even in rows that expect no callback.
            lostBeforeFailure = lost == c.lost;
        }
        EXPECT_TRUE(lostBeforeFailure) << c.status << " " << c.body.constData();
    }
    EXPECT_EQ(update, 0);

    // A real expired session: the server no longer knows the token.
    server.revokeToken(*api.token);
    lost = 0;
    EXPECT_EQ(apiFailure(api.me())->code(), "unauthorized");
    EXPECT_EQ(lost, 1);

    // Wrong credentials at sign-in neither end the session nor change the token.
    const std::optional<QString> before = api.token;
    EXPECT_EQ(apiFailure(api.login("alice", "wrong"))->code(), "invalid_credentials");
    // Still 1 from the revoked token above; the failed sign-in added nothing.
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(api.token, before);
}

// A refusal can arrive after the client has signed in again. Because the callback gets the token
// that was sent, a handler can compare it with the current one and tell an old session's refusal
// from its own.
TEST_F(ApiTest, SessionLostNamesTheTokenTheRefusedRequestCarried) {
    // The server's delays run on this clock, so an answer stays held until the test advances the
    // time, however long the steps in between really take.
    ScopedVirtualTime vt;
    QList<std::optional<QString>> refused;
    api.onSessionLost = [&](const std::optional<QString>& sentToken) { refused << sentToken; };

    // Every way a request is sent: JSON, raw bytes, a page read from bytes, a form upload, a download. Each
    // request is held at the server while the client signs in again; its refusal names the token it was sent
    // with.
    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        // Starts the call without waiting for it, so the test can act while the request is under
        // way.
        std::function<std::shared_ptr<PendingCall>()> start;
    };
    const QList<Case> cases = {
        {"json", "GET", "/api/v1/me", [&] { return startCall(api.me()); }},
        {"bytes", "GET", "/api/v1/users/u3/avatar", [&] { return startCall(api.userAvatar("u3")); }},
        {"page", "GET", "/api/v1/conversations/r1/messages", [&] { return startCall(api.messages("r1")); }},
        {"form", "PUT", "/api/v1/me/avatar",
         [&] { return startCall(api.setMyAvatar("me.png", QByteArray("\x89PNG\r\n\x1a\n", 8))); }},
        {"download", "GET", "/api/v1/files/f1/content", [&] { return startCall(api.openDownload("f1")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refused.clear();
        signIn("u2");
        const QString sent = *api.token;
        server.delayNext(c.method, c.path, 1s);
        // Earlier rounds leave their requests on record, so arrival is detected as one more than
        // this count.
        const qsizetype before = server.requestsTo(c.method, c.path).size();
        const auto call = c.start();
        // The request must have reached the server before the token is swapped; otherwise it might
        // be built with the new token and show nothing.
        ASSERT_TRUE(runUntil([&] { return server.requestsTo(c.method, c.path).size() == before + 1; }));
        // The order matters: the old token is revoked while its request is held, then a new
        // sign-in replaces api.token, and only then is the answer released.
        server.revokeToken(sent);
        signIn("u2");
        vt.time.advance(1s);
        ASSERT_TRUE(runUntil([&] { return call->done; }));
        EXPECT_EQ(call->errorType(), "ApiException");
        // Comparing the whole list checks two things at once: the callback ran exactly once, and
        // with the token that was sent.
        EXPECT_EQ(refused, (QList<std::optional<QString>>{sent}));
        // Confirms that the second sign-in really gave a different token; with equal ones, a
        // client reporting its current token would pass too. value(0) gives an empty optional if
        // the list is empty.
        EXPECT_NE(refused.value(0), api.token);
    }

    // A request sent without a token is refused naming none.
    refused.clear();
    // A missing token is passed on as an empty optional and not as an empty string, so the handler
    // can tell the two apart.
    api.token.reset();
    apiFailure(api.me());
    EXPECT_EQ(refused, (QList<std::optional<QString>>{std::nullopt}));
}

TEST_F(ApiTest, UpdateRequiredRunsOncePerFailureWhateverTheStatus) {
    L10n::use("en");
    signIn("u2");
    int lost = 0, update = 0;
    api.onSessionLost = [&](const std::optional<QString>&) { ++lost; };
    api.onUpdateRequired = [&] { ++update; };
    // The code alone triggers the callback: 426, 400 and 403 behave alike. None of them is a 401,
    // so the session is untouched.
    for (const int status : {426, 400, 403}) {
        server.failNext("GET", "/api/v1/me", status, "app_update_required", "old");
        const auto e = apiFailure(api.me());
        EXPECT_EQ(e->message(), "Please update the app to the latest version.");
    }
    EXPECT_EQ(update, 3);
    EXPECT_EQ(lost, 0);
    // With a 401 the two rules apply independently, and both callbacks run for the one failure.
    server.failNext("GET", "/api/v1/me", 401, "app_update_required");
    apiFailure(api.me());
    EXPECT_EQ(update, 4);
    EXPECT_EQ(lost, 1); // a 401 that is not about credentials also ends the session
}

TEST_F(ApiTest, EmptyAnswersGiveNothingAndNonJsonSuccessFails) {
    signIn("u2");
    // An empty body counts as a finished call with either 204 or 200, as the next answer shows;
    // the status does not have to announce it.
    server.answerNext("POST", "/api/v1/auth/unlock", HttpResponse::empty(204));
    EXPECT_NO_THROW(run(api.unlock("x")));
    server.answerNext("POST", "/api/v1/auth/unlock", HttpResponse::text(200, ""));
    EXPECT_NO_THROW(run(api.unlock("x")));
    // A success status is not enough. A page that is not JSON, such as one from a proxy, is
    // reported as a format failure and not passed on as data.
    server.answerNext("GET", "/api/v1/me", HttpResponse::text(200, "<html>welcome</html>", "text/html"));
    failure<FormatException>(api.me());
    // The braces and quotes are in order, but 0xff makes the text invalid UTF-8, so the answer is
    // rejected rather than read with a replaced character.
    server.answerNext("GET", "/api/v1/me",
                      HttpResponse::text(200, "{\"id\": \"u\xff\"}", "application/json"));
    failure<FormatException>(api.me());
    // The answer is JSON but not a user: a format failure, not a server error.
    server.answerNext("GET", "/api/v1/me", HttpResponse::json(200, QJsonObject{{"id", 5}}));
    failure<FormatException>(api.me());
    // Format failures leave no "api:" line, unlike the refusals, whose lines carry the server's
    // status and code.
    EXPECT_TRUE(log.apiLines().isEmpty());
}

TEST_F(ApiTest, IdsStayOneSegmentAndQueryValuesArriveIntact) {
    signIn("u2");
    // Each id contains something that has a meaning in an address: a slash, the start of a query
    // or fragment, a lone percent sign, steps upwards, or letters outside ASCII with a space.
    for (const QString& id : {QString("a/b"), QString("a?b#c"), QString("100%"), QString("../admin"),
                              QString("x/../../me"), QString("김 철수")}) {
        const auto e = apiFailure(api.user(id));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), "not_found");
        const HttpRequest& r = lastRequest();
        // The segments are compared in decoded form: the id must arrive whole, as one segment. The
        // empty query below shows that the "?" stayed part of the id.
        EXPECT_EQ(r.segments, (QStringList{"api", "v1", "users", id})) << id.toStdString();
        EXPECT_TRUE(r.query.isEmpty());
    }
    // Ids that no segment can carry are refused before anything is sent.
    const qsizetype sent = server.requests().size();
    // An empty id would leave no segment, and "." and ".." are resolved away when an address is
    // normalized. The refusal has the same status and code as the server's own, so callers need no
    // separate handling; the request count proves it was made locally.
    for (const QString& id : {QString(""), QString("."), QString("..")}) {
        const auto e = apiFailure(api.user(id));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->status(), 404);
        EXPECT_EQ(e->code(), "not_found");
    }
    EXPECT_EQ(server.requests().size(), sent);

    // Each special character would change the value if it were sent as it is: "+" can be read as a
    // space, "&" would begin a new item, "#" would end the query and "%41" would turn into "A".
    run(api.users({.query = "C++ & co=1 #2 %41"}));
    EXPECT_EQ(lastRequest().queryValue("q"), "C++ & co=1 #2 %41");
    // An unescaped "&" would show up here as a third item.
    EXPECT_EQ(lastRequest().query.queryItems(QUrl::FullyDecoded).size(), 2); // q and limit
}

// The three calls carry private text in different places: the first in the query, the other two in
// the JSON body. The expected lines hold only the status, the code and the path without its query.
TEST_F(ApiTest, LogLineCarriesNeitherSecretsNorQuery) {
    signIn("u2");
    server.failNext("GET", "/api/v1/users", 500, "server_busy");
    apiFailure(api.users({.query = "private search"}));
    server.failNext("POST", "/api/v1/auth/login", 429, "too_many_attempts");
    apiFailure(api.login("alice", "Secret-Password-1"));
    server.failNext("POST", "/api/v1/auth/password", 400, "weak_password");
    apiFailure(api.changePassword("Old-Secret-1", "New-Secret-2"));
    EXPECT_EQ(log.apiLines(), (QStringList{"api: 500 server_busy /api/v1/users",
                                           "api: 429 too_many_attempts /api/v1/auth/login",
                                           "api: 400 weak_password /api/v1/auth/password"}));
    // "Secret" occurs in all three passwords used above, so one search covers them. The token,
    // which goes out in a header, is checked as well.
    for (const QString& secret : {QString("private"), QString("Secret"), *api.token})
        EXPECT_FALSE(log.mentions(secret)) << secret.toStdString();
}

// There is no signIn here, so the token starts out empty and anything kept from a rejected answer
// would be visible.
TEST_F(ApiTest, SignInKeepsTheTokenOnlyForACompleteAnswer) {
    // A token without a readable user: nothing is kept.
    server.answerNext("POST", "/api/v1/auth/login", HttpResponse::json(200, QJsonObject{{"token", "t-1"}}));
    failure<FormatException>(api.login("alice", "alice-pass-1"));
    EXPECT_FALSE(api.token.has_value());
    // A user with nothing but an id is incomplete. The token in this answer is readable, yet it
    // must not be stored, because the call as a whole fails.
    server.answerNext(
        "POST", "/api/v1/auth/login",
        HttpResponse::json(200, QJsonObject{{"token", "t-2"}, {"user", QJsonObject{{"id", "u2"}}}}));
    failure<FormatException>(api.login("alice", "alice-pass-1"));
    EXPECT_FALSE(api.token.has_value());
    // A token that is a number is rejected, not converted to text.
    server.answerNext("POST", "/api/v1/auth/login", HttpResponse::json(200, QJsonObject{{"token", 5}}));
    failure<FormatException>(api.login("alice", "alice-pass-1"));
    EXPECT_FALSE(api.token.has_value());

    // No prepared answer is left at this point, so this sign-in goes to the server's regular
    // login.
    const User alice = run(api.login("alice", "alice-pass-1"));
    EXPECT_EQ(alice.id, "u2");
    ASSERT_TRUE(api.token.has_value());
    EXPECT_EQ(server.userForToken(*api.token), "u2");
}

// The limit covers the whole answer, head and body together. It is checked from both sides of the
// boundary: 19,999 ms is still in time, 20,000 ms is not.
TEST_F(ApiTest, WholeAnswerLimitIsTwentySecondsOfVirtualTime) {
    ScopedVirtualTime vt;
    signIn("u2");
    int callbacks = 0;
    api.onSessionLost = [&](const std::optional<QString>&) { ++callbacks; };
    api.onUpdateRequired = [&] { ++callbacks; };

    // An answer just inside the limit arrives.
    server.delayNext("GET", "/api/v1/me", 19'999ms);
    const auto inTime = startCall(api.me());
    // Waits for the request to arrive before moving the clock, so that the call is under way when
    // the time passes.
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }));
    vt.time.advance(19'999ms);
    ASSERT_TRUE(runUntil([&] { return inTime->done; }));
    EXPECT_FALSE(inTime->error);

    // A late answer, and an answer whose body never follows its head, fail with the time-out.
    HttpResponse stalled = HttpResponse::json(200, QJsonObject{{"id", "u2"}});
    // The head is sent but the body never follows, which separates a limit on the whole answer
    // from one that ends with the head.
    stalled.stallAfterHead = true;
    // The first round gets its answer only after 25 s, the second gets a head without a body. Both
    // have to fail at the same moment.
    for (int round = 0; round < 2; ++round) {
        if (round == 0)
            server.delayNext("GET", "/api/v1/me", 25s);
        else
            server.answerNext("GET", "/api/v1/me", stalled);
        const qsizetype before = server.requests().size();
        const auto call = startCall(api.me());
        ASSERT_TRUE(runUntil([&] { return server.requests().size() == before + 1; }));
        // Nothing has moved the clock yet, so the call must still be waiting. The short bound
        // keeps this negative check from taking the full waiting time.
        EXPECT_FALSE(runUntil([&] { return call->done; }, 50));
        vt.time.advance(19'999ms);
        EXPECT_FALSE(runUntil([&] { return call->done; }, 50));
        // The last millisecond: 19,999 ms plus 1 ms makes the 20 s limit.
        vt.time.advance(1ms);
        ASSERT_TRUE(runUntil([&] { return call->done; }));
        EXPECT_EQ(call->errorType(), "TimeoutException") << round;
    }
    // A time-out is not an answer from the server, so it neither ends the session nor asks for an
    // update, and it writes no "api:" line.
    EXPECT_EQ(callbacks, 0);
    EXPECT_TRUE(log.apiLines().isEmpty());
}

// Unlike the JSON calls, a picture upload has its limit lifted once the head is there. The first
// upload gets no head and fails at 20 s; the second gets its head at once and then outlasts the
// limit many times over.
TEST_F(ApiTest, PictureUploadLimitsOnlyTheWaitForTheHead) {
    ScopedVirtualTime vt;
    signIn("u2");
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(100, 'p');

    // No head within 20 s: time-out.
    HttpResponse silent;
    silent.stallBeforeHead = true;
    server.answerNext("PUT", "/api/v1/me/avatar", silent);
    const auto first = startCall(api.setMyAvatar("me.png", png));
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }));
    vt.time.advance(20s);
    ASSERT_TRUE(runUntil([&] { return first->done; }));
    EXPECT_EQ(first->errorType(), "TimeoutException");

    // The head in time and the body late: no time-out, however long the body takes.
    HttpResponse slowBody = HttpResponse::json(200, QJsonObject{{"id", "u2"}});
    slowBody.stallAfterHead = true;
    server.answerNext("PUT", "/api/v1/me/avatar", slowBody);
    const auto second = startCall(api.setMyAvatar("me.png", png));
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 2; }));
    EXPECT_FALSE(runUntil([&] { return second->done; }, 100)); // the head has arrived by now
    // Ten minutes is thirty times the limit, so a timer still running after the head would have
    // fired by now.
    vt.time.advance(10min);
    EXPECT_FALSE(runUntil([&] { return second->done; }, 50));
    // Cut: the call ends, never as a time-out. (Qt may send the request again on a fresh connection
    // when the first one drops, so what ends it can be the server's standard answer.)
    server.cutConnections();
    ASSERT_TRUE(runUntil([&] { return second->done; }));
    EXPECT_NE(second->errorType(), "TimeoutException");
}

TEST_F(ApiTest, CsvImportHasNoTimeLimit) {
    ScopedVirtualTime vt;
    signIn("u1");
    HttpResponse silent;
    // Not even a head arrives, the case in which the picture upload above gives up after 20 s.
    silent.stallBeforeHead = true;
    server.answerNext("POST", "/api/v1/admin/import/csv", silent);
    const auto call = startCall(api.importCsv("login_id,display_name\n"));
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }));
    // An hour is 180 times the limit of the JSON calls, and the import must still be waiting
    // afterwards.
    vt.time.advance(1h);
    EXPECT_FALSE(runUntil([&] { return call->done; }, 100));
    server.cutConnections(); // ends the wait one way or another, never as a time-out
    ASSERT_TRUE(runUntil([&] { return call->done; }));
    EXPECT_NE(call->errorType(), "TimeoutException");
}

TEST_F(ApiTest, UnreachableServerIsANetworkFailureWithoutCallbacks) {
    // Listening without naming a port lets the system choose a free one. Closing the socket again
    // leaves a port number that should refuse connections.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close(); // nothing listens there now
    api.apiBase = "http://127.0.0.1:" + QString::number(port);
    // Any text will do as the token, since no server reads it. It is set so that the call goes out
    // like one from a signed-in client.
    api.token = "t";
    int callbacks = 0;
    api.onSessionLost = [&](const std::optional<QString>&) { ++callbacks; };
    const auto e = failure<NetworkException>(api.me());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->typeName(), "NetworkException");
    EXPECT_EQ(callbacks, 0);
    // Nothing answered, so there is no status or code to put into a log line.
    EXPECT_TRUE(log.apiLines().isEmpty());

    // An empty address fails as a TransportException too, so a client that has not been given a
    // server yet needs no check before each call.
    api.apiBase.clear(); // no server yet
    failure<TransportException>(api.me());
}

TEST_F(ApiTest, UploadFileNameCannotBreakOutOfItsHeader) {
    signIn("u2");
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(64, 'p');
    // Written into the header as it is, this name would close the quotes, add a second name and a
    // Content-Type line, and start the part's content early with "boo.png".
    const QString evil = "a\"; name=\"x\r\nContent-Type: text/html\r\n\r\nboo.png";
    const User me = run(api.setMyAvatar(evil, png));
    EXPECT_EQ(me.avatarVersion, 1);
    const HttpRequest& r = lastRequest();
    EXPECT_EQ(r.method, "PUT");
    EXPECT_TRUE(r.header("Content-Type").startsWith("multipart/form-data; boundary="));
    EXPECT_EQ(r.header("X-Velmora-Client"), "linux/0.3.62");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + api.token->toUtf8());
    const auto form = parseForm(r);
    ASSERT_TRUE(form);
    // Exactly one part arrives, so the blank line inside the name did not begin new content.
    ASSERT_EQ(form->size(), 1);
    EXPECT_EQ(form->first().name, "file");
    // The quote becomes %22, the carriage return %0D and the line feed %0A. The semicolon, the
    // colon and the spaces stay, because inside the quotes they end nothing.
    EXPECT_EQ(form->first().fileName, "a%22; name=%22x%0D%0AContent-Type: text/html%0D%0A%0D%0Aboo.png");
    // The part is sent as plain bytes; the .png ending of the name does not change its type.
    EXPECT_EQ(form->first().contentType, "application/octet-stream");
    EXPECT_EQ(form->first().body, png);
    EXPECT_EQ(server.data().userAvatars.value("u2"), png);
}

// Calls the header builder directly, so it needs neither the fixture nor a server.
TEST(ApiFormHeader, EscapesQuotesAndLineBreaksOnly) {
    EXPECT_EQ(formDataDisposition("file", QString("photo 1.png")),
              "form-data; name=\"file\"; filename=\"photo 1.png\"");
    // The backslash and the semicolon pass through unchanged; only the quote, the carriage return
    // and the line feed are replaced.
    EXPECT_EQ(formDataDisposition("file", QString("a\"b\rc\nd\\e;f")),
              "form-data; name=\"file\"; filename=\"a%22b%0Dc%0Ad\\e;f\"");
    // Without a file name the filename parameter is left out completely, which is how a plain form
    // field is written.
    EXPECT_EQ(formDataDisposition("note"), "form-data; name=\"note\"");
    // Letters outside ASCII go out as raw UTF-8 and are not percent-encoded.
    EXPECT_EQ(formDataDisposition("file", QString("사진.png")),
              "form-data; name=\"file\"; filename=\"" + QString("사진.png").toUtf8() + "\"");
}

// A call may outlive the client that started it. When the answer finally comes, the call has to
// end with CancelledException instead of continuing in an object that no longer exists.
TEST_F(ApiTest, AnAnswerArrivingAfterTheClientIsGoneEndsTheCallAsCancelled) {
    ScopedVirtualTime vt;
    // Every way a request waits for its answer; each is answered only after its client is destroyed.
    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        // Takes the client as an argument because each round creates its own and destroys it; the
        // fixture's client lives on and would not show the effect.
        std::function<std::shared_ptr<PendingCall>(ApiClient&)> start;
    };
    // The "refused" row asks for an unknown user, which would normally end in an ApiException.
    // With the client gone, being cancelled takes precedence over the server's refusal.
    const QList<Case> cases = {
        {"json", "GET", "/api/v1/me", [](ApiClient& c) { return startCall(c.me()); }},
        {"refused", "GET", "/api/v1/users/nobody", [](ApiClient& c) { return startCall(c.user("nobody")); }},
        {"bytes", "GET", "/api/v1/users/u3/avatar",
         [](ApiClient& c) { return startCall(c.userAvatar("u3")); }},
        {"download", "GET", "/api/v1/files/f1/content",
         [](ApiClient& c) { return startCall(c.downloadFile("f1")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = std::make_unique<ApiClient>(createHttpClient());
        client->apiBase = server.baseUrl();
        client->token = server.issueToken("u2");
        bool lost = false;
        client->onSessionLost = [&lost](const std::optional<QString>&) { lost = true; };
        server.delayNext(c.method, c.path, 1s);
        const qsizetype before = server.requestsTo(c.method, c.path).size();
        const auto call = c.start(*client);
        // Makes sure the request is already at the server, so the client is destroyed during the
        // wait and not before sending.
        ASSERT_TRUE(runUntil([&] { return server.requestsTo(c.method, c.path).size() == before + 1; }));
        // The client goes first and the delay ends afterwards; the other way round, the call could
        // finish normally.
        client.reset();
        vt.time.advance(1s);
        // The call must still come to an end: a waiting caller gets a failure rather than hanging
        // forever.
        ASSERT_TRUE(runUntil([&] { return call->done; }));
        EXPECT_EQ(call->errorType(), "CancelledException");
        EXPECT_FALSE(lost);
    }
}
