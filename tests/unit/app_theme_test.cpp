/*
 * Checks the values a theme is built from and the pixels that widgets paint under it. The first
 * tests compare scheme colours, font lists, wallpapers and translated choices with fixed values.
 * The later ones draw widgets into off-screen images and look for scheme colours at chosen points,
 * so they depend on paddings and sizes as much as on colours. The DesktopLook tests run for both
 * brightnesses, and their fixture applies the theme to the application before each test body. The
 * language, the portal's preference and the applied theme outlive a single test, so tests that
 * depend on one of them set it first.
 */
#include "app_state.h"
#include "app_theme.h"
#include "desktop_style.h"
#include "font_families.h"
#include "http_client_io.h"
#include "icon_views.h"
#include "l10n.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QTextLayout>
#include <QVBoxLayout>

using namespace velmora;
using velmora::test::drawingFamilies;

namespace {
QColor argb(quint32 v) {
    return QColor::fromRgba(v);
}

// Renders a widget into an image under a theme's palette.
QImage renderUnder(QWidget& widget, Brightness b) {
    // The palette goes on the widget itself, before its size hint is read and before it is drawn,
    // so one test can draw under both brightnesses without applying a theme to the application.
    widget.setPalette(buildTheme(b, QString()).palette());
    widget.resize(widget.sizeHint());
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Without this a colour search could match leftovers in
    // places the widget does not paint.
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

// Whether a pixel of the area is the colour, within what anti-aliasing leaves of a glyph's core.
bool contains(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 24) {
    // Stops at the first match, so a single pixel is enough. The distance is the sum of the three
    // channel differences: with a tolerance of 24, a pixel that is off by 8 in each channel (24)
    // matches and one off by 9 in each (27) does not. Alpha is not compared. The area has to lie
    // within the image, because pixelColor() has no valid colour to give outside it.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <=
                tolerance)
                return true;
        }
    }
    return false;
}
} // namespace

TEST(Theme, FontChoiceSystemMeansTheLanguagesFaceThenThePlatformDefaultWithTheFallbacks) {
    // An empty choice and "system" must give the same result; neither may end up as a family name
    // in the list.
    for (const QString& choice : {QString(), QStringLiteral("system")}) {
        const AppTheme t = buildTheme(Brightness::light, choice);
        EXPECT_TRUE(t.family.isEmpty());
        EXPECT_EQ(t.fallbackFamilies, (QStringList{"Pretendard", "NanumGothic"}));
        const QStringList families = t.font(TextRole::bodyMedium).families();
        // The language's face can be empty. The list then starts with the platform's family;
        // otherwise the order is face, platform family, Pretendard, NanumGothic.
        const QString face = interfaceFamily();
        const QStringList platform{QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()};
        EXPECT_EQ(families,
                  (face.isEmpty() ? QStringList() : QStringList{face}) + platform + t.fallbackFamilies);
    }
    // A named family replaces both the language's face and the platform's family, while the two
    // fallbacks still follow it.
    const AppTheme nanum = buildTheme(Brightness::dark, QStringLiteral("Malgun Gothic"));
    EXPECT_EQ(nanum.font(TextRole::titleLarge).families(),
              (QStringList{"Malgun Gothic", "Pretendard", "NanumGothic"}));
}

TEST(Theme, TextStylesAndScale) {
    const AppTheme t = buildTheme(Brightness::light, QString());
    const QFont title = t.font(TextRole::titleLarge);
    EXPECT_EQ(title.pixelSize(), 20);
    EXPECT_EQ(title.weight(), QFont::DemiBold);
    EXPECT_NEAR(title.letterSpacing(), -0.4, 0.02); // kept in fixed point
    EXPECT_EQ(t.text(TextRole::bodySmall).color, t.scheme.onSurfaceVariant);
    EXPECT_EQ(t.text(TextRole::bodyMedium).lineHeight, 1.45);
    // The second argument multiplies the pixel size: a base of 12 pixels gives 12 × 1.25 = 15. It
    // is the factor that fontScales() lists as "Larger".
    EXPECT_EQ(t.font(TextRole::labelMedium, 1.25).pixelSize(), 15);
}

