// Self-update: the signed manifest's checks, version comparison, and the updater against an update server on
// loopback (TLS with a test CA): checks, downloads, their limits in virtual time, and starting an installer.
// Every key pair is made at run time; no private key is ever stored.

#include "api_fixture.h"
#include "app_state.h"
#include "app_update.h"
#include "file_helpers.h"
#include "http_server.h"
#include "json_kit.h"
#include "l10n.h"
#include "secure_store.h"
#include "test_tls.h"
#include "trusted_roots_io.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <openssl/evp.h>

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// An Ed25519 key pair made for one test run.
class SigningKey {
public:
    // Key generation gives null when it fails; publicKey() then answers an empty text.
    SigningKey()
        : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
    ~SigningKey() { EVP_PKEY_free(key_); }
    // The destructor frees the key, so a copy would lead to freeing it twice.
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    QString publicKey() const {
        // A raw Ed25519 public key has 32 bytes. The length goes in as the room available and
        // comes back as the number of bytes written. As Base64 it becomes a text of 44 characters,
        // the form in which the updater and verify() take the key.
        unsigned char raw[32];
        size_t length = sizeof raw;
        if (!key_ || EVP_PKEY_get_raw_public_key(key_, raw, &length) != 1)
            return {};
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(raw), qsizetype(length)).toBase64());
    }
    QByteArray sign(const QByteArray& message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // An Ed25519 signature has 64 bytes. The algorithm does its own hashing, so no digest is
        // named below, and OpenSSL signs the whole message in one call instead of piece by piece.
        unsigned char signature[64];
        size_t length = sizeof signature;
        const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
                        EVP_DigestSign(ctx, signature, &length,
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       size_t(message.size())) == 1;
        // Freed on success and failure alike, before the result is built. A failed signing answers
        // an empty array.
        EVP_MD_CTX_free(ctx);
        return ok ? QByteArray(reinterpret_cast<const char*>(signature), qsizetype(length)) : QByteArray();
    }

private:
    // Owned by this object and freed in the destructor.
    EVP_PKEY* key_;
};

QByteArray manifestText(const QString& version, const QString& file, const QByteArray& size,
                        const QString& sha256, const QString& platform = "linux") {
    // The JSON is joined by hand so that tests control its exact bytes. The size is inserted
    // without quotes, which allows forms such as 12.5, 1e3 or a quoted text. Nothing is escaped: a
    // backslash followed by n in a value reaches the JSON parser as an escaped line feed.
    return "{\"platform\":\"" + platform.toUtf8() + "\",\"version\":\"" + version.toUtf8() +
           "\",\"file\":\"" + file.toUtf8() + "\",\"size\":" + size + ",\"sha256\":\"" + sha256.toUtf8() +
           "\"}";
}

QByteArray envelopeOf(const QByteArray& manifest, const QByteArray& signature) {
    // The manifest travels as Base64 inside the envelope, so the bytes that were signed arrive
    // unchanged, whatever the JSON around them looks like.
    return QJsonDocument(QJsonObject{{"manifest", QString::fromLatin1(manifest.toBase64())},
                                     {"signature", QString::fromLatin1(signature.toBase64())}})
        .toJson(QJsonDocument::Compact);
}

QByteArray signedEnvelope(const SigningKey& key, const QByteArray& manifest) {
    // The signature covers the tag, a line feed and then the manifest. A signature over the
    // manifest alone is refused, as one of the cases below shows.
    return envelopeOf(manifest, key.sign(QByteArray(kManifestTag) + '\n' + manifest));
}

QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Has the form of a SHA-256, 64 lower-case hexadecimal digits, and serves where only the form is
// looked at and no installer is downloaded.
const QString kSha = QString(64, QLatin1Char('a'));

// The failure message of a verification, or "ok".
QString verdict(const SigningKey& key, const QByteArray& envelope) {
    // Only UpdateRejected becomes a text. Another kind of exception passes through and fails the
    // test, so a malformed envelope may not surface as some other error.
    try {
        UpdateManifest::verify(envelope, key.publicKey(), "linux");
        return "ok";
    } catch (const UpdateRejected& e) {
        return e.message();
    }
}

// The update server: answers by path, records every request.
class UpdateServer {
public:
    bool start(const TestTls& tls) {
        http.setTls(tls.certificate, tls.key);
        // The request is recorded before it is answered, so a test can see it arrive even when the
        // answer is set to stall. A path without an answer gets 404, which is also what the
        // updater sees before anything is published. The handler holds this pointer, so the object
        // must stay where it is while the server runs.
        http.setHandler([this](const HttpRequest& request, Responder out) {
            requests.append(request);
            out.respond(answers.value(request.path(), HttpResponse::text(404, "not found")));
        });
        return http.listen();
    }
    // To be called after start(), once the server has its port.
    QString base() const { return "https://127.0.0.1:" + QString::number(http.port()) + "/updates/"; }
    int count(const QString& path) const {
        return int(std::count_if(requests.begin(), requests.end(),
                                 [&](const HttpRequest& r) { return r.path() == path; }));
    }

    HttpServer http;
    // Keyed by path and looked up at each request, so a test can replace an answer between two
    // checks of the same updater.
    QHash<QString, HttpResponse> answers;
    QList<HttpRequest> requests;
};

const QString kLatest = "/updates/latest.json";
const QString kExe = "/opt/Velmora/tessaly";

