// The organisation directory: its rows, department paths and posts texts; the screen against the fake
// server (expanding, retry, the search debounce in virtual time, outrun answers); the profile card; the
// new-group and invite dialogs.

#include "screen_fixture.h"
#include "screens/org_screen.h"
#include "screens/snack_bar_host.h"
#include "spawn.h"

#include <QCheckBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// The values go into Department by position: id, parent, name, company. Leaving out the company
// makes a department that belongs to none, which matters once a case has two companies and
// departments are grouped under them.
Department dept(const QString& id, std::optional<QString> parent, const QString& name,
                std::optional<QString> company = std::nullopt) {
    return Department{id, std::move(parent), name, std::move(company)};
}

// The login id is a copy of the id, so the card test below can expect "u3" in the login line. The
// display name is what describe() prints for a person.
User orgPerson(const QString& id, const QString& name, std::optional<QString> department = std::nullopt) {
    User u;
    u.id = id;
    u.loginId = id;
    u.displayName = name;
    u.departmentId = std::move(department);
    return u;
}

// An empty key marks the "All members" heading. Departments pass their id, and companies pass a
// prefixed key such as "company:c1" together with company = true.
OrgRow heading(std::optional<QString> key, const QString& name, int depth, bool company = false) {
    return OrgDepartmentRow{std::move(key), name, depth, company};
}
// The department here is the one the row is listed under, not the user's own. Ann belongs to d1,
// yet under "All members" her row carries no department.
OrgRow row(const User& u, int depth, std::optional<QString> department) {
    return OrgPersonRow{u, depth, std::move(department)};
}
OrgRow note(const QString& text, int depth) {
    return OrgNoteRow{text, depth};
}

// A short readable form of rows, so a failing case shows what differs.
QStringList describe(const QList<OrgRow>& rows) {
    QStringList out;
    for (const OrgRow& r : rows) {
        // The rows are a variant. The last branch takes whatever is left to be a note, and
        // std::get would throw if a new kind of row were added without a branch here.
        if (const auto* h = std::get_if<OrgDepartmentRow>(&r))
            out << QStringLiteral("%1H %2%3").arg(h->depth).arg(h->name, h->isCompany ? " [company]" : "");
        else if (const auto* p = std::get_if<OrgPersonRow>(&r))
            out << QStringLiteral("%1P %2 @%3")
                       .arg(p->depth)
                       .arg(p->user.displayName, p->department.value_or("-"));
        else
            out << QStringLiteral("%1N %2")
                       .arg(std::get<OrgNoteRow>(r).depth)
                       .arg(std::get<OrgNoteRow>(r).text);
    }
    return out;
}

class OrgRowsTest : public ::testing::Test {
protected:
    // The expected texts, such as "Loading…" and "All members", are English, so the language must
    // be set before any rows are built.
    void SetUp() override { L10n::use("en"); }
    // The language is set to Korean outright, not to whatever was in use before SetUp.
    void TearDown() override { L10n::use("ko"); }
};

