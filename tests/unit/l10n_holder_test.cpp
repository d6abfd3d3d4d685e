/*
 * Checks how the program switches its language, which languages it offers for a server's list, and
 * which catalogue a locale leads to. The current language belongs to the whole process, so the
 * tests that switch it run on a fixture that puts it back afterwards. The tests of the offered
 * list and of the lookup work on their own inputs and need no fixture. One test also follows a
 * switch into Qt's own button texts and default locale.
 */
#include "l10n.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_ja.h"
#include "l10n/app_localizations_ko.h"
#include "l10n/app_localizations_vi.h"
#include "l10n/app_localizations_zh.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include <typeinfo>

using namespace velmora;

namespace {

// Every test leaves the process in Korean, as it starts, with the default locale it found.
class L10nHolder : public ::testing::Test {
protected:
    // The order matters: use also changes the default locale, so the saved one is put back last.
    // The other way round, the switch to Korean would overwrite it.
    void TearDown() override {
        L10n::use(QStringLiteral("ko"));
        QLocale::setDefault(defaultLocale_);
    }

private:
    // A default-constructed QLocale takes the default locale of that moment. The member is built
    // with the fixture, before the test body runs, so it holds the locale from before the test's
    // switches.
    QLocale defaultLocale_;
};

TEST_F(L10nHolder, LanguageNamesInPickerOrder) {
    const QList<std::pair<QString, QString>> expected{
        {"ko", "한국어"}, {"en", "English"}, {"ja", "日本語"}, {"zh", "简体中文"}, {"vi", "Tiếng Việt"}};
    EXPECT_EQ(L10n::languageNames(), expected);
}

TEST_F(L10nHolder, UseSwitchesLanguageAndCatalogue) {
    struct Case {
        QString code;
        QString language;
        // A reference, because std::type_info cannot be copied. What typeid refers to lives until
        // the program ends.
        const std::type_info& type;
        QString save;
    };
    const Case cases[] = {
        {"en", "en", typeid(AppLocalizationsEn), "Save"},
        {"ja", "ja", typeid(AppLocalizationsJa), "保存"},
        {"zh", "zh", typeid(AppLocalizationsZh), "保存"},
        {"vi", "vi", typeid(AppLocalizationsVi), "Lưu"},
        {"ko", "ko", typeid(AppLocalizationsKo), "저장"},
        // Anything that is not exactly a code of the table means Korean.
        {"fr", "ko", typeid(AppLocalizationsKo), "저장"},
        {"", "ko", typeid(AppLocalizationsKo), "저장"},
        {"KO", "ko", typeid(AppLocalizationsKo), "저장"},
        {"EN", "ko", typeid(AppLocalizationsKo), "저장"},
        {"en_US", "ko", typeid(AppLocalizationsKo), "저장"},
        {" en", "ko", typeid(AppLocalizationsKo), "저장"},
    };
    for (const Case& c : cases) {
        L10n::use(QStringLiteral("ja")); // start away from both the answer and Korean's default
        L10n::use(c.code);
        SCOPED_TRACE(c.code.toStdString());
        EXPECT_EQ(L10n::language(), c.language);
        // On a reference to a polymorphic object, typeid gives the class of the object itself. The
        // save text alone would not do, since Japanese and Chinese share the same word for it.
        EXPECT_EQ(typeid(L10n::current()), c.type);
        EXPECT_EQ(L10n::current().localeName(), c.language);
        EXPECT_EQ(L10n::current().save(), c.save);
    }
}

// The reference is taken once and read after four switches, one of which goes back to Korean. It
// must survive both leaving its language and returning to it.
TEST_F(L10nHolder, CatalogueReferenceOutlivesASwitch) {
    const AppLocalizations& korean = L10n::current();
    L10n::use(QStringLiteral("en"));
    L10n::use(QStringLiteral("vi"));
    L10n::use(QStringLiteral("ko"));
    L10n::use(QStringLiteral("en"));
    // Under the address sanitizer this would fail if a switch freed the catalogue.
    EXPECT_EQ(korean.cancel(), QStringLiteral("취소"));
    EXPECT_EQ(L10n::current().cancel(), QStringLiteral("Cancel"));
}

// The answer is the table filtered by the server's codes, not the server's own list: zh, zh, ko
// gives ko, zh, in table order and without the duplicate. Codes must match exactly, so EN and Ja
// are dropped, and when no code matches the whole table is offered.
TEST(L10nOffered, TableOrderAndFallback) {
    struct Case {
        QStringList server;
        QStringList offered;
    };
    const QStringList all{"ko", "en", "ja", "zh", "vi"};
    const Case cases[] = {
        {{}, all},
        {{"fr", "de"}, all},
        {{"vi", "en"}, {"en", "vi"}},
        {{"en"}, {"en"}},
        {{"en", "ja"}, {"en", "ja"}},
        {{"zh", "zh", "ko"}, {"ko", "zh"}},
        {{"EN", "Ja", "vi"}, {"vi"}},
        {{"EN"}, all},
        {{"vi", "ja", "zh", "en", "ko", "xx"}, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server.join(',').toStdString());
        EXPECT_EQ(L10n::offered(c.server), c.offered);
    }
}

TEST(AppLocalizationsLookup, SupportedLocalesIgnoreCountryAndScript) {
    struct Case {
        QLocale locale;
        bool supported;
    };
    const Case cases[] = {
        {QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China), true},
        {QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan), true},
        {QLocale(QStringLiteral("zh_HK")), true},
        {QLocale(QStringLiteral("en_GB")), true},
        {QLocale(QStringLiteral("ko_KR")), true},
        {QLocale(QStringLiteral("ja")), true},
        {QLocale(QStringLiteral("vi_VN")), true},
        {QLocale(QStringLiteral("de")), false},
        {QLocale(QStringLiteral("fr_FR")), false},
        {QLocale::c(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(AppLocalizations::isSupported(c.locale), c.supported);
    }
    // This list runs alphabetically by code, unlike the picker's, which begins with Korean.
    QStringList order;
    for (const QLocale& l : AppLocalizations::supportedLocales())
        order.append(QLocale::languageToCode(l.language()));
    EXPECT_EQ(order, (QStringList{"en", "ja", "ko", "vi", "zh"}));
}

// Dereferencing inside typeid gives the class of the catalogue that came back, not the declared
// return type. The country plays no part: zh_TW leads to the one Chinese catalogue.
TEST(AppLocalizationsLookup, LookupGivesTheLanguagesCatalogue) {
    EXPECT_EQ(typeid(*lookupAppLocalizations(QLocale(QStringLiteral("zh_TW")))), typeid(AppLocalizationsZh));
    EXPECT_EQ(typeid(*lookupAppLocalizations(QLocale(QStringLiteral("en_US")))), typeid(AppLocalizationsEn));
    EXPECT_EQ(typeid(*lookupAppLocalizations(QLocale(QLocale::Vietnamese))), typeid(AppLocalizationsVi));
    // Each lookup makes a new catalogue.
    EXPECT_NE(lookupAppLocalizations(QLocale(QLocale::Korean)).get(),
              lookupAppLocalizations(QLocale(QLocale::Korean)).get());
}

TEST(AppLocalizationsLookup, UnsupportedLocaleFailsWithItsName) {
    try {
        lookupAppLocalizations(QLocale(QStringLiteral("de_DE")));
        // Reached only when the lookup returns normally; without this line a lookup that throws
        // nothing would pass.
        FAIL() << "no failure";
    } catch (const UnsupportedLocaleException& e) {
        EXPECT_TRUE(e.message().startsWith(
            QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"de_DE\"")))
            << e.message().toStdString();
        EXPECT_EQ(e.typeName(), QStringLiteral("UnsupportedLocaleException"));
    }
}

// The toolkit's own controls follow the language: its standard dialog buttons read Qt's translations.
TEST_F(L10nHolder, ToolkitButtonsFollowTheLanguage) {
    struct Case {
        QString code;
        QString cancel;
    };
    const Case cases[] = {
        {"ja", "キャンセル"}, {"en", "Cancel"}, {"ko", "취소"}, {"zh", "取消"}, {"fr", "취소"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        L10n::use(c.code);
        // Built after the switch, so that the button takes its text from the translations just
        // set.
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        // Button texts can carry an ampersand that marks the shortcut key, so it is removed before
        // comparing.
        EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove(u'&'), c.cancel);
        // Only the languages are compared, so the default locale may name a country or not.
        EXPECT_EQ(QLocale().language(), QLocale(L10n::language()).language());
    }
}

} // namespace
