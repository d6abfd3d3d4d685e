#pragma once

// The desktop as every window process offers it to its state: web addresses go to the default browser and
// the clipboard's picture is read as PNG. Each role's shell builds on it.

#include "app_state_shell_hooks.h"

namespace velmora {

class DesktopHooks : public ShellHooks {
public:
    bool launchUrl(const QUrl& address) override;
    std::optional<QByteArray> clipboardImage() override;
};

} // namespace velmora
