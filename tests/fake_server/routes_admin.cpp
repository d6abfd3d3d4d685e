// User administration and the CSV import; administrators only.

#include "fake_server.h"
#include "routes_common.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace velmora::fake {

using namespace routes;

namespace {

// Lets administrators create users, change their status or password, and import users from CSV.
// Each handler first asks isAdmin about the caller, and the small lambdas are captured by value
// because the handlers outlive installAdminRoutes. New accounts go into two places that must stay
// in step, the record in data_.users and the password in data_.passwords under the login id,
// because login reads both. The import parses and checks the complete file into rows before it
// writes the first of them. Temporary passwords are returned in the reply, and the account is
// marked for a forced change.
constexpr qsizetype kMaxCsv = 10 * 1024 * 1024;

// The first character must be a lower-case letter or a digit: kim.2 passes, while .kim, Kim and an
// empty string fail. Callers pass trimmed text, which matters because $ also matches before a
// final line break.
bool validLogin(const QString& login) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9._@-]*$"));
    return pattern.match(login).hasMatch();
}

HttpResponse csvError(const QString& message) {
    return HttpResponse::error(400, "invalid_csv", message);
}

// Naive CSV: commas, optional double quotes around a field, no line breaks inside fields.
QStringList csvFields(const QString& line) {
    // A small state machine in which a quote switches between plain and quoted text, and a comma
    // ends a field only outside quotes. The line a,"b,c","d""e" gives the three fields a, b,c and
    // d"e. Surrounding blanks are trimmed, also when they stood inside quotes.
    QStringList out;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar ch = line[i];
        if (quoted) {
            // The doubled quote has to be tested before the single one, or the first of the pair
            // would end the quoted text. The extra step skips the second of them.
            if (ch == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (ch == u'"') {
                quoted = false;
            } else {
                field += ch;
            }
        } else if (ch == u'"') {
            quoted = true;
        } else if (ch == u',') {
            out.append(field.trimmed());
            field.clear();
        } else {
            field += ch;
        }
    }
    out.append(field.trimmed());
    return out;
}

} // namespace

