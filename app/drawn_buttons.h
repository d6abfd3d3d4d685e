#pragma once

// Buttons that a widget paints itself, as assistive technology sees them: the widget, in the role it gives,
// holds one push button per painted button, each with its name and place, acting when pressed.

#include <QAccessible>
#include <QRect>
#include <QString>

class QWidget;

namespace velmora {

class DrawnButtons {
public:
    virtual ~DrawnButtons() = default;
    virtual int drawnButtonCount() const = 0;
    virtual QString drawnButtonName(int index) const = 0;
    // In the widget's own coordinates.
    virtual QRect drawnButtonRect(int index) const = 0;
    // Acts as a click on the button.
    virtual void pressDrawnButton(int index) = 0;
    virtual QAccessible::Role drawnButtonsRole() const { return QAccessible::ToolBar; }
};

// Call from the constructor of a widget that is also DrawnButtons, so that the interface made while the
// widget was still being built gives way to the one that shows its buttons.
void makeDrawnButtonsAccessible(QWidget* widget);

} // namespace velmora
