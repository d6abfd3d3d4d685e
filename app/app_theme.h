#pragma once

// The look of the whole program: light and dark themes from one seed colour with the desktop adjustments,
// the conversation palette ChatColors, wallpaper colours, the offered fonts and text sizes, the pop-up menu
// timing, the small shared views (EmptyPane, SmallSwitch, SmallDropdown) and the avatars of people and
// conversations (avatars live in app_theme_avatars.cpp).
//
// Views find their theme with themeOf(widget): the applied theme whose brightness matches the widget's
// palette, so a painter can also be handed an AppTheme directly (tests render both into QImages).

#include "app_icons.h"

#include <QAbstractButton>
#include <QColor>
#include <QCoro/QCoroTask>
#include <QDBusVariant>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QComboBox;
class QLabel;
class QPainter;

namespace velmora {

class AppState;
struct ConversationSummary;
enum class ThemeMode;

enum class Brightness { light, dark };

// The colour roles of a theme. The seed's generated roles are frozen constants, with the program's own
// overrides applied.
struct ColorScheme {
    Brightness brightness = Brightness::light;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceDim, surfaceBright;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor onSurfaceVariant, outline, outlineVariant, shadow, scrim;
    QColor inverseSurface, onInverseSurface, inversePrimary, surfaceTint;
};

// The scheme of one brightness, seed 0xFF2563EB.
const ColorScheme& colorScheme(Brightness brightness);

// The conversation palette, one for light and one for dark.
struct ChatColors {
    QColor background;     // conversation and home background; default wallpaper colour
    QColor mine;           // own bubbles
    QColor onMine;         // text on own bubbles
    QColor theirs;         // other people's bubbles
    QColor onTheirs;       // text on their bubbles, reaction chips, file cards
    QColor theirsBorder;   // border of their bubbles
    QColor pill;           // date and system pills
    QColor onPill;         // text on pills
    QColor selected;       // the selected row of a list
    QColor accentSoft;     // selected navigation item, banners, file cards
    QColor onAccentSoft;   // text and icons on accentSoft
    QColor rail;           // the navigation rail
    QColor composer;       // the composer
    QColor composerBorder; // the composer's border
    QColor accent;         // mention mark, reply bar, groupware link
    QColor unread;         // the count of members who have not read a message
    QColor searchField;    // the title bar's search pill

    static const ChatColors& light();
    static const ChatColors& dark();
    static const ChatColors& forBrightness(Brightness brightness);
    // By the brightness of the widget's theme (see brightnessOf).
    static const ChatColors& of(const QWidget* context);
};

enum class TextRole {
    titleLarge,
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall
};

struct TextStyle {
    qreal size = 14;         // pixels
    int weight = 400;        // 100..900
    qreal letterSpacing = 0; // pixels
    qreal lineHeight = 0;    // multiple of the size; 0: the font's own
    QColor color;            // the role's colour
};

struct AppTheme {
    Brightness brightness = Brightness::light;
    ColorScheme scheme;
    // The chosen family; empty for the platform's default.
    QString family;
    // Tried after the family, for every choice.
    QStringList fallbackFamilies;

    // Desktop adjustments.
    QColor borderColor;    // tooltips and menus
    QColor hoverColor;     // on-surface at 4 % (light) / 6 % (dark)
    QColor highlightColor; // on-surface at 7 % / 10 %
    QColor tooltipBackground;

