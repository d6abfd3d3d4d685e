// Device settings and the remembered sign-in choices, read from and written to the secure store.

#include "app_state_settings.h"

#include "app_state.h"
#include "app_state_keys.h"
#include "message_log.h"
#include "secure_store.h"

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

// Writes the two words that switchOn reads back. Off must be stored as exactly "false", because
// any other text would come back as on at the next start.
QString switchText(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Switches are on unless they hold exactly "false".
bool switchOn(const std::optional<QString>& stored) {
    // The comparison is case-sensitive, so "False", "0" and an empty text all count as on, as does
    // a key that was never stored.
    return !(stored && *stored == QLatin1String("false"));
}

// An absent or unknown text gives light, which is also what resetAppSettings sets. The words
// compared here have to match what themeModeName returns for setThemeMode, or the choice is lost
// at the next start.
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

// An ordered object keeps the insertion order, so the oldest entry is written first and
// restoreSavedFiles rebuilds the map with the same ages.
QString savedFilesJson(const OrderedMap<QString>& files) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [fileId, path] : files)
        object[fileId.toStdString()] = path.toStdString();
    return QString::fromStdString(object.dump());
}

} // namespace

StateSettings::StateSettings(AppState& state, StateNotices& notices)
    : state_(state)
    , notices_(notices) {}

// Writes the scale so that parseFontScale reads the same number back. Whole values get a trailing
// ".0" and the others the shortest exact form: 1 becomes "1.0" and 1.25 stays "1.25".
QString AppState::fontScaleText(double scale) {
    if (std::isfinite(scale) && scale == std::trunc(scale) && std::abs(scale) < 1e21)
        return QString::number(scale, 'f', 0) + QStringLiteral(".0");
    return QString::number(scale, 'g', QLocale::FloatingPointShortest);
}

