/*
 * Gives stored values their names as string constants, so that code which writes an entry and code
 * which reads it share one spelling. The text is what finds a value again: after a change to it,
 * whatever was saved under the old text is no longer found. Two constants must not share a text,
 * or they would overwrite each other's value. Being inline, the constants can be included in many
 * source files and still exist once per program.
 */
#pragma once

#include <QString>

// The secure store's keys of device settings and session data, shared by every process of the user.
namespace velmora::key {
inline const QString sessionLocked = QStringLiteral("session_locked");
inline const QString sessionEphemeral = QStringLiteral("session_ephemeral");
inline const QString autoLockMinutes = QStringLiteral("auto_lock_minutes");
inline const QString autoLogin = QStringLiteral("auto_login");
inline const QString pinSalt = QStringLiteral("pin_salt");
inline const QString pinHash = QStringLiteral("pin_hash");
inline const QString pinFailures = QStringLiteral("pin_failures");
inline const QString serverApiBase = QStringLiteral("server_api_base");
inline const QString serverAddress = QStringLiteral("server_address");
inline const QString sessionToken = QStringLiteral("session_token");
inline const QString sessionUser = QStringLiteral("session_user");
inline const QString lastLoginId = QStringLiteral("last_login_id");
inline const QString loginCompany = QStringLiteral("login_company");
inline const QString language = QStringLiteral("language");
inline const QString serverLanguages = QStringLiteral("server_languages");
inline const QString themeMode = QStringLiteral("theme_mode");
inline const QString fontChoice = QStringLiteral("font_choice");
inline const QString fontScale = QStringLiteral("font_scale");
inline const QString notifySound = QStringLiteral("notify_sound");
inline const QString notifyPopup = QStringLiteral("notify_popup");
inline const QString captureHidesWindow = QStringLiteral("capture_hides_window");
inline const QString downloadDir = QStringLiteral("download_dir");
inline const QString savedFiles = QStringLiteral("saved_files");
// An entry apart from server_address: writing or removing either one leaves the other as it is.
inline const QString lastServerAddress = QStringLiteral("last_server_address");
} // namespace velmora::key