class UpdaterTest : public ::testing::Test {
protected:
    // One certificate serves the whole suite. Making it may fail and leave the optional empty,
    // which SetUp() checks before each test.
    static void SetUpTestSuite() {
        tlsDir = new QTemporaryDir;
        tls = new std::optional<TestTls>(TestTls::make(tlsDir->path()));
    }
    static void TearDownTestSuite() {
        delete tls;
        delete tlsDir;
    }

    void SetUp() override {
        ASSERT_TRUE(tls->has_value());
        // Saved before the test CA is added to the trusted roots and put back in TearDown(), so
        // that the process does not go on with the changed TLS settings.
        savedTls = QSslConfiguration::defaultConfiguration();
        addTrustedRoots({(*tls)->ca});
        // The server has to run before the updater is made, because makeUpdater() takes the
        // address, with its port, from it.
        ASSERT_TRUE(server.start(**tls));
        L10n::use("en");
        updater = makeUpdater();
    }
    void TearDown() override {
        // The updater goes first, while the server, the log and the TLS settings it worked with
        // are still in place.
        updater.reset();
        L10n::use("ko");
        QSslConfiguration::setDefaultConfiguration(savedTls);
    }

    // Each call stands for a new start of the program: the folder, server and key are the same,
    // but nothing is known beyond what lies on disk.
    std::unique_ptr<AppUpdater> makeUpdater() {
        return std::make_unique<AppUpdater>(folder(), kExe, server.base(), key.publicKey());
    }
    // Only the path; the folder does not exist until a test or the updater makes it, and several
    // tests check that it is gone again.
    QString folder() const { return dir.filePath("Quenrith/updates"); }
    QString inFolder(const QString& name) const { return folder() + "/" + name; }

    // Publishes a version with its installer; answers the envelope.
    QByteArray publish(const QString& version, const QByteArray& installer, const QString& file = {}) {
        // The default name follows the pattern that verify() accepts: messenger-setup-, something
        // in between, then .run.
        const QString name = file.isEmpty() ? "messenger-setup-" + version + ".run" : file;
        // Size and hash are those of the installer given here, so a published version is good as
        // it stands. A test that wants a bad download replaces the installer's answer after this
        // call.
        const QByteArray envelope = signedEnvelope(
            key, manifestText(version, name, QByteArray::number(installer.size()), sha256Of(installer)));
        server.answers[kLatest] = HttpResponse::text(200, envelope, "application/json");
        server.answers["/updates/" + name] = HttpResponse::text(200, installer, "application/octet-stream");
        return envelope;
    }

    // Returns when the whole check is over, including a download that follows from it. Tests that
    // must act in the middle of a check use startCall() instead.
    void check(AppUpdater::CheckOptions options = {}) { await(updater->check(options)); }
    QStringList updateLines() const { return log.lines.filter(QRegularExpression("^update")); }

    static inline QTemporaryDir* tlsDir = nullptr;
    static inline std::optional<TestTls>* tls = nullptr;
    QSslConfiguration savedTls;
    QTemporaryDir dir;
    SigningKey key;
    UpdateServer server;
    LogCapture log;
    std::unique_ptr<AppUpdater> updater;
};

} // namespace

// ---- The manifest -----------------------------------------------------------------------------------------