    bool isDark() const { return brightness == Brightness::dark; }
    TextStyle text(TextRole role) const;
    // The role's font; `scale` multiplies the size (the text size of TextSizeScope).
    QFont font(TextRole role, qreal scale = 1.0) const;
    // A font of this theme's families at a pixel size and weight.
    QFont font(qreal pixelSize, int weight, qreal scale = 1.0) const;
    QPalette palette() const;
    // The desktop style draws fields in these colours, border, corners and padding. A style sheet on a field
    // that draws its box replaces that drawing: its rule starts with these declarations and adds its own
    // after them (the focus ones go in a :focus rule).
    QString fieldDeclarations() const;
    QString fieldFocusDeclarations() const;
};

// The theme of a brightness for a font choice ("" and "system": the platform's default family).
AppTheme buildTheme(Brightness brightness, const QString& fontChoice);

// True on desktop platforms, so always here.
bool desktopLook();

// Pop-up menus open in 90 ms and close in 60 ms on the desktop.
struct MenuAnimation {
    int openMs = 90;
    int closeMs = 60;
};
std::optional<MenuAnimation> menuAnimation();
// Gives a pop-up window the menu animation: it fades in over openMs each time it is shown, and once it hides
// a still picture of it (object name "closingPopup", taking no input) fades out over closeMs. The pop-up
// takes keys and clicks at once and answers as it closes. Nothing without menuAnimation(). The fade is the
// window's opacity, on window systems that have one.
void animatePopup(QWidget* popup);
// The opacity the menu animation gives a pop-up or the picture of a closed one now; 1 when it gives none.
qreal popupOpacity(const QWidget* popup);

// Wallpaper background: light theme only; any other key (or the dark theme) gives ChatColors.background.
QColor chatBackground(Brightness brightness, const QString& wallpaper);
QColor chatBackground(const QWidget* context, const QString& wallpaper);
// The drawn wallpaper's scene: the key in the light theme, "" in the dark theme.
QString chatScene(Brightness brightness, const QString& wallpaper);
QString chatScene(const QWidget* context, const QString& wallpaper);

// Offered fonts (stored choice -> label) and text sizes (factor -> label), in the current language.
QList<std::pair<QString, QString>> fontChoices();
QList<std::pair<double, QString>> fontScales();

// ---- Applying a theme to the process
// -----------------------------------------------------------------------

// Maps the stored font names to families installed here (Korean fonts to NanumGothic or Noto Sans CJK KR,
// the fallbacks to the CJK and emoji families). Idempotent.
void installFontSubstitutions();

// Records a theme for themeOf() without applying it (the other brightness of the applied font choice).
void rememberTheme(const AppTheme& theme);
// The last theme applied for a brightness, else buildTheme(brightness, "").
const AppTheme& appliedTheme(Brightness brightness);
// Light or dark by the lightness of the widget's window colour (nullptr: the application palette).
Brightness brightnessOf(const QWidget* context);
const AppTheme& themeOf(const QWidget* context);
// The text size factor of the nearest TextSizeScope above a widget (the widget included); 1 without one.
qreal textScaleOf(const QWidget* context);
// The dynamic property that carries a scope's factor.
inline constexpr const char* kTextScaleProperty = "velmoraTextScale";
// The role's font for a widget, with the text size of the TextSizeScope above it.
QFont themeFont(const QWidget* context, TextRole role);
// Gives a widget the theme's face at a size and weight of its own that follows the text size around it:
// the size is kept on the widget and applied again when the widget is polished (a new theme or language)
// and when the text size changes (refreshTextFont).
void setTextFont(QWidget* widget, qreal pixelSize, int weight = 400);
// Applies again what setTextFont gave the widget, in its current text size; others are left alone.
void refreshTextFont(QWidget* widget);
// The text size the program applies (TextSizeScope records it). Windows of their own (dialogs, cards) are
// outside any scope: scaleWindowText gives such a window that size, as a scope gives its contents.
void setAppliedTextScale(qreal scale);
qreal appliedTextScale();
void scaleWindowText(QWidget* window);

// The desktop's preferred colour scheme: the settings portal's "color-scheme" over D-Bus (watched), else the
// lightness of the platform palette's window colour.
class SystemColorScheme : public QObject {
    Q_OBJECT
public:
    static SystemColorScheme& instance();
    Brightness brightness() const;
    // The portal's answer: none when no portal answered or it states no preference.
    std::optional<Brightness> portalPreference() const { return portal_; }
    // Takes a portal value (1 dark, 2 light, else none) as if the portal had sent it.
    void takePortalValue(const QVariant& value);

signals:
    void changed();

private:
    SystemColorScheme();
    Q_SLOT void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
    std::optional<Brightness> portal_;
};

// Light or dark for a theme mode.
Brightness resolveBrightness(ThemeMode mode);

// The installed face that draws every interface text of the current language ahead of the system font
// (one per language); empty when it is not installed.
QString interfaceFamily();

// What a disabled control draws with: its text (and icon) and its fill or border, the same in every control
// so that a disabled one always looks fainter than an enabled one beside it.
QColor disabledText(const ColorScheme& scheme);
QColor disabledFill(const ColorScheme& scheme);

// Whether windows may have see-through parts (rounded cards, shadows): only where the window system blends
// them with what lies behind (a compositor on X11). Elsewhere such windows are drawn square.
bool translucentWindows();

// ---- Small shared views
// ------------------------------------------------------------------------------------

// A text ready for QTextLayout, which breaks lines only at U+2028: every line feed becomes one (same length,
// so character positions hold).
QString withLineSeparators(QString text);

// An icon (40 px, outline colour), a gap of 12 and a centred text (body small), centred in the view.
class EmptyPane : public QWidget {
    Q_OBJECT
public:
    EmptyPane(AppIconData icon, QString text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppIconData icon_;
    QString text_;
};

// A compact switch, 28 pixels high. Without onChanged it is disabled.
class SmallSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit SmallSwitch(bool value = false, std::function<void(bool)> onChanged = {},
                         QWidget* parent = nullptr);
    bool value() const { return isChecked(); }
    void setValue(bool value);
    void setOnChanged(std::function<void(bool)> onChanged);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    std::function<void(bool)> onChanged_;
};

// A drop-down of values shown by their labels, as wide as its widest entry unless expanded. Without
// onChanged it is disabled. The value type is carried in a QVariant; see the typed helpers below.
class SmallDropdown : public QWidget {
    Q_OBJECT
public:
    struct Item {
        QVariant value;
        QString label;
    };
    SmallDropdown(QVariant value, QList<Item> items, std::function<void(const QVariant&)> onChanged = {},
                  bool expanded = false, QWidget* parent = nullptr);
    QVariant value() const;
    void setValue(const QVariant& value);
    void setItems(QList<Item> items);
    void setOnChanged(std::function<void(const QVariant&)> onChanged);
    QComboBox* comboBox() const { return combo_; }

private:
    QComboBox* combo_;
    QList<Item> items_;
    std::function<void(const QVariant&)> onChanged_;
    bool expanded_;
};

// ---- Avatars (app_theme_avatars.cpp)
// -------------------------------------------------------------------------

struct AvatarTone {
    QColor background;
    QColor foreground;
};
// The seven tones of letter and group tiles.
const QList<AvatarTone>& avatarTones();
// 0..6 from the UTF-16 units of the name as given (not trimmed).
int avatarToneIndex(const QString& name);
// Every corner a circle of radius 0.36 × size.
qreal avatarCorners(qreal size);
// The rounded square of an avatar of `size` at `topLeft`.
QPainterPath avatarShape(const QPointF& topLeft, qreal size);
// The letter shown on a tile: the first code point of the trimmed name, or "?".
QString avatarLetter(const QString& name);
// Paints a letter or group tile into any painter.
void paintNameAvatar(QPainter& painter, const QPointF& topLeft, qreal size, const QString& name, bool group);

// A letter (or group) tile on the name's tone.
class NameAvatar : public QWidget {
    Q_OBJECT
public:
    NameAvatar(QString name, qreal size, bool group = false, QWidget* parent = nullptr);
    void setName(const QString& name);
    const QString& name() const { return name_; }
    bool group() const { return group_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    qreal size_;
    bool group_;
};

// A picture fetched once per cache key, shown over its placeholder tile. A new key keeps the picture shown
// so far until the new fetch ends; a fetch that gives none (or bytes that do not decode) shows the tile.
class PictureAvatar : public QWidget {
    Q_OBJECT
public:
    using Load = std::function<QCoro::Task<std::optional<QByteArray>>()>;
    PictureAvatar(bool group, QString cacheKey, Load load, QString name, qreal size,
                  QWidget* parent = nullptr);
    // Takes the place of the view with new fields: fetches again only when the key differs.
    void replace(bool group, const QString& cacheKey, Load load, const QString& name, qreal size);
    const QString& cacheKey() const { return cacheKey_; }
    // What is shown now: a picture, or the tile when null.
    const QPixmap& picture() const { return picture_; }
    // Fetches finished so far (for tests).
    int fetchesDone() const { return fetchesDone_; }
    QSize sizeHint() const override;

signals:
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fetch();
    bool group_;
    QString cacheKey_;
    Load load_;
    QString name_;
    qreal size_;
    QPixmap picture_;
    quint64 serial_ = 0;
    int fetchesDone_ = 0;
};

// A person: a bell circle for the notifier account; else the picture (version above 0 and an id) or the
// letter tile; with `owner`, a crown badge sticking out over the lower right corner.
class PersonAvatar : public QWidget {
    Q_OBJECT
public:
    PersonAvatar(AppState& state, QString userId, QString name, qint64 avatarVersion, qreal size,
                 bool owner = false, QWidget* parent = nullptr);
    void setPerson(const QString& userId, const QString& name, qint64 avatarVersion, bool owner = false);
    // The base view: a NameAvatar or a PictureAvatar; nullptr for the notifier's bell.
    QWidget* base() const { return base_; }
    bool isNotifierBell() const { return bell_; }
    bool hasCrown() const { return owner_ && !bell_; }
    // The crown badge's circle in this widget's coordinates (it lies partly outside the size × size area).
    QRectF crownRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void rebuild();
    AppState& state_;
    QString userId_;
    QString name_;
    qint64 avatarVersion_;
    qreal size_;
    bool owner_;
    bool bell_ = false;
    QWidget* base_ = nullptr;
};

// The person a direct conversation's picture shows, with the picture's version: the other person, or in a
// conversation with oneself the signed-in user (an empty id without one).
std::pair<QString, qint64> directAvatarPerson(const ConversationSummary& conversation, const AppState& state);

// A conversation: a group's picture or group tile; for a direct conversation the other person (or, in a
// conversation with oneself, the signed-in user) without crown.
class RoomAvatar : public QWidget {
    Q_OBJECT
public:
    RoomAvatar(AppState& state, const ConversationSummary& conversation, qreal size,
               QWidget* parent = nullptr);
    void setConversation(const ConversationSummary& conversation);
    QWidget* base() const { return base_; }
    QSize sizeHint() const override;

private:
    AppState& state_;
    qreal size_;
    QWidget* base_ = nullptr;
};

} // namespace velmora
