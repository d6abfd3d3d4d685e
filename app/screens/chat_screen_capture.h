#pragma once

// The composer's capture menu, built apart from the screen for painting and tests.

class QMenu;
class QWidget;

namespace velmora {

// The capture button's menu, not shown: "region" and "full" entries, a divider and the "hide" check entry
// (checked when the window is hidden for captures). The chosen entry's answer is the menu's "velmoraChosen"
// property once it closes. Owned by `context`.
QMenu* buildCaptureMenu(QWidget* context, bool hidesWindow);

} // namespace velmora