TEST(Theme, SchemeOverridesPerBrightness) {
    const ColorScheme& light = colorScheme(Brightness::light);
    const ColorScheme& dark = colorScheme(Brightness::dark);
    EXPECT_EQ(light.primary, argb(0xFF2563EB));
    EXPECT_EQ(dark.primary, argb(0xFF3B76F6));
    EXPECT_EQ(light.primaryContainer, argb(0xFFDFE9FF));
    // Not replaced in dark: the seed's own container stays.
    EXPECT_NE(dark.primaryContainer, argb(0xFFDFE9FF));
    // Compares with the light scheme itself, so the check still holds its meaning if the light
    // container's colour is changed.
    EXPECT_NE(dark.primaryContainer, light.primaryContainer);
    EXPECT_EQ(dark.surface, argb(0xFF181C23));
    EXPECT_EQ(light.outlineVariant, argb(0xFFE8EBF1));
    EXPECT_EQ(dark.error, argb(0xFFF97066));
    // Desktop adjustments.
    EXPECT_EQ(buildTheme(Brightness::dark, {}).borderColor, argb(0xFF353B47));
    EXPECT_EQ(buildTheme(Brightness::light, {}).borderColor, argb(0xFFDDE1E8));
    // Alpha needs a margin because an 8-bit channel cannot hold 0.04 exactly: 10 / 255 is about
    // 0.039, and for the dark theme 15 / 255 is about 0.059.
    EXPECT_NEAR(buildTheme(Brightness::light, {}).hoverColor.alphaF(), 0.04, 0.005);
    EXPECT_NEAR(buildTheme(Brightness::dark, {}).hoverColor.alphaF(), 0.06, 0.005);
    // The assertion ends the test here when there is no animation, as the next lines dereference
    // it.
    ASSERT_TRUE(menuAnimation());
    EXPECT_EQ(menuAnimation()->openMs, 90);
    EXPECT_EQ(menuAnimation()->closeMs, 60);
}

TEST(Theme, WallpaperBackgroundsAndScenes) {
    // The wallpaper's own colour shows in the light theme only; the dark theme keeps a dark
    // background under the same key.
    EXPECT_EQ(chatBackground(Brightness::light, QStringLiteral("mint")), argb(0xFFDDF3EA));
    EXPECT_EQ(chatBackground(Brightness::dark, QStringLiteral("mint")), argb(0xFF101318));
    // No key and a key that names no wallpaper both fall back to the plain chat background of the
    // brightness.
    for (const QString& key : {QString(), QStringLiteral("jungle")}) {
        EXPECT_EQ(chatBackground(Brightness::light, key), ChatColors::light().background);
        EXPECT_EQ(chatBackground(Brightness::dark, key), ChatColors::dark().background);
    }
    EXPECT_EQ(chatScene(Brightness::light, QStringLiteral("hills")), "hills");
    // An empty name means that no scene is drawn: "hills" has one in the light theme only.
    EXPECT_EQ(chatScene(Brightness::dark, QStringLiteral("hills")), "");
    // By a widget's theme.
    QWidget dark;
    // This overload gets no brightness and has to find it from the widget. The palette alone must
    // be enough, as the widget is never shown.
    dark.setPalette(buildTheme(Brightness::dark, {}).palette());
    EXPECT_EQ(chatBackground(&dark, QStringLiteral("sky")), ChatColors::dark().background);
    // Compares addresses: of() has to hand out the shared dark set itself and not an equal copy.
    EXPECT_EQ(&ChatColors::of(&dark), &ChatColors::dark());
}

