#pragma once

#include "app_error.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The per-user secure store failed for another reason than a missing entry (locked, no service, denied).
class SecureStoreException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("SecureStoreException"); }
};

// The per-user secure store of settings and session secrets: string keys to string values, shared by all
// processes of the user. Reading a key that is not there answers nothing; every other failure raises
// SecureStoreException.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing a key that is not there succeeds.
    virtual QCoro::Task<> remove(QString key) = 0;
    // The keys of a list that hold a value, with their values, as read() answers them (which this does one
    // by one unless a store can do better). Raises SecureStoreException when the store fails.
    virtual QCoro::Task<QHash<QString, QString>> readMany(QStringList keys);
};

// The operating system's secret service through QtKeychain. Never falls back to a plain-text file.
class KeychainSecureStore final : public SecureStore {
public:
    // The service name the program files its entries under.
    static inline const QString defaultService = QStringLiteral("Velmora");

    explicit KeychainSecureStore(QString service = defaultService);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    // One search of the secret service for all of them where QtKeychain keeps its entries there, instead of
    // one or more round trips per key.
    QCoro::Task<QHash<QString, QString>> readMany(QStringList keys) override;
    // Starts the search that readMany(keys) would make, at once: the program's start calls this before the
    // application object exists, so the answer comes while the window is set up. The first readMany of the
    // same keys and service takes it; a readMany of other keys searches for itself.
    static void searchAhead(QStringList keys, const QString& service = defaultService);

private:
    QString service_;
};

// An in-memory store for tests and benchmarks. Its operations complete at once. It records which
// operations ran (for example "write:language") and can be told to fail.
class MemorySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    // As single reads, unless told to fail (then it changes nothing and notes "readMany").
    QCoro::Task<QHash<QString, QString>> readMany(QStringList keys) override;

    // Direct access without the asynchronous interface, for preparing and inspecting a test.
    std::optional<QString> value(const QString& key) const;
    void setValue(const QString& key, const QString& value) { values_.insert(key, value); }
    QStringList keys() const; // sorted
    // "read:<key>", "write:<key>", "remove:<key>" in the order the operations ran (values are not kept).
    const QStringList& journal() const { return journal_; }
    void clearJournal() { journal_.clear(); }
    // While failing, every operation raises SecureStoreException and changes nothing.
    void setFailing(bool failing) { failing_ = failing; }
    // While set, reading several keys at once fails with SecureStoreException; single reads still answer.
    void setReadManyFailing(bool failing) { readManyFailing_ = failing; }

private:
    void note(const QString& operation, const QString& key);
    QHash<QString, QString> values_;
    QStringList journal_;
    bool failing_ = false;
    bool readManyFailing_ = false;
};

} // namespace velmora