TEST(UpdateManifestVerify, EveryFormInItsOrder) {
    // Two unrelated pairs: verdict() checks with the public key of the first, so what the second
    // one signs has to be refused.
    SigningKey key;
    SigningKey stranger;
    const auto m = [](const char* version, const char* file, const char* size, const QString& sha,
                      const char* platform = "linux") {
        return manifestText(version, file, size, sha, platform);
    };
    const QByteArray good = m("0.3.63", "messenger-setup-0.3.63.run", "1000", kSha);
    // The exact bytes that a valid signature covers. The cases below pair this signature with
    // changed manifests.
    const QByteArray tagged = QByteArray(kManifestTag) + '\n' + good;
    // Parsing this gives the same values as before, so it can only be refused if the signature is
    // checked over the bytes and not over the parsed content.
    const QByteArray flipped = [&] {
        QByteArray b = good;
        b.replace("\"size\":1000", "\"size\": 1000"); // the same JSON, other bytes
        return b;
    }();
    struct Case {
        const char* name;
        QByteArray envelope;
        QString expected;
    };
    // The cases follow the order of the checks: envelope, signature, then the manifest's platform,
    // version, file name, size and hash. "platform before version" pins that order down: its
    // version, file, size and hash are all wrong too, yet only the platform is reported. The
    // largest size allowed is 1073741824 bytes, exactly 1 GiB, and one byte more is refused.
    const Case cases[] = {
        {"good", signedEnvelope(key, good), "ok"},
        {"largest size", signedEnvelope(key, m("0.3.63", "messenger-setup-0.3.63.run", "1073741824", kSha)),
         "ok"},
        {"other keys ignored", signedEnvelope(key, good.chopped(1) + ",\"notes\":[1,2]}"), "ok"},
        {"name with every allowed kind",
         signedEnvelope(key, m("1.0.0", "messenger-setup-1.0.0+b-2.x.run", "1", kSha)), "ok"},
        // The envelope.
        {"not JSON", "manifest", "the manifest cannot be read"},
        {"not an object", "[1]", "the manifest cannot be read"},
        {"malformed UTF-8", "{\"manifest\":\"\xff\",\"signature\":\"\"}", "the manifest cannot be read"},
        {"manifest not a text", "{\"manifest\":1,\"signature\":\"AA==\"}", "the manifest cannot be read"},
        {"signature missing", "{\"manifest\":\"" + good.toBase64() + "\"}", "the manifest cannot be read"},
        {"not Base64", "{\"manifest\":\"@@@@\",\"signature\":\"AA==\"}", "the manifest cannot be read"},
        // The signature.
        {"another key", signedEnvelope(stranger, good), "the signature does not match"},
        {"one byte changed", envelopeOf(QByteArray(good).replace("0.3.63\"", "0.3.64\""), key.sign(tagged)),
         "the signature does not match"},
        {"the same JSON in other bytes", envelopeOf(flipped, key.sign(tagged)),
         "the signature does not match"},
        {"signed without the tag", envelopeOf(good, key.sign(good)), "the signature does not match"},
        {"short signature", envelopeOf(good, key.sign(tagged).left(63)), "the signature does not match"},
        // The manifest.
        {"manifest not JSON", signedEnvelope(key, "hello"), "the manifest cannot be read"},
        {"manifest an array", signedEnvelope(key, "[]"), "the manifest cannot be read"},
        {"platform before version", signedEnvelope(key, m("0.3", "x", "0", "x", "windows")),
         "not for this platform"},
        {"platform absent", signedEnvelope(key, QByteArray(good).replace("\"platform\":\"linux\",", "")),
         "not for this platform"},
        {"two parts", signedEnvelope(key, m("0.3", "messenger-setup-0.3.63.run", "1000", kSha)),
         "no version"},
        {"version line feed", signedEnvelope(key, m("0.3.63\\n", "messenger-setup-0.3.63.run", "1000", kSha)),
         "no version"},
        {"version not digits", signedEnvelope(key, m("0.3.6a", "messenger-setup-0.3.63.run", "1000", kSha)),
         "no version"},
        {"capital M", signedEnvelope(key, m("0.3.63", "Messenger-setup-0.3.63.run", "1000", kSha)),
         "bad file name"},
        {"nothing between", signedEnvelope(key, m("0.3.63", "messenger-setup-.run", "1000", kSha)),
         "bad file name"},
        {"a folder", signedEnvelope(key, m("0.3.63", "messenger-setup-../x.run", "1000", kSha)),
         "bad file name"},
        {"other type", signedEnvelope(key, m("0.3.63", "messenger-setup-0.3.63.exe", "1000", kSha)),
         "bad file name"},
        {"trailing line feed",
         signedEnvelope(key, m("0.3.63", "messenger-setup-0.3.63.run\\n", "1000", kSha)), "bad file name"},
        {"size 0", signedEnvelope(key, m("0.3.63", "messenger-setup-0.3.63.run", "0", kSha)), "bad size"},
        {"size negative", signedEnvelope(key, m("0.3.63", "messenger-setup-0.3.63.run", "-5", kSha)),
         "bad size"},
        {"size above 1 GiB",
         signedEnvelope(key, m("0.3.63", "messenger-setup-0.3.63.run", "1073741825", kSha)), "bad size"},
        {"size 12.5", signedEnvelope(key, m("0.3.63", "messenger-setup-0.3.63.run", "12.5", kSha)),
         "bad size"},
        {"size 1e3", signedEnvelope(key, m("0.3.63", "messenger-setup-0.3.63.run", "1e3", kSha)), "bad size"},
        {"size a text", signedEnvelope(key, m("0.3.63", "messenger-setup-0.3.63.run", "\"1000\"", kSha)),
         "bad size"},
        {"size huge",
         signedEnvelope(key, m("0.3.63", "messenger-setup-0.3.63.run", "99999999999999999999999", kSha)),
         "bad size"},
        {"sha256 upper case",
         signedEnvelope(key, m("0.3.63", "messenger-setup-0.3.63.run", "1000", kSha.toUpper())),
         "bad sha256"},
        {"sha256 short",
         signedEnvelope(key, m("0.3.63", "messenger-setup-0.3.63.run", "1000", kSha.left(63))), "bad sha256"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verdict(key, c.envelope), c.expected) << c.name;

    // The table only shows that the good envelope passes; this shows that each field arrives in
    // its place.
    const UpdateManifest read = UpdateManifest::verify(signedEnvelope(key, good), key.publicKey(), "linux");
    EXPECT_EQ(read, (UpdateManifest{"0.3.63", "messenger-setup-0.3.63.run", 1000, kSha}));
}

TEST(CompareVersions, NumbersOfAnyLength) {
    struct Case {
        const char* version;
        // 1 when the version is newer than the program's own, 0.3.62, -1 when it is older and 0
        // when they are equal.
        int sign;
    };
    // The parts compare as numbers, not as text: 0.3.7 is older than 0.3.62 although "7" sorts
    // after "6". Leading zeros do not count, so 00.3.062 equals 0.3.62. An earlier part decides
    // before a later one, which makes 0.2.99 older.
    const Case cases[] = {
        {"0.3.62", 0},
        {"0.3.63", 1},
        {"0.3.100", 1},
        {"0.3.7", -1},
        {"0.4.0", 1},
        {"1.0.0", 1},
        {"0.2.99", -1},
        {"00.3.062", 0},
        {"0.10.0", 1},
        {"99999999999999999999999.0.0", 1},
        {"0.3.99999999999999999999999999999", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareVersions(c.version), c.sign) << c.version;
    // The two last parts differ by one just past the range of 64 bits. Numbers that were clamped
    // to that range or held as floating point would come out equal.
    EXPECT_EQ(compareVersions("0.3.18446744073709551617", "0.3.18446744073709551616"), 1); // past 2^64
    EXPECT_EQ(compareVersions("0.3.18446744073709551616", "0.3.18446744073709551617"), -1);

    // Exactly three parts of ASCII digits are a version. Blanks, a sign, a trailing line feed and
    // digits of another script are refused rather than skipped.
    for (const char* bad : {"0.3", "0.3.62.1", "0.3.62\n", "a.b.c", "", " 0.3.62", "0.3.-1", "٣.1.1"}) {
        try {
            compareVersions(bad);
            // Reached only when nothing was thrown, so a text that is wrongly accepted fails the
            // test.
            ADD_FAILURE() << bad << " passed";
        } catch (const FormatException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("not a version: ") + bad);
        }
    }
}

// ---- Checks -----------------------------------------------------------------------------------------------

TEST_F(UpdaterTest, NotFoundClearsTheFolderAndIsUpToDate) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    // A leftover from an earlier attempt, so that the folder is not empty when it has to be
    // removed.
    writeFile(inFolder("attempted"), "0.3.63");
    QSignalSpy changed(updater.get(), &AppUpdater::changed);
    check({.asked = true});
    EXPECT_TRUE(updater->upToDate);
    EXPECT_EQ(updater->status, UpdateStatus::idle);
    EXPECT_FALSE(updater->error);
    EXPECT_FALSE(QFileInfo::exists(folder()));
    EXPECT_EQ(changed.count(), 2); // the check began, the check ended
    EXPECT_EQ(updateLines(),
              (QStringList{"update: checking " + server.base() + " (current 0.3.62)", "update: up to date"}));
    // One request only: after a 404 for the manifest there is no installer to ask for.
    ASSERT_EQ(server.requests.size(), 1);
    // Asks caches on the way not to answer with a stored manifest, which could hide a new release.
    EXPECT_EQ(server.requests[0].header("Cache-Control"), "no-cache");

    // The same version as the program's own: nothing to download, the folder goes.
    publish("0.3.62", "x");
    // The first check removed the folder, so it is made again to see it removed a second time.
    ASSERT_TRUE(QDir().mkpath(folder()));
    check();
    EXPECT_TRUE(updater->upToDate);
    EXPECT_FALSE(QFileInfo::exists(folder()));
    EXPECT_EQ(server.count("/updates/messenger-setup-0.3.62.run"), 0);
}