TEST(Theme, FontChoicesAndScalesInTheCurrentLanguage) {
    // The labels are in the language that is current when the lists are made, so it has to be
    // chosen before the calls.
    L10n::use(QStringLiteral("en"));
    const auto fonts = fontChoices();
    ASSERT_EQ(fonts.size(), 5);
    EXPECT_EQ(fonts[0], std::make_pair(QString(), QStringLiteral("System default (default)")));
    EXPECT_EQ(fonts[1].first, "NanumGothic");
    EXPECT_EQ(fonts[2], std::make_pair(QStringLiteral("Pretendard"), QStringLiteral("Pretendard")));
    EXPECT_EQ(fonts[3].first, "Malgun Gothic");
    EXPECT_EQ(fonts[4], std::make_pair(QStringLiteral("Noto Sans KR"), QStringLiteral("Noto Sans KR")));
    const auto scales = fontScales();
    ASSERT_EQ(scales.size(), 4);
    EXPECT_EQ(scales[0], std::make_pair(0.9, QStringLiteral("Small")));
    EXPECT_EQ(scales[3], std::make_pair(1.25, QStringLiteral("Larger")));
    // The same call after a switch must give the new language's label, so the list cannot be kept
    // from the earlier call.
    L10n::use(QStringLiteral("ko"));
    EXPECT_EQ(fontScales()[1].second, "보통");
}

TEST(Theme, SystemModeFollowsThePortal) {
    SystemColorScheme& system = SystemColorScheme::instance();
    // The value may come wrapped in a D-Bus variant, as here, or as a bare number, as below; both
    // forms have to be understood. 1 stands for dark, 2 for light and 0 for no preference.
    system.takePortalValue(QVariant::fromValue(QDBusVariant(1u)));
    EXPECT_EQ(system.portalPreference(), Brightness::dark);
    EXPECT_EQ(resolveBrightness(ThemeMode::system), Brightness::dark);
    system.takePortalValue(2u);
    EXPECT_EQ(resolveBrightness(ThemeMode::system), Brightness::light);
    // An explicit mode wins over the portal, which still asks for light at this point.
    EXPECT_EQ(resolveBrightness(ThemeMode::dark), Brightness::dark);
    // No preference: the platform palette decides.
    system.takePortalValue(0u);
    // The resolved brightness now depends on the palette of the machine, so only the missing
    // preference can be checked.
    EXPECT_FALSE(system.portalPreference());
}

TEST(IconMenu, CardRowsDividersAndWidth) {
    // An entry without a value stands for a divider. One at each end shows that dividers get rows
    // of their own there too.
    const QList<std::optional<IconMenuEntry>> items = {std::nullopt, iconMenuItem(1, icons::copy, "A"),
                                                       std::nullopt};
    IconMenuCard card(items);
    const QList<QRect> rows = card.rowRects();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].height(), 7);
    EXPECT_EQ(rows[1].height(), 34);
    EXPECT_EQ(rows[2].height(), 7);
    EXPECT_EQ(rows[0].top(), 4);
    // 56 pixels in all: padding of 4 above and below, two dividers of 7 and one item of 34.
    EXPECT_EQ(card.sizeHint().height(), 4 + 7 + 34 + 7 + 4);
    // The label "A" needs far less room, so this is the narrowest a card gets.
    EXPECT_EQ(card.sizeHint().width(), 150);
    // A long label widens the card up to 280.
    IconMenuCard wide({iconMenuItem(1, icons::copy, QString(200, u'W'))});
    EXPECT_EQ(wide.sizeHint().width(), 280);
}

TEST(IconMenu, DangerPaintsIconAndLabelInTheErrorColour) {
    int taps = 0;
    // The last argument marks the entry as dangerous, which is what changes its colours.
    IconMenuEntry entry = iconMenuItem(1, icons::close, QStringLiteral("Delete"), true);
    entry.onTap = [&] { ++taps; };
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        IconMenuCard card({entry});
        const QImage image = renderUnder(card, b);
        const QColor error = colorScheme(b).error;
        EXPECT_EQ(error, argb(b == Brightness::light ? 0xFFD92D20 : 0xFFF97066));
        // The areas follow the card's layout: the 34-pixel row begins at 4, and an 18-pixel icon
        // centred in it begins (34 - 18) / 2 = 8 further down. The label is searched from x = 44,
        // which is 12 pixels past the icon's right end at 14 + 18 = 32.
        EXPECT_TRUE(contains(image, QRect(14, 4 + 8, 18, 18), error)) << "icon";
        EXPECT_TRUE(contains(image, QRect(44, 4, 100, 34), error)) << "label";
        // The ordinary icon colour must be absent as well, so the icon cannot be tinted in part
        // only.
        EXPECT_FALSE(contains(image, QRect(14, 12, 18, 18), colorScheme(b).onSurfaceVariant));
    }
}

