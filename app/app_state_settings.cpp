// Device settings and the remembered sign-in choices, read from and written to the secure store.

#include "app_state.h"

#include "app_error.h"
#include "file_transfer_io.h"
#include "json_kit.h"
#include "l10n.h"
#include "spawn.h"

#include <QDebug>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <cmath>

namespace velmora {

namespace {

namespace key {
const QString language = QStringLiteral("language");
const QString serverLanguages = QStringLiteral("server_languages");
const QString themeMode = QStringLiteral("theme_mode");
const QString fontChoice = QStringLiteral("font_choice");
const QString fontScale = QStringLiteral("font_scale");
const QString notifySound = QStringLiteral("notify_sound");
const QString notifyPopup = QStringLiteral("notify_popup");
const QString captureHidesWindow = QStringLiteral("capture_hides_window");
const QString downloadDir = QStringLiteral("download_dir");
const QString savedFiles = QStringLiteral("saved_files");
const QString autoLockMinutes = QStringLiteral("auto_lock_minutes");
const QString autoLogin = QStringLiteral("auto_login");
const QString lastLoginId = QStringLiteral("last_login_id");
const QString loginCompany = QStringLiteral("login_company");
const QString lastServerAddress = QStringLiteral("last_server_address");
const QString pinHash = QStringLiteral("pin_hash");
const QString pinSalt = QStringLiteral("pin_salt");
const QString pinFailures = QStringLiteral("pin_failures");
} // namespace key

QString switchText(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Switches are on unless they hold exactly "false".
bool switchOn(const std::optional<QString>& stored) {
    return !(stored && *stored == QLatin1String("false"));
}

ThemeMode parseThemeMode(const std::optional<QString>& stored) {
    if (stored && *stored == QLatin1String("system"))
        return ThemeMode::system;
    if (stored && *stored == QLatin1String("dark"))
        return ThemeMode::dark;
    return ThemeMode::light;
}

double parseFontScale(const std::optional<QString>& stored) {
    if (!stored)
        return 1.0;
    bool ok = false;
    const double value = stored->toDouble(&ok);
    // A text size that is not a finite number would break every layout that scales by it.
    return ok && std::isfinite(value) ? value : 1.0;
}

QString savedFilesJson(const OrderedMap<QString>& files) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [fileId, path] : files)
        object[fileId.toStdString()] = path.toStdString();
    return QString::fromStdString(object.dump());
}

} // namespace

QString AppState::fontScaleText(double scale) {
    if (std::isfinite(scale) && scale == std::trunc(scale) && std::abs(scale) < 1e21)
        return QString::number(scale, 'f', 0) + QStringLiteral(".0");
    return QString::number(scale, 'g', QLocale::FloatingPointShortest);
}

