/*
 * Keeps the process's language and hands out the matching text catalogue. All state sits in one
 * Holder, created on first use and changed without a lock. A switch sets the language, the current
 * catalogue, Qt's default locale and, given an application object, Qt's own translator. Asking for
 * the catalogue before any switch creates the default language's one on demand.
 */
#include "l10n.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include <map>
#include <memory>

namespace velmora {

namespace {

const QString kDefaultLanguage = QStringLiteral("ko");

struct Holder {
    QString language = kDefaultLanguage;
    const AppLocalizations* current = nullptr;
    // Catalogues hold no state, so one per language is kept: a reference to a catalogue handed out before a
    // switch then never dangles.
    std::map<QString, std::unique_ptr<AppLocalizations>> catalogues;
    // The translator is a child of the application object and is deleted with it; the pointer then
    // reads null, so a later switch does not delete it again.
    QPointer<QTranslator> toolkitTranslator;
};

Holder& holder() {
    static Holder h;
    return h;
}

const AppLocalizations& catalogueFor(const QString& code) {
    // A new code gets an empty slot, filled once; later calls return the same object.
    auto& slot = holder().catalogues[code];
    if (!slot)
        slot = lookupAppLocalizations(QLocale(code));
    return *slot;
}

// Qt's own translations of its standard buttons and edit menus, replaced at each switch. English needs none.
void useToolkitTranslations(const QString& code) {
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    Holder& h = holder();
    if (h.toolkitTranslator) {
        QCoreApplication::removeTranslator(h.toolkitTranslator);
        delete h.toolkitTranslator;
    }
    auto* translator = new QTranslator(app);
    // When no file loads, no toolkit translator stays installed: the previous one is already
    // removed, and its deletion cleared the QPointer.
    if (translator->load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        h.toolkitTranslator = translator;
    } else {
        delete translator;
    }
}

} // namespace

const AppLocalizations& L10n::current() {
    Holder& h = holder();
    if (!h.current)
        h.current = &catalogueFor(h.language);
    return *h.current;
}

QString L10n::language() {
    return holder().language;
}

const QList<std::pair<QString, QString>>& L10n::languageNames() {
    static const QList<std::pair<QString, QString>> names{
        {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("zh"), QStringLiteral("简体中文")},
        {QStringLiteral("vi"), QStringLiteral("Tiếng Việt")},
    };
    return names;
}

void L10n::use(const QString& code) {
    bool known = false;
    for (const auto& [c, name] : languageNames())
        known = known || c == code;
    const QString language = known ? code : kDefaultLanguage;
    const AppLocalizations& catalogue = catalogueFor(language);
    Holder& h = holder();
    h.language = language;
    h.current = &catalogue;
    // Widgets that format dates and numbers themselves follow the chosen language, never the system's.
    QLocale::setDefault(QLocale(language));
    useToolkitTranslations(language);
}

QStringList L10n::offered(const QStringList& serverCodes) {
    QStringList codes;
    for (const auto& [code, name] : languageNames()) {
        // Walking our own list fixes the order and drops duplicates and unknown codes: {"vi",
        // "fr", "en"} gives {"en", "vi"}, while "EN" matches nothing.
        if (serverCodes.contains(code, Qt::CaseSensitive))
            codes.append(code);
    }
    if (codes.isEmpty()) {
        for (const auto& [code, name] : languageNames())
            codes.append(code);
    }
    return codes;
}

} // namespace velmora