TEST(SmallViews, SwitchAsksItsOwnerAndIsDisabledWithoutOne) {
    QList<bool> asked;
    // The switch does not change itself. A click reports the opposite of the value shown, here
    // false, and the owner decides what to do with it.
    SmallSwitch on(true, [&](bool v) { asked << v; });
    EXPECT_TRUE(on.isEnabled());
    on.click();
    EXPECT_EQ(asked, QList<bool>{false});
    EXPECT_TRUE(on.value()); // the owner sets the new value
    // Without a callback nobody could act on a click, so the switch is disabled.
    SmallSwitch off(false);
    EXPECT_FALSE(off.isEnabled());
    EXPECT_EQ(on.sizeHint().height(), 28);
}

TEST(SmallViews, DropdownReportsTheChosenValue) {
    QList<QVariant> chosen;
    SmallDropdown dd(1.0, {{0.9, "S"}, {1.0, "N"}, {1.25, "L"}}, [&](const QVariant& v) { chosen << v; });
    EXPECT_EQ(dd.value(), 1.0);
    // QComboBox sends this signal when the user picks an item, so sending it by hand stands for a
    // choice without opening the list. Index 2 is the pair with the value 1.25.
    emit dd.comboBox()->activated(2);
    EXPECT_EQ(chosen, QList<QVariant>{1.25});
    // An empty text is a valid value here. The box is disabled because there is no callback, not
    // because it lacks options.
    SmallDropdown off(QString(), {{QString(), "x"}});
    EXPECT_FALSE(off.comboBox()->isEnabled());
}

TEST(Theme, HanCharactersOfAChineseOrJapaneseInterfaceComeFromOneFamily) {
    // Chinese and Japanese share Han code points but draw many of them differently, so the
    // interface's language has to decide which family comes first.
    const struct {
        const char* language;
        const char* text;
        QString han; // the family that should draw them, when installed
    } cases[] = {
        {"zh", "系统默认（默认）始终置顶", QStringLiteral("Noto Sans CJK SC")},
        {"ja", "システム既定・常に手前に表示", QStringLiteral("Noto Sans CJK JP")},
    };
    for (const auto& c : cases) {
        // Without the family Qt would draw with a substitute and the comparison would say nothing.
        // The skip leaves the whole test, not just this language.
        if (!QFontDatabase::hasFamily(c.han))
            GTEST_SKIP() << c.han.toStdString() << " is not installed";
        L10n::use(QString::fromLatin1(c.language));
        const AppTheme t = buildTheme(Brightness::light, QString());
        for (TextRole role : {TextRole::bodyMedium, TextRole::titleLarge}) {
            const QFont font = t.font(role);
            EXPECT_EQ(font.families().value(0), c.han) << c.language;
            // families() only tells which fonts were asked for. This compares the ones the text is
            // really drawn with, and a single entry means that no character, punctuation included,
            // fell back to another font.
            EXPECT_EQ(drawingFamilies(font, QString::fromUtf8(c.text)), QStringList{c.han}) << c.language;
        }
        // A family the user chose stays first.
        EXPECT_EQ(buildTheme(Brightness::light, QStringLiteral("NanumGothic"))
                      .font(TextRole::bodyMedium)
                      .families()
                      .value(0),
                  "NanumGothic");
    }
    // Back in Korean, the face chosen for Chinese must no longer lead the list.
    L10n::use(QStringLiteral("ko"));
    EXPECT_NE(buildTheme(Brightness::light, QString()).font(TextRole::bodyMedium).families().value(0),
              "Noto Sans CJK SC");
}

