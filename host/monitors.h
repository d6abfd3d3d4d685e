#pragma once

#include "remote_input.h"

#include <QList>

#include <optional>

class QWidget;

namespace velmora::host {

struct MonitorEntry {
    MonitorRect rect; // virtual-screen pixels
    bool primary = false;
    bool operator==(const MonitorEntry&) const = default;
};

// The monitors as the X server lists them (XRandR), in its order; empty when none can be found.
QList<MonitorEntry> enumerateMonitors();

// Whether the screen is locked (or shows the screen saver), so that input must not be replayed. Asks the
// login manager's locked hint, the session's screen-saver service and the X screen saver.
bool isSecureDesktopActive();

// The verdict from the three sources; a source that could not be asked is nothing. Locked when any says so,
// and also when none could be asked: without an answer it is safer to assume the worst.
bool secureDesktopVerdict(std::optional<bool> loginManager, std::optional<bool> screenSaverService,
                          std::optional<bool> xScreenSaver);

// Turns the input method on or off for every widget of the window: while off, keys arrive as plain keys
// instead of being composed.
void setInputMethodEnabled(QWidget* window, bool enabled);
bool inputMethodEnabled(const QWidget* window);

} // namespace velmora::host
