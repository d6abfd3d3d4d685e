#include "secure_store.h"

#include "delete_later.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QFuture>
#include <QPromise>
#include <qt6keychain/keychain.h>

// GLib's headers name a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace velmora {

namespace {

// Jobs are deleted through the event loop: QtKeychain still touches a job right after it reports.
template <typename Job> using JobPtr = std::unique_ptr<Job, DeleteLater>;

template <typename Job> JobPtr<Job> makeJob(const QString& service, const QString& key) {
    JobPtr<Job> job(new Job(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Starts the job and waits for its end. The job starts through a queued call, so the wait is in place
// before it can report.
QCoro::Task<> run(QKeychain::Job* job) {
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const char* operation, const QString& key, const QKeychain::Job& job) {
    // The key names a setting, never a secret; QtKeychain's text carries no value.
    throw SecureStoreException(QStringLiteral("%1 %2: %3 (%4)")
                                   .arg(QLatin1String(operation), key, job.errorString())
                                   .arg(int(job.error())));
}

// QtKeychain keeps its entries in the secret service, except on a KDE desktop where it prefers KWallet (or
// where the user chose another store for it). The search below is used only where both look in one place.
bool keychainUsesSecretService() {
    const QByteArray chosen = qgetenv("QTKEYCHAIN_BACKEND");
    if (!chosen.isEmpty())
        return chosen == "libsecret";
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    if (desktop == "GNOME" || desktop == "Unity" || desktop == "XFCE")
        return true;
    if (desktop == "KDE")
        return false;
    const QByteArray session = qgetenv("DESKTOP_SESSION");
    if (session == "gnome" || session.contains("xfce") || session == "xubuntu")
        return true;
    if (session == "kde" || session == "kde4")
        return false;
    if (!qgetenv("GNOME_DESKTOP_SESSION_ID").isEmpty())
        return true;
    return qgetenv("KDE_FULL_SESSION").isEmpty();
}

// How QtKeychain files an entry: the key as "user", the service as "server", and the form of the value as
// "type" ("plaintext" for text, "base64" for bytes).
const SecretSchema* keychainSchema() {
    static const SecretSchema schema = {"org.qt.keychain",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// One search of the secret service, run on a thread of its own: the secret service's session and search
// take several exchanges over the bus, which would otherwise each wait for a free moment of the main thread
// while it builds the first window. Everything the thread makes of the glib side it also frees there.
struct Search {
    QByteArray service;
    QStringList keys;
    QPromise<void> done;
    // The results, read by the caller once `done` has finished.
    QString error;
    bool complete = false;
    // QtKeychain reads the text form of an entry before the byte form.
    QHash<QString, QString> text;
    QHash<QString, QString> bytes;
};

QString attribute(GHashTable* attributes, const char* name) {
    return QString::fromUtf8(static_cast<const char*>(g_hash_table_lookup(attributes, name)));
}

void collect(Search& search, GList* items) {
    search.complete = true;
    for (GList* node = items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        GHashTable* attributes = secret_item_get_attributes(item);
        const QString key = attribute(attributes, "user");
        const QString type = attribute(attributes, "type");
        g_hash_table_unref(attributes);
        if (!search.keys.contains(key) || (type != u"plaintext" && type != u"base64"))
            continue;
        SecretValue* value = secret_item_get_secret(item);
        if (!value) {
            search.complete = false; // still locked: left to the one-by-one reads
            return;
        }
        if (type == u"plaintext") {
            if (const gchar* plain = secret_value_get_text(value); plain && !search.text.contains(key))
                search.text.insert(key, QString::fromUtf8(plain));
        } else if (!search.bytes.contains(key)) {
            gsize length = 0;
            const gchar* data = secret_value_get(value, &length);
            search.bytes.insert(
                key, QString::fromUtf8(QByteArray::fromBase64(QByteArray(data, qsizetype(length)))));
        }
        secret_value_unref(value);
    }
}

// On the search's own thread. The service proxy is this thread's own (not the process's shared one, which
// QtKeychain uses from the main thread), and the calls wait in place.
void runSearch(Search& search) {
    GError* error = nullptr;
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    GList* items = nullptr;
    if (service) {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("server"), search.service.data());
        // Unlocking asks the user as a single read would; the secrets come in one request for all the items.
        items = secret_service_search_sync(
            service, keychainSchema(), attributes,
            SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
            &error);
        g_hash_table_unref(attributes);
    }
    if (error)
        search.error = QString::fromUtf8(error->message);
    else
        collect(search, items);
    g_list_free_full(items, g_object_unref);
    g_clear_object(&service);
    g_clear_error(&error);
}

// Starts a search on a thread of its own. The thread holds the search until it has answered; nothing waits
// for the thread itself.
std::shared_ptr<Search> startSearch(QByteArray service, QStringList keys) {
    auto search = std::make_shared<Search>();
    search->service = std::move(service);
    search->keys = std::move(keys);
    search->done.start();
    std::thread([search] {
        runSearch(*search);
        search->done.finish();
    }).detach();
    return search;
}

// The search started ahead, until a readMany takes it.
struct PendingSearch {
    std::mutex mutex;
    std::shared_ptr<Search> search;
};

PendingSearch& pendingSearch() {
    static PendingSearch ahead;
    return ahead;
}

std::shared_ptr<Search> takeSearchAhead(const QByteArray& service, const QStringList& keys) {
    PendingSearch& ahead = pendingSearch();
    const std::lock_guard lock(ahead.mutex);
    if (!ahead.search || ahead.search->service != service || ahead.search->keys != keys)
        return nullptr;
    return std::exchange(ahead.search, nullptr);
}

} // namespace

QCoro::Task<QHash<QString, QString>> SecureStore::readMany(QStringList keys) {
    QHash<QString, QString> values;
    for (const QString& key : keys) {
        if (std::optional<QString> value = co_await read(key))
            values.insert(key, *value);
    }
    co_return values;
}

KeychainSecureStore::KeychainSecureStore(QString service)
    : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(service_, key);
    QCoro::Task<> running = run(job.get());
    co_await std::move(running);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail("read", key, *job);
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value) {
    auto job = makeJob<QKeychain::WritePasswordJob>(service_, key);
    job->setTextData(value);
    QCoro::Task<> running = run(job.get());
    co_await std::move(running);
    if (job->error() != QKeychain::NoError)
        fail("write", key, *job);
}

QCoro::Task<> KeychainSecureStore::remove(QString key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(service_, key);
    QCoro::Task<> running = run(job.get());
    co_await std::move(running);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail("remove", key, *job);
}

QCoro::Task<QHash<QString, QString>> KeychainSecureStore::readMany(QStringList keys) {
    if (keys.size() < 2 || !keychainUsesSecretService())
        co_return co_await SecureStore::readMany(std::move(keys));

    std::shared_ptr<Search> search = takeSearchAhead(service_.toUtf8(), keys);
    if (!search)
        search = startSearch(service_.toUtf8(), keys);
    co_await search->done.future();

    // Anything unusual (an error, an entry still locked) is left to the one-by-one reads, which report it as
    // a single read does.
    if (!search->error.isEmpty())
        qWarning().noquote() << QStringLiteral("secure store: search failed, reading keys one by one: ") +
                                    search->error;
    if (!search->complete)
        co_return co_await SecureStore::readMany(std::move(keys));
    QHash<QString, QString>& text = search->text;
    const QHash<QString, QString>& bytes = search->bytes;
    for (auto it = bytes.cbegin(); it != bytes.cend(); ++it) {
        if (!text.contains(it.key()))
            text.insert(it.key(), it.value());
    }
    co_return text;
}

void KeychainSecureStore::searchAhead(QStringList keys, const QString& service) {
    if (keys.size() < 2 || !keychainUsesSecretService())
        return;
    std::shared_ptr<Search> search = startSearch(service.toUtf8(), std::move(keys));
    PendingSearch& ahead = pendingSearch();
    const std::lock_guard lock(ahead.mutex);
    ahead.search = std::move(search);
}

void MemorySecureStore::note(const QString& operation, const QString& key) {
    journal_.append(operation + QLatin1Char(':') + key);
    if (failing_)
        throw SecureStoreException(operation + QStringLiteral(" ") + key + QStringLiteral(": store failing"));
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
    note(QStringLiteral("read"), key);
    co_return value(key);
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value) {
    note(QStringLiteral("write"), key);
    values_.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key) {
    note(QStringLiteral("remove"), key);
    values_.remove(key);
    co_return;
}

QCoro::Task<QHash<QString, QString>> MemorySecureStore::readMany(QStringList keys) {
    if (readManyFailing_) {
        journal_.append(QStringLiteral("readMany"));
        throw SecureStoreException(QStringLiteral("readMany: store failing"));
    }
    co_return co_await SecureStore::readMany(std::move(keys));
}

std::optional<QString> MemorySecureStore::value(const QString& key) const {
    const auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return std::nullopt;
    return *it;
}

QStringList MemorySecureStore::keys() const {
    QStringList out = values_.keys();
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace velmora
