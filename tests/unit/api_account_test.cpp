// Sign-in, account and directory operations: the request each sends, the record each reads, and the
// server's refusals as ApiException.

#include "api_operation_table.h"
#include "json_kit.h"

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;

namespace {

// Runs the client against a fake server that keeps state between calls. The main table's rows
// depend on their order: a picture is uploaded, downloaded and deleted, and logout comes last
// because it ends the session the other rows use. The remaining tests cover failure, where a
// refused call surfaces as ApiException and a 200 answer with unusable JSON as FormatException.
// Where the fake server would not produce an answer by itself, answerNext queues one before the
// call that is to receive it.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(32, 'a');

} // namespace

// A row pairs a call, with checks on its result, and the method, path, query and body the call
// must produce. New rows have to fit the state left by the rows above them.
TEST_F(ApiTest, AccountAndDirectoryOperationsSendWhatTheServerExpects) {
    signIn("u2");
    api.acceptLanguage = "en";
    const QList<OperationCase> cases = {
        {"loginOptions",
         [&] {
             const LoginOptions o = run(api.loginOptions());
             EXPECT_EQ(o.companies, (QList<Company>{{"c1", "Quenrith Works"}}));
             EXPECT_EQ(o.languages, (QStringList{"ko", "en", "ja", "zh", "vi"}));
         },
         {"GET", "/api/v1/auth/options"}},
        {"loginOptions with a domain",
         [&] { run(api.loginOptions("gw.example.test:8443")); },
         {"GET", "/api/v1/auth/options", {{"domain", "gw.example.test:8443"}}}},
        {"login",
         [&] {
             // The record returned by login is the caller's own, so it carries a poll key, unlike
             // the record of another user read in the "user" row.
             const User alice = run(api.login("alice", "alice-pass-1"));
             EXPECT_EQ(alice.id, "u2");
             EXPECT_EQ(alice.pollKey, "pk-u2");
             // The lambda never sets the token itself, so this proves that login stored one in the
             // client and that the server maps it to the same user.
             EXPECT_EQ(server.userForToken(*api.token), "u2");
         },
         {"POST",
          "/api/v1/auth/login",
          {},
          obj({{"login_id", "alice"}, {"password", "alice-pass-1"}, {"device_name", "linux/0.3.62"}})}},
        {"login with a company",
         [&] { run(api.login("alice", "alice-pass-1", QString("c1"))); },
         {"POST",
          "/api/v1/auth/login",
          {},
          obj({{"company_id", "c1"},
               {"login_id", "alice"},
               {"password", "alice-pass-1"},
               {"device_name", "linux/0.3.62"}})}},
        {"me", [&] { EXPECT_EQ(run(api.me()).displayName, "Alice Park"); }, {"GET", "/api/v1/me"}},
        {"unlock",
         [&] { run(api.unlock("alice-pass-1")); },
         {"POST", "/api/v1/auth/unlock", {}, obj({{"password", "alice-pass-1"}})}},
        {"updateMe",
         [&] {
             const User me = run(api.updateMe("Alice P.", "ap@example.test", "Lead"));
             EXPECT_EQ(me.displayName, "Alice P.");
             EXPECT_EQ(me.email, "ap@example.test");
             EXPECT_EQ(me.jobTitle, "Lead");
         },
         {"PATCH",
          "/api/v1/me",
          {},
          obj({{"display_name", "Alice P."}, {"email", "ap@example.test"}, {"job_title", "Lead"}})}},
        {"setMyAvatar",
         [&] {
             // kPng is the eight-byte PNG signature plus 32 filler bytes. That is enough for the
             // fake server to accept it, while "GIF? no" in the refusal test is turned down as
             // invalid_image.
             const User me = run(api.setMyAvatar("me.png", kPng));
             // The first upload moves the version from 0 to 1. The next row downloads the picture
             // and expects the same bytes, so it must stay between this row and the deletion.
             EXPECT_EQ(me.avatarVersion, 1);
             EXPECT_TRUE(me.avatarIsOwn);
         },
         {"PUT", "/api/v1/me/avatar", {}, QJsonValue(), ExpectedRequest::Form}},
        {"userAvatar",
         [&] { EXPECT_EQ(run(api.userAvatar("u2")), kPng); },
         {"GET", "/api/v1/users/u2/avatar"}},
        {"deleteMyAvatar",
         [&] {
             // Deleting brings the version back to 0 instead of counting on to 2, so 0 goes with
             // having no picture of one's own.
             const User me = run(api.deleteMyAvatar());
             EXPECT_EQ(me.avatarVersion, 0);
             EXPECT_FALSE(me.avatarIsOwn);
         },
         {"DELETE", "/api/v1/me/avatar"}},
        {"setAway",
         [&] { EXPECT_EQ(run(api.setAway("Back at 3")).awayMessage, "Back at 3"); },
         {"PUT", "/api/v1/me/away", {}, obj({{"message", "Back at 3"}})}},
        {"setAway off",
         [&] { EXPECT_EQ(run(api.setAway("")).awayMessage, ""); },
         {"PUT", "/api/v1/me/away", {}, obj({{"message", ""}})}},
        {"changePassword",
         [&] { run(api.changePassword("alice-pass-1", "a-longer-pass-2")); },
         {"POST",
          "/api/v1/auth/password",
          {},
          obj({{"current_password", "alice-pass-1"}, {"new_password", "a-longer-pass-2"}})}},
        {"users",
         [&] {
             // The IDs are collected into a list and compared with their order, so a change in the
             // server's sorting fails here too. The call passes no arguments, yet limit=200 is
             // expected in the query: the client sends its default page size explicitly. The row
             // after it shows that an empty query and offset 0 are left out.
             QStringList ids;
             for (const User& u : run(api.users()))
                 ids.append(u.id);
             EXPECT_EQ(ids, (QStringList{"u1", "u2", "u3", "u4"}));
         },
         {"GET", "/api/v1/users", {{"limit", "200"}}}},
        {"users with an empty query and offset 0",
         [&] { run(api.users({.query = "", .offset = 0})); },
         {"GET", "/api/v1/users", {{"limit", "200"}}}},
        {"users with everything",
         [&] {
             // With all filters set, two users match and offset 1 drops the first, which leaves
             // u4. The updateMe row has already renamed u2 to "Alice P.", which still contains the
             // "c" searched for.
             const QList<User> found = run(api.users(
                 {.query = "c", .departmentId = "d2", .includeDisabled = true, .offset = 1, .limit = 100}));
             ASSERT_EQ(found.size(), 1); // Alice Park and Carol Choi match; the first is skipped
             EXPECT_EQ(found.first().id, "u4");
         },
         {"GET",
          "/api/v1/users",
          {{"q", "c"},
           {"department_id", "d2"},
           {"include_disabled", "true"},
           {"offset", "1"},
           {"limit", "100"}}}},
        {"user",
         [&] {
             const User bob = run(api.user("u3"));
             EXPECT_EQ(bob.displayName, "Bob Lee");
             EXPECT_FALSE(bob.pollKey.has_value()); // only one's own record carries it
         },
         {"GET", "/api/v1/users/u3"}},
        {"departments",
         [&] {
             const QList<Department> d = run(api.departments());
             // The size is asserted before indexing, since reading past the end of a QList is
             // undefined. A fatal assertion returns from this lambda only, not from the test.
             ASSERT_EQ(d.size(), 3);
             EXPECT_EQ(d[0].id, "d1");
             // A top department has no parent at all, not an empty string: d1 is the root and d2
             // names d1 as its parent.
             EXPECT_FALSE(d[0].parentId.has_value());
             EXPECT_EQ(d[1].parentId, "d1");
             EXPECT_EQ(d[2].name, "Sales");
         },
         {"GET", "/api/v1/departments"}},
        {"companies",
         [&] {
             EXPECT_EQ(run(api.companies()), (QList<Company>{{"c1", "Quenrith Works"}}));
         },
         {"GET", "/api/v1/companies"}},
        {"logout",
         [&] {
             // Copied before the call so that the check afterwards doesn't depend on what logout
             // leaves in api.token. The old token must no longer belong to any user on the server.
             const QString token = *api.token;
             run(api.logout());
             EXPECT_TRUE(server.userForToken(token).isEmpty());
         },
         {"POST", "/api/v1/auth/logout"}},
    };
    checkOperations(*this, server, api, cases);
}

