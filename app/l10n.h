#pragma once

#include "l10n/app_localizations.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace velmora {

// The process's language and its catalogue. Starts in Korean; only the event loop's thread touches it.
class L10n {
public:
    L10n() = delete;

    // The catalogue in use. A reference stays valid for the life of the process, also across switches.
    static const AppLocalizations& current();
    // The code of the language in use: "ko", "en", "ja", "zh" or "vi".
    static QString language();
    // The offered languages in picker order, code to the language's own name.
    static const QList<std::pair<QString, QString>>& languageNames();
    // Switches the process to a language; a code that is not in languageNames (exactly) means "ko". Also
    // switches the toolkit's own texts (dialog buttons, edit menus) when an application object exists.
    // Notifies nobody: callers rebuild their views.
    static void use(const QString& code);
    // The languages the user may choose from the server's list, in languageNames order; all of them when the
    // list names none.
    static QStringList offered(const QStringList& serverCodes);
};

} // namespace velmora
