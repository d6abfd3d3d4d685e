#include "secure_store.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <algorithm>
#include <memory>

namespace velmora {

namespace {

// Jobs are deleted through the event loop: QtKeychain still touches a job right after it reports.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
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

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(service_, key);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail("read", key, *job);
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value) {
    auto job = makeJob<QKeychain::WritePasswordJob>(service_, key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        fail("write", key, *job);
}

QCoro::Task<> KeychainSecureStore::remove(QString key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(service_, key);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail("remove", key, *job);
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
