#pragma once

// Starting with the desktop session through an XDG autostart entry
// ("$XDG_CONFIG_HOME/autostart/velmora.desktop").

#include "auto_start.h"

#include <QString>

#include <memory>

namespace velmora {

class XdgAutoStart final : public AutoStart {
public:
    // exePath: the program to start; folder: the autostart folder ("$XDG_CONFIG_HOME/autostart").
    XdgAutoStart(QString exePath, QString folder);

    // The entry exists and is not switched off (Hidden=true or X-GNOME-Autostart-enabled=false). An entry
    // that cannot be read counts as absent.
    bool enabled() const override;
    // true writes the entry atomically (any switch-off is gone with the old content); false removes it, and
    // an entry that is not there is success. OsException with the system's error number otherwise.
    void setEnabled(bool on) override;

    QString entryPath() const;
    // The entry's content for exePath.
    QByteArray entry() const;

    const QString exePath;
    const QString folder;
    static constexpr char kEntryName[] = "velmora.desktop";
};

// The value of an Exec= key that starts `path` with no arguments: the path in double quotes with '"', '`',
// '$' and '\' escaped by a backslash and '%' doubled, then the string escapes of a desktop entry value.
QString desktopExecValue(const QString& path);

// The autostart switch of this installed copy; nullptr when the program is not an installed copy.
std::unique_ptr<AutoStart> autoStartForThisPc();
// The same for a given program path (the installed-copy marker is looked for beside it).
std::unique_ptr<AutoStart> autoStartFor(const QString& exePath);

} // namespace velmora
