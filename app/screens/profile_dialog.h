#pragma once

// The profile dialog of a person, opened from the conversation view and the home screen's account menu,
// with the texts of a person's posts.

#include "models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace velmora {

class AppState;
struct PersonDetails;

// The names from the top department down to `departmentId`, joined with " > ". At most kMaxDepartmentNames
// names, which also ends a parent chain that loops. Empty for none or an unknown id.
QString departmentChain(const QList<Department>& departments, const std::optional<QString>& departmentId);
inline constexpr int kMaxDepartmentNames = 20;

// Every post of the person, one per line: the main department, then each concurrent post with a known
// department.
QString profilePosts(const User& user, const QList<Department>& departments);

// The profile dialog of a person: the card in 360 × 440; the card's close button rejects the dialog. With
// `offerStartChat`, the card's start-chat button accepts it with the property "startChat" set.
QDialog* buildProfileDialog(AppState& state, const PersonDetails& details, bool offerStartChat,
                            QWidget* parent);

// Loads the person and the departments, then shows the profile card in a 360 × 440 dialog. The start-chat
// action is offered only for someone other than the signed-in user and when `onStartChat` is given; it closes
// the dialog first. Completes when the dialog has closed or the failure has been shown.
QCoro::Task<> showProfileDialog(QWidget* context, AppState& state, QString userId,
                                std::function<void(const User&)> onStartChat = {});

} // namespace velmora