TEST(Theme, ACheckedBoxShowsItsTickAndAnUncheckedOneIsOnlyOutlined) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        const AppTheme theme = buildTheme(b, QString());
        // Applied before the box is created, so that the box is drawn with this theme's style and
        // palette.
        applyTheme(theme);
        const QColor fill = theme.palette().color(QPalette::Highlight);
        const QColor tick = theme.palette().color(QPalette::HighlightedText);
        for (bool checked : {true, false}) {
            QCheckBox box;
            box.setChecked(checked);
            box.resize(16, 16);
            QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(theme.palette().color(QPalette::Window));
            // Without DrawWindowBackground the box leaves its background unpainted, so the window
            // colour filled in above shows wherever the box draws nothing.
            box.render(&image, {}, {}, QWidget::DrawChildren);
            // The middle 8 × 8 of the 16 × 16 pixels, which keeps the outline out of the search.
            const QRect inside(4, 4, 8, 8);
            // The fill is a flat area and has to match closely. The tick is a thin stroke whose
            // pixels are mostly blended with the fill, hence its wider tolerance of 60.
            EXPECT_EQ(contains(image, inside, fill, 8), checked) << int(b);
            if (checked) // the tick stands out from the fill
                EXPECT_TRUE(contains(image, inside, tick, 60)) << int(b);
            else // an empty box shows the window inside
                EXPECT_EQ(image.pixelColor(8, 8), theme.palette().color(QPalette::Window)) << int(b);
        }
    }
}

// ---- The desktop style: what fields, buttons and menus show without an application style sheet

namespace {

// A widget drawn over its window's colour, as it shows on screen.
QImage shown(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // Asks for the theme without a widget, so applyTheme() has to have run before, as it does in
    // DesktopLook::SetUp().
    image.fill(themeOf(nullptr).scheme.surface);
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// A button as it shows: its picture and its rectangle.
struct ButtonPicture {
    QImage image;
    QRect rect;
};

ButtonPicture shownButton(bool flat, bool enabled) {
    QPushButton button(QStringLiteral("MMMM"));
    button.setFlat(flat);
    button.setEnabled(enabled);
    // The button is in no layout, so nothing else would give it the size its style asks for.
    button.resize(button.sizeHint());
    return {shown(button), button.rect()};
}

// Blends a translucent colour over an opaque one, channel by channel: top × a + below × (1 - a).
// Black at 0.12 over white gives 0.88, or 224 of 255. The result is opaque and can be compared
// with a rendered pixel.
QColor over(QColor top, const QColor& below) {
    const qreal a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a),
                            top.greenF() * a + below.greenF() * (1 - a),
                            top.blueF() * a + below.blueF() * (1 - a));
}

struct LookCase {
    Brightness brightness;
};

class DesktopLook : public ::testing::TestWithParam<LookCase> {
protected:
    // Applied anew for each test, so a test starts from its own brightness whatever theme was
    // applied before it.
    void SetUp() override {
        theme_ = buildTheme(GetParam().brightness, QString());
        applyTheme(theme_);
    }
    // The theme that was applied, kept so that tests compare pixels with the very scheme the
    // widgets were drawn from.
    AppTheme theme_;
};

} // namespace

