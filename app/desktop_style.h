// The program's widget style: Fusion with the theme's fields, buttons, menus, combo boxes and tooltips, thin
// scroll bars that grow while hovered, rounded check boxes and rounded pop-ups. Colours come from the applied
// theme each time a widget is polished, so a new theme re-polishes the widgets (repolishForTheme).

#pragma once

class QStyle;

namespace velmora {

// A new style object for QApplication::setStyle.
QStyle* createDesktopStyle();

// Gives every existing widget the colours of the theme applied since it was polished.
void repolishForTheme();

} // namespace velmora