TEST_F(OrgRowsTest, RowsFollowTheTreeTheSearchAndWhatIsLoaded) {
    const User ann = orgPerson("u1", "Ann", "d1"), ben = orgPerson("u2", "Ben", "d2");
    const QList<Company> two{{"c1", "North"}, {"c2", "South"}};
    // Three entries are irregular on purpose. d4 names company c1 while its parent d3 is in c2, d5
    // names c9, which is not in the list of companies, and d6 has a parent that does not exist.
    const QList<Department> tree{
        dept("d1", std::nullopt, "Sales", "c1"),     dept("d2", "d1", "Export", "c1"),
        dept("d3", std::nullopt, "Fleet", "c2"),     dept("d4", "d3", "Depot", "c1"),
        dept("d5", std::nullopt, "Orphan co", "c9"), dept("d6", "missing", "Lost")};
    struct Case {
        const char* name;
        // Each case fills a new directory through this function, so expanded keys, member lists
        // and queries do not carry over from one case to the next.
        std::function<void(OrgDirectory&)> setUp;
        QList<OrgRow> expected;
    };
    const QList<Case> cases{
        {"one company: no company headings, top departments at depth 0",
         [&](OrgDirectory& d) {
             d.companies = {{"c1", "North"}};
             // Nothing is expanded here, so Export stays hidden under Sales and only the top
             // department and "All members" are expected.
             d.departments = {dept("d1", std::nullopt, "Sales", "c1"), dept("d2", "d1", "Export", "c1")};
         },
         {heading("d1", "Sales", 0), heading(std::nullopt, "All members", 0)}},
        {"two companies, a department of the first expanded with its people",
         [&](OrgDirectory& d) {
             d.companies = two;
             d.departments = tree;
             // Both the company and the department must be expanded for Ann to show. South is not
             // expanded, so Fleet is absent. Within Sales (depth 1) the sub-department Export
             // comes before Ann, both at depth 2.
             d.expanded = {"company:c1", "d1"};
             d.setMembers("d1", {ann});
         },
         {heading("company:c1", "North", 0, true), heading("d1", "Sales", 1), heading("d2", "Export", 2),
          row(ann, 2, "d1"), heading("company:c2", "South", 0, true),
          heading(std::nullopt, "All members", 0)}},
        {"company mode: a sub-department shows under its parent whatever its company; an unknown company's "
         "top department never shows",
         [&](OrgDirectory& d) {
             d.companies = two;
             d.departments = tree;
             d.expanded = {"company:c2", "d3", "d4"};
             // An empty stored list differs from no list. d4 was given an empty one and shows "No
             // members" at depth 3, while d3 was given none and shows "Loading…" at depth 2, after
             // its sub-department.
             d.setMembers("d4", {});
         },
         {heading("company:c1", "North", 0, true), heading("company:c2", "South", 0, true),
          heading("d3", "Fleet", 1), heading("d4", "Depot", 2), note("No members", 3), note("Loading…", 2),
          heading(std::nullopt, "All members", 0)}},
        {"expanded before its people arrived: sub-departments, then the loading line",
         [&](OrgDirectory& d) {
             // Without companies there is no grouping, so "Orphan co" shows at depth 0 although
             // its company is unknown. "Lost" still stays out, because its parent is missing and
             // it is therefore not a top department.
             d.departments = tree;
             d.expanded = {"d1"};
         },
         {heading("d1", "Sales", 0), heading("d2", "Export", 1), note("Loading…", 1),
          heading("d3", "Fleet", 0), heading("d5", "Orphan co", 0), heading(std::nullopt, "All members", 0)}},
        {"all members expanded",
         [&](OrgDirectory& d) {
             d.departments = {dept("d1", std::nullopt, "Sales")};
             // The people of "All members" are expanded and stored under kEveryone, though the
             // expected heading and person rows carry an empty key and department.
             d.expanded = {OrgDirectory::kEveryone};
             d.setMembers(OrgDirectory::kEveryone, {ann, ben});
         },
         {heading("d1", "Sales", 0), heading(std::nullopt, "All members", 0), row(ann, 1, std::nullopt),
          row(ben, 1, std::nullopt)}},
        {"a cycle of parents is never shown",
         [&](OrgDirectory& d) {
             // a and b are each other's parent, so neither is a top department and no walk from
             // the top reaches them, even with both expanded. Only the unrelated "Top" remains.
             d.departments = {dept("a", "b", "A"), dept("b", "a", "B"), dept("t", std::nullopt, "Top")};
             d.expanded = {"a", "b", "t"};
             d.setMembers("t", {});
         },
         {heading("t", "Top", 0), note("No members", 1), heading(std::nullopt, "All members", 0)}},
        {"a search: the people alone, flat",
         [&](OrgDirectory& d) {
             d.departments = tree;
             d.expanded = {"d1"};
             // A query replaces the tree completely: d1 is still expanded, but no heading is
             // expected, not even "All members", and Ben is at depth 0 without a department.
             d.query = "be";
             d.people = {ben};
         },
         {row(ben, 0, std::nullopt)}},
        {"no departments: the flat list, empty when nobody is registered",
         [&](OrgDirectory& d) { d.people = {}; },
         {}},
    };
    for (const Case& c : cases) {
        OrgDirectory d;
        c.setUp(d);
        EXPECT_EQ(describe(d.rows()), describe(c.expected)) << c.name;
        // describe() leaves out heading keys and most user fields, so the readable comparison
        // alone would miss a wrong key. This one compares the whole rows.
        EXPECT_TRUE(d.rows() == c.expected) << c.name;
    }
}