TEST_F(UpdaterTest, FailuresAreShownOnlyWhenAsked) {
    struct Case {
        const char* name;
        HttpResponse answer;
        QString line;  // after "update check failed: "
        QString shown; // the error of an asked check
    };
    // One byte more than is accepted. The case's name gives its length as 65,537 bytes, so the
    // limit is 65,536.
    const QByteArray tooLarge(kManifestLimit + 1, ' ');
    HttpResponse endless = HttpResponse::text(200, QByteArray(kManifestLimit + 4096, ' '));
    endless.declaredLength = 100'000'000; // the server would go on: the limit must stop the reading itself
    // The last case is signed by another key and holds an empty object. It is reported for its
    // signature, since the content is not looked at before that has matched.
    const Case cases[] = {
        {"500", HttpResponse::text(500, "oops"), "HttpException status 500",
         L10n::current().updateCheckFailed()},
        {"403", HttpResponse::text(403, ""), "HttpException status 403", L10n::current().updateCheckFailed()},
        {"65,537 bytes", HttpResponse::text(200, tooLarge), "UpdateRejected the manifest is too large",
         L10n::current().updateRejected()},
        {"endless", endless, "UpdateRejected the manifest is too large", L10n::current().updateRejected()},
        {"another key", HttpResponse::text(200, signedEnvelope(SigningKey(), "{}")),
         "UpdateRejected the signature does not match", L10n::current().updateRejected()},
    };
    for (const Case& c : cases) {
        // Each failure runs twice: a check that nobody asked for only writes its log line, while
        // an asked one also sets the error to show.
        for (const bool asked : {false, true}) {
            server.answers[kLatest] = c.answer;
            log.lines.clear();
            check({.asked = asked});
            EXPECT_EQ(updater->status, UpdateStatus::idle) << c.name;
            EXPECT_FALSE(updater->busy);
            EXPECT_FALSE(updater->upToDate) << c.name;
            EXPECT_EQ(updater->error, asked ? std::optional<QString>(c.shown) : std::nullopt) << c.name;
            EXPECT_EQ(updateLines().value(1), "update check failed: " + c.line) << c.name;
        }
    }
}

TEST_F(UpdaterTest, AManifestOfExactlyTheLimitIsRead) {
    // The version is the program's own, so the check ends after the manifest and needs no
    // installer on the server.
    QByteArray envelope =
        signedEnvelope(key, manifestText("0.3.62", "messenger-setup-0.3.62.run", "1", kSha));
    // The blanks follow the envelope's closing brace and are no part of the signed manifest, so
    // the signature still matches.
    envelope += QByteArray(kManifestLimit - envelope.size(), ' '); // JSON allows trailing blanks
    ASSERT_EQ(envelope.size(), kManifestLimit);
    server.answers[kLatest] = HttpResponse::text(200, envelope);
    check({.asked = true});
    EXPECT_TRUE(updater->upToDate);
    EXPECT_FALSE(updater->error);
}

