/*
 * Turns a brightness and a font choice into colours, fonts, palettes and style sheet text, and
 * decides which brightness applies. Colour tables are built once per brightness; buildTheme()
 * combines them with the font choice, and rememberTheme() keeps the result in a per-brightness
 * cache that appliedTheme() reads and fills. A widget is matched to its theme through the
 * lightness of its palette's window colour, so palette() and brightnessOf() depend on each other.
 * For the system mode, SystemColorScheme asks the desktop portal over D-Bus and falls back on the
 * platform palette captured when it was constructed.
 */
#include "app_theme.h"

#include "app_state.h"
#include "l10n.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFontDatabase>
#include <QHash>

namespace velmora {

namespace {

// The value is 0xAARRGGBB and its alpha byte counts: 0xFF2563EB is opaque 37, 99, 235, while the
// same number without the leading FF would be fully transparent.
QColor argb(quint32 value) {
    return QColor::fromRgba(value);
}

QColor withAlpha(QColor color, qreal opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// The seed's generated roles, frozen; the program's overrides follow in schemeFor().
ColorScheme generated(Brightness b) {
    ColorScheme s;
    s.brightness = b;
    if (b == Brightness::light) {
        s.primary = argb(0xFF4B5C92), s.onPrimary = argb(0xFFFFFFFF);
        s.primaryContainer = argb(0xFFDBE1FF), s.onPrimaryContainer = argb(0xFF324478);
        s.secondary = argb(0xFF595E72), s.onSecondary = argb(0xFFFFFFFF);
        s.secondaryContainer = argb(0xFFDDE1F9), s.onSecondaryContainer = argb(0xFF414659);
        s.tertiary = argb(0xFF745470), s.onTertiary = argb(0xFFFFFFFF);
        s.tertiaryContainer = argb(0xFFFFD6F8), s.onTertiaryContainer = argb(0xFF5A3D58);
        s.error = argb(0xFFBA1A1A), s.onError = argb(0xFFFFFFFF);
        s.errorContainer = argb(0xFFFFDAD6), s.onErrorContainer = argb(0xFF93000A);
        s.surface = argb(0xFFFAF8FF), s.onSurface = argb(0xFF1A1B21);
        s.surfaceDim = argb(0xFFDAD9E0), s.surfaceBright = argb(0xFFFAF8FF);
        s.surfaceContainerLowest = argb(0xFFFFFFFF), s.surfaceContainerLow = argb(0xFFF4F3FA);
        s.surfaceContainer = argb(0xFFEEEDF4), s.surfaceContainerHigh = argb(0xFFE8E7EF);
        s.surfaceContainerHighest = argb(0xFFE3E2E9);
        s.onSurfaceVariant = argb(0xFF45464F), s.outline = argb(0xFF757680),
        s.outlineVariant = argb(0xFFC5C6D0);
        s.shadow = argb(0xFF000000), s.scrim = argb(0xFF000000);
        s.inverseSurface = argb(0xFF2F3036), s.onInverseSurface = argb(0xFFF1F0F7);
        s.inversePrimary = argb(0xFFB4C5FF), s.surfaceTint = argb(0xFF4B5C92);
    } else {
        s.primary = argb(0xFFB4C5FF), s.onPrimary = argb(0xFF1A2D60);
        s.primaryContainer = argb(0xFF324478), s.onPrimaryContainer = argb(0xFFDBE1FF);
        s.secondary = argb(0xFFC1C5DD), s.onSecondary = argb(0xFF2B3042);
        s.secondaryContainer = argb(0xFF414659), s.onSecondaryContainer = argb(0xFFDDE1F9);
        s.tertiary = argb(0xFFE2BBDB), s.onTertiary = argb(0xFF422741);
        s.tertiaryContainer = argb(0xFF5A3D58), s.onTertiaryContainer = argb(0xFFFFD6F8);
        s.error = argb(0xFFFFB4AB), s.onError = argb(0xFF690005);
        s.errorContainer = argb(0xFF93000A), s.onErrorContainer = argb(0xFFFFDAD6);
        s.surface = argb(0xFF121318), s.onSurface = argb(0xFFE3E2E9);
        s.surfaceDim = argb(0xFF121318), s.surfaceBright = argb(0xFF38393F);
        s.surfaceContainerLowest = argb(0xFF0D0E13), s.surfaceContainerLow = argb(0xFF1A1B21);
        s.surfaceContainer = argb(0xFF1E1F25), s.surfaceContainerHigh = argb(0xFF292A2F);
        s.surfaceContainerHighest = argb(0xFF34343A);
        s.onSurfaceVariant = argb(0xFFC5C6D0), s.outline = argb(0xFF8F909A),
        s.outlineVariant = argb(0xFF45464F);
        s.shadow = argb(0xFF000000), s.scrim = argb(0xFF000000);
        s.inverseSurface = argb(0xFFE3E2E9), s.onInverseSurface = argb(0xFF2F3036);
        s.inversePrimary = argb(0xFF4B5C92), s.surfaceTint = argb(0xFFB4C5FF);
    }
    return s;
}

// Roles not assigned here, such as secondary, tertiary and the inverse ones, keep their value from
// generated(). For the roles assigned for both brightnesses, a change in generated() has no
// effect; it has to be made here.
ColorScheme schemeFor(Brightness b) {
    ColorScheme s = generated(b);
    const bool light = b == Brightness::light;
    s.primary = argb(light ? 0xFF2563EB : 0xFF3B76F6);
    s.onPrimary = argb(0xFFFFFFFF);
    // The dark scheme keeps the generated pair, 0xFF324478 with 0xFFDBE1FF on it.
    if (light) {
        s.primaryContainer = argb(0xFFDFE9FF);
        s.onPrimaryContainer = argb(0xFF1D4FD7);
    }
    s.secondaryContainer = argb(light ? 0xFFEEF3FF : 0xFF232A36);
    s.onSecondaryContainer = argb(light ? 0xFF1B2330 : 0xFFE8ECF3);
    s.surface = argb(light ? 0xFFFFFFFF : 0xFF181C23);
    s.surfaceContainerLow = argb(light ? 0xFFFFFFFF : 0xFF181C23);
    s.surfaceContainerHigh = argb(light ? 0xFFF1F3F7 : 0xFF1E232C);
    s.surfaceContainerHighest = argb(light ? 0xFFE4E8EF : 0xFF262B35);
    s.onSurface = argb(light ? 0xFF1B2330 : 0xFFE8ECF3);
    s.onSurfaceVariant = argb(light ? 0xFF5B6472 : 0xFFA0A8B5);
    s.outline = argb(light ? 0xFF7A8392 : 0xFF7F8896);
    s.outlineVariant = argb(light ? 0xFFE8EBF1 : 0xFF262B35);
    s.error = argb(light ? 0xFFD92D20 : 0xFFF97066);
    s.errorContainer = argb(light ? 0xFFFEE9E7 : 0xFF3A2024);
    s.onErrorContainer = argb(light ? 0xFF912018 : 0xFFFDA29B);
    return s;
}

// Some of these repeat values of schemeFor() by hand: selected equals secondaryContainer, and
// searchField equals surfaceContainerHigh, in both brightnesses. A change to one side has to be
// carried over to the other if they are to stay alike.
ChatColors makeChatColors(bool light) {
    ChatColors c;
    c.background = argb(light ? 0xFFF3F5F9 : 0xFF101318);
    c.mine = argb(light ? 0xFF2F6FEE : 0xFF2F6BF0);
    c.onMine = argb(0xFFFFFFFF);
    c.theirs = argb(light ? 0xFFFFFFFF : 0xFF232833);
    c.onTheirs = argb(light ? 0xFF1B2330 : 0xFFE8ECF3);
    c.theirsBorder = argb(light ? 0xFFE8EBF1 : 0xFF2B313C);
    c.pill = argb(light ? 0xFFE4E8EF : 0xFF232833);
    c.onPill = argb(light ? 0xFF3F4957 : 0xFFC5CBD6);
    c.selected = argb(light ? 0xFFEEF3FF : 0xFF232A36);
    c.accentSoft = argb(light ? 0xFFDFE9FF : 0xFF1F2D4D);
    c.onAccentSoft = argb(light ? 0xFF1D4FD7 : 0xFF9DBDFF);
    c.rail = argb(light ? 0xFFF5F7FB : 0xFF101318);
    c.composer = argb(light ? 0xFFFFFFFF : 0xFF1E232C);
    c.composerBorder = argb(light ? 0xFFE0E4EB : 0xFF2B313C);
    c.accent = argb(light ? 0xFF1D4FD7 : 0xFF9DBDFF);
    c.unread = argb(light ? 0xFF9A6700 : 0xFFF2B84B);
    c.searchField = argb(light ? 0xFFF1F3F7 : 0xFF1E232C);
    return c;
}

// Alpha is written as an integer from 0 to 255, which Qt style sheets accept, so opaque 0xFF2563EB
// becomes rgba(37,99,235,255).
QString cssColor(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Keyed by the brightness as int. Entries present together share one font choice, the one in
// appliedFontChoice(); rememberTheme() empties the map when that changes.
QHash<int, AppTheme>& appliedThemes() {
    static QHash<int, AppTheme> themes;
    return themes;
}
// Holds the form used by AppTheme::family, where an empty string stands for the system font.
QString& appliedFontChoice() {
    static QString choice;
    return choice;
}

} // namespace

// The first call builds both schemes, whichever is asked for. They are static, so the returned
// reference stays valid while the program runs.
const ColorScheme& colorScheme(Brightness brightness) {
    static const ColorScheme light = schemeFor(Brightness::light);
    static const ColorScheme dark = schemeFor(Brightness::dark);
    return brightness == Brightness::light ? light : dark;
}

const ChatColors& ChatColors::light() {
    static const ChatColors colors = makeChatColors(true);
    return colors;
}
const ChatColors& ChatColors::dark() {
    static const ChatColors colors = makeChatColors(false);
    return colors;
}
const ChatColors& ChatColors::forBrightness(Brightness brightness) {
    return brightness == Brightness::light ? light() : dark();
}
// Follows the palette the widget really has, so a widget with a palette of its own gets the chat
// colours matching that palette.
const ChatColors& ChatColors::of(const QWidget* context) {
    return forBrightness(brightnessOf(context));
}

// ---- Theme
// ---------------------------------------------------------------------------------------------------

TextStyle AppTheme::text(TextRole role) const {
    // Sizes are pixels before the user's font scale, which font() applies. The quieter variant
    // colour goes to bodySmall and labelSmall; the other roles use onSurface.
    const QColor on = scheme.onSurface;
    const QColor variant = scheme.onSurfaceVariant;
    switch (role) {
    case TextRole::titleLarge:
        return {20, 600, -0.4, 0, on};
    case TextRole::titleMedium:
        return {16, 600, -0.2, 0, on};
    case TextRole::titleSmall:
        return {14, 600, 0, 0, on};
    case TextRole::bodyLarge:
    case TextRole::bodyMedium:
        return {14, 400, 0, 1.45, on};
    case TextRole::bodySmall:
        return {13, 400, 0, 0, variant};
    case TextRole::labelLarge:
        return {14, 500, 0, 0, on};
    case TextRole::labelMedium:
        return {12, 500, 0, 0, on};
    case TextRole::labelSmall:
        return {11, 500, 0, 0, variant};
    }
    // Reached only by a value outside the listed roles, which gets a default TextStyle.
    return {};
}

// With the system font, the interface language picks one installed face that covers all of its texts, so
// that every line of a language has the same shapes and metrics: a face drawn for Chinese, Japanese or
// Korean, and for the Latin languages one with the whole Vietnamese alphabet and a baseline ellipsis.
// Mixing faces per character clips accents and CJK fallbacks and makes row spacing uneven.
QString interfaceFamily() {
    // Only the bare codes zh, ja and ko select a CJK face; any other language gets Inter.
    const QString language = L10n::language();
    QString family;
    if (language == QLatin1String("zh"))
        family = QStringLiteral("Noto Sans CJK SC");
    else if (language == QLatin1String("ja"))
        family = QStringLiteral("Noto Sans CJK JP");
    else if (language == QLatin1String("ko"))
        family = QStringLiteral("Noto Sans CJK KR");
    else
        family = QStringLiteral("Inter");
    // Painters ask for fonts on every paint; the font database is asked once per family.
    static QHash<QString, bool> installed;
    // The answer is kept for the life of the process, including a negative one. A font the program
    // registers itself must therefore be added before its family is first asked for here, or it
    // stays unnoticed.
    auto it = installed.constFind(family);
    if (it == installed.constEnd())
        it = installed.insert(family, QFontDatabase::hasFamily(family));
    // Empty when the face is not installed; font() then starts with the desktop's general font.
    return *it ? family : QString();
}

// Builds the family list in order of preference. With the system font and Japanese it is Noto Sans
// CJK JP if installed, the desktop's general font, then the fallback families; with a chosen font
// it is that font, then the fallbacks.
QFont AppTheme::font(qreal pixelSize, int weight, qreal scale) const {
    QFont f;
    QStringList families;
    if (!family.isEmpty()) {
        families << family;
    } else {
        const QString face = interfaceFamily();
        if (!face.isEmpty())
            families << face;
        families << QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }
    families << fallbackFamilies;
    f.setFamilies(families);
    // Qt takes only whole pixel sizes above zero, hence the rounding and the lower bound of 1. A
    // size of 14 at scale 1.1 is 15.4 and becomes 15; at 1.25 it is 17.5 and becomes 18.
    f.setPixelSize(std::max(1, qRound(pixelSize * scale)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

// Letter spacing is in absolute pixels and is not scaled: titleLarge at 1.25 grows from 20 to 25
// pixels but keeps -0.4.
QFont AppTheme::font(TextRole role, qreal scale) const {
    const TextStyle style = text(role);
    QFont f = font(style.size, style.weight, scale);
    if (style.letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    return f;
}

// The Window colour set here is also what brightnessOf() reads back to recognise the theme. The
// light surface must therefore stay at a lightness of 128 or more and the dark one below it, or
// widgets would pick the wrong theme.
QPalette AppTheme::palette() const {
    const ColorScheme& s = scheme;
    QPalette p;
    auto set = [&](QPalette::ColorRole role, const QColor& color) { p.setColor(QPalette::All, role, color); };
    set(QPalette::Window, s.surface);
    set(QPalette::WindowText, s.onSurface);
    set(QPalette::Base, s.surface);
    set(QPalette::AlternateBase, s.surfaceContainerHigh);
    set(QPalette::Text, s.onSurface);
    set(QPalette::Button, s.surfaceContainerHigh);
    set(QPalette::ButtonText, s.onSurface);
    set(QPalette::BrightText, s.onPrimary);
    set(QPalette::Highlight, s.primary);
    set(QPalette::HighlightedText, s.onPrimary);
    set(QPalette::ToolTipBase, tooltipBackground);
    set(QPalette::ToolTipText, s.onSurface);
    // Secondary texts (hints, captions, placeholders) keep 4.5:1 on every surface of the theme.
    set(QPalette::PlaceholderText, s.onSurfaceVariant);
    set(QPalette::Link, s.primary);
    set(QPalette::LinkVisited, s.primary);
    set(QPalette::Light, s.surfaceContainerHighest);
    set(QPalette::Midlight, s.surfaceContainerHigh);
    set(QPalette::Mid, s.outlineVariant);
    set(QPalette::Dark, s.outline);
    set(QPalette::Shadow, s.shadow);
    // Has to come after the settings above: those write all colour groups, the disabled one
    // included, and would overwrite these. Roles not named here, placeholder text among them, look
    // the same when disabled.
    const QColor disabled = withAlpha(s.onSurface, 0.38);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Button, withAlpha(s.onSurface, 0.12));
    return p;
}

// Returns bare declarations without selector or braces, which the caller has to add. The
// transparent border gives the box a border before fieldFocusDeclarations() colours it.
QString AppTheme::fieldDeclarations() const {
    const ColorScheme& s = scheme;
    return QStringLiteral("background: %1; color: %2; border: 1px solid transparent; border-radius: 12px;"
                          " padding: 12px 13px; selection-background-color: %3; selection-color: %4;")
        .arg(cssColor(s.surfaceContainerHigh), cssColor(s.onSurface), cssColor(s.primary),
             cssColor(s.onPrimary));
}

// Carries the border alone, so the remaining properties still have to come from
// fieldDeclarations().
QString AppTheme::fieldFocusDeclarations() const {
    return QStringLiteral("border: 1.5px solid %1;").arg(cssColor(scheme.primary));
}

// For code that paints disabled text itself; the factor matches the one palette() uses for the
// disabled group, and both have to change together.
QColor disabledText(const ColorScheme& scheme) {
    return withAlpha(scheme.onSurface, 0.38);
}

// The same fill palette() gives a disabled button: onSurface at 12 percent, so whatever lies
// beneath shows through.
QColor disabledFill(const ColorScheme& scheme) {
    return withAlpha(scheme.onSurface, 0.12);
}

AppTheme buildTheme(Brightness brightness, const QString& fontChoice) {
    AppTheme t;
    t.brightness = brightness;
    t.scheme = colorScheme(brightness);
    // Both "system" and an empty choice end as an empty family, which font() reads as a request
    // for the face of the interface language. Any other text is taken as a family name without
    // checking that it is installed.
    t.family = fontChoice == u"system" ? QString() : fontChoice;
    t.fallbackFamilies = {QStringLiteral("Pretendard"), QStringLiteral("NanumGothic")};
    if (desktopLook()) {
        const bool dark = brightness == Brightness::dark;
        t.borderColor = argb(dark ? 0xFF353B47 : 0xFFDDE1E8);
        // Hover and highlight are thin layers of the text colour rather than fixed colours, so
        // they tint whatever surface they are painted over. The dark theme uses slightly stronger
        // ones, 0.06 and 0.10 against 0.04 and 0.07.
        t.hoverColor = withAlpha(t.scheme.onSurface, dark ? 0.06 : 0.04);
        t.highlightColor = withAlpha(t.scheme.onSurface, dark ? 0.10 : 0.07);
        t.tooltipBackground = dark ? argb(0xFF2A2F39) : argb(0xFFFFFFFF);
    }
    return t;
}

// Constant, so buildTheme() fills in its desktop colours and menuAnimation() returns a value on
// each call.
bool desktopLook() {
    return true;
}

std::optional<MenuAnimation> menuAnimation() {
    if (!desktopLook())
        return std::nullopt;
    return MenuAnimation{};
}

// In the light theme "mint" gives 0xFFDDF3EA, and an empty or unknown name gives the ordinary chat
// background. The dark theme ignores the wallpaper, so it gives 0xFF101318 for any name.
QColor chatBackground(Brightness brightness, const QString& wallpaper) {
    const ChatColors& colors = ChatColors::forBrightness(brightness);
    if (brightness == Brightness::dark)
        return colors.background;
    static const QHash<QString, quint32> table = {
        {QStringLiteral("white"), 0xFFFFFFFF},    {QStringLiteral("sky"), 0xFFDCEBFA},
        {QStringLiteral("mint"), 0xFFDDF3EA},     {QStringLiteral("peach"), 0xFFFCE8DC},
        {QStringLiteral("lavender"), 0xFFE8E4F8}, {QStringLiteral("hills"), 0xFFEAF3F9},
        {QStringLiteral("city"), 0xFFEFE8F2},     {QStringLiteral("excel"), 0xFFFFFFFF},
    };
    const auto it = table.constFind(wallpaper);
    return it == table.constEnd() ? colors.background : argb(*it);
}

QColor chatBackground(const QWidget* context, const QString& wallpaper) {
    return chatBackground(brightnessOf(context), wallpaper);
}

// Empty in the dark theme, in step with chatBackground(), which drops the wallpaper there too. In
// the light theme the name is passed on as it is, even if the colour table does not know it.
QString chatScene(Brightness brightness, const QString& wallpaper) {
    return brightness == Brightness::dark ? QString() : wallpaper;
}

QString chatScene(const QWidget* context, const QString& wallpaper) {
    return chatScene(brightnessOf(context), wallpaper);
}

// Each pair is the value to hand to buildTheme() and the label to show. Labels are taken from the
// language current at the call, so a list kept across a language switch would show the old texts.
QList<std::pair<QString, QString>> fontChoices() {
    const AppLocalizations& t = L10n::current();
    return {
        {QString(), t.themeFontSystem()},
        {QStringLiteral("NanumGothic"), t.themeFontNanumGothic()},
        {QStringLiteral("Pretendard"), QStringLiteral("Pretendard")},
        {QStringLiteral("Malgun Gothic"), t.themeFontMalgunGothic()},
        {QStringLiteral("Noto Sans KR"), QStringLiteral("Noto Sans KR")},
    };
}

// The numbers are factors for AppTheme::font(). Small steps can vanish in its rounding: 11 pixels
// at 1.1 is 12.1 and becomes 12, the size labelMedium has at normal scale.
QList<std::pair<double, QString>> fontScales() {
    const AppLocalizations& t = L10n::current();
    return {{0.9, t.themeScaleSmall()},
            {1.0, t.themeScaleNormal()},
            {1.1, t.themeScaleLarge()},
            {1.25, t.themeScaleLarger()}};
}

// ---- Which theme a widget sees
// ------------------------------------------------------------------------------

const AppTheme& appliedTheme(Brightness brightness) {
    // A brightness not remembered yet is built on demand with the current font choice. The
    // returned reference points into the hash, so it should be used at once and not held across a
    // later insertion or a rememberTheme() call.
    auto& themes = appliedThemes();
    auto it = themes.find(int(brightness));
    if (it == themes.end())
        it = themes.insert(int(brightness), buildTheme(brightness, appliedFontChoice()));
    return *it;
}

void rememberTheme(const AppTheme& theme) {
    auto& themes = appliedThemes();
    const QString& fontChoice = theme.family;
    // Clearing must precede the insertion below, or the new theme would be lost as well. If a
    // light theme in NanumGothic is held and a dark one in Pretendard arrives, the light one is
    // dropped, and appliedTheme() rebuilds it in Pretendard when next asked.
    if (fontChoice != appliedFontChoice()) {
        themes.clear();
        appliedFontChoice() = fontChoice;
    }
    themes.insert(int(theme.brightness), theme);
}

// Without a widget the application's palette decides. Lightness runs from 0 to 255 and the split
// is in the middle: the dark surface 0xFF181C23 lies near 29, the white light surface at 255.
Brightness brightnessOf(const QWidget* context) {
    const QPalette p = context ? context->palette() : QGuiApplication::palette();
    return p.color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
}

const AppTheme& themeOf(const QWidget* context) {
    return appliedTheme(brightnessOf(context));
}

// ---- Following the desktop's colour scheme
// ------------------------------------------------------------------

namespace {
// Names of the XDG desktop portal's settings interface. The last two, a namespace and a key within
// it, serve both the Read call and the filter in onSettingChanged(), so the two must agree.
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// The platform's own palette, taken before the program sets its own.
QPalette& platformPalette() {
    static QPalette palette = QGuiApplication::palette();
    return palette;
}

// The portal's Read answer wraps the value in a variant inside another variant, while the change
// signal has fewer layers. Peeling until a plain value is left lets takePortalValue() serve both.
QVariant unwrap(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

SystemColorScheme::SystemColorScheme() {
    // Called only for its side effect of capturing the palette. The object must exist before the
    // program sets its own palette; otherwise brightness() would read back the program's theme
    // instead of the desktop's.
    platformPalette();
    // Without a session bus portal_ stays empty, and brightness() relies on the captured palette.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribing before reading means a change made while the Read call is under way is not
    // missed. The slot is found by its text signature at run time, so renaming it or changing its
    // parameters breaks this without a compile error.
    bus.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
    call << kAppearance << kColorScheme;
    // Asynchronous, so a slow portal does not block the interface; after 2000 ms the call finishes
    // with an error. An error or an empty reply leaves portal_ as it is.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        // Deferred because the watcher is still emitting its signal here; its reply is read below
        // before it goes.
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            takePortalValue(reply.arguments().constFirst());
    });
}

// Created at the first call, which needs the application object for its palette. It is never
// deleted, so its destructor does not run during the teardown of statics at exit.
SystemColorScheme& SystemColorScheme::instance() {
    static auto* scheme = new SystemColorScheme;
    return *scheme;
}

void SystemColorScheme::takePortalValue(const QVariant& value) {
    const QVariant plain = unwrap(value);
    bool ok = false;
    const uint code = plain.toUInt(&ok);
    // Stays empty for any code other than 1 or 2 and for a value that is not a number, which means
    // the portal states no preference.
    std::optional<Brightness> next;
    if (ok && code == 1)
        next = Brightness::dark;
    else if (ok && code == 2)
        next = Brightness::light;
    // Repeated values raise no signal. Going from 1 to 0 does: portal_ turns from dark to empty,
    // and changed() is emitted even if the platform palette is dark as well.
    if (next == portal_)
        return;
    // Stored before the signal, so a listener that calls brightness() gets the new answer.
    portal_ = next;
    emit changed();
}

void SystemColorScheme::onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    // The portal sends this signal for other settings too; those must not reach takePortalValue(),
    // where an unrelated value could clear or flip the preference.
    if (ns == kAppearance && key == kColorScheme)
        takePortalValue(value.variant());
}

// A preference stated by the portal wins. The fallback judges the palette captured at
// construction, so it does not follow later palette changes.
Brightness SystemColorScheme::brightness() const {
    if (portal_)
        return *portal_;
    return platformPalette().color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
}

Brightness resolveBrightness(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light:
        return Brightness::light;
    case ThemeMode::dark:
        return Brightness::dark;
    case ThemeMode::system:
        break;
    }
    // Reached for the system mode. The explicit modes return earlier and never create the portal
    // object.
    return SystemColorScheme::instance().brightness();
}

} // namespace velmora