TEST_F(OrgRowsTest, DepartmentPathNamesEachDepartmentOnce) {
    // d3 belongs to c2 while its ancestors belong to c1, b has no company, and the parent of x
    // does not exist. These decide which company name, if any, leads a path and where the walk
    // upwards ends.
    const QList<Department> departments{dept("d1", std::nullopt, "HQ", "c1"),
                                        dept("d2", "d1", "Sales", "c1"),
                                        dept("d3", "d2", "Export", "c2"),
                                        dept("a", "b", "A", "c1"),
                                        dept("b", "a", "B"),
                                        dept("x", "gone", "Stray", "c1")};
    struct Case {
        std::optional<QString> id;
        int companies;
        QString expected;
    };
    // The path is walked from the department to its parents and written top first. From a the walk
    // reaches b, then finds a again and stops, giving "B / A"; from b it gives "A / B". For x it
    // stops at the missing parent and leaves "Stray".
    const QList<Case> cases{
        {"d3", 1, "HQ / Sales / Export"},
        {"d3", 2, "South / HQ / Sales / Export"}, // the starting department's company goes first
        {"d1", 2, "North / HQ"},
        {"a", 1, "B / A"}, // a cycle ends once every department of it was named
        {"b", 1, "A / B"},
        {"a", 2, "North / B / A"},
        {"b", 2, "A / B"}, // no company known for b
        {"x", 1, "Stray"},
        {"nope", 2, ""},
        {std::nullopt, 2, ""},
    };
    for (const Case& c : cases) {
        OrgDirectory d;
        d.departments = departments;
        // With one company its name is left out of the path. With two, the path starts with the
        // company name, so d1 reads "HQ" in the one case and "North / HQ" in the other.
        d.companies = c.companies == 1 ? QList<Company>{{"c1", "North"}}
                                       : QList<Company>{{"c1", "North"}, {"c2", "South"}};
        EXPECT_EQ(d.departmentPath(c.id), c.expected)
            << c.id.value_or("(none)").toStdString() << " " << c.companies;
    }
}

TEST_F(OrgRowsTest, PostsListTheMainDepartmentThenTheConcurrentPosts) {
    const QList<Department> departments{dept("d1", std::nullopt, "HQ", "c1"), dept("d2", "d1", "Sales", "c1"),
                                        dept("a", "b", "A", "c1"), dept("b", "a", "B", "c1")};
    // Builds a user from just the three fields that matter to the posts text: main department,
    // company and concurrent posts.
    auto with = [](std::optional<QString> department, std::optional<QString> company, QList<Position> posts) {
        User u = orgPerson("u9", "Kim", std::move(department));
        u.companyId = std::move(company);
        u.positions = std::move(posts);
        return u;
    };
    struct Case {
        const char* name;
        User user;
        int companies;
        QString expected;
    };
    // The main line comes first, then one line for each concurrent post whose department is known.
    // In the two-company case the user has no department, so the main line is the user's company,
    // "South", while the post in d1 takes that department's company and reads "North / HQ
    // (concurrent, Lead)".
    const QList<Case> cases{
        {"main department only", with("d2", "c1", {}), 1, "HQ / Sales"},
        {"concurrent posts with and without title; an unknown department is left out",
         with("d2", "c1", {{"d1", "Advisor"}, {"d1", ""}, {"zz", "Ghost"}}), 1,
         "HQ / Sales\nHQ (concurrent, Advisor)\nHQ (concurrent)"},
        {"no department: the company name", with(std::nullopt, "c2", {{"d1", "Lead"}}), 2,
         "South\nNorth / HQ (concurrent, Lead)"},
        {"one company: no company name at all", with(std::nullopt, "c1", {}), 1, ""},
        {"a department on a cycle names each department once", with("a", "c1", {}), 1, "B / A"},
        {"nothing known", with(std::nullopt, std::nullopt, {}), 2, ""},
    };
    for (const Case& c : cases) {
        OrgDirectory d;
        d.departments = departments;
        d.companies = c.companies == 1 ? QList<Company>{{"c1", "North"}}
                                       : QList<Company>{{"c1", "North"}, {"c2", "South"}};
        EXPECT_EQ(d.postsOf(c.user), c.expected) << c.name;
    }
}