TEST_F(UpdaterTest, GoodDownloadBecomesReadyAndIsOfferedOnlyAtStart) {
    // 3 MiB and 5 bytes: long enough to arrive in many pieces, and not a round number of blocks,
    // so a lost tail would show.
    const QByteArray installer = patternBytes(3 * 1024 * 1024 + 5);
    const QByteArray envelope = publish("0.3.63", installer);
    QSignalSpy changed(updater.get(), &AppUpdater::changed);
    QList<UpdateStatus> seen;
    QList<double> progress;
    // The spy only counts the signals. This records the status and progress at the moment of each
    // one, which are overwritten later.
    QObject::connect(updater.get(), &AppUpdater::changed, [&] {
        seen.append(updater->status);
        progress.append(updater->progress);
    });

    check();
    EXPECT_EQ(updater->status, UpdateStatus::ready);
    EXPECT_EQ(updater->version, "0.3.63");
    EXPECT_EQ(updater->progress, 1.0);
    EXPECT_FALSE(updater->offered); // a periodic check only shows it through the status
    EXPECT_FALSE(updater->upToDate);
    // Ends the test when there is no installer, as the next line reads through it.
    ASSERT_TRUE(updater->ready);
    EXPECT_EQ(updater->ready->sha256, sha256Of(installer));
    EXPECT_EQ(readFile(inFolder("messenger-setup-0.3.63.run")), installer);
    // The envelope is stored byte for byte as it came, so a later start can verify its signature
    // again.
    EXPECT_EQ(readFile(inFolder("pending.json")), envelope);
    // Exactly these two files: the partial download has been turned into the installer and none is
    // left behind.
    EXPECT_EQ(folderEntries(folder()), (QStringList{"messenger-setup-0.3.63.run", "pending.json"}));
    EXPECT_EQ(updateLines().last(), "update: ready 0.3.63");
    // The last request was for the installer. Unlike the manifest's, it carries no Cache-Control
    // header.
    EXPECT_EQ(server.requests.last().header("Cache-Control"), "");

    // Guards the indexing below. The expected order is checking, then downloading at 0, then
    // progress, then ready.
    ASSERT_GE(seen.size(), 4);
    EXPECT_EQ(seen.first(), UpdateStatus::checking);
    EXPECT_EQ(seen[1], UpdateStatus::downloading);
    EXPECT_EQ(progress[1], 0.0);
    EXPECT_EQ(seen.last(), UpdateStatus::ready);
    EXPECT_LE(changed.count(), 2 + 1 + 100); // at most once per whole percent
    // The first entry belongs to the checking phase, before a download exists, so it is left out
    // of the order.
    EXPECT_TRUE(std::is_sorted(progress.begin() + 1, progress.end()));

    // The same manifest again: nothing is downloaded, and the check at start offers it.
    check({.atStart = true});
    // Still the one download from before: the file already in the folder was found to match the
    // manifest.
    EXPECT_EQ(server.count("/updates/messenger-setup-0.3.63.run"), 1);
    EXPECT_EQ(updater->status, UpdateStatus::ready);
    EXPECT_TRUE(updater->offered);
    updater->dismissOffer();
    EXPECT_FALSE(updater->offered);

    // A newer release replaces the older installer once it is verified.
    const QByteArray newer = patternBytes(4000);
    // Publishing replaces the manifest's answer, so the next check sees 0.3.64 while 0.3.63 still
    // lies in the folder.
    publish("0.3.64", newer);
    check();
    EXPECT_EQ(updater->version, "0.3.64");
    // The folder holds one release at a time: the old installer is gone and pending.json stays
    // next to the new one.
    EXPECT_EQ(folderEntries(folder()), (QStringList{"messenger-setup-0.3.64.run", "pending.json"}));
}