QCoro::Task<std::optional<QString>> AppState::readKey(QString name) {
    try {
        co_return co_await secureStore->read(name);
    } catch (...) {
        // The key names a setting, never its value.
        qWarning().noquote() << QStringLiteral("setting not read: ") + name + u' ' +
                                    exceptionTypeName(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<QHash<QString, QString>> AppState::readKeys(QStringList keys) {
    std::optional<QHash<QString, QString>> values;
    try {
        values = co_await secureStore->readMany(keys);
    } catch (...) {
        // Read again one by one below: each key is then logged as a single read is.
    }
    if (values)
        co_return *values;
    QHash<QString, QString> found;
    for (const QString& name : keys) {
        if (std::optional<QString> value = co_await readKey(name))
            found.insert(name, *value);
    }
    co_return found;
}

const QStringList& AppState::deviceSettingKeys() {
    static const QStringList names{
        key::language,    key::serverLanguages, key::themeMode,  key::fontChoice,         key::fontScale,
        key::notifySound, key::notifyPopup,     key::savedFiles, key::captureHidesWindow, key::downloadDir};
    return names;
}

QCoro::Task<> AppState::restoreDeviceSettings() {
    // One request for all of them: the first screen waits for these.
    QPointer<AppState> self(this);
    const QHash<QString, QString> stored = co_await readKeys(deviceSettingKeys());
    if (self)
        applyDeviceSettings(stored);
}

void AppState::applyDeviceSettings(const QHash<QString, QString>& stored) {
    const auto value = [&stored](const QString& name) -> std::optional<QString> {
        const auto it = stored.constFind(name);
        return it == stored.constEnd() ? std::nullopt : std::optional<QString>(*it);
    };
    const std::optional<QString> language = value(key::language);
    L10n::use(language.value_or(QStringLiteral("ko")));
    api.acceptLanguage = L10n::language();

    const std::optional<QString> languages = value(key::serverLanguages);
    serverLanguages = languages ? languages->split(QLatin1Char(','), Qt::SkipEmptyParts) : QStringList();

    themeMode = parseThemeMode(value(key::themeMode));

    fontChoice = value(key::fontChoice).value_or(QString());
    if (fontChoice == u"system")
        fontChoice.clear();

    fontScale = parseFontScale(value(key::fontScale));

    notifySound = switchOn(value(key::notifySound));
    notifyPopup = switchOn(value(key::notifyPopup));

    restoreSavedFiles(value(key::savedFiles));

    captureHidesWindow = switchOn(value(key::captureHidesWindow));
    downloadDir = value(key::downloadDir).value_or(QString());

    notify(StateChanges::ofSettings());
}

void AppState::restoreSavedFiles(const std::optional<QString>& text) {
    if (!text)
        return;
    savedFiles.clear();
    // The stored order is the age of the entries, which QJsonDocument would lose by sorting the keys.
    try {
        const nlohmann::ordered_json object = nlohmann::ordered_json::parse(text->toStdString());
        if (!object.is_object())
            throw FormatException(QStringLiteral("saved files: not an object"));
        for (const auto& [fileId, path] : object.items()) {
            if (!path.is_string())
                throw FormatException(QStringLiteral("saved files: a path is not a text"));
            savedFiles.insert(QString::fromStdString(fileId),
                              QString::fromStdString(path.get<std::string>()));
        }
    } catch (const nlohmann::json::exception&) {
        qWarning().noquote() << QStringLiteral("saved files not read: FormatException");
    } catch (const AppException& e) {
        qWarning().noquote() << QStringLiteral("saved files not read: ") + e.typeName();
    }
}

QCoro::Task<> AppState::setThemeMode(ThemeMode mode) {
    themeMode = mode;
    notify(StateChanges::ofSettings());
    co_await secureStore->write(key::themeMode, themeModeName(mode));
}

QCoro::Task<> AppState::setFont(QString fontName) {
    fontChoice = fontName;
    notify(StateChanges::ofSettings());
    co_await secureStore->write(key::fontChoice, fontName);
}

QCoro::Task<> AppState::setFontScale(double scale) {
    fontScale = scale;
    notify(StateChanges::ofSettings());
    co_await secureStore->write(key::fontScale, fontScaleText(scale));
}

QCoro::Task<> AppState::setNotifySound(bool on) {
    notifySound = on;
    notify(StateChanges::ofSettings());
    co_await secureStore->write(key::notifySound, switchText(on));
}

QCoro::Task<> AppState::setNotifyPopup(bool on) {
    notifyPopup = on;
    notify(StateChanges::ofSettings());
    co_await secureStore->write(key::notifyPopup, switchText(on));
}

QCoro::Task<> AppState::setCaptureHidesWindow(bool on) {
    captureHidesWindow = on;
    notify(StateChanges::ofSettings());
    co_await secureStore->write(key::captureHidesWindow, switchText(on));
}

QCoro::Task<> AppState::setDownloadDir(QString folder) {
    downloadDir = folder;
    notify(StateChanges::ofSettings());
    co_await secureStore->write(key::downloadDir, folder);
}

QCoro::Task<> AppState::rememberServerLanguages(QStringList codes) {
    serverLanguages = codes;
    notify(StateChanges::ofSettings());
    co_await secureStore->write(key::serverLanguages, codes.join(QLatin1Char(',')));
}

QCoro::Task<> AppState::setLanguage(QString code) {
    if (code == L10n::language())
        co_return;
    L10n::use(code);
    api.acceptLanguage = L10n::language();
    notify(StateChanges::ofSettings());
    co_await secureStore->write(key::language, L10n::language());
    // Server-made texts and translations come again in the new language.
    if (disposed || !me_)
        co_return;
    spawn(refreshUser(), QStringLiteral("profile refresh"));
    if (socket)
        reconnectNow();
    spawn(catchUpAll(), QStringLiteral("catch-up"));
}

QCoro::Task<> AppState::resetAppSettings() {
    co_await setThemeMode(ThemeMode::light);
    co_await setFont(QString());
    co_await setFontScale(1.0);
    co_await setNotifySound(true);
    co_await setNotifyPopup(true);
    co_await setDownloadDir(QString());
    co_await setAutoLock(0);
    co_await removePin();
    co_await secureStore->remove(key::autoLogin);
    notify(StateChanges::ofSettings());
}

QCoro::Task<bool> AppState::autoLoginChoice() {
    co_return switchOn(co_await readKey(key::autoLogin));
}

QCoro::Task<std::optional<QString>> AppState::lastLoginId() {
    co_return co_await readKey(key::lastLoginId);
}

QCoro::Task<std::optional<QString>> AppState::lastLoginCompany() {
    co_return co_await readKey(key::loginCompany);
}

QCoro::Task<std::optional<QString>> AppState::lastServerAddress() {
    co_return co_await readKey(key::lastServerAddress);
}

QCoro::Task<> AppState::rememberSaved(QString fileId, QString path) {
    if (path.isEmpty())
        co_return;
    savedFiles.remove(fileId);
    savedFiles.insert(fileId, path);
    while (savedFiles.size() > kMaxSavedFiles)
        savedFiles.removeFirst();
    notify(StateChanges::ofSettings());
    co_await secureStore->write(key::savedFiles, savedFilesJson(savedFiles));
}

std::optional<QString> AppState::savedPathOf(const QString& fileId) const {
    const QString* path = savedFiles.find(fileId);
    if (!path || !savedFileExists(*path))
        return std::nullopt;
    return *path;
}

QString AppState::downloadFolder() const {
    return downloadDir.isEmpty() ? defaultDownloadFolder() : downloadDir;
}

QCoro::Task<> AppState::setAutoLock(int minutes) {
    autoLockMinutes = minutes;
    lastActivity = Clock::current().now();
    notify(StateChanges::ofLock());
    co_await secureStore->write(key::autoLockMinutes, QString::number(minutes));
}

QCoro::Task<> AppState::removePin() {
    co_await secureStore->remove(key::pinHash);
    co_await secureStore->remove(key::pinSalt);
    co_await secureStore->remove(key::pinFailures);
    pinSet = false;
    notify(StateChanges::ofLock());
}

} // namespace velmora