// ---- The screen against the fake server
// --------------------------------------------------------------------

class OrgScreenTest : public ScreenFixture {
protected:
    // Signing in makes requests of its own. Clearing them afterwards lets the tests count calls
    // from zero, as the screen makes them.
    void SetUp() override {
        ScreenFixture::SetUp();
        signInSettled();
        server.clearRequests();
    }
    // Waits until the first load has ended, whether it worked or failed, so the failing test can
    // use it too. The two callbacks record the cards and chats the screen asks for.
    OrgScreen* showScreen() {
        auto* screen = show<OrgScreen>([this](const PersonDetails& d) { shown.append(d); },
                                       [this](const User& u) { chats.append(u); });
        waitFor([&] { return !screen->loading(); });
        return screen;
    }
    // Searches the window again on each call and gives null when there is no such row. Tests use
    // that null to check that a row is gone, so a click on a row that may be missing needs a check
    // or wait first.
    QAbstractButton* rowButton(const QString& name) const {
        return window->findChild<QAbstractButton*>(name);
    }
    // The queries are in the order of the requests, so value(1) is the second one, or an empty
    // string if it was never sent.
    QStringList userQueries() const {
        QStringList out;
        for (const auto& r : server.requestsTo("GET", "/api/v1/users"))
            out << r.query.toString();
        return out;
    }
    QStringList noteTexts() const {
        QStringList out;
        for (auto* l : window->findChildren<QLabel*>("note"))
            out << l->text();
        return out;
    }
    // Filled by the callbacks given in showScreen(): shown when a person's row is chosen, chats
    // when the chat button is pressed.
    QList<PersonDetails> shown;
    QList<User> chats;
};

TEST_F(OrgScreenTest, ExpandingLoadsPeopleOnceAndCollapsingKeepsTheRequest) {
    auto* screen = showScreen();
    EXPECT_EQ(callsTo("GET", "/api/v1/users"), 0) << "the tree needs no people list";
    ASSERT_NE(rowButton("heading:d1"), nullptr);
    ASSERT_NE(rowButton("heading:__everyone__"), nullptr);

    // The answer is held for a second of virtual time, so the heading can be closed and reopened
    // while the request is certainly still running.
    server.delayNext("GET", "/api/v1/users", 1000ms);
    rowButton("heading:d1")->click();
    waitFor([&] { return callsTo("GET", "/api/v1/users") == 1; });
    EXPECT_EQ(noteTexts(), QStringList{"Loading…"});
    EXPECT_NE(rowButton("heading:d2"), nullptr) << "sub-departments show while the people load";
    rowButton("heading:d1")->click(); // collapse before the answer
    EXPECT_EQ(rowButton("heading:d2"), nullptr);
    rowButton("heading:d1")->click(); // and open again
    // Gives a wrongly sent second request time to reach the server. Without this pause the count
    // below could be read too early and pass for the wrong reason.
    settle(50);
    EXPECT_EQ(callsTo("GET", "/api/v1/users"), 1) << "no second request while the first runs";
    advance(1000ms);
    ASSERT_TRUE(waitFor([&] { return rowButton("person:u1") != nullptr; }));
    EXPECT_TRUE(noteTexts().isEmpty());
    EXPECT_EQ(userQueries(), QStringList{"department_id=d1&limit=200"});
    // The mark for a running request must be cleared once the answer is in, or a later expansion
    // would be taken for one still loading.
    EXPECT_FALSE(screen->loadingMembers("d1"));

    // Collapsing and opening again shows the stored list without asking.
    rowButton("heading:d1")->click();
    rowButton("heading:d1")->click();
    settle(50);
    EXPECT_EQ(callsTo("GET", "/api/v1/users"), 1);
    EXPECT_NE(rowButton("person:u1"), nullptr);

    // All members: the organisation's first page, no query and no department.
    rowButton("heading:__everyone__")->click();
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", "/api/v1/users") == 2; }));
    // Only the limit is sent: value(0) was the request for d1, and this second one names neither a
    // department nor a search text.
    EXPECT_EQ(userQueries().value(1), "limit=200");
}