// Also separates two kinds of failure: a refused password leaves the session alone, while a call
// without a token reports the session as lost.
TEST_F(ApiTest, AccountRefusalsArriveAsTheirApiException) {
    signIn("u2");
    int lost = 0;
    // Counts the reports, so the test can tell none from one and would notice a second.
    api.onSessionLost = [&](const std::optional<QString>&) { ++lost; };
    struct Refusal {
        const char* name;
        // Holds the exception, or nothing when the call unexpectedly succeeds. The call is wrapped
        // in a function so that it is sent from the loop, not while the table is being built.
        std::function<std::optional<ApiException>()> call;
        int status;
        const char* code;
    };
    const QList<Refusal> refusals = {
        {"wrong current password", [&] { return apiFailure(api.changePassword("nope", "a-longer-pass-2")); },
         401, "invalid_credentials"},
        {"weak new password", [&] { return apiFailure(api.changePassword("alice-pass-1", "short")); }, 400,
         "weak_password"},
        {"wrong unlock password", [&] { return apiFailure(api.unlock("nope")); }, 401, "invalid_credentials"},
        {"empty name", [&] { return apiFailure(api.updateMe(" ", "", "")); }, 400, "invalid_profile"},
        {"not a picture", [&] { return apiFailure(api.setMyAvatar("x.png", "GIF? no")); }, 400,
         "invalid_image"},
        {"unknown user", [&] { return apiFailure(api.user("u99")); }, 404, "not_found"},
        {"user without a picture", [&] { return apiFailure(api.userAvatar("u3")); }, 404, "not_found"},
    };
    for (const Refusal& r : refusals) {
        const auto e = r.call();
        // Stops at a call that was not refused, before the empty optional is dereferenced below.
        // The streamed name tells which row it was.
        ASSERT_TRUE(e) << r.name;
        EXPECT_EQ(e->status(), r.status) << r.name;
        EXPECT_EQ(e->code(), r.code) << r.name;
    }
    // Two of the rows are answered 401, for a wrong current password and a wrong unlock password.
    // The count is still 0, so the status alone doesn't end a session.
    EXPECT_EQ(lost, 0);
    // A picture download carries no path in its log line.
    EXPECT_EQ(log.apiLines().last(), "api: 404 not_found ");

    // Without a token the next call is refused as "unauthorized", and this time the session counts
    // as lost.
    api.token.reset();
    EXPECT_EQ(apiFailure(api.me())->code(), "unauthorized");
    EXPECT_EQ(lost, 1);
}