// A failed read gives the same answer as an absent key, so callers fall back to their default and
// need no error handling of their own.
QCoro::Task<std::optional<QString>> StateSettings::readKey(QString name) {
    try {
        // Awaited inside the try because a failure of the read surfaces at the co_await. Returning
        // the task unawaited would carry the exception past the catch.
        co_return co_await state_.secureStore->read(name);
    } catch (...) {
        // The key names a setting, never its value.
        qWarning().noquote() << QStringLiteral("setting not read: ") + name + u' ' +
                                    exceptionTypeName(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<QHash<QString, QString>> StateSettings::readKeys(QStringList keys) {
    // C++ allows no co_await inside a catch handler, so a failed request leaves this empty and the
    // single reads follow after the try block. An empty hash is still an answer and is returned as
    // it is.
    std::optional<QHash<QString, QString>> values;
    try {
        values = co_await state_.secureStore->readMany(keys);
    } catch (...) {
        // Read again one by one below: each key is then logged as a single read is.
    }
    if (values)
        co_return *values;
    QHash<QString, QString> found;
    for (const QString& name : keys) {
        // A key without a value is left out rather than stored as an empty text, so a lookup can
        // tell absent from empty.
        if (std::optional<QString> value = co_await readKey(name))
            found.insert(name, *value);
    }
    co_return found;
}

// The keys that applyDeviceSettings evaluates. A setting added there but not here would not be
// requested by restoreDeviceSettings and would take its default at each start. The list is static,
// so the returned reference stays valid.
const QStringList& StateSettings::deviceSettingKeys() {
    static const QStringList names{
        key::language,    key::serverLanguages, key::themeMode,  key::fontChoice,         key::fontScale,
        key::notifySound, key::notifyPopup,     key::savedFiles, key::captureHidesWindow, key::downloadDir};
    return names;
}

QCoro::Task<> StateSettings::restoreDeviceSettings() {
    // One request for all of them: the first screen waits for these.
    QPointer<AppState> self(&state_);
    QCoro::Task<QHash<QString, QString>> reading = readKeys(deviceSettingKeys());
    const QHash<QString, QString> stored = co_await std::move(reading);
    // state_ is a plain reference and cannot show whether the AppState outlived the wait. Only the
    // QPointer can, and applying the values without this check could write into a destroyed
    // object.
    if (self)
        applyDeviceSettings(stored);
}

// Runs without waiting and announces once at the end, so listeners see all values together. An
// absent key puts the default in force, except for the saved files, which then stay as they are.
void StateSettings::applyDeviceSettings(const QHash<QString, QString>& stored) {
    const auto value = [&stored](const QString& name) -> std::optional<QString> {
        const auto it = stored.constFind(name);
        return it == stored.constEnd() ? std::nullopt : std::optional<QString>(*it);
    };
    const std::optional<QString> language = value(key::language);
    L10n::use(language.value_or(QStringLiteral("ko")));
    // Takes the language L10n reports instead of the stored text, so requests and the interface
    // use the same one.
    state_.api.acceptLanguage = L10n::language();

    const std::optional<QString> languages = value(key::serverLanguages);
    // Skipping empty parts turns an empty text into an empty list, which is how
    // rememberServerLanguages stores one. A plain split would give a list with one empty code.
    state_.serverLanguages =
        languages ? languages->split(QLatin1Char(','), Qt::SkipEmptyParts) : QStringList();

    state_.themeMode = parseThemeMode(value(key::themeMode));

    state_.fontChoice = value(key::fontChoice).value_or(QString());
    // "system" and an empty name mean the same choice; in memory it is kept as the empty name,
    // which resetAppSettings sets too.
    if (state_.fontChoice == u"system")
        state_.fontChoice.clear();

    state_.fontScale = parseFontScale(value(key::fontScale));

    state_.notifySound = switchOn(value(key::notifySound));
    state_.notifyPopup = switchOn(value(key::notifyPopup));

    restoreSavedFiles(value(key::savedFiles));

    state_.captureHidesWindow = switchOn(value(key::captureHidesWindow));
    state_.downloadDir = value(key::downloadDir).value_or(QString());

    notices_.notify(StateChanges::ofSettings());
}

// Replaces the map with the stored entries. Text that does not parse leaves it empty, and a bad
// entry ends the reading but keeps those before it: {"a":"/x","b":5} leaves only a.
void StateSettings::restoreSavedFiles(const std::optional<QString>& text) {
    if (!text)
        return;
    state_.savedFiles.clear();
    // The stored order is the age of the entries, which QJsonDocument would lose by sorting the keys.
    try {
        const nlohmann::ordered_json object = nlohmann::ordered_json::parse(text->toStdString());
        if (!object.is_object())
            throw FormatException(QStringLiteral("saved files: not an object"));
        for (const auto& [fileId, path] : object.items()) {
            if (!path.is_string())
                throw FormatException(QStringLiteral("saved files: a path is not a text"));
            state_.savedFiles.insert(QString::fromStdString(fileId),
                                     QString::fromStdString(path.get<std::string>()));
        }
    } catch (const nlohmann::json::exception&) {
        // The library's message can quote part of the stored text, so only a fixed name is logged.
        qWarning().noquote() << QStringLiteral("saved files not read: FormatException");
    } catch (const AppException& e) {
        qWarning().noquote() << QStringLiteral("saved files not read: ") + e.typeName();
    }
}

// A setting is in force and announced at once; the returned write keeps it for the next start.
QCoro::Task<> StateSettings::announceAndKeep(const QString& key, QString value) {
    // This is a plain function, not a coroutine, so the announcement is made before the call
    // returns. A failing write does not take the new value back; it stays in force for this run.
    notices_.notify(StateChanges::ofSettings());
    return state_.secureStore->write(key, std::move(value));
}

QCoro::Task<> StateSettings::setThemeMode(ThemeMode mode) {
    // The field is set before the announcement so that listeners read the new value. The setters
    // below keep the same order.
    state_.themeMode = mode;
    return announceAndKeep(key::themeMode, themeModeName(mode));
}

QCoro::Task<> StateSettings::setFont(QString fontName) {
    state_.fontChoice = fontName;
    return announceAndKeep(key::fontChoice, fontName);
}

QCoro::Task<> StateSettings::setFontScale(double scale) {
    state_.fontScale = scale;
    return announceAndKeep(key::fontScale, state_.fontScaleText(scale));
}

QCoro::Task<> StateSettings::setNotifySound(bool on) {
    state_.notifySound = on;
    return announceAndKeep(key::notifySound, switchText(on));
}

QCoro::Task<> StateSettings::setNotifyPopup(bool on) {
    state_.notifyPopup = on;
    return announceAndKeep(key::notifyPopup, switchText(on));
}

QCoro::Task<> StateSettings::setCaptureHidesWindow(bool on) {
    state_.captureHidesWindow = on;
    return announceAndKeep(key::captureHidesWindow, switchText(on));
}

QCoro::Task<> StateSettings::setDownloadDir(QString folder) {
    state_.downloadDir = folder;
    return announceAndKeep(key::downloadDir, folder);
}

QCoro::Task<> StateSettings::rememberServerLanguages(QStringList codes) {
    state_.serverLanguages = codes;
    // The comma is the separator when reading back, so a code must not contain one. The codes ko
    // and en are stored as "ko,en".
    return announceAndKeep(key::serverLanguages, codes.join(QLatin1Char(',')));
}

QCoro::Task<> StateSettings::setLanguage(QString code) {
    // Choosing the language already in force writes nothing, announces nothing and fetches
    // nothing.
    if (code == L10n::language())
        co_return;
    L10n::use(code);
    state_.api.acceptLanguage = L10n::language();
    notices_.notify(StateChanges::ofSettings());
    QCoro::Task<> writing = state_.secureStore->write(key::language, L10n::language());
    co_await std::move(writing);
    // Server-made texts and translations come again in the new language.
    if (state_.disposed || !state_.me_)
        co_return;
    // Spawned rather than awaited, so the caller waits for the write only and not for the network.
    spawn(state_.refreshUser(), QStringLiteral("profile refresh"));
    if (state_.socket)
        state_.reconnectNow();
    spawn(state_.catchUpAll(), QStringLiteral("catch-up"));
}

// The steps run one after another, so a write that throws ends the reset there. Language, server
// languages, saved files and captureHidesWindow are not touched.
QCoro::Task<> StateSettings::resetAppSettings() {
    co_await setThemeMode(ThemeMode::light);
    QCoro::Task<> resettingFont = setFont(QString());
    co_await std::move(resettingFont);
    co_await setFontScale(1.0);
    co_await setNotifySound(true);
    co_await setNotifyPopup(true);
    QCoro::Task<> resettingFolder = setDownloadDir(QString());
    co_await std::move(resettingFolder);
    co_await setAutoLock(0);
    co_await removePin();
    // Removing the key turns automatic sign-in back on, because autoLoginChoice takes an absent
    // value as on.
    co_await state_.secureStore->remove(key::autoLogin);
    notices_.notify(StateChanges::ofSettings());
}

QCoro::Task<bool> StateSettings::autoLoginChoice() {
    QCoro::Task<std::optional<QString>> reading = readKey(key::autoLogin);
    // A failed read also arrives here as absent and therefore answers true.
    const std::optional<QString> stored = co_await std::move(reading);
    co_return switchOn(stored);
}

QCoro::Task<std::optional<QString>> StateSettings::lastLoginId() {
    // None means either that nothing was stored or that the read failed; the same holds for the
    // two reads below.
    co_return co_await readKey(key::lastLoginId);
}

QCoro::Task<std::optional<QString>> StateSettings::lastLoginCompany() {
    co_return co_await readKey(key::loginCompany);
}

QCoro::Task<std::optional<QString>> StateSettings::lastServerAddress() {
    co_return co_await readKey(key::lastServerAddress);
}

QCoro::Task<> StateSettings::rememberSaved(QString fileId, QString path) {
    // An empty path is ignored and leaves an earlier entry for the file in place.
    if (path.isEmpty())
        co_return;
    // Removed first so that the entry moves to the newest end. With a, b, c in the map, saving a
    // again gives b, c, a, and b is the next to be dropped.
    state_.savedFiles.remove(fileId);
    state_.savedFiles.insert(fileId, path);
    while (state_.savedFiles.size() > AppState::kMaxSavedFiles)
        state_.savedFiles.removeFirst();
    notices_.notify(StateChanges::ofSettings());
    // The text is built before the wait, so this write holds the map as it is now, whatever
    // changes later.
    QCoro::Task<> writing = state_.secureStore->write(key::savedFiles, savedFilesJson(state_.savedFiles));
    co_await std::move(writing);
}

std::optional<QString> StateSettings::savedPathOf(const QString& fileId) const {
    const QString* path = state_.savedFiles.find(fileId);
    // An entry whose file is gone counts as none but stays in the map, so it is found again if the
    // file returns.
    if (!path || !savedFileExists(*path))
        return std::nullopt;
    return *path;
}

QString StateSettings::downloadFolder() const {
    // An empty folder stands for the default, which is looked up at each call and not written into
    // the setting.
    return state_.downloadDir.isEmpty() ? defaultDownloadFolder() : state_.downloadDir;
}

QCoro::Task<> StateSettings::setAutoLock(int minutes) {
    state_.autoLockMinutes = minutes;
    // Idle time starts anew with the change. After 12 quiet minutes, a new limit of 5 would
    // otherwise already have passed.
    state_.lastActivity = Clock::current().now();
    notices_.notify(StateChanges::ofLock());
    QCoro::Task<> writing = state_.secureStore->write(key::autoLockMinutes, QString::number(minutes));
    co_await std::move(writing);
}

QCoro::Task<> StateSettings::removePin() {
    co_await state_.secureStore->remove(key::pinHash);
    co_await state_.secureStore->remove(key::pinSalt);
    co_await state_.secureStore->remove(key::pinFailures);
    // Reached only when all three removals succeeded. If one throws, pinSet keeps its value and no
    // change is announced.
    state_.pinSet = false;
    notices_.notify(StateChanges::ofLock());
}

// ---- The state's operations of this area ------------------------------------------------------------

QCoro::Task<> AppState::restoreDeviceSettings() {
    // The methods from here on only pass the call along. They return the task itself instead of
    // awaiting it, so a setter's field and announcement are already done when the call returns.
    return settings_->restoreDeviceSettings();
}

QCoro::Task<> AppState::setThemeMode(ThemeMode mode) {
    return settings_->setThemeMode(mode);
}

QCoro::Task<> AppState::setFont(QString fontName) {
    return settings_->setFont(std::move(fontName));
}

QCoro::Task<> AppState::setFontScale(double scale) {
    return settings_->setFontScale(scale);
}

QCoro::Task<> AppState::setNotifySound(bool on) {
    return settings_->setNotifySound(on);
}

QCoro::Task<> AppState::setNotifyPopup(bool on) {
    return settings_->setNotifyPopup(on);
}

QCoro::Task<> AppState::setCaptureHidesWindow(bool on) {
    return settings_->setCaptureHidesWindow(on);
}

QCoro::Task<> AppState::setDownloadDir(QString folder) {
    return settings_->setDownloadDir(std::move(folder));
}

QCoro::Task<> AppState::rememberServerLanguages(QStringList codes) {
    return settings_->rememberServerLanguages(std::move(codes));
}

QCoro::Task<> AppState::setLanguage(QString code) {
    return settings_->setLanguage(std::move(code));
}

QCoro::Task<> AppState::resetAppSettings() {
    return settings_->resetAppSettings();
}

QCoro::Task<bool> AppState::autoLoginChoice() {
    return settings_->autoLoginChoice();
}

QCoro::Task<std::optional<QString>> AppState::lastLoginId() {
    return settings_->lastLoginId();
}

QCoro::Task<std::optional<QString>> AppState::lastLoginCompany() {
    return settings_->lastLoginCompany();
}

QCoro::Task<std::optional<QString>> AppState::lastServerAddress() {
    return settings_->lastServerAddress();
}

QCoro::Task<> AppState::rememberSaved(QString fileId, QString path) {
    return settings_->rememberSaved(std::move(fileId), std::move(path));
}

std::optional<QString> AppState::savedPathOf(const QString& fileId) const {
    // Answers from the map in memory and a look at the disk, without reading the store, so stored
    // entries are found only after the device settings were restored.
    return settings_->savedPathOf(fileId);
}

QString AppState::downloadFolder() const {
    return settings_->downloadFolder();
}

QCoro::Task<> AppState::setAutoLock(int minutes) {
    return settings_->setAutoLock(minutes);
}

QCoro::Task<> AppState::removePin() {
    return settings_->removePin();
}

} // namespace velmora