TEST_F(OrgScreenTest, AFailedPeopleRequestClosesTheHeadingAndTheNextTapRetries) {
    showScreen();
    // Only the next people request fails, so the second tap below gets a normal answer.
    server.failNext("GET", "/api/v1/users", 500, "internal");
    rowButton("heading:d1")->click();
    ASSERT_TRUE(
        waitFor([&] { return SnackBarHost::of(window.get())->currentText() == "Couldn't load members."; }));
    settle(20);
    EXPECT_EQ(rowButton("heading:d2"), nullptr) << "the heading collapsed again";
    // This click opens the heading only because the failure closed it. Had it stayed open, the
    // click would collapse it and no second request would follow.
    rowButton("heading:d1")->click();
    ASSERT_TRUE(waitFor([&] { return rowButton("person:u1") != nullptr; }));
    EXPECT_EQ(callsTo("GET", "/api/v1/users"), 2);
}

TEST_F(OrgScreenTest, AFailedLoadShowsTheMessageAndRetryLoadsAgain) {
    // The failure must be set up before the screen is shown, since the screen loads the
    // departments as it opens.
    server.failNext("GET", "/api/v1/departments", 503, "maintenance", "The server is being updated.");
    auto* screen = showScreen();
    ASSERT_TRUE(screen->error().has_value());
    auto* error = child<QLabel>("error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_FALSE(error->text().isEmpty());
    EXPECT_EQ(rowButton("heading:d1"), nullptr);
    press(button("retry"));
    ASSERT_TRUE(waitFor([&] { return rowButton("heading:d1") != nullptr; }));
    EXPECT_FALSE(screen->error().has_value());
    // One call for the failed opening and one for the retry.
    EXPECT_EQ(callsTo("GET", "/api/v1/departments"), 2);
}

TEST_F(OrgScreenTest, SearchWaitsForTheTypingToStopAndTrims) {
    auto* screen = showScreen();
    // The screen has already loaded the departments once, so the checks below count from this
    // number.
    const qsizetype loads = callsTo("GET", "/api/v1/departments");
    type(field("search"), "bo");
    advance(200ms);
    // The new typing starts the wait again. Typed at 0 ms and 200 ms, the text is still unsent at
    // 499 ms and goes out at 500 ms, which is 300 ms after the last change.
    type(field("search"), "b ");
    advance(299ms);
    EXPECT_EQ(callsTo("GET", "/api/v1/departments"), loads) << "still typing";
    advance(1ms);
    ASSERT_TRUE(waitFor([&] { return !screen->directory().people.isEmpty(); }));
    EXPECT_EQ(callsTo("GET", "/api/v1/departments"), loads + 1) << "one load for the whole word";
    // The field holds "bob " with a space at the end, but the query is sent trimmed, and no
    // request was made for "bo".
    EXPECT_EQ(userQueries(), QStringList{"q=bob&limit=200"});
    EXPECT_NE(rowButton("person:u3"), nullptr);
    EXPECT_EQ(rowButton("heading:d1"), nullptr) << "results are flat";

    // Only spaces: no query, the tree again, no people request.
    field("search")->setText("   ");
    advance(300ms);
    ASSERT_TRUE(waitFor([&] { return rowButton("heading:d1") != nullptr; }));
    // The one people request is still the earlier search for bob. A text of spaces counts as no
    // search, so the departments alone are enough.
    EXPECT_EQ(callsTo("GET", "/api/v1/users"), 1);
    EXPECT_EQ(screen->directory().query, "");

    // Nobody found: the empty pane says so.
    field("search")->setText("zzz");
    advance(300ms);
    ASSERT_TRUE(waitFor([&] { return child<QWidget>("empty")->isVisible(); }));
}

TEST_F(OrgScreenTest, AnOutrunSearchAnswerIsDropped) {
    auto* screen = showScreen();
    // Only the next people request is held, which is the one for "alice"; the one for "bob" is
    // answered at once.
    server.delayNext("GET", "/api/v1/users", 500ms);
    field("search")->setText("alice");
    advance(300ms);
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", "/api/v1/users") == 1; }));
    field("search")->setText("bob");
    advance(300ms);
    // The request for alice leaves at 300 ms and is held until 800 ms. The one for bob leaves at
    // 600 ms, so its answer is shown while the older one is still pending.
    ASSERT_TRUE(waitFor([&] { return rowButton("person:u3") != nullptr && !screen->loading(); }));
    advance(500ms); // the answer for "alice" lands last
    // Lets the late answer be handled before the checks. Without it they could pass merely because
    // the answer had not been processed yet.
    settle(100);
    ASSERT_EQ(screen->directory().people.size(), 1);
    EXPECT_EQ(screen->directory().people[0].id, "u3");
    EXPECT_EQ(rowButton("person:u2"), nullptr);
}

TEST_F(OrgScreenTest, ChoosingAPersonHandsOverTheCardAndStartsChats) {
    showScreen();
    rowButton("heading:d1")->click();
    ASSERT_TRUE(waitFor([&] { return rowButton("person:u1") != nullptr; }));
    rowButton("heading:d3")->click(); // Sales: alice holds a concurrent post there
    ASSERT_TRUE(waitFor([&] { return rowButton("person:u2") != nullptr; }));
    // Alice (u2) is the signed-in user, so her row has the badge and no chat button. Here she is
    // listed under Sales, though her main department is Engineering.
    auto* alice = rowButton("person:u2");
    auto* title = alice->findChild<QLabel*>("title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->accessibleName(), "Advisor (concurrent)") << "the post held in this department";
    EXPECT_NE(alice->findChild<QLabel*>("meBadge"), nullptr);
    EXPECT_EQ(alice->findChild<QAbstractButton*>("startChat"), nullptr) << "no chat with oneself";

    rowButton("person:u2")->click();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].user.id, "u2");
    // The posts text is the whole one, main department first, whichever department the person was
    // chosen from.
    EXPECT_EQ(shown[0].posts, "Management / Engineering\nManagement / Sales (concurrent, Advisor)");

    auto* admin = rowButton("person:u1");
    EXPECT_EQ(admin->findChild<QLabel*>("meBadge"), nullptr);
    // This button lies inside the row's own button, so its click must start the chat without also
    // counting as a click on the row.
    admin->findChild<QAbstractButton*>("startChat")->click();
    ASSERT_EQ(chats.size(), 1);
    EXPECT_EQ(chats[0].id, "u1");
    EXPECT_EQ(shown.size(), 1) << "the chat button does not open the card";
}

