#pragma once

// The organisation directory and the views it shares with other screens: a person's profile card and the
// new-group dialog.

#include "models_people.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

class AppState;

// What a profile card shows: the person and every post the person holds, one per line.
struct PersonDetails {
    User user;
    QString posts;
};

// One person's card. An empty `onStartChat` hides the start-chat button; an empty `onClose` hides the
// close button.
class ProfileCard : public QWidget {
    Q_OBJECT
public:
    ProfileCard(AppState& state, PersonDetails details, std::function<void()> onStartChat,
                std::function<void()> onClose, QWidget* parent = nullptr);
    const PersonDetails& details() const { return details_; }

private:
    AppState& state_;
    PersonDetails details_;
    std::function<void()> onStartChat_;
    std::function<void()> onClose_;
};

// The organisation tab of the home screen.
class OrgScreen : public QWidget {
    Q_OBJECT
public:
    OrgScreen(AppState& state, std::function<void(const PersonDetails&)> onShowPerson,
              std::function<void(const User&)> onStartChat, QWidget* parent = nullptr);

private:
    AppState& state_;
    std::function<void(const PersonDetails&)> onShowPerson_;
    std::function<void(const User&)> onStartChat_;
};

// Shows the new-group dialog over `parent`; answers the created conversation's id, or none when the user
// closed the dialog without creating one.
QCoro::Task<std::optional<QString>> showNewGroupDialog(QWidget* parent, AppState& state);

} // namespace velmora
