// Administration operations and the CSV import: the request each sends, what each reads, and the refusals.

#include "api_operation_table.h"
#include "json_kit.h"

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;

// Exercises user administration and CSV import as the administrator u1, looking into the fake
// server's data as well as at the returned records, so that a reply which doesn't match what was
// stored is noticed. The table's rows share one server and run in order. Refusals are then checked
// down to their English text, and the same operations are repeated as an ordinary member to show
// that they are forbidden. The last test queues hand-written answers to fix the least a password
// reply must contain.
TEST_F(ApiTest, AdministrationOperationsSendWhatTheServerExpects) {
    signIn("u1");
    // One new login and one existing login, so a single import covers both outcomes: erin is
    // created and alice is updated. The CRLF line ends matter for the later comparison of the raw
    // request body.
    const QByteArray csv = "login_id,display_name,email,job_title\r\n"
                           "erin,Erin Seo,erin@example.test,Designer\r\n"
                           "alice,Alice Park-Lee,,\r\n";
    const QList<OperationCase> cases = {
        {"createUser",
         [&] {
             // Neither a department nor the administrator flag is given. The expected body then
             // has no department_id key but does have the role "member", so an absent department
             // is left out while the role is sent in either case.
             const IssuedPassword issued = run(api.createUser({.loginId = "dave",
                                                               .displayName = "Dave Han",
                                                               .email = "d@example.test",
                                                               .jobTitle = "Intern"}));
             EXPECT_EQ(issued.loginId, "dave");
             EXPECT_FALSE(issued.temporaryPassword.isEmpty());
             // Compares the password handed to the caller with the one the server stored. The
             // server's table is keyed by login ID, here "dave", not by user ID.
             EXPECT_EQ(server.data().passwords.value("dave"), issued.temporaryPassword);
             EXPECT_EQ(server.data().userByLogin("dave")->value("role").toString(), "member");
         },
         {"POST",
          "/api/v1/admin/users",
          {},
          obj({{"login_id", "dave"},
               {"display_name", "Dave Han"},
               {"email", "d@example.test"},
               {"job_title", "Intern"},
               {"role", "member"}})}},
        {"createUser as administrator in a department",
         [&] {
             // Email and job title are not set here and are still sent, as empty strings, in
             // contrast to an unset department. The administrator flag turns into the role
             // "admin".
             run(api.createUser(
                 {.loginId = "fay", .displayName = "Fay", .departmentId = "d2", .administrator = true}));
             EXPECT_EQ(server.data().userByLogin("fay")->value("department_id").toString(), "d2");
         },
         {"POST",
          "/api/v1/admin/users",
          {},
          obj({{"login_id", "fay"},
               {"display_name", "Fay"},
               {"email", ""},
               {"job_title", ""},
               {"department_id", "d2"},
               {"role", "admin"}})}},
        {"setUserDisabled",
         [&] { EXPECT_TRUE(run(api.setUserDisabled("u3", true)).isDisabled()); },
         {"PATCH", "/api/v1/admin/users/u3", {}, obj({{"status", "disabled"}})}},
        {"setUserDisabled false",
         [&] { EXPECT_FALSE(run(api.setUserDisabled("u3", false)).isDisabled()); },
         {"PATCH", "/api/v1/admin/users/u3", {}, obj({{"status", "active"}})}},
        {"resetPassword",
         [&] {
             // Resetting a password and disabling a user are both a PATCH on the same path, and
             // the body alone tells them apart. The call names the user as u3, but the answer
             // identifies the account by its login ID, bob.
             const IssuedPassword issued = run(api.resetPassword("u3"));
             EXPECT_EQ(issued.loginId, "bob");
             EXPECT_EQ(server.data().passwords.value("bob"), issued.temporaryPassword);
         },
         {"PATCH", "/api/v1/admin/users/u3", {}, obj({{"reset_password", true}})}},
        {"importCsv",
         [&] {
             const CsvImportResult result = run(api.importCsv(csv));
             // Asserted as fatal because the next line reads the first element. New accounts come
             // back as a list, whereas updated ones are only counted.
             ASSERT_EQ(result.created.size(), 1);
             EXPECT_EQ(result.created[0].loginId, "erin");
             EXPECT_EQ(result.updated, 1);
             // The count alone would not show that the new name was stored, so the server's record
             // is read too.
             EXPECT_EQ(server.data().userByLogin("alice")->value("display_name").toString(),
                       "Alice Park-Lee");
             // Takes the first logged request, so the log has to begin with this row's own request
             // and not with those of earlier rows.
             EXPECT_EQ(server.requests().first().body, csv); // the bytes as they are
         },
         {"POST", "/api/v1/admin/import/csv", {}, QJsonValue(), ExpectedRequest::Csv}},
    };
    checkOperations(*this, server, api, cases);
}