TEST_F(OrgScreenTest, ALanguageSwitchFetchesTheDirectoryAndLoadedListsAgain) {
    showScreen();
    rowButton("heading:d1")->click();
    ASSERT_TRUE(waitFor([&] { return rowButton("person:u1") != nullptr; }));
    const qsizetype loads = callsTo("GET", "/api/v1/departments");
    await(state->setLanguage("ko"));
    // The first people request was for opening d1; the second must come from the switch itself, as
    // nothing is tapped in between.
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", "/api/v1/users") == 2; }));
    EXPECT_EQ(callsTo("GET", "/api/v1/departments"), loads + 1);
    EXPECT_EQ(userQueries().value(1), "department_id=d1&limit=200");
    EXPECT_EQ(field("search")->placeholderText(), L10n::current().orgSearchHint());
}

// ---- The profile card
// --------------------------------------------------------------------------------------

TEST_F(OrgScreenTest, TheCardShowsOnlyTheLinesItHas) {
    User u = orgPerson("u3", "Bob");
    int started = 0, closed = 0;
    // An empty function means the action is not offered. Here the chat function is empty and the
    // close function is set, so the card has a close button but no chat button.
    auto* card = show<ProfileCard>(PersonDetails{u, QString()}, std::function<void()>(),
                                   std::function<void()>([&] { ++closed; }));
    EXPECT_EQ(card->findChild<QWidget*>("posts"), nullptr);
    EXPECT_EQ(card->findChild<QWidget*>("email"), nullptr);
    EXPECT_EQ(card->findChild<QWidget*>("loginId")->findChild<QLabel*>("value")->text(), "u3");
    EXPECT_EQ(card->findChild<QAbstractButton*>("startChat"), nullptr);
    EXPECT_FALSE(card->canAskRemote()) << "this process has no remote viewer";
    press(button("close"));
    EXPECT_EQ(closed, 1);

    u.email = "bob@example.test";
    u.awayMessage = "At lunch";
    // The other way round: a chat function but no close function, and now with posts, email and an
    // away message, so the lines absent above must appear.
    card = show<ProfileCard>(PersonDetails{u, "HQ\nSales (concurrent)"},
                             std::function<void()>([&] { ++started; }), std::function<void()>());
    EXPECT_EQ(card->findChild<QWidget*>("posts")->findChild<QLabel*>("value")->text(),
              "HQ\nSales (concurrent)");
    EXPECT_EQ(card->findChild<QWidget*>("email")->findChild<QLabel*>("value")->text(), "bob@example.test");
    EXPECT_EQ(card->findChild<QLabel*>("away")->text(), "Away: At lunch");
    EXPECT_EQ(card->findChild<QAbstractButton*>("close"), nullptr);
    press(button("startChat"));
    EXPECT_EQ(started, 1);
}

