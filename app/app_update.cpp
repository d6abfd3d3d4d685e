/*
 * Finds, downloads, keeps and starts signed updates of the application. A check fetches the
 * manifest, verifies its signature before reading its fields, and downloads the installer only if
 * its version is newer and not already held. The installer becomes ready after its length and hash
 * match the manifest; the signed envelope is stored beside it so that prepare() can verify
 * everything again in a later run. prepare() has to run before shouldInstallAtStart(), which looks
 * only at what is ready. Checks and installation share the busy flag and exclude each other, while
 * disposed makes suspended downloads end and silences notifications.
 */
#include "app_update.h"

#include "app_log.h"
#include "auto_start.h"
#include "file_transfer_io.h"
#include "http_client_io.h"
#include "json_kit.h"
#include "l10n.h"
#include "spawn.h"
#include "transport_error.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VELMORA_UPDATE_BASE
#define VELMORA_UPDATE_BASE ""
#endif
#ifndef VELMORA_UPDATE_KEY
#define VELMORA_UPDATE_KEY ""
#endif

namespace velmora {

namespace {

void logLine(const QString& text) {
    qInfo().noquote() << text;
}

// Whole-text patterns: a "$" would also match before a final line feed.
const QRegularExpression& versionForm() {
    // The three groups are the numbers that compareVersions() reads. Their length is not limited,
    // so they are compared as text and not converted.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]+)\\.([0-9]+)\\.([0-9]+)")));
    return re;
}
const QRegularExpression& installerNameForm() {
    // The name becomes part of a local path and of the download address. The allowed characters
    // leave out slashes, so it cannot point outside the update folder.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("messenger-setup-[0-9A-Za-z.+-]+\\.run")));
    return re;
}
const QRegularExpression& sha256Form() {
    // Lower case only, because fdMatches() compares this text directly with the output of toHex().
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    return re;
}

std::optional<QByteArray> strictBase64(const std::string& text) {
    // Without the abort option Qt skips characters outside the alphabet, and different texts would
    // decode to the same bytes.
    auto result =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                       QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

bool ed25519Verifies(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature) {
    // Raw Ed25519 keys are 32 bytes and signatures 64. Other lengths are refused before OpenSSL is
    // involved.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                                size_t(publicKey.size()));
    if (!key)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = false;
    // No digest is named because Ed25519 does its own hashing and takes the message in one call.
    // Only a result of 1 is success; 0 and negative values both leave ok false.
    if (ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1)
        ok = EVP_DigestVerify(
                 ctx, reinterpret_cast<const unsigned char*>(signature.constData()), size_t(signature.size()),
                 reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size())) == 1;
    // Both free functions accept null, so a failed context allocation needs no branch of its own.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// A number of any length without leading zeros, so numbers compare by length first and then by digits.
QString withoutLeadingZeros(const QString& digits) {
    qsizetype i = 0;
    // Stops before the last digit: "007" becomes "7" and "000" becomes "0", never an empty text.
    while (i + 1 < digits.size() && digits[i] == QLatin1Char('0'))
        ++i;
    return digits.mid(i);
}

// An open file descriptor, closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd)
        : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same number twice, and the second close could hit a file opened in
    // the meantime.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

int openNoFollow(const QString& path) {
    // Opening fails if the last part of the path is a symbolic link. Child processes do not
    // inherit the descriptor unless install() lifts the close-on-exec flag.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether the open file is a regular file of the manifest's length whose SHA-256 is the manifest's.
bool fdMatches(int fd, const UpdateManifest& manifest) {
    struct stat st {};
    // The cheap checks come first: a directory, a pipe or a file of the wrong length is refused
    // without reading any content.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != manifest.size)
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    off_t offset = 0;
    while (true) {
        // pread() takes its own offset and leaves the descriptor's file position alone, so hashing
        // does not affect a later reader of the same descriptor.
        const ssize_t n = ::pread(fd, buffer.data(), size_t(buffer.size()), offset);
        if (n < 0) {
            // A signal interrupted the read before any data came; the same offset is tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), n));
        offset += n;
    }
    // The bytes actually read are counted again, since the file may have grown or shrunk after
    // fstat().
    return offset == manifest.size && hash.result().toHex() == manifest.sha256.toLatin1();
}

bool pathMatches(const QString& path, const UpdateManifest& manifest) {
    const Fd fd(openNoFollow(path));
    return fd.valid() && fdMatches(fd.get(), manifest);
}

void deleteQuietly(const QString& path) {
    QFileInfo info(path);
    // exists() follows links and reports false for a dangling one, so links are asked about
    // separately and removed too.
    if (!info.exists() && !info.isSymLink())
        return;
    if (!QFile::remove(path))
        logLine(QStringLiteral("update file kept: FileSystemException"));
}

// Writes bytes to path + ".part", flushes them to disk and renames the file over path.
void writeReplacing(const QString& path, const QByteArray& bytes) {
    // The temporary file stands in the same folder, so the rename stays within one file system and
    // replaces the target in a single step. A reader finds the old content or the new, not a
    // half-written file.
    const QString part = path + QStringLiteral(".part");
    {
        QFile file(part);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throwFileSystemError(QStringLiteral("open"), part, EACCES);
        // The data reaches the disk before the rename does; otherwise a crash could leave the
        // final name on an incomplete file. A short write may leave errno at 0, and EIO stands in
        // then.
        if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
            throwFileSystemError(QStringLiteral("write"), part, errno ? errno : EIO);
    }
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0)
        throwFileSystemError(QStringLiteral("rename"), part, errno);
}

bool isUpdateRejected(std::exception_ptr error) {
    // An exception_ptr does not reveal its type, so it is thrown again and sorted by the catch
    // clauses.
    try {
        std::rethrow_exception(error);
    } catch (const UpdateRejected&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        // Messages of the application's own exceptions pass through redactUrls() before they reach
        // the log. An exception of an unknown type gives an empty text.
        return redactUrls(e.message());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return {};
    }
}

} // namespace

// ---- Manifest ---------------------------------------------------------------------------------------------

UpdateManifest UpdateManifest::verify(const QByteArray& envelope, const QString& publicKey,
                                      const QString& platform) {
    using nlohmann::json;
    const auto unreadable = [] { return UpdateRejected(QStringLiteral("the manifest cannot be read")); };

    // The parser refuses malformed UTF-8 as well as malformed JSON.
    const json outer = json::parse(envelope.begin(), envelope.end(), nullptr, false);
    // Parsing runs with exceptions turned off, so bad input comes back as a discarded value and
    // ends in the same rejection as a wrong shape.
    if (outer.is_discarded() || !outer.is_object())
        throw unreadable();
    const auto manifestText = outer.find("manifest");
    const auto signatureText = outer.find("signature");
    if (manifestText == outer.end() || !manifestText->is_string() || signatureText == outer.end() ||
        !signatureText->is_string())
        throw unreadable();
    const std::optional<QByteArray> manifestBytes = strictBase64(manifestText->get<std::string>());
    const std::optional<QByteArray> signature = strictBase64(signatureText->get<std::string>());
    if (!manifestBytes || !signature)
        throw unreadable();

    const std::optional<QByteArray> key = strictBase64(publicKey.toStdString());
    // The signature covers the tag, a line feed and the decoded manifest bytes, not their base64
    // text. The tag ties a signature to this purpose: one made over the bare manifest does not
    // verify here.
    const QByteArray message = QByteArray(kManifestTag) + '\n' + *manifestBytes;
    if (!key || !ed25519Verifies(*key, message, *signature))
        throw UpdateRejected(QStringLiteral("the signature does not match"));

    // The content is parsed only now, after the signature has matched, and from exactly the bytes
    // that were signed.
    const json fields = json::parse(manifestBytes->begin(), manifestBytes->end(), nullptr, false);
    if (fields.is_discarded() || !fields.is_object())
        throw unreadable();
    // A missing field and one of another type both give nullopt, so the checks below treat them
    // alike.
    const auto text = [&](const char* name) -> std::optional<QString> {
        const auto it = fields.find(name);
        if (it == fields.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };

    // An empty optional is unequal to every platform, so a manifest without this field is refused
    // as well.
    if (text("platform") != platform)
        throw UpdateRejected(QStringLiteral("not for this platform"));
    UpdateManifest m;
    const std::optional<QString> version = text("version");
    if (!version || !versionForm().match(*version).hasMatch())
        throw UpdateRejected(QStringLiteral("no version"));
    m.version = *version;
    const std::optional<QString> file = text("file");
    if (!file || !installerNameForm().match(*file).hasMatch())
        throw UpdateRejected(QStringLiteral("bad file name"));
    m.file = *file;
    // Only a JSON integer counts: 12.5, 1e3 and 12.0 are refused.
    const auto size = fields.find("size");
    // An integer too large for 64 bits is stored by the parser as a floating-point number and so
    // is refused here too.
    if (size == fields.end() || !size->is_number_integer())
        throw UpdateRejected(QStringLiteral("bad size"));
    const bool inRange =
        size->is_number_unsigned()
            ? size->get<std::uint64_t>() >= 1 && size->get<std::uint64_t>() <= quint64(kInstallerLimit)
            : false; // a signed integer is negative here
    if (!inRange)
        throw UpdateRejected(QStringLiteral("bad size"));
    // The range check above makes this conversion lossless. A size of at least 1 also keeps the
    // progress division in download() away from zero.
    m.size = qint64(size->get<std::uint64_t>());
    const std::optional<QString> sha256 = text("sha256");
    if (!sha256 || !sha256Form().match(*sha256).hasMatch())
        throw UpdateRejected(QStringLiteral("bad sha256"));
    m.sha256 = *sha256;
    return m;
}

int compareVersions(const QString& version, const QString& current) {
    const QRegularExpressionMatch a = versionForm().match(version);
    if (!a.hasMatch())
        throw FormatException(QStringLiteral("not a version: ") + version);
    const QRegularExpressionMatch b = versionForm().match(current);
    if (!b.hasMatch())
        throw FormatException(QStringLiteral("not a version: ") + current);
    // The first differing group decides. For 1.10.0 against 1.9.3 the second group compares "10"
    // with "9"; the longer number is larger, so the result is 1.
    for (int group = 1; group <= 3; ++group) {
        const QString x = withoutLeadingZeros(a.captured(group));
        const QString y = withoutLeadingZeros(b.captured(group));
        if (x.size() != y.size())
            return x.size() > y.size() ? 1 : -1;
        // Both texts have the same length and no leading zeros, so their character order is their
        // numeric order.
        if (const int c = QString::compare(x, y); c != 0)
            return c > 0 ? 1 : -1;
    }
    return 0;
}

bool startDetached(const QString& program, const QStringList& arguments) {
    // The child is detached because it has to go on running after this process ends.
    return QProcess::startDetached(program, arguments);
}

// ---- Updater ----------------------------------------------------------------------------------------------

QString AppUpdater::builtInBaseAddress() {
    return QStringLiteral(VELMORA_UPDATE_BASE);
}

QString AppUpdater::builtInPublicKey() {
    return QStringLiteral(VELMORA_UPDATE_KEY);
}

std::unique_ptr<AppUpdater> AppUpdater::forThisPc() {
    const QString base = builtInBaseAddress();
    const QString key = builtInPublicKey();
    // A null result means that this copy does not update itself. A build without address or key is
    // an ordinary case and logs nothing, unlike unusable values below.
    if (base.isEmpty() || key.isEmpty())
        return nullptr;
    const QUrl url(base, QUrl::StrictMode);
    const std::optional<QByteArray> rawKey = strictBase64(key.toStdString());
    // The trailing slash matters because names are resolved against the address: with a path of
    // /app/ the manifest is /app/latest.json, with /app it would be /latest.json.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !base.endsWith(QLatin1Char('/')) ||
        !rawKey || rawKey->size() != 32) {
        logLine(QStringLiteral("update: the build's update address or key is unusable"));
        return nullptr;
    }
    const QString executable = QCoreApplication::applicationFilePath();
    if (!isInstalledCopy(executable))
        return nullptr;
    const std::optional<QString> data = localDataDirectory();
    if (!data)
        return nullptr;
    return std::make_unique<AppUpdater>(*data + QStringLiteral("/Quenrith/updates"), executable, base, key);
}

AppUpdater::AppUpdater(QString folder_, QString executable_, QString baseAddress_, QString publicKey_,
                       QObject* parent)
    : QObject(parent)
    , folder(std::move(folder_))
    , executable(std::move(executable_))
    , platform(platformWord())
    , currentVersion(QStringLiteral(VELMORA_VERSION))
    , baseAddress(std::move(baseAddress_))
    , publicKey(std::move(publicKey_))
    , httpClient(createHttpClient()) {}

AppUpdater::~AppUpdater() {
    dispose();
}

QString AppUpdater::inFolder(const QString& name) const {
    return folder + QLatin1Char('/') + name;
}

void AppUpdater::notifyChanged() {
    // After dispose() nothing is emitted, even if a suspended check still runs to its end.
    if (!disposed)
        emit changed();
}

bool AppUpdater::fileMatches(const UpdateManifest& manifest) const {
    return pathMatches(inFolder(manifest.file), manifest);
}

void AppUpdater::clear() {
    // Forgets the held update and removes the folder with everything in it. The status is left to
    // the callers, who know which state follows.
    ready.reset();
    version.reset();
    QDir dir(folder);
    if (dir.exists() && !dir.removeRecursively())
        logLine(QStringLiteral("update folder kept: FileSystemException"));
}

void AppUpdater::deletePartial() {
    const QDir dir(folder);
    if (!dir.exists())
        return;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        // Only unfinished files go. An installer that was ready before the failed check stays
        // usable.
        if (entry.fileName().endsWith(QLatin1String(".part")))
            deleteQuietly(entry.filePath());
    }
}

QCoro::Task<> AppUpdater::prepare() {
    if (!QFileInfo::exists(pendingFile()))
        co_return;
    try {
        QFile file(pendingFile());
        if (!file.open(QIODevice::ReadOnly))
            throwFileSystemError(QStringLiteral("open"), pendingFile(), EACCES);
        // Nothing on disk is taken over from the last run as it stands: the stored envelope is
        // verified again with the key and platform of the running build.
        const UpdateManifest manifest = UpdateManifest::verify(file.readAll(), publicKey, platform);
        // The cheap version test comes first, so only a newer installer is hashed. After a
        // successful installation the pending version equals the current one, the comparison gives
        // 0 and the folder is cleared.
        if (compareVersions(manifest.version, currentVersion) > 0 && fileMatches(manifest)) {
            ready = manifest;
            version = manifest.version;
            status = UpdateStatus::ready;
            offered = true;
            notifyChanged();
            co_return;
        }
        clear();
    } catch (...) {
        logLine(QStringLiteral("update not picked up: ") + exceptionTypeName(std::current_exception()));
        clear();
    }
}

QCoro::Task<bool> AppUpdater::shouldInstallAtStart() {
    if (!ready)
        co_return false;
    const QFileInfo attempted(attemptedFile());
    // A dangling link counts as a present file; opening it then fails and the answer is false.
    if (!attempted.exists() && !attempted.isSymLink())
        co_return true;
    QFile file(attemptedFile());
    if (!file.open(QIODevice::ReadOnly))
        co_return false;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        co_return false;
    // install() records the version before it starts the installer. The same version is therefore
    // not started automatically a second time, which would loop if the installation kept failing;
    // another version does not match the record and gets its turn.
    co_return content != ready->version.toUtf8();
}

void AppUpdater::start() {
    spawn(check({.asked = false, .atStart = true}), QStringLiteral("update check"));
    // bounded(30) yields 0 to 29, so the interval grows by up to 29 minutes. A draw of 12 adds
    // 720,000 ms. It is drawn once and holds for the whole run.
    const quint32 minutes = Random::current().bounded(30);
    timer = Scheduler::current().periodic(kCheckInterval + Millis(qint64(minutes) * 60'000),
                                          [this] { spawn(check(), QStringLiteral("update check")); });
}

QCoro::Task<> AppUpdater::check(CheckOptions options) {
    if (busy || disposed)
        co_return;
    // Set before the first suspension, so a second call arriving while this one waits returns at
    // once.
    busy = true;
    error.reset();
    upToDate = false;
    // An update that is already held stays shown as ready while a newer one is looked for.
    if (status != UpdateStatus::ready)
        status = UpdateStatus::checking;
    notifyChanged();
    logLine(QStringLiteral("update: checking ") + baseAddress + QStringLiteral(" (current ") +
            currentVersion + QLatin1Char(')'));

    std::exception_ptr failure;
    try {
        co_await runCheck(options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logLine(QStringLiteral("update check failed: ") + exceptionTypeName(failure) + QLatin1Char(' ') +
                errorText(failure));
        deletePartial();
        // A failed check falls back to the held installer if there still is one. download() may
        // have given it up already, and then the status is idle.
        status = ready ? UpdateStatus::ready : UpdateStatus::idle;
        version = ready ? std::optional<QString>(ready->version) : std::nullopt;
        // Only a check the user asked for shows an error; background checks leave just the log
        // line.
        if (options.asked)
            error = isUpdateRejected(failure) ? L10n::current().updateRejected()
                                              : L10n::current().updateCheckFailed();
    }
    busy = false;
    notifyChanged();
}

QCoro::Task<> AppUpdater::runCheck(CheckOptions options) {
    const std::optional<QByteArray> fetched = co_await fetchManifest();
    if (!fetched) { // nothing is published
        // A withdrawn manifest also withdraws an installer that was downloaded earlier.
        clear();
        upToDate = true;
    } else {
        const UpdateManifest manifest = UpdateManifest::verify(*fetched, publicKey, platform);
        if (compareVersions(manifest.version, currentVersion) > 0) {
            // The hash identifies the installer, so the same version published with other content
            // is downloaded again, while an unchanged one is not.
            if (!ready || ready->sha256 != manifest.sha256)
                co_await download(manifest, *fetched);
        } else {
            clear();
            upToDate = true;
        }
    }
    if (!ready)
        status = UpdateStatus::idle;
    else if (options.atStart)
        offered = true;
    // When upToDate is false, ready holds a value: either it was held already, or download() set
    // it, since a failed download throws and does not get here.
    logLine(upToDate ? QStringLiteral("update: up to date")
                     : QStringLiteral("update: ready ") + ready->version);
}

// The body of "latest.json"; none when the server answers 404.
QCoro::Task<std::optional<QByteArray>> AppUpdater::fetchManifest() {
    if (disposed)
        throw CancelledException();
    QNetworkRequest request(QUrl(baseAddress).resolved(QUrl(QStringLiteral("latest.json"))));
    request.setRawHeader("Cache-Control", "no-cache");
    QNetworkReply* reply = httpClient->get(request);
    // The limit is enforced while reading: no more than one byte past it is ever held.
    reply->setReadBufferSize(kManifestLimit + 1);
    // The reply can be deleted while the coroutine is suspended; the QPointer turns null then and
    // is tested before the reply is used again.
    QPointer<QNetworkReply> watched(reply);
    // Lets dispose() abort the request from outside.
    inFlight_ = reply;
    const std::unique_ptr<ByteStream> body = replyBodyStream(httpClient, reply, kManifestTimeLimit);
    // Lives until the function returns, so one limit covers the headers and the body together.
    ReplyDeadline deadline(reply, kManifestTimeLimit);
    QByteArray bytes;
    try {
        ReplyWatch head(reply, ReplyWatch::Head);
        co_await head;
        if (!watched)
            throw CancelledException();
        // A reply that has already finished may have failed without any headers, so transport
        // errors are sorted out before the status is read.
        if (watched->isFinished())
            throwIfTransportFailure(*watched, deadline.timedOut());
        const QVariant status = watched->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            throw NetworkException(QStringLiteral("no HTTP answer"));
        // The only status that counts as an answer without a manifest; every other one except 200
        // is an error and leaves a held update in place.
        if (status.toInt() == 404)
            co_return std::nullopt;
        if (status.toInt() != 200)
            throw HttpException(QStringLiteral("status ") + QString::number(status.toInt()));
        while (const std::optional<QByteArray> chunk = co_await body->next()) {
            // Tested before appending, so the collected bytes never exceed the limit.
            if (bytes.size() + chunk->size() > kManifestLimit)
                throw UpdateRejected(QStringLiteral("the manifest is too large"));
            bytes += *chunk;
        }
    } catch (const UpdateRejected&) {
        throw;
    } catch (const HttpException&) {
        throw;
    } catch (...) {
        // A request ended by the deadline surfaces as some other network error, and is reported
        // here as the timeout it was. Rejections and HTTP errors keep their own type, because
        // check() picks its message by it.
        if (deadline.timedOut())
            throw TimeoutException(QStringLiteral("no answer within the time limit"));
        throw;
    }
    if (disposed)
        throw CancelledException();
    co_return std::optional<QByteArray>(bytes);
}

QCoro::Task<> AppUpdater::download(UpdateManifest manifest, QByteArray envelope) {
    status = UpdateStatus::downloading;
    version = manifest.version;
    progress = 0;
    notifyChanged();
    if (!QDir().mkpath(folder))
        throwFileSystemError(QStringLiteral("mkdir"), folder, EACCES);
    // Access is limited to the owner before any file is written into the folder.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QNetworkRequest request(QUrl(baseAddress).resolved(QUrl(manifest.file)));
    QNetworkReply* reply = httpClient->get(request);
    reply->setReadBufferSize(1024 * 1024);
    QPointer<QNetworkReply> watched(reply);
    inFlight_ = reply;
    const std::unique_ptr<ByteStream> body = replyBodyStream(httpClient, reply, kBodyIdleLimit);
    {
        // This deadline covers only the wait for the headers and is cancelled after it, so a large
        // installer on a slow line is not cut off by it.
        ReplyDeadline deadline(reply, kHeadTimeLimit);
        ReplyWatch head(reply, ReplyWatch::Head);
        co_await head;
        deadline.cancel();
        if (!watched || disposed)
            throw CancelledException();
        if (watched->isFinished())
            throwIfTransportFailure(*watched, deadline.timedOut());
    }
    const QVariant httpStatus = watched->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!httpStatus.isValid())
        throw NetworkException(QStringLiteral("no HTTP answer"));
    if (httpStatus.toInt() != 200)
        throw HttpException(QStringLiteral("status ") + QString::number(httpStatus.toInt()));

    const QString partPath = inFolder(manifest.file + QStringLiteral(".part"));
    qint64 count = 0;
    {
        QFile part(partPath);
        if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throwFileSystemError(QStringLiteral("open"), partPath, EACCES);
        part.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        int notifiedPercent = 0;
        while (const std::optional<QByteArray> chunk = co_await body->next()) {
            if (disposed)
                throw CancelledException();
            count += chunk->size();
            // Tested before writing, so the partial file never grows past the signed size,
            // whatever the server sends.
            if (count > manifest.size)
                throw UpdateRejected(QStringLiteral("larger than was signed"));
            if (part.write(*chunk) != chunk->size())
                throwFileSystemError(QStringLiteral("write"), partPath, EIO);
            progress = double(count) / double(manifest.size);
            const int percent = int(std::floor(progress * 100));
            // Listeners hear of whole percents only. With 200,000 bytes in chunks of 1,000, each
            // chunk is half a percent, so about every second one notifies.
            if (percent != notifiedPercent) {
                notifiedPercent = percent;
                notifyChanged();
            }
        }
        // The block closes the file afterwards, so the check below reads back what was really
        // written.
        if (!part.flush() || ::fsync(part.handle()) != 0)
            throwFileSystemError(QStringLiteral("flush"), partPath, errno ? errno : EIO);
    }
    if (count != manifest.size || !pathMatches(partPath, manifest))
        throw UpdateRejected(QStringLiteral("not the file that was signed"));

    // The held update is given up before its file is deleted or replaced. If a later step throws,
    // check() finds ready empty and does not offer an installer that is gone.
    const std::optional<UpdateManifest> old = std::exchange(ready, std::nullopt);
    if (old && old->file != manifest.file)
        deleteQuietly(inFolder(old->file));
    const QString installer = inFolder(manifest.file);
    if (::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(installer).constData()) != 0)
        throwFileSystemError(QStringLiteral("rename"), partPath, errno);
    // Written after the installer is in place. If the process stops between the two steps, an
    // older envelope no longer matches the folder's files and prepare() clears them.
    writeReplacing(pendingFile(), envelope);
    ready = manifest;
    version = manifest.version;
    status = UpdateStatus::ready;
}

QCoro::Task<bool> AppUpdater::install(std::function<QCoro::Task<>()> quit) {
    if (!ready)
        co_return false;
    if (busy) {
        error = L10n::current().updateBusy();
        notifyChanged();
        co_return false;
    }
    busy = true;
    error.reset();
    // quit() may destroy this object while the coroutine waits; after it, members are touched only
    // if self is still set.
    QPointer<AppUpdater> self(this);
    try {
        // The file that is hashed is the file that is started: it is opened once, without following a link,
        // and executed through its descriptor, so nothing can swap it in between.
        const Fd fd(openNoFollow(inFolder(ready->file)));
        // Hashed again, since the file may have changed on disk between the download and this
        // call.
        if (!fd.valid() || !fdMatches(fd.get(), *ready)) {
            clear();
            status = UpdateStatus::idle;
            error = L10n::current().updateFileCorrupt();
            busy = false;
            notifyChanged();
            co_return false;
        }
        // Recorded before the start, so an attempt that ends in a crash counts too.
        writeReplacing(attemptedFile(), ready->version.toUtf8());
        // The download was stored without the execute bit. Changing it through the descriptor
        // reaches the hashed file even if the path now names another.
        if (::fchmod(fd.get(), S_IRWXU) != 0)
            throwFileSystemError(QStringLiteral("chmod"), inFolder(ready->file), errno);
        // The child needs the descriptor: an interpreted installer is read back through the same path.
        if (::fcntl(fd.get(), F_SETFD, 0) != 0)
            throwFileSystemError(QStringLiteral("fcntl"), inFolder(ready->file), errno);
        const QStringList arguments{
            QStringLiteral("--silent"),
            QStringLiteral("--wait-pid=") + QString::number(QCoreApplication::applicationPid()),
            QStringLiteral("--restart-app=") + executable,
        };
        // In the child, /proc/self refers to the child, where the inherited descriptor has the
        // same number. An unset startProcess counts as not started. Afterwards the close-on-exec
        // flag returns, so later children do not get the descriptor.
        const bool started =
            startProcess &&
            startProcess(QStringLiteral("/proc/self/fd/") + QString::number(fd.get()), arguments);
        ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
        if (!started)
            throw AppException(QStringLiteral("the installer did not start"));
        co_await quit();
    } catch (...) {
        logLine(QStringLiteral("update not started: ") + exceptionTypeName(std::current_exception()));
        if (!self)
            co_return false;
        error = L10n::current().updateStartFailed();
        busy = false;
        notifyChanged();
        co_return false;
    }
    if (!self)
        co_return true;
    // Reached when quit() returned and the application is still alive; checks are possible again.
    busy = false;
    notifyChanged();
    co_return true;
}

void AppUpdater::dismissOffer() {
    // Takes back only the offer. The installer stays ready and install() still works.
    offered = false;
    notifyChanged();
}

void AppUpdater::dispose() {
    if (disposed)
        return;
    // Set before the abort, because aborting can resume a waiting coroutine at once; it then sees
    // the flag and cancels. The flag also makes a second call, such as the destructor's, do
    // nothing.
    disposed = true;
    timer.cancel();
    if (inFlight_ && !inFlight_->isFinished())
        inFlight_->abort();
    if (httpClient)
        httpClient->clearConnectionCache();
}

} // namespace velmora
