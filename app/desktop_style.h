// The program's widget style: Fusion with the theme's fields, buttons, menus, combo boxes and tooltips, thin
// scroll bars that grow while hovered, rounded check boxes and rounded pop-ups. Colours come from the applied
// theme each time a widget is polished, so a new theme re-polishes the widgets (repolishForTheme). Applying a
// theme to the process (palette, font, style) and keeping it in step with the state live here too: they sit
// above both the theme and the style.

#pragma once

#include "app_theme.h"

#include <QObject>
#include <QString>

#include <optional>

class QStyle;

namespace velmora {

class AppState;

// A label with this property set true is drawn as a read-only field: the field's box, padding and colours.
inline constexpr const char* kFieldLook = "velmoraFieldLook";

// A new style object for QApplication::setStyle.
QStyle* createDesktopStyle();

// Gives every existing widget the colours of the theme applied since it was polished.
void repolishForTheme();

// Makes `theme` the process's look: application palette, font and the desktop style (fields, buttons, menus,
// radii, growing scroll bars, rounded and masked tooltips and menus), with no application style sheet;
// widgets that exist are polished again in the new colours. Also records the theme for themeOf().
void applyTheme(const AppTheme& theme);

// Keeps the process's look in step with a state: its theme mode, its font choice and, for "system", the
// desktop's preference. Applies at once.
class ThemeBinding : public QObject {
    Q_OBJECT
public:
    explicit ThemeBinding(AppState& state, QObject* parent = nullptr);
    Brightness brightness() const { return applied_.value_or(Brightness::light); }

signals:
    // Before a new look replaces an applied one (not before the first), while the old one still shows.
    void aboutToChangeTheme();
    void themeChanged();

private:
    void refresh();
    AppState& state_;
    std::optional<Brightness> applied_;
    QString appliedFont_;
    QString appliedFace_;
};

} // namespace velmora
