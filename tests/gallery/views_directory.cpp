// The organisation directory (tree with two companies, search results), the profile card, the new-group
// and invite dialogs, and user administration with its dialogs, against an in-process test server.

#include "fake_server.h"
#include "gallery.h"
#include "l10n.h"
#include "screens/admin_screen.h"
#include "screens/org_screen.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>

namespace velmora::gallery {
namespace {

// Pairs view names and sizes with functions that build a widget already brought to the state to be
// drawn. Views that need data call serve(), which starts a server, points the API at it and signs
// a user in. They then build the screen or dialog, make the server its child, and run the event
// loop in wait() until the replies are in; only then do they look up fields, click or select. The
// password and CSV dialogs and the profile card are filled from fixed values and start no server.
void wait(const std::function<bool()>& done, int ms = 2000) {
    QDeadlineTimer deadline(ms);
    // The condition is tested first, so a state that already holds returns at once. Sleeping
    // instead would keep Qt from delivering the replies. When the time runs out the loop just
    // ends, and the caller goes on with whatever has loaded.
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QJsonObject person(const QString& id, const QString& login, const QString& name, const QString& title,
                   const QString& department, const QString& company) {
    // Each user starts as an active member. Callers change the role or status with insert(), which
    // replaces the value of a key that is already there.
    return QJsonObject{{"id", id},
                       {"login_id", login},
                       {"display_name", name},
                       {"job_title", title},
                       {"department_id", department},
                       {"company_id", company},
                       {"email", login + "@quenrith.example"},
                       {"status", "active"},
                       {"role", "member"}};
}

// A test server with an organisation of two companies; the signed-in user is `me` ("u1", an
// administrator). The server lives as long as `owner`.
fake::FakeServer* serve(ViewContext& ctx) {
    const bool ko = ctx.language() == u"ko";
    // Starts from the sample data and replaces its companies, departments and users; apart from
    // one added password, the rest of the sample is served unchanged.
    auto data = fake::FakeData::sample();
    data.companies = QJsonArray{QJsonObject{{"id", "c1"}, {"name", ko ? "퀜리스 웍스" : "Quenrith Works"}},
                                QJsonObject{{"id", "c2"}, {"name", ko ? "하버 라인스" : "Harbor Lines"}}};
    // A null parent puts a department at the top of its company's tree: d1 heads c1 with d2 and d3
    // below it, and d4 heads c2 with d5 below it.
    auto dept = [](const char* id, const QJsonValue& parent, const QString& name, const char* company) {
        return QJsonObject{{"id", id}, {"parent_id", parent}, {"name", name}, {"company_id", company}};
    };
    data.departments = QJsonArray{dept("d1", QJsonValue::Null, ko ? "경영지원" : "Management", "c1"),
                                  dept("d2", "d1", ko ? "개발" : "Engineering", "c1"),
                                  dept("d3", "d1", ko ? "영업" : "Sales", "c1"),
                                  dept("d4", QJsonValue::Null, ko ? "운영" : "Operations", "c2"),
                                  dept("d5", "d4", ko ? "물류" : "Fleet", "c2")};
    QList<QJsonObject> users;
    QJsonObject admin =
        person("u1", "admin", ko ? "관리자" : "Administrator", ko ? "팀장" : "Lead", "d1", "c1");
    admin.insert("role", "admin");
    users << admin;
    QJsonObject minji =
        person("u2", "minji", ko ? "김민지" : "Kim Minji", ko ? "선임" : "Senior engineer", "d2", "c1");
    // A second post besides the main one: this user belongs to d2 and also advises in d3, the same
    // pair that the profile card view spells out.
    minji.insert("positions",
                 QJsonArray{QJsonObject{{"department_id", "d3"}, {"job_title", ko ? "자문" : "Advisor"}}});
    minji.insert("away_message", ko ? "오후 반차" : "Out this afternoon");
    users << minji;
    users << person("u3", "junho", ko ? "박준호" : "Park Junho", ko ? "매니저" : "Account manager", "d3",
                    "c1");
    QJsonObject seoyeon =
        person("u4", "seoyeon", ko ? "이서연" : "Lee Seoyeon", ko ? "엔지니어" : "Engineer", "d2", "c1");
    seoyeon.insert("must_change_password", true);
    users << seoyeon;
    QJsonObject dohyun = person("u5", "dohyun", ko ? "최도현" : "Choi Dohyun", QString(), "d5", "c2");
    dohyun.insert("status", "disabled");
    users << dohyun;
    users << person("u6", "hana", ko ? "정하나" : "Jung Hana", ko ? "기사" : "Driver", "d5", "c2");
    data.users = users;
    data.passwords.insert("admin", "x");
    // The data is moved into the server, so it must be complete by this line. The server has no
    // parent yet; the caller has to give it one with setParent() so that it is deleted with the
    // view.
    auto* server = new fake::FakeServer(std::move(data));
    server->start();
    // The address exists only once the server has started. The token is issued for u1, and the
    // user set as me below must be the same u1, or client and server would disagree about who is
    // signed in.
    ctx.api().apiBase = server->baseUrl();
    ctx.api().token = server->issueToken("u1");
    User me;
    me.id = "u1";
    me.loginId = "admin";
    me.displayName = ko ? QStringLiteral("관리자") : QStringLiteral("Administrator");
    me.role = "admin";
    ctx.state().setMe(me);
    return server;
}

QWidget* embed(QDialog* dialog) {
    // Replaces the dialog's window type with that of a plain widget, so that it can be drawn
    // inside a parent instead of as a window of its own.
    dialog->setWindowFlags(Qt::Widget);
    return dialog;
}

const Registration tree{"directory/tree", {380, 620}, [](ViewContext& ctx) -> QWidget* {
                            auto* server = serve(ctx);
                            auto* screen = new OrgScreen(ctx.state(), {}, {}, ctx.host());
                            // As a child of the screen the server goes on answering while the view
                            // is drawn and is deleted along with it.
                            server->setParent(screen);
                            wait([&] { return !screen->loading(); });
                            // Goes down the path from company c1 through d1 to d2, parent before
                            // child. Each department's members come from the server, so the next
                            // step waits until they are there.
                            screen->toggle(OrgDepartmentRow{"company:c1", {}, 0, true});
                            screen->toggle(OrgDepartmentRow{"d1", {}, 1, false});
                            wait([&] { return screen->directory().members.contains("d1"); });
                            screen->toggle(OrgDepartmentRow{"d2", {}, 2, false});
                            wait([&] { return screen->directory().members.contains("d2"); });
                            // Needs the wait above: for a department that has not loaded, value()
                            // gives a default entry instead of failing, and nobody real would be
                            // selected.
                            screen->select(screen->directory().members.value("d2").value(0));
                            return screen;
                        }};

const Registration search{"directory/search", {380, 620}, [](ViewContext& ctx) -> QWidget* {
                              auto* server = serve(ctx);
                              auto* screen = new OrgScreen(ctx.state(), {}, {}, ctx.host());
                              server->setParent(screen);
                              wait([&] { return !screen->loading(); });
                              screen->findChild<QLineEdit*>("search")->setText("n");
                              wait([&] { return !screen->directory().people.isEmpty(); }, 3000);
                              return screen;
                          }};

const Registration card{"directory/card", {380, 620}, [](ViewContext& ctx) -> QWidget* {
                            const bool ko = ctx.language() == u"ko";
                            User user;
                            user.id = "u2";
                            user.loginId = "minji";
                            user.displayName = ko ? "김민지" : "Kim Minji";
                            user.jobTitle = ko ? "선임" : "Senior engineer";
                            user.email = "minji@quenrith.example";
                            user.awayMessage = ko ? "오후 반차" : "Out this afternoon";
                            // One line per post, the main one first, written from the company down
                            // to the department. The second line adds in brackets that the post is
                            // held concurrently, and its title.
                            const QString posts =
                                ko ? "퀜리스 웍스 / 경영지원 / 개발\n퀜리스 웍스 / 경영지원 / 영업 "
                                     "(겸직, 자문)"
                                   : "Quenrith Works / Management / Engineering\nQuenrith "
                                     "Works / Management / Sales (concurrent, Advisor)";
                            return new ProfileCard(
                                ctx.state(), PersonDetails{user, posts}, [] {}, [] {}, ctx.host());
                        }};

const Registration newGroup{"directory/new-group", {400, 560}, [](ViewContext& ctx) -> QWidget* {
                                auto* server = serve(ctx);
                                auto* dialog = new NewGroupDialog(ctx.state());
                                server->setParent(dialog);
                                // The checkboxes are named after the user ids and appear once the
                                // people have loaded. findChild() returns null for a name that is
                                // not there, so the lookups below rely on this wait having
                                // succeeded.
                                wait([&] { return dialog->findChild<QCheckBox*>("pick:u3") != nullptr; });
                                dialog->findChild<QLineEdit*>("name")->setText(
                                    ctx.language() == u"ko" ? "신제품 출시" : "Product launch");
                                dialog->findChild<QCheckBox*>("pick:u3")->setChecked(true);
                                dialog->findChild<QCheckBox*>("pick:u4")->setChecked(true);
                                return embed(dialog);
                            }};

const Registration invite{"directory/invite", {400, 520}, [](ViewContext& ctx) -> QWidget* {
                              auto* server = serve(ctx);
                              auto* dialog = new InviteDialog(ctx.state(), {"u1", "u2"});
                              server->setParent(dialog);
                              wait([&] { return dialog->findChild<QCheckBox*>("pick:u3") != nullptr; });
                              // Ticks u6, who works in the other company, c2, while the two ids
                              // given to the dialog belong to c1.
                              dialog->findChild<QCheckBox*>("pick:u6")->setChecked(true);
                              return embed(dialog);
                          }};

const Registration adminList{"admin/list", {520, 560}, [](ViewContext& ctx) -> QWidget* {
                                 auto* server = serve(ctx);
                                 auto* screen = new AdminScreen(ctx.state(), ctx.host());
                                 server->setParent(screen);
                                 wait([&] { return !screen->loading(); });
                                 return screen;
                             }};

const Registration newAccount{"admin/new-account", {440, 620}, [](ViewContext& ctx) -> QWidget* {
                                  auto* server = serve(ctx);
                                  auto* dialog = new NewUserDialog(ctx.state());
                                  server->setParent(dialog);
                                  // The departments come from the server, so the form is complete
                                  // only when this list has entries.
                                  wait([&] { return !dialog->departments().isEmpty(); });
                                  return embed(dialog);
                              }};

// While the account is being created: Create and Cancel wait for the server's answer.
const Registration newAccountBusy{
    "admin/new-account-busy", {440, 620}, [](ViewContext& ctx) -> QWidget* {
        auto* server = serve(ctx);
        auto* dialog = new NewUserDialog(ctx.state());
        server->setParent(dialog);
        wait([&] { return !dialog->departments().isEmpty(); });
        dialog->findChild<QLineEdit*>("loginId")->setText("seoyeon");
        dialog->findChild<QLineEdit*>("name")->setText(ctx.language() == u"ko" ? "박서연" : "Seoyeon Park");
        // Must come before the click, so that the delay is in place when the request arrives.
        // Sixty seconds is far longer than the 2 seconds wait() allows, so the view is returned
        // while the answer is still held back.
        server->delayNext("POST", "/api/v1/admin/users", std::chrono::seconds(60));
        dialog->findChild<QAbstractButton*>("create")->click();
        // Waits for the request to reach the server, not for its answer; by then the dialog has
        // sent the form and is still waiting.
        wait([&] { return !server->requestsTo("POST", "/api/v1/admin/users").isEmpty(); });
        return embed(dialog);
    }};

const Registration temporaryPassword{
    "admin/temporary-password", {420, 300}, [](ViewContext& ctx) -> QWidget* {
        return embed(new TemporaryPasswordDialog(L10n::current().adminAccountCreated(),
                                                 IssuedPassword{"seoyeon", "Tmp-pw1042-x9"}));
    }};

const Registration csvResult{
    "admin/csv-result", {480, 520}, [](ViewContext&) -> QWidget* {
        CsvImportResult result;
        result.created = {{"jisoo", "Tmp-pw1001-x9"}, {"minho", "Tmp-pw1002-x9"}, {"yuna", "Tmp-pw1003-x9"}};
        result.updated = 2;
        return embed(new CsvResultDialog(result));
    }};

const Registration csvNobody{"admin/csv-result-none", {480, 220}, [](ViewContext&) -> QWidget* {
                                 CsvImportResult result;
                                 // The list of created accounts stays empty, so there are no
                                 // passwords to show, only the count of 4 updates; the view is 220
                                 // high instead of 520.
                                 result.updated = 4;
                                 return embed(new CsvResultDialog(result));
                             }};

} // namespace
} // namespace velmora::gallery
