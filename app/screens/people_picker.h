#pragma once

// Choosing people from the directory: a search whose outrun answers are dropped, and the check-box list the
// choosers show its people in.

#include "models_people.h"
#include "screens/request_serial.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace velmora {

class ApiClient;
class AppState;

// Searches the directory's people. Only the newest search answers: one outrun by a newer search, or
// still running when the search is reset or destroyed, answers none, so a view never shows people for a
// text it no longer holds.
class PeopleSearch {
public:
    struct Answer {
        QList<User> people;         // in the server's order, without the people left out
        std::exception_ptr failure; // set when the search failed (people is empty then)
    };

    // `limit`: how many people one search asks for.
    explicit PeopleSearch(ApiClient& api, qint64 limit = 200);
    ~PeopleSearch();
    PeopleSearch(const PeopleSearch&) = delete;
    PeopleSearch& operator=(const PeopleSearch&) = delete;

    // Searches for `text` (an empty text lists the first people of the organisation), leaving out the
    // people whose ids are in `leaveOut`. None when the answer was outrun.
    QCoro::Task<std::optional<Answer>> find(QString text, QSet<QString> leaveOut = {});
    // Whether a search was ever started.
    bool started() const { return started_; }
    // Drops the answer of a running search without starting a new one.
    void reset() { serial_->invalidate(); }

private:
    ApiClient& api_;
    qint64 limit_;
    bool started_ = false;
    std::shared_ptr<RequestSerial> serial_ = std::make_shared<RequestSerial>();
};

// The people of a chooser as check-box lines (name, job title below), ticked when chosen. With avatars, a
// 32-pixel picture stands in front and an empty job title takes no line.
class PersonCheckList : public QWidget {
    Q_OBJECT
public:
    PersonCheckList(AppState& state, bool avatars, std::function<void(const User&, bool)> onToggled,
                    QWidget* parent = nullptr);
    void setPeople(const QList<User>& people, const QStringList& chosen);

private:
    AppState& state_;
    bool avatars_;
    std::function<void(const User&, bool)> onToggled_;
    QVBoxLayout* column_;
    QWidget* host_ = nullptr;
};

} // namespace velmora