// Other 2xx answers must not pass as a picture. A 203 has a body that could be mistaken for image
// data, and a 204 has none, which would otherwise read as an empty picture.
TEST_F(ApiTest, PictureDownloadAcceptsOnly200) {
    signIn("u2");
    server.answerNext("GET", "/api/v1/users/u3/avatar", HttpResponse::text(203, "almost", "image/png"));
    const auto e = apiFailure(api.userAvatar("u3"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status(), 203);
    // The queued answer is plain text with no error code in it, and the exception then carries the
    // general code "error".
    EXPECT_EQ(e->code(), "error");
    server.answerNext("GET", "/api/v1/users/u3/avatar", HttpResponse::empty(204));
    EXPECT_EQ(apiFailure(api.userAvatar("u3"))->status(), 204);
}

// The answers are valid JSON with status 200, so the failure comes from reading them. One bad
// entry spoils the whole list: nothing is skipped and no partial result is returned.
TEST_F(ApiTest, DirectoryAnswersOfTheWrongShapeFailWhole) {
    signIn("u2");
    // In order: the list is missing, the list is a string, the second of two users has no id, a
    // department has no name, and a company's id is a number instead of a string.
    const QList<std::pair<QByteArray, QJsonObject>> bad = {
        {"/api/v1/users", obj({{"total", 3}})},
        {"/api/v1/users", obj({{"users", "u1"}})},
        {"/api/v1/users",
         obj({{"users", QJsonArray{obj({{"id", "u1"}, {"login_id", "a"}, {"display_name", "A"}}),
                                   obj({{"login_id", "b"}, {"display_name", "B"}})}}})},
        {"/api/v1/departments", obj({{"departments", QJsonArray{obj({{"id", "d1"}})}}})},
        {"/api/v1/companies", obj({{"companies", QJsonArray{obj({{"id", 1}, {"name", "x"}})}}})},
    };
    for (const auto& [path, answer] : bad) {
        server.answerNext("GET", QString::fromUtf8(path), HttpResponse::json(200, answer));
        // The rows hold only a path and an answer, so the end of the path selects the operation to
        // call. It must be the one that requests that path, or the queued answer would not be
        // used.
        if (path.endsWith("users"))
            failure<FormatException>(api.users());
        else if (path.endsWith("departments"))
            failure<FormatException>(api.departments());
        else
            failure<FormatException>(api.companies());
    }
}
