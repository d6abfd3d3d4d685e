/*
 * Searches the directory's people and shows them as rows with check boxes. A search takes a number
 * before it asks the server and compares it afterwards, so only the newest one delivers people or
 * a failure. The caller passes the people to the list together with the IDs to tick; each call
 * replaces all rows. The list stores no selection: it reports every toggle through a callback, and
 * the caller must pass the updated choice next time.
 */
#include "screens/people_picker.h"

#include "api.h"
#include "app_theme.h"
#include "screens/screen_kit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmora {

// ---- PeopleSearch

PeopleSearch::PeopleSearch(ApiClient& api, qint64 limit)
    : api_(api)
    , limit_(limit) {}

PeopleSearch::~PeopleSearch() {
    // A search still waiting holds its own reference to the serial, finds itself outdated and ends
    // without touching this object.
    serial_->invalidate();
}

QCoro::Task<std::optional<PeopleSearch::Answer>> PeopleSearch::find(QString text, QSet<QString> leaveOut) {
    // The serial outlives this object, so an answer that arrives after it is gone finds itself stale.
    const std::shared_ptr<RequestSerial> serial = serial_;
    // Taken before the wait, so a later call makes this one stale: if search 4 answers after
    // search 5 has started, it returns none.
    const quint64 mine = serial->next();
    started_ = true;
    UsersQuery query;
    query.query = text;
    query.limit = limit_;
    Answer answer;
    try {
        QCoro::Task<QList<User>> asking = api_.users(query);
        const QList<User> found = co_await std::move(asking);
        for (const User& user : found) {
            // Filtering follows the server's limit: 200 people found with 3 of them left out gives
            // 197.
            if (!leaveOut.contains(user.id))
                answer.people.append(user);
        }
    } catch (...) {
        // Stored and not rethrown, so the check below also drops the failure of an outrun search.
        answer.failure = std::current_exception();
    }
    if (!serial->isCurrent(mine))
        co_return std::nullopt;
    co_return answer;
}

// ---- PersonCheckList

PersonCheckList::PersonCheckList(AppState& state, bool avatars,
                                 std::function<void(const User&, bool)> onToggled, QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , avatars_(avatars)
    , onToggled_(std::move(onToggled)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("people"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column_->addWidget(scroll);
}

void PersonCheckList::setPeople(const QList<User>& people, const QStringList& chosen) {
    auto* scroll = findChild<QScrollArea*>(QStringLiteral("people"));
    auto* host = new QWidget;
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const AppTheme& theme = themeOf(this);
    for (const User& user : people) {
        auto* line = new QWidget(host);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(4, 4, 4, 4);
        row->setSpacing(10);
        auto* box = new QCheckBox(line);
        box->setObjectName(QStringLiteral("pick:") + user.id);
        box->setAccessibleName(user.displayName);
        // Ticked before the signal is connected, so filling the list does not report choices to
        // the caller.
        box->setChecked(chosen.contains(user.id));
        row->addWidget(box);
        if (avatars_)
            row->addWidget(
                new PersonAvatar(state_, user.id, user.displayName, user.avatarVersion, 32, false, line));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = new ElidedLabel(user.displayName, line);
        setRoleFont(name, TextRole::bodyMedium);
        texts->addWidget(name);
        // Without avatars, the title line is added even when empty.
        if (!avatars_ || !user.jobTitle.isEmpty()) {
            auto* title = new ElidedLabel(user.jobTitle, line);
            setRoleFont(title, TextRole::bodySmall);
            tint(title, theme.scheme.onSurfaceVariant);
            texts->addWidget(title);
        }
        row->addLayout(texts, 1);
        // Captures a copy of the user, as the caller's list may change while the row exists.
        connect(box, &QCheckBox::toggled, this, [this, user](bool on) {
            if (onToggled_)
                onToggled_(user, on);
        });
        column->addWidget(line);
    }
    column->addStretch();
    // The old rows go once the event that rebuilt them is over: a row may be the sender of it.
    if (QWidget* old = scroll->takeWidget())
        old->deleteLater();
    scroll->setWidget(host);
    host_ = host;
}

} // namespace velmora
