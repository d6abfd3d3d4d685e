#pragma once

// Self-update of an installed copy: a signed manifest ("latest.json") below the update address, a newer
// installer downloaded into the per-user update folder, checked against the manifest and started silently.

#include "app_error.h"
#include "clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

enum class UpdateStatus { idle, checking, downloading, ready };

// A manifest or a downloaded installer was refused. The message is one of the fixed English texts below.
class UpdateRejected : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("UpdateRejected"); }
};

// The update server answered with a status other than the one expected ("status 500").
class HttpException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("HttpException"); }
};

inline constexpr qint64 kManifestLimit = 65'536;         // bytes of "latest.json"
inline constexpr qint64 kInstallerLimit = 1'073'741'824; // 1 GiB
inline constexpr char kManifestTag[] =
    "velmora-update-v1"; // 17 characters, then a line feed, then the manifest

// The fields of a signed manifest. Note: the manifest carries no expiry, so an old release that is still
// newer than the running copy can be served again; the signing side's format has no room for one.
struct UpdateManifest {
    QString version; // three decimal numbers separated by points
    QString file;    // the installer's file name
    qint64 size = 0; // the installer's length in bytes
    QString sha256;  // 64 lower-case hexadecimal digits

    // Reads an envelope ({"manifest": base64, "signature": base64}), checks the Ed25519 signature over the
    // tag, a line feed and the manifest's bytes with the given public key (standard Base64 of 32 bytes),
    // then the manifest's fields for the platform. Throws UpdateRejected with the first failing test.
    static UpdateManifest verify(const QByteArray& envelope, const QString& publicKey,
                                 const QString& platform);

    bool operator==(const UpdateManifest&) const = default;
};

// Positive when `version` is newer than `current`, 0 when equal, negative when older. Compares the three
// numbers as numbers of any length (no overflow). Throws FormatException "not a version: <text>" when a
// text is not three decimal numbers separated by points.
int compareVersions(const QString& version, const QString& current = QStringLiteral(VELMORA_VERSION));

// Starts a program detached, without a shell; whether it started.
using StartProcess = std::function<bool(const QString& program, const QStringList& arguments)>;
bool startDetached(const QString& program, const QStringList& arguments);

// The named flags of AppUpdater::check: check({.asked = true}).
struct UpdateCheckOptions {
    bool asked = false;   // the user asked: a failure sets `error`
    bool atStart = false; // the check at program start: a ready installer is offered
};

// The update state of the main process of an installed copy. Views read the public fields; every change
// emits changed() (never after dispose()).
class AppUpdater : public QObject {
    Q_OBJECT
public:
    // The build's update settings; either one empty means the build has no updater.
    static QString builtInBaseAddress();
    static QString builtInPublicKey();

    // The updater of this installed copy, or nullptr: not an installed copy (no installed-copy marker beside
    // the program), no local data folder, or a build without a usable https update address and key.
    static std::unique_ptr<AppUpdater> forThisPc();

    AppUpdater(QString folder, QString executable, QString baseAddress, QString publicKey,
               QObject* parent = nullptr);
    ~AppUpdater() override;

    // Picks up an installer that an earlier run downloaded and verified. Never fails.
    QCoro::Task<> prepare();
    // Whether prepare() found an installer that was not started yet ("attempted" names another version).
    QCoro::Task<bool> shouldInstallAtStart();
    // Checks at once (atStart), then every 6 hours plus 0 to 29 minutes drawn once.
    void start();

    using CheckOptions = UpdateCheckOptions;
    // One check (dropped while another check or an install runs). Never fails.
    QCoro::Task<> check(CheckOptions options = {});
    // Starts the ready installer and then awaits quit. true when the installer was started.
    QCoro::Task<bool> install(std::function<QCoro::Task<>()> quit);
    void dismissOffer();
    void dispose();

    // Files in the update folder.
    QString inFolder(const QString& name) const;
    QString pendingFile() const { return inFolder(QStringLiteral("pending.json")); }
    QString attemptedFile() const { return inFolder(QStringLiteral("attempted")); }

    static constexpr Millis kManifestTimeLimit{30'000};
    static constexpr Millis kHeadTimeLimit{30'000};
    static constexpr Millis kBodyIdleLimit{60'000};
    static constexpr Millis kCheckInterval{6 * 3600 * 1000};

    const QString folder;
    const QString executable;
    const QString platform;    // the manifest's platform word: "linux"
    QString currentVersion;    // the program's own version
    const QString baseAddress; // https folder address ending in "/"
    const QString publicKey;   // Ed25519, standard Base64 of 32 bytes
    std::shared_ptr<QNetworkAccessManager> httpClient;
    StartProcess startProcess = startDetached;

    UpdateStatus status = UpdateStatus::idle;
    std::optional<QString> version;
    double progress = 0;
    std::optional<QString> error; // localized; set only by checks the user asked for and by install
    bool upToDate = false;
    bool offered = false;
    std::optional<UpdateManifest> ready;
    TimerHandle timer;
    bool busy = false;
    bool disposed = false;

signals:
    void changed();

private:
    void notifyChanged();
    QCoro::Task<> runCheck(CheckOptions options);
    QCoro::Task<std::optional<QByteArray>> fetchManifest();
    QCoro::Task<> download(UpdateManifest manifest, QByteArray envelope);
    bool fileMatches(const UpdateManifest& manifest) const;
    void clear();
    void deletePartial();

    QPointer<QNetworkReply> inFlight_; // aborted by dispose()
};

} // namespace velmora
