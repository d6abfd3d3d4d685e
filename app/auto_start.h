#pragma once

// Starting the program with the user's desktop session.

#include "app_error.h"

#include <QString>

namespace velmora {

// An operating-system call failed; errorCode() is the system's error number.
class OsException : public AppException {
public:
    OsException(QString message, int errorCode)
        : AppException(std::move(message))
        , code_(errorCode) {}
    int errorCode() const { return code_; }
    QString typeName() const override { return QStringLiteral("OsException"); }

private:
    int code_;
};

// The per-user switch for starting with the desktop session.
class AutoStart {
public:
    virtual ~AutoStart() = default;
    // The program starts with the session.
    virtual bool enabled() const = 0;
    // Switches it; OsException "auto start not set" / "auto start not removed" on failure.
    virtual void setEnabled(bool on) = 0;
};

// The installer writes this file beside the program; its presence marks an installed copy, which alone may
// start with the session and update itself.
inline constexpr char kInstalledMarker[] = "velmora.installed";
// Whether the program at `executable` is an installed copy.
bool isInstalledCopy(const QString& executable);

} // namespace velmora
