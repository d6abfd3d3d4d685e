#pragma once

// Records exchanged with the server and the rules derived from them. Records are plain values: a change
// builds a copy. Readers (`fromJson`) fail with FormatException (json_kit.h) and produce no record.

#include "models_messages.h"
#include "models_people.h"
#include "models_records.h"

#include <QList>
#include <QPair>
#include <QString>

namespace velmora {

// One-line preview of a message, in the current language.
QString previewText(const QString& kind, const QString& body);
// The localized sentence for the body of a message of kind "system".
QString systemText(const QString& body);
// The text that stands for a deleted message.
QString deletedMessageText();
// The server's notice that a member left.
bool isLeftNotice(const QString& kind, const QString& body);
// Groupware module key -> localized name, in display order; made anew at each call.
QList<QPair<QString, QString>> gwModuleNames();

} // namespace velmora
