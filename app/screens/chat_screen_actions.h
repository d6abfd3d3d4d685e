#pragma once

// The entries of the conversation view's message menu and selection menu, built apart from showing them so
// that what each menu offers can be checked without opening it.

#include "icon_views.h"
#include "message_log.h"
#include "models.h"

#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace velmora {

// The values the menus' entries answer with.
namespace menuid {
inline const QString save = QStringLiteral("save");
inline const QString reply = QStringLiteral("reply");
inline const QString forward = QStringLiteral("forward");
inline const QString react = QStringLiteral("react");
inline const QString recall = QStringLiteral("recall");
inline const QString copySelection = QStringLiteral("copySelection");
inline const QString copyMessage = QStringLiteral("copyMessage");
} // namespace menuid

// The message menu: save and a divider (with `save`), reply, forward, react (with `react`), then a divider
// and unsend (with `recall`). None in the list is a divider.
QList<std::optional<IconMenuEntry>> messageMenuEntries(bool save, bool react, bool recall);

// The selection menu: copy selection (with `copySelection`), copy message (when `message` has a display
// body), then for a message that is neither a system line nor recalled: a divider (after a copy entry),
// reply, forward, react, and a divider and unsend (with `recall`). Empty with nothing to offer.
QList<std::optional<IconMenuEntry>> selectionMenuEntries(bool copySelection,
                                                         const std::optional<Message>& message, bool recall);

// The selection menu of a send the server has not confirmed: copy selection (with `copySelection`) and
// copy message (when its text is not empty); nothing acts on it beyond that.
QList<std::optional<IconMenuEntry>> pendingSelectionMenuEntries(bool copySelection,
                                                                const PendingMessage& pending);

// The text of a failed unsend: the server's refusals "already_read" and "not_latest" have their own.
QString recallFailureText(std::exception_ptr error);

} // namespace velmora