// ---- New group and invite
// ----------------------------------------------------------------------------------

class PeopleDialogTest : public OrgScreenTest {
protected:
    // Puts a plain window in place of the screen. The dialogs get it as their parent, which is how
    // pick() finds their check boxes.
    void openDialogHost() {
        window = std::make_unique<QWidget>();
        window->resize(600, 600);
        window->show();
    }
    // Gives null when the person is not among the results now listed, even if that person was
    // picked earlier.
    QCheckBox* pick(const QString& id) const { return window->findChild<QCheckBox*>("pick:" + id); }
};

TEST_F(PeopleDialogTest, NewGroupNeedsANameAndKeepsChoicesAcrossSearches) {
    openDialogHost();
    // The outer optional is set when the dialog has ended; the inner one is what the dialog
    // returned, an id or nothing. Sharing ownership keeps the place valid for the coroutine even
    // if a failed ASSERT leaves the test early.
    auto result = std::make_shared<std::optional<std::optional<QString>>>();
    // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
    // coroutine's frame, while captures would be gone with the temporary lambda after the first
    // suspension.
    spawn([](QWidget* parent, AppState& s,
             std::shared_ptr<std::optional<std::optional<QString>>> out) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> showing = showNewGroupDialog(parent, s);
        *out = co_await std::move(showing);
    }(window.get(), *state, result));
    ASSERT_TRUE(waitFor([&] { return pick("u3") != nullptr; }));
    EXPECT_EQ(pick("u2"), nullptr) << "the signed-in user is not offered";
    pick("u3")->setChecked(true); // bob
    field("search")->setText("car");
    // Waits for bob to leave the list as well as for carol to enter it, so the count of 2 below
    // proves that a choice outlives its check box.
    ASSERT_TRUE(waitFor([&] { return pick("u4") != nullptr && pick("u3") == nullptr; }));
    pick("u4")->setChecked(true); // carol
    EXPECT_EQ(button("create")->text(), "Create (2)");

    // A name of spaces counts as missing, though two members are chosen. The dialog reports it
    // itself and sends nothing to the server.
    field("name")->setText("   ");
    press(button("create"));
    EXPECT_EQ(errorOf(window->findChild<QDialog*>()), "Choose a name and members.");
    EXPECT_EQ(callsTo("POST", "/api/v1/conversations"), 0);

    field("name")->setText(" Launch ");
    press(button("create"));
    ASSERT_TRUE(waitFor([&] { return result->has_value(); }));
    ASSERT_TRUE(result->value().has_value());
    const auto posts = server.requestsTo("POST", "/api/v1/conversations");
    ASSERT_EQ(posts.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(posts[0].body).object();
    EXPECT_EQ(body.value("title").toString(), "Launch");
    EXPECT_EQ(body.value("member_ids").toArray(), (QJsonArray{"u3", "u4"})) << "in the order chosen";
    // The dialog returns the id of the conversation just created, which is the last one in the
    // server's data.
    EXPECT_EQ(*result->value(), server.data().conversations.last().value("id").toString());
}