TEST_F(UpdaterTest, ACorruptOrOverlongInstallerIsRefused) {
    const QByteArray installer = patternBytes(50'000);
    struct Case {
        const char* name;
        QByteArray served;
        QString line;
    };
    QByteArray flipped = installer;
    // Changes a single bit in the middle. The length stays right, so only the hash can tell.
    flipped[25'000] = char(flipped[25'000] ^ 1);
    const Case cases[] = {
        {"a flipped byte", flipped, "UpdateRejected not the file that was signed"},
        {"short", installer.left(49'999), "UpdateRejected not the file that was signed"},
        {"longer", installer + "x", "UpdateRejected larger than was signed"},
    };
    for (const Case& c : cases) {
        // Signs the right installer first and then replaces only the bytes served. The other way
        // round, publish() would put the good answer back. A file that is too short is found at
        // the end like a changed one; one byte too many has its own message.
        publish("0.3.63", installer);
        server.answers["/updates/messenger-setup-0.3.63.run"] = HttpResponse::text(200, c.served);
        log.lines.clear();
        check({.asked = true});
        EXPECT_EQ(updater->status, UpdateStatus::idle) << c.name;
        EXPECT_FALSE(updater->version) << c.name;
        EXPECT_FALSE(updater->ready) << c.name;
        EXPECT_EQ(updater->error, L10n::current().updateRejected()) << c.name;
        EXPECT_EQ(updateLines().last(), "update check failed: " + c.line) << c.name;
        EXPECT_TRUE(folderEntries(folder()).isEmpty()) << c.name; // the partial file is gone
    }
}

TEST_F(UpdaterTest, ManifestMustArriveWithinThirtySeconds) {
    // The updater's limits run on this clock, which the test moves by hand, so half a minute
    // passes without waiting for it.
    ScopedVirtualTime vt;
    HttpResponse stalled = HttpResponse::text(200, "{");
    // The head arrives but the body does not, so the limit has to cover the whole manifest and not
    // just the start of the answer.
    stalled.stallAfterHead = true;
    server.answers[kLatest] = stalled;
    // Started without waiting for its end: the check cannot finish before the clock is moved
    // further down.
    const auto checking = startCall(updater->check({.asked = true}));
    ASSERT_TRUE(runUntil([&] { return server.requests.size() == 1; }));
    ASSERT_TRUE(runUntil([&] { return updater->busy; }));
    // One millisecond short of 30 seconds; the last one follows below. Both sides of the limit are
    // tested this way.
    vt.time.advance(29'999ms);
    EXPECT_FALSE(runUntil([&] { return checking->done; }, 100));

    // A second check while this one runs is dropped without a trace.
    log.lines.clear();
    // Must return at once, without a request, a log line or a change to the running check.
    await(updater->check());
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_TRUE(updater->busy);

    vt.time.advance(1ms);
    ASSERT_TRUE(runUntil([&] { return checking->done; }));
    EXPECT_FALSE(updater->busy);
    // The running check was an asked one, so its timeout is shown. The dropped second check did
    // not change that.
    EXPECT_EQ(updater->error, L10n::current().updateCheckFailed());
    EXPECT_TRUE(updateLines().last().startsWith("update check failed: TimeoutException "))
        << updateLines().last().toStdString();
}

TEST_F(UpdaterTest, AStalledInstallerFailsAfterSixtySilentSecondsAndKeepsTheEarlierOne) {
    ScopedVirtualTime vt;
    const QByteArray first = patternBytes(10'000);
    // A finished download comes first, as the state that the failing one has to return to.
    publish("0.3.63", first);
    check();
    ASSERT_EQ(updater->status, UpdateStatus::ready);

    const QByteArray second = patternBytes(20'000);
    publish("0.3.64", second);
    HttpResponse stalled = HttpResponse::text(200, second);
    stalled.stallAfterHead = true;
    // Set after publish(), which has just stored a good answer under the same path.
    server.answers["/updates/messenger-setup-0.3.64.run"] = stalled;
    const auto checking = startCall(updater->check());
    // The .part file shows that the head has arrived and writing has begun, so the limit on
    // silence applies now and not the one on the head.
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(inFolder("messenger-setup-0.3.64.run.part")); }));
    EXPECT_EQ(updater->status, UpdateStatus::downloading);
    EXPECT_EQ(updater->version, "0.3.64");
    // One millisecond short of 60 seconds without data.
    vt.time.advance(59'999ms);
    EXPECT_FALSE(runUntil([&] { return checking->done; }, 100));
    vt.time.advance(1ms);
    ASSERT_TRUE(runUntil([&] { return checking->done; }));

    EXPECT_TRUE(updateLines().last().startsWith("update check failed: TimeoutException "))
        << updateLines().last().toStdString();
    EXPECT_EQ(updater->status, UpdateStatus::ready);
    // The version switched to 0.3.64 when the download began and has to go back to the installer
    // that is still there, which remains ready.
    EXPECT_EQ(updater->version, "0.3.63");
    EXPECT_FALSE(updater->error); // not asked
    EXPECT_EQ(folderEntries(folder()), (QStringList{"messenger-setup-0.3.63.run", "pending.json"}));

    // The head of an installer must come within 30 seconds.
    HttpResponse silent;
    // This time not even the head comes, so the shorter limit of 30 seconds applies.
    silent.stallBeforeHead = true;
    server.answers["/updates/messenger-setup-0.3.64.run"] = silent;
    const auto again = startCall(updater->check());
    // The first request for this installer was the stalled one above, so the second belongs to
    // this check.
    ASSERT_TRUE(runUntil([&] { return server.count("/updates/messenger-setup-0.3.64.run") == 2; }));
    vt.time.advance(29'999ms);
    EXPECT_FALSE(runUntil([&] { return again->done; }, 100));
    vt.time.advance(1ms);
    ASSERT_TRUE(runUntil([&] { return again->done; }));
    EXPECT_TRUE(updateLines().last().startsWith("update check failed: TimeoutException "))
        << updateLines().last().toStdString();
    EXPECT_EQ(updater->version, "0.3.63");
}

TEST_F(UpdaterTest, StartChecksAtOnceThenEverySixHoursAndTheDrawnMinutes) {
    ScopedVirtualTime vt;
    // Queues the number that the updater will draw, which makes the interval 6 hours and 7
    // minutes.
    vt.rng.push(7);
    updater->start();
    // Waits for the end of the check and not just for its request; otherwise moving the clock by
    // hours could run into the check's own time limits.
    ASSERT_TRUE(runUntil([&] { return server.requests.size() == 1 && !updater->busy; }));
    vt.time.advance(6h + 7min - 1ms);
    EXPECT_FALSE(runUntil([&] { return server.requests.size() == 2; }, 100));
    vt.time.advance(1ms);
    ASSERT_TRUE(runUntil([&] { return server.requests.size() == 2 && !updater->busy; }));
    // The same interval again: only one number was queued, so the drawn minutes hold for later
    // rounds too.
    vt.time.advance(6h + 7min);
    ASSERT_TRUE(runUntil([&] { return server.requests.size() == 3 && !updater->busy; }));

    updater->dispose();
    // Long enough for three more rounds of 6 hours and 7 minutes, so a timer that was still
    // running would show.
    vt.time.advance(24h);
    EXPECT_FALSE(runUntil([&] { return server.requests.size() == 4; }, 100));
}

// ---- Picking up and installing ----------------------------------------------------------------------------

TEST_F(UpdaterTest, PrepareInstallStartsTheCheckedInstallerOnceThenQuits) {
    const QString record = dir.filePath("arguments.txt");
    // The installer is a shell script that writes its arguments, one to a line. It writes to
    // another name and then renames, so the record is complete as soon as it exists.
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() + ".tmp'\nmv '" +
                              record.toUtf8() + ".tmp' '" + record.toUtf8() + "'\n";
    publish("0.3.63", script);
    check();
    ASSERT_EQ(updater->status, UpdateStatus::ready);

    // The next start picks it up.
    updater = makeUpdater();
    // The files are on disk, but this updater has not read them yet; prepare() has to come first.
    EXPECT_FALSE(await(updater->shouldInstallAtStart())); // nothing prepared yet
    QSignalSpy changed(updater.get(), &AppUpdater::changed);
    await(updater->prepare());
    // One announcement covers the whole pick-up, with status, version and offer already set.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(updater->status, UpdateStatus::ready);
    EXPECT_EQ(updater->version, "0.3.63");
    EXPECT_TRUE(updater->offered);
    EXPECT_TRUE(await(updater->shouldInstallAtStart()));

    int quits = 0;
    // The quit step only counts here. In place of ending the program it lets the test go on and
    // look at what install() left behind.
    const bool started = await(updater->install([&]() -> QCoro::Task<> {
        ++quits;
        co_return;
    }));
    EXPECT_TRUE(started);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(updater->busy);
    EXPECT_FALSE(updater->error);
    // The installer runs as a process of its own and may write its record after install() has
    // returned.
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(record); }));
    // The installer is told to run without questions, which process to wait for and which program
    // to start afterwards.
    EXPECT_EQ(readFile(record),
              "--silent\n--wait-pid=" + QByteArray::number(QCoreApplication::applicationPid()) +
                  "\n--restart-app=" + kExe.toUtf8() + "\n");
    // The version is noted as attempted. From then on shouldInstallAtStart() says no, so an
    // installer that fails is not started again at each launch.
    EXPECT_EQ(readFile(inFolder("attempted")), "0.3.63");
    // In Qt's flags 0x0700 is read, write and execute for the user, while 0x0070 and 0x0007 are
    // the same for the group and for others, which must be unset.
    EXPECT_EQ(QFile::permissions(inFolder("messenger-setup-0.3.63.run")) & 0x0777,
              QFileDevice::Permissions(0x0700)); // the user's alone
    EXPECT_FALSE(await(updater->shouldInstallAtStart()));

    // It did not lead to the new version: the next start offers it instead of starting it again.
    updater = makeUpdater();
    await(updater->prepare());
    EXPECT_TRUE(updater->offered);
    EXPECT_FALSE(await(updater->shouldInstallAtStart()));
}

TEST_F(UpdaterTest, InstallRefusesWhatItCannotStart) {
    // Quitting is allowed only once an installer has been started, so in this test a call is a
    // failure.
    const auto quitNever = [&]() -> QCoro::Task<> {
        ADD_FAILURE() << "quit called";
        co_return;
    };
    QSignalSpy changed(updater.get(), &AppUpdater::changed);
    EXPECT_FALSE(await(updater->install(quitNever))); // nothing ready: nothing changes
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(updater->error);

    const QByteArray installer = patternBytes(1000);
    publish("0.3.63", installer);
    check();
    ASSERT_TRUE(updater->ready);

    // The starter refuses.
    int starts = 0;
    // Replaces the step that starts a process. Answering false stands for a system that could not
    // start it, and the counter shows whether install() got that far.
    updater->startProcess = [&](const QString& program, const QStringList&) {
        ++starts;
        // The path names a file the process already holds open. What would run is thus the file
        // that was opened for checking, even if its name in the folder came to mean another one.
        EXPECT_TRUE(program.startsWith("/proc/self/fd/")) << program.toStdString();
        return false;
    };
    EXPECT_FALSE(await(updater->install(quitNever)));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(updater->error, L10n::current().updateStartFailed());
    EXPECT_EQ(updateLines().last(), "update not started: AppException");
    EXPECT_FALSE(updater->busy);

    // The installer was swapped for a link to another file with the same content: refused, not followed.
    writeFile(dir.filePath("elsewhere.run"), installer);
    QFile::remove(inFolder("messenger-setup-0.3.63.run"));
    // The content behind the link has the right size and hash, so only the link itself can be the
    // reason for refusing.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere.run"), inFolder("messenger-setup-0.3.63.run")));
    EXPECT_FALSE(await(updater->install(quitNever)));
    // Still one: the file was refused before the starter was asked.
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(updater->error, L10n::current().updateFileCorrupt());
    EXPECT_EQ(updater->status, UpdateStatus::idle);
    EXPECT_FALSE(updater->ready);
    // A bad installer is not kept: the whole folder goes, with the stored manifest, and the next
    // check has to download again.
    EXPECT_FALSE(QFileInfo::exists(folder()));

    // A damaged installer.
    publish("0.3.63", installer);
    // The folder was removed above, so a new download is needed before there is something to
    // damage.
    check();
    // 999 bytes and one more keep the signed length of 1000, so the size alone does not reveal the
    // change.
    writeFile(inFolder("messenger-setup-0.3.63.run"), patternBytes(999) + "x");
    EXPECT_FALSE(await(updater->install(quitNever)));
    EXPECT_EQ(updater->error, L10n::current().updateFileCorrupt());
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(UpdaterTest, InstallWhileACheckRunsIsBusy) {
    publish("0.3.63", patternBytes(1000));
    // Leaves an installer ready, so that being busy is the only reason for the refusal below.
    check();
    HttpResponse silent;
    silent.stallBeforeHead = true;
    server.answers[kLatest] = silent;
    const auto checking = startCall(updater->check());
    // The check is now waiting for an answer that does not come, which keeps the updater busy for
    // as long as the test needs.
    ASSERT_TRUE(runUntil([&] { return updater->busy; }));
    EXPECT_FALSE(await(updater->install([]() -> QCoro::Task<> { co_return; })));
    EXPECT_EQ(updater->error, L10n::current().updateBusy());

    // Disposing ends the running check; nothing is announced afterwards.
    QSignalSpy changed(updater.get(), &AppUpdater::changed);
    updater->dispose();
    // The clock is not moved here: the check ends because of dispose() and not through a time
    // limit.
    ASSERT_TRUE(runUntil([&] { return checking->done; }));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(updater->busy);
}

TEST_F(UpdaterTest, PrepareClearsWhatCannotBeInstalled) {
    struct Case {
        const char* name;
        // Puts the folder into the state that the case needs. It runs inside the loop, because the
        // case before it has removed the folder.
        std::function<void()> arrange;
        const char* line; // empty: no log line
    };
    const QByteArray installer = patternBytes(500);
    // Lays out the folder as a finished download leaves it, with the note of an attempt added. The
    // installer's name stays that of 0.3.63 whatever version the manifest states.
    const auto pending = [&](const QByteArray& envelope) {
        QDir().mkpath(folder());
        writeFile(inFolder("pending.json"), envelope);
        writeFile(inFolder("messenger-setup-0.3.63.run"), installer);
        writeFile(inFolder("attempted"), "0.3.63");
    };
    // Size and hash fit the installer written by pending(), so the version and the signing key are
    // the only things a case can get wrong through the manifest.
    const auto manifest = [&](const char* version) {
        return manifestText(version, "messenger-setup-0.3.63.run", QByteArray::number(installer.size()),
                            sha256Of(installer));
    };
    const Case cases[] = {
        {"already at that version", [&] { pending(signedEnvelope(key, manifest("0.3.62"))); }, ""},
        {"installer damaged",
         [&] {
             pending(signedEnvelope(key, manifest("0.3.63")));
             // Has to follow pending(), which would otherwise write the good installer over the
             // damaged one.
             writeFile(inFolder("messenger-setup-0.3.63.run"), "x");
         },
         ""},
        {"not signed by this build's key", [&] { pending(signedEnvelope(SigningKey(), manifest("0.3.63"))); },
         "update not picked up: UpdateRejected"},
        {"not readable", [&] { pending("{"); }, "update not picked up: UpdateRejected"},
    };
    // Whatever the reason, the outcome is the same: nothing is offered and the folder is removed.
    // Only a manifest that cannot be trusted or read leaves a log line.
    for (const Case& c : cases) {
        c.arrange();
        log.lines.clear();
        await(updater->prepare());
        EXPECT_FALSE(updater->ready) << c.name;
        EXPECT_EQ(updater->status, UpdateStatus::idle) << c.name;
        EXPECT_FALSE(updater->offered) << c.name;
        EXPECT_FALSE(QFileInfo::exists(folder())) << c.name;
        // Joining no lines gives an empty text, so an empty expectation also proves that nothing
        // was logged.
        EXPECT_EQ(updateLines().join("|"), c.line) << c.name;
    }
    // The last case removed the folder; a missing one must be taken as nothing to pick up and not
    // as an error.
    await(updater->prepare()); // no folder at all
    EXPECT_FALSE(updater->ready);
}

TEST_F(UpdaterTest, TheStateFollowsTheUpdater) {
    ApiClient api{createHttpClient()};
    AppState state{api, std::make_shared<MemorySecureStore>()};
    state.setUpdater(updater.get());
    // Listens to the state and not to the updater, so it shows that the state passes the updater's
    // changes on.
    QSignalSpy notified(&state, &AppState::changed);
    publish("0.3.63", patternBytes(100));
    // Only a check at start makes an offer, so the option is needed for updateOffered() to become
    // true.
    check({.atStart = true});
    ASSERT_TRUE(runUntil([&] { return notified.count() > 0; }));
    EXPECT_TRUE(state.updateOffered());
    // The offer is withdrawn through the state, which has to report it as gone straight away.
    state.dismissUpdateOffer();
    EXPECT_FALSE(state.updateOffered());
    // The updater belongs to the fixture and outlives the state, so the two are separated before
    // the state is destroyed. The type has to be named, as it cannot be deduced from nullptr.
    state.setUpdater<AppUpdater>(nullptr);
}

TEST(AppUpdaterForThisPc, NoUpdaterWithoutTheBuildsSettingsOrAnInstalledCopy) {
    // The test build sets no update address or key: it has no updater, whatever else holds.
    EXPECT_EQ(AppUpdater::builtInBaseAddress().isEmpty() || AppUpdater::builtInPublicKey().isEmpty(), true);
    // With no address or key built in, the answer is a null pointer, so callers have to check it
    // before use.
    EXPECT_EQ(AppUpdater::forThisPc(), nullptr);
}