TEST_P(DesktopLook, TheProcessHasNoApplicationStyleSheet) {
    // An application style sheet would take over the drawing of the widgets it matches, and the
    // tests below would then not be testing the desktop style.
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

TEST_P(DesktopLook, AButtonIsFilledWithThePrimaryColourAndItsTextIsOnPrimary) {
    const ColorScheme& s = theme_.scheme;
    const auto [image, rect] = shownButton(false, true);
    // x = 6 lies inside the fill but left of the 18 pixels of padding, so no glyph can be hit.
    EXPECT_EQ(image.pixelColor(6, rect.height() / 2), s.primary);
    // Shrunk by the paddings of a filled button, 18 at the sides and 8 above and below, which
    // leaves the text's own area.
    const QRect text = rect.adjusted(18, 8, -18, -8);
    EXPECT_TRUE(contains(image, text, s.onPrimary, 30));
    // The rounded corner shows the window.
    EXPECT_EQ(image.pixelColor(0, 0), s.surface);
}

TEST_P(DesktopLook, AFlatButtonIsTransparentWithPrimaryText) {
    const ColorScheme& s = theme_.scheme;
    const auto [image, rect] = shownButton(true, true);
    // Again a point within the side padding, which is 12 pixels for a flat button. The window must
    // show through there.
    EXPECT_EQ(image.pixelColor(3, rect.height() / 2), s.surface);
    EXPECT_TRUE(contains(image, rect.adjusted(12, 6, -12, -6), s.primary, 30));
}

TEST_P(DesktopLook, ADisabledButtonIsGreyedOut) {
    const ColorScheme& s = theme_.scheme;
    const auto [image, rect] = shownButton(false, false);
    // The grey is not a scheme colour of its own: it is onSurface at 12 % over the window. The
    // comparisons allow 2 steps per channel for rounding in the blending.
    QColor fill = s.onSurface;
    fill.setAlphaF(0.12f);
    const QColor expected = over(fill, s.surface);
    const QColor seen = image.pixelColor(6, rect.height() / 2);
    EXPECT_NEAR(seen.red(), expected.red(), 2);
    EXPECT_NEAR(seen.green(), expected.green(), 2);
    EXPECT_NEAR(seen.blue(), expected.blue(), 2);
    EXPECT_FALSE(contains(image, rect, s.primary, 30));
    QColor text = s.onSurface;
    text.setAlphaF(0.38f);
    // The text lies on the disabled fill, so two blends are needed: onSurface at 38 % over the
    // result of the first one.
    EXPECT_TRUE(contains(image, rect.adjusted(18, 8, -18, -8), over(text, expected), 30));
}

TEST_P(DesktopLook, ADisabledFlatButtonIsGreyedOut) {
    const ColorScheme& s = theme_.scheme;
    const auto [image, rect] = shownButton(true, false);
    EXPECT_EQ(image.pixelColor(3, rect.height() / 2), s.surface);
    EXPECT_FALSE(contains(image, rect, s.primary, 30));
    QColor text = s.onSurface;
    text.setAlphaF(0.38f);
    // A flat button has no fill, so here the text is blended straight onto the window's colour.
    EXPECT_TRUE(contains(image, rect.adjusted(12, 6, -12, -6), over(text, s.surface), 30));
}

TEST_P(DesktopLook, SizeHintsHoldThePaddings) {
    QPushButton button(QStringLiteral("Sign in"));
    const QSize text = button.fontMetrics().size(Qt::TextShowMnemonic, button.text());
    // Each padding counts on both sides: a text of 50 × 16 pixels gives 86 × 32 for a filled
    // button and 74 × 28 for a flat one. The same button is asked twice, so its hint has to follow
    // setFlat().
    EXPECT_EQ(button.sizeHint(), text + QSize(2 * 18, 2 * 8));
    button.setFlat(true);
    EXPECT_EQ(button.sizeHint(), text + QSize(2 * 12, 2 * 6));

    QLineEdit field;
    // A text line of 17 pixels gives 17 + 2 + 26 = 45. The 14 is the least height counted for the
    // line when the font is smaller.
    const QFontMetrics fm = field.fontMetrics();
    // The text line and its 1-pixel margins, 12 × 13 of padding and the 1-pixel border.
    EXPECT_EQ(field.sizeHint().height(), std::max(fm.height(), 14) + 2 + 2 * (12 + 1));
}

TEST_P(DesktopLook, AFocusedFieldHasAPrimaryBorderAndAnIdleOneNone) {
    const ColorScheme& s = theme_.scheme;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* idle = new QLineEdit(QStringLiteral("idle"));
    auto* focused = new QLineEdit(QStringLiteral("focused"));
    // The layout hands the fields to the window, which deletes them when it goes out of scope.
    layout->addWidget(idle);
    layout->addWidget(focused);
    window.show();
    // A widget gets the keyboard focus only while its window is active; until then setFocus() is
    // merely remembered. The pending events have to be handled before hasFocus() can be relied on.
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    focused->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(focused->hasFocus());
    for (QLineEdit* field : {idle, focused}) {
        const QImage image = shown(*field);
        // Row 0 is the border. An idle field draws it in the fill's colour, so it cannot be told
        // from the inside, and only focus makes it visible.
        const QColor top = image.pixelColor(field->width() / 2, 0);
        const QColor inside = image.pixelColor(field->width() - 4, field->height() / 2);
        EXPECT_EQ(inside, s.surfaceContainerHigh);
        if (field == focused)
            EXPECT_EQ(top, s.primary);
        else
            EXPECT_EQ(top, s.surfaceContainerHigh);
    }
    // The text keeps to the padding: nothing of it within 13 pixels of the left edge.
    const QImage image = shown(*idle);
    EXPECT_FALSE(contains(image, QRect(1, 1, 12, idle->height() - 2), s.onSurface, 60));
    EXPECT_TRUE(contains(image, idle->rect().adjusted(14, 13, 0, -13), s.onSurface, 60));
}

TEST_P(DesktopLook, AMenuShowsTheSurfaceInItsBorderAndHighlightsTheActiveItem) {
    const AppTheme& t = theme_;
    QMenu menu;
    QAction* first = menu.addAction(QStringLiteral("First"));
    menu.addAction(QStringLiteral("Second"));
    menu.resize(menu.sizeHint());
    menu.setActiveAction(first);
    const QImage image = shown(menu);
    const QRect firstRect = menu.actionGeometry(first);
    EXPECT_EQ(firstRect.topLeft(), QPoint(1, 1 + 4)); // the border, then 4 pixels of padding
    EXPECT_EQ(image.pixelColor(menu.width() / 2, 0), t.borderColor);
    // Row 2 lies between the border in row 0 and the first item, which starts at row 5, so only
    // the menu's padding is seen.
    EXPECT_EQ(image.pixelColor(menu.width() / 2, 2), t.scheme.surface);
    const QColor highlight = over(t.highlightColor, t.scheme.surface);
    // Close to the right end of the item and past its short text, so the pixel shows the highlight
    // alone.
    const QColor seen = image.pixelColor(firstRect.right() - 2, firstRect.center().y());
    EXPECT_NEAR(seen.red(), highlight.red(), 2);
    EXPECT_NEAR(seen.blue(), highlight.blue(), 2);
    // The item that is not active must keep the plain surface at the same distance from its right
    // end.
    const QRect second = menu.actionGeometry(menu.actions().at(1));
    EXPECT_EQ(image.pixelColor(second.right() - 2, second.center().y()), t.scheme.surface);
}

TEST_P(DesktopLook, WidgetsTakeTheColoursOfANewTheme) {
    QPushButton button(QStringLiteral("MMMM"));
    QLineEdit field;
    // Has the style prepare both widgets under the first theme. Otherwise that would first happen
    // under the new one, and the test would not show that existing widgets change.
    button.ensurePolished();
    field.ensurePolished();
    const AppTheme other = buildTheme(
        GetParam().brightness == Brightness::light ? Brightness::dark : Brightness::light, QString());
    applyTheme(other);
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), other.scheme.onPrimary);
    EXPECT_EQ(field.palette().color(QPalette::Base), other.scheme.surfaceContainerHigh);
    button.resize(button.sizeHint());
    EXPECT_EQ(shown(button).pixelColor(6, button.height() / 2), other.scheme.primary);
    // Switching back checks the change in the other direction and leaves the fixture's theme
    // applied.
    applyTheme(theme_);
    EXPECT_EQ(field.palette().color(QPalette::Base), theme_.scheme.surfaceContainerHigh);
}

INSTANTIATE_TEST_SUITE_P(BothBrightnesses, DesktopLook,
                         ::testing::Values(LookCase{Brightness::light}, LookCase{Brightness::dark}),
                         [](const auto& info) {
                             // Becomes the end of each test's name. GoogleTest needs these endings
                             // to be unique and made of letters, digits and underscores.
                             return info.param.brightness == Brightness::light ? "light" : "dark";
                         });