TEST_F(PeopleDialogTest, NewGroupDropsAnOutrunPeopleAnswer) {
    openDialogHost();
    // Must come before the dialog is made, because its opening search is the request to be held.
    server.delayNext("GET", "/api/v1/users", 500ms); // the opening search
    // The window is the parent and so owns the dialog; it is destroyed with the window.
    auto* dialog = new NewGroupDialog(*state, window.get());
    dialog->show();
    field("search")->setText("bob");
    ASSERT_TRUE(waitFor([&] { return pick("u3") != nullptr; }));
    // The server holds the opening search for half a second from its arrival.
    ASSERT_TRUE(waitFor([&] { return callsTo("GET", "/api/v1/users") == 2; }));
    advance(500ms);
    // Time for the late answer to be handled. It would have brought carol (u4) into the list, so
    // her absence shows that it was dropped.
    settle(100);
    EXPECT_EQ(pick("u4"), nullptr) << "the first answer (everybody) came last and was dropped";
    EXPECT_NE(pick("u3"), nullptr);
}

TEST_F(PeopleDialogTest, InviteOffersOnlyNonMembersAndTheLatestSearch) {
    openDialogHost();
    // Two layers again: the outer one tells that the dialog has ended, the inner one holds the
    // chosen people, if there are any to return.
    auto result = std::make_shared<std::optional<std::optional<QList<User>>>>();
    spawn([](QWidget* parent, AppState& s,
             std::shared_ptr<std::optional<std::optional<QList<User>>>> out) -> QCoro::Task<> {
        // These ids are filtered out of every result: u1 and u2 are already in the conversation
        // and must not be offered.
        const QSet<QString> members{"u1", "u2"};
        QCoro::Task<std::optional<QList<User>>> showing = showInviteDialog(parent, s, members);
        *out = co_await std::move(showing);
    }(window.get(), *state, result));
    ASSERT_TRUE(waitFor([&] { return pick("u3") != nullptr; }));
    EXPECT_EQ(pick("u1"), nullptr);
    // Nobody is picked yet. Unlike the new-group dialog, which reports an error on pressing, this
    // one disables its button.
    EXPECT_FALSE(button("invite")->isEnabled());

    // Everybody found is already a member.
    field("search")->setText("admin");
    // The search finds the admin (u1), who is a member, so after filtering nothing is left and the
    // empty text takes the place of the list.
    ASSERT_TRUE(waitFor([&] { return pick("u3") == nullptr; }));
    EXPECT_EQ(child<QLabel>("emptyText")->text(), "No one available to invite.");
    EXPECT_TRUE(child<QLabel>("emptyText")->isVisible());

    // Typing quickly: the slower, older answer is dropped.
    server.delayNext("GET", "/api/v1/users", 500ms);
    field("search")->setText("c");
    field("search")->setText("carol");
    ASSERT_TRUE(waitFor([&] { return pick("u4") != nullptr; }));
    advance(500ms);
    settle(100);
    EXPECT_EQ(pick("u3"), nullptr) << "bob matched only the outrun search";
    pick("u4")->setChecked(true);
    field("search")->setText("bob");
    ASSERT_TRUE(waitFor([&] { return pick("u3") != nullptr; }));
    pick("u3")->setChecked(true);
    // Carol was picked under the previous search and is no longer listed, but still counts.
    EXPECT_EQ(button("invite")->text(), "Invite (2)");
    press(button("invite"));
    ASSERT_TRUE(waitFor([&] { return result->has_value(); }));
    ASSERT_TRUE(result->value().has_value());
    QStringList ids;
    for (const User& u : *result->value())
        ids << u.id;
    // Carol was picked before bob, and the result keeps that order instead of sorting by id.
    EXPECT_EQ(ids, (QStringList{"u4", "u3"}));
}

} // namespace