// Here the message is compared as well as the status and code, since invalid_csv covers several
// different problems that only the text tells apart.
TEST_F(ApiTest, AdministrationRefusalsArriveAsTheirApiException) {
    // The expected messages are English, so the language is set before any refusal is produced.
    L10n::use("en");
    signIn("u1");
    struct Refusal {
        const char* name;
        std::function<std::optional<ApiException>()> call;
        int status;
        const char* code;
        // The full text, including the line number where the message names one.
        QString message;
    };
    const QList<Refusal> refusals = {
        {"login taken", [&] { return apiFailure(api.createUser({.loginId = "alice", .displayName = "A"})); },
         409, "login_taken", "This ID is already in use."},
        {"login not allowed",
         [&] { return apiFailure(api.createUser({.loginId = "Dave!", .displayName = "D"})); }, 400,
         "invalid_login",
         "An ID may only contain lowercase letters, digits, and . _ @ - and must start with a letter or "
         "digit."},
        {"no name", [&] { return apiFailure(api.createUser({.loginId = "dave", .displayName = " "})); }, 400,
         "invalid_user", "Enter an ID and a name."},
        {"unknown department",
         [&] {
             return apiFailure(api.createUser({.loginId = "dave", .displayName = "D", .departmentId = "d9"}));
         },
         400, "invalid_department", "Department not found."},
        {"disable oneself", [&] { return apiFailure(api.setUserDisabled("u1", true)); }, 400,
         "cannot_change_self", "You can't disable your own account."},
        {"unknown user", [&] { return apiFailure(api.resetPassword("u99")); }, 404, "not_found",
         "Not found."},
        {"CSV not UTF-8", [&] { return apiFailure(api.importCsv("login_id,display_name\nk\xff\xfe,x\n")); },
         400, "csv_not_utf8", "The CSV encoding is wrong. Save it from Excel in \"CSV UTF-8\" format."},
        {"CSV bad login",
         [&] { return apiFailure(api.importCsv("login_id,display_name\nok,Fine\nBad Login,Bad\n")); }, 400,
         "invalid_csv",
         "The ID on line 3 contains characters that aren't allowed. Only lowercase letters, digits, and . _ "
         "@ - can "
         "be used. The file was not imported."},
        {"CSV missing name", [&] { return apiFailure(api.importCsv("login_id,display_name\nkim,\n")); }, 400,
         "invalid_csv", "Line 2 is missing an ID or a name. The file was not imported."},
        {"CSV without the columns", [&] { return apiFailure(api.importCsv("id,name\nkim,Kim\n")); }, 400,
         "invalid_csv",
         "Couldn't read the CSV. Make sure the first line has login_id and display_name columns."},
    };
    for (const Refusal& r : refusals) {
        const auto e = r.call();
        // A row that unexpectedly succeeds ends the test here, before the optional is
        // dereferenced.
        ASSERT_TRUE(e) << r.name;
        EXPECT_EQ(e->status(), r.status) << r.name;
        EXPECT_EQ(e->code(), r.code) << r.name;
        EXPECT_EQ(e->message(), r.message) << r.name;
    }
    // A refused file changes nothing.
    EXPECT_EQ(server.data().userByLogin("ok"), nullptr);

    // Members are not administrators.
    signIn("u2");
    // These calls go through the same client, which now acts as u2. The arguments are ones an
    // administrator could use, such as a free login and an existing user, so the refusal is about
    // the caller's role.
    EXPECT_EQ(apiFailure(api.createUser({.loginId = "zed", .displayName = "Zed"}))->code(), "forbidden");
    EXPECT_EQ(apiFailure(api.setUserDisabled("u3", true))->code(), "forbidden");
    EXPECT_EQ(apiFailure(api.resetPassword("u3"))->code(), "forbidden");
    EXPECT_EQ(apiFailure(api.importCsv("login_id,display_name\n"))->code(), "forbidden");
}

// The temporary password is shown in this one reply, so an incomplete answer has to fail instead
// of yielding a record with a blank field.
TEST_F(ApiTest, IssuedPasswordNeedsAWholeUserAndThePassword) {
    signIn("u1");
    // In order: no user, a user without id and display name, no password, and a password that is a
    // number. Each of the last three changes just one part of the complete answer used at the end
    // of the test.
    const QList<QJsonObject> bad = {
        obj({{"temporary_password", "pw"}}),
        obj({{"user", obj({{"login_id", "dave"}})}, {"temporary_password", "pw"}}), // not a whole user
        obj({{"user", obj({{"id", "u9"}, {"login_id", "dave"}, {"display_name", "D"}})}}),
        obj({{"user", obj({{"id", "u9"}, {"login_id", "dave"}, {"display_name", "D"}})},
             {"temporary_password", 5}}),
    };
    for (const QJsonObject& answer : bad) {
        // Queued for the method and path that resetPassword("u3") uses; it has to be set again for
        // each call because it serves one request.
        server.answerNext("PATCH", "/api/v1/admin/users/u3", HttpResponse::json(200, answer));
        failure<FormatException>(api.resetPassword("u3"));
    }
    // The counterpart to the bad answers: id, login ID and display name plus a text password are
    // enough. Without it, the failures above could have some other cause than the missing parts.
    server.answerNext(
        "PATCH", "/api/v1/admin/users/u3",
        HttpResponse::json(200,
                           obj({{"user", obj({{"id", "u9"}, {"login_id", "dave"}, {"display_name", "D"}})},
                                {"temporary_password", "pw-1"}})));
    // The answer describes u9 although u3 was asked for, and the call still succeeds. The result
    // keeps just the login ID and the password.
    EXPECT_EQ(run(api.resetPassword("u3")), (IssuedPassword{"dave", "pw-1"}));
}