void FakeServer::installAdminRoutes() {
    auto isAdmin = [this](const RouteParams& p) {
        return data_.user(p.userId)->value("role").toString() == u"admin";
    };
    // A new first password; never the same twice.
    auto issuePassword = [this]() {
        return QStringLiteral("Tmp-") + data_.newId("pw") + QStringLiteral("-x9");
    };
    auto departmentKnown = [this](const QString& id) {
        for (const auto& d : std::as_const(data_.departments)) {
            if (d.toObject().value("id").toString() == id)
                return true;
        }
        return false;
    };

    route("POST", "/api/v1/admin/users",
          [this, isAdmin, issuePassword, departmentKnown](const HttpRequest& r, const RouteParams& p) {
              if (!isAdmin(p))
                  return forbidden();
              const auto body = bodyObject(r);
              if (!body)
                  return badRequest();
              for (const char* key : {"login_id", "display_name", "email", "job_title", "role"}) {
                  if (!body->value(key).isString())
                      return HttpResponse::error(400, "invalid_user");
              }
              const QString login = body->value("login_id").toString().trimmed();
              const QString name = body->value("display_name").toString().trimmed();
              const QString role = body->value("role").toString();
              if (login.isEmpty() || name.isEmpty() || (role != u"admin" && role != u"member"))
                  return HttpResponse::error(400, "invalid_user");
              if (!validLogin(login))
                  return HttpResponse::error(400, "invalid_login");
              // Must come before the insert into passwords, which is keyed by login id and would
              // replace the other user's password.
              if (data_.userByLogin(login))
                  return HttpResponse::error(409, "login_taken");
              QJsonObject user{{"id", data_.newId("u")},
                               {"login_id", login},
                               {"display_name", name},
                               {"email", body->value("email")},
                               {"job_title", body->value("job_title")},
                               {"role", role},
                               {"status", "active"},
                               {"must_change_password", true}};
              if (body->contains("department_id")) {
                  if (!departmentKnown(body->value("department_id").toString()))
                      return HttpResponse::error(400, "invalid_department");
                  user.insert("department_id", body->value("department_id"));
              }
              // renderPoll hashes this key to stand for the voter in anonymous polls. Users
              // without one would all share the same key there, so each new account gets its own.
              user.insert("poll_key", "pk-" + user.value("id").toString());
              const QString password = issuePassword();
              data_.users.append(user);
              data_.passwords.insert(login, password);
              return ok(QJsonObject{{"user", userJson(user)}, {"temporary_password", password}});
          });

    route("PATCH", "/api/v1/admin/users/{id}",
          [this, isAdmin, issuePassword](const HttpRequest& r, const RouteParams& p) {
              if (!isAdmin(p))
                  return forbidden();
              QJsonObject* user = data_.userMut(p.value("id"));
              if (!user)
                  return notFound();
              const auto body = bodyObject(r);
              if (!body)
                  return badRequest();
              // Status is handled first and returns, so a body that carries both status and
              // reset_password changes only the status.
              if (body->contains("status")) {
                  const QString status = body->value("status").toString();
                  if (status != u"active" && status != u"disabled")
                      return badRequest();
                  if (p.value("id") == p.userId && status == u"disabled")
                      return HttpResponse::error(400, "cannot_change_self");
                  user->insert("status", status);
                  return ok(QJsonObject{{"user", userJson(*user)}});
              }
              // Only the JSON value true counts; 1 or the string "true" falls through to 400.
              if (body->value("reset_password") == QJsonValue(true)) {
                  if (user->value("managed").toBool())
                      return HttpResponse::error(403, "managed_by_groupware");
                  const QString password = issuePassword();
                  data_.passwords.insert(user->value("login_id").toString(), password);
                  user->insert("must_change_password", true);
                  return ok(QJsonObject{{"user", userJson(*user)}, {"temporary_password", password}});
              }
              return badRequest();
          });

    route("POST", "/api/v1/admin/import/csv",
          [this, isAdmin, issuePassword](const HttpRequest& r, const RouteParams& p) {
              if (!isAdmin(p))
                  return forbidden();
              if (!r.header("Content-Type").startsWith("text/csv"))
                  return badRequest();
              if (r.body.size() > kMaxCsv)
                  return HttpResponse::error(413, "body_too_large");
              QStringDecoder decoder(QStringDecoder::Utf8);
              // The decoder does its work when its result is turned into a QString, so the type is
              // spelled out and hasError is asked afterwards; with auto the check would run before
              // any decoding.
              const QString text = decoder(r.body);
              if (decoder.hasError())
                  return HttpResponse::error(400, "csv_not_utf8");
              QStringList lines = text.split(u'\n');
              for (auto& l : lines)
                  l.remove(u'\r');
              const QStringList header = csvFields(lines.value(0));
              // Columns are found by exact name, so their order is free and unknown ones are
              // ignored. A missing optional column gives -1.
              const qsizetype loginAt = header.indexOf("login_id"), nameAt = header.indexOf("display_name");
              const qsizetype emailAt = header.indexOf("email"), titleAt = header.indexOf("job_title");
              if (loginAt < 0 || nameAt < 0)
                  return csvError("the header needs login_id and display_name");
              struct Row {
                  QString login, name, email, title;
              };
              QList<Row> rows;
              // Every line is checked before anything is stored: a bad file changes nothing.
              for (qsizetype i = 1; i < lines.size(); ++i) {
                  if (lines[i].trimmed().isEmpty())
                      continue;
                  const QStringList f = csvFields(lines[i]);
                  const QString n = QString::number(i + 1);
                  // value() returns an empty string for -1 and for an index past the end, so a
                  // missing column or a short line needs no special case.
                  Row row{f.value(loginAt), f.value(nameAt), f.value(emailAt), f.value(titleAt)};
                  if (row.login.isEmpty() || row.name.isEmpty())
                      return csvError("line " + n + ": login_id and display_name are required");
                  if (!validLogin(row.login))
                      return csvError("line " + n + ": login_id may only contain a-z 0-9 . _ @ -");
                  rows.append(row);
              }
              QJsonArray created;
              qint64 updated = 0;
              for (const Row& row : rows) {
                  // A login that occurs twice in the file is created by its first row; the second
                  // row finds that account and counts as an update.
                  if (const QJsonObject* existing = data_.userByLogin(row.login)) {
                      QJsonObject* user = data_.userMut(existing->value("id").toString());
                      user->insert("display_name", row.name);
                      // Without the column the stored value is kept; with the column, an empty
                      // cell overwrites it.
                      if (emailAt >= 0)
                          user->insert("email", row.email);
                      if (titleAt >= 0)
                          user->insert("job_title", row.title);
                      ++updated;
                      continue;
                  }
                  const QString id = data_.newId("u");
                  // No role is set, and isAdmin reads a missing role as an empty string, so
                  // imported users are not administrators.
                  data_.users.append(QJsonObject{{"id", id},
                                                 {"login_id", row.login},
                                                 {"display_name", row.name},
                                                 {"email", row.email},
                                                 {"job_title", row.title},
                                                 {"status", "active"},
                                                 {"must_change_password", true},
                                                 {"poll_key", "pk-" + id}});
                  const QString password = issuePassword();
                  data_.passwords.insert(row.login, password);
                  created.append(QJsonObject{{"login_id", row.login}, {"temporary_password", password}});
              }
              return ok(QJsonObject{{"created", created}, {"updated", updated}});
          });
}

} // namespace velmora::fake
