#pragma once

// The device settings part of the state: reading the settings from the secure store at start, their
// setters, the language switch, the reset to defaults, remembered sign-in choices and saved files.

#include "clock.h"
#include "models.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QStringList>

#include <optional>

namespace velmora {

class AppState;
enum class ThemeMode;
class StateNotices;

class StateSettings {
public:
    StateSettings(AppState& state, StateNotices& notices);
    StateSettings(const StateSettings&) = delete;
    StateSettings& operator=(const StateSettings&) = delete;

    // The operations AppState hands over (documented there).
    QCoro::Task<> restoreDeviceSettings();
    QCoro::Task<> setThemeMode(ThemeMode mode);
    QCoro::Task<> setFont(QString fontName);
    QCoro::Task<> setFontScale(double scale);
    QCoro::Task<> setNotifySound(bool on);
    QCoro::Task<> setNotifyPopup(bool on);
    QCoro::Task<> setCaptureHidesWindow(bool on);
    QCoro::Task<> setDownloadDir(QString folder);
    QCoro::Task<> rememberServerLanguages(QStringList codes);
    QCoro::Task<> setLanguage(QString code);
    QCoro::Task<> resetAppSettings();
    QCoro::Task<bool> autoLoginChoice();
    QCoro::Task<std::optional<QString>> lastLoginId();
    QCoro::Task<std::optional<QString>> lastLoginCompany();
    QCoro::Task<std::optional<QString>> lastServerAddress();
    QCoro::Task<> rememberSaved(QString fileId, QString path);
    std::optional<QString> savedPathOf(const QString& fileId) const;
    QString downloadFolder() const;
    QCoro::Task<> setAutoLock(int minutes);
    QCoro::Task<> removePin();

    // Steps that other parts of the state run as well.
    // One key of the secure store.
    QCoro::Task<std::optional<QString>> readKey(QString key);
    // The keys restoreDeviceSettings reads, and the setting of the fields from their values.
    static const QStringList& deviceSettingKeys();
    void applyDeviceSettings(const QHash<QString, QString>& stored);

private:
    QCoro::Task<> announceAndKeep(const QString& key, QString value);
    // Several keys in one request to the store; when that fails, one by one through readKey.
    QCoro::Task<QHash<QString, QString>> readKeys(QStringList keys);
    void restoreSavedFiles(const std::optional<QString>& text);

    AppState& state_;
    StateNotices& notices_;
};

} // namespace velmora
