#pragma once

// The time since the user's last keyboard or mouse input anywhere in the desktop session.

#include "clock.h"

#include <optional>

namespace velmora {

// Asked of the X server's screen-saver extension on the application's own X connection. None without an X
// connection (another platform, no GUI application) or when the server cannot tell. Never fails. The main
// role installs it as the state's idle hook: `state.systemIdleTime = systemIdleTime;`.
std::optional<Millis> systemIdleTime();

} // namespace velmora
