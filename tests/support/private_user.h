#pragma once

// A user of a test's own for the processes it starts: a private home, XDG data, config, cache and runtime
// folders, LOCALAPPDATA, and a private D-Bus session with an unlocked throwaway keyring (as the end-to-end
// runs have). Nothing such a process does reaches the real user's files, session bus or keyring.
//
//   PrivateUser user;                       // in a fixture
//   ASSERT_TRUE(user.start()) << user.error();
//   process.setProcessEnvironment(user.environment());   // or user.apply() for processes started later
//                                                        // by code under test

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace velmora::test {

class PrivateUser {
public:
    PrivateUser();
    ~PrivateUser(); // undoes apply() and ends the bus and the keyring
    PrivateUser(const PrivateUser&) = delete;
    PrivateUser& operator=(const PrivateUser&) = delete;

    // Makes the folders and starts the session bus and the keyring; false (see error()) when one fails.
    bool start();
    QString error() const { return error_; }

    // This process's environment with the user's folders and bus in place.
    QProcessEnvironment environment() const;
    // Puts them into this process's own environment, which processes started later inherit, until destroyed.
    void apply();

    // Stores a text entry in the keyring as the program's secure store files it (through secret-tool, a
    // process of its own, so this process never binds its session bus to a bus that a later test replaces).
    bool storeSecret(const QString& service, const QString& key, const QString& value) const;

    QString home() const;
    QString dataHome() const; // XDG_DATA_HOME, where the keyrings live
    QString localAppData() const;
    QString runtimeDir() const;
    QString busAddress() const { return busAddress_; }

private:
    QHash<QString, QString> variables() const;

    QTemporaryDir root_;
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> keyring_;
    QString busAddress_;
    QString error_;
    QHash<QByteArray, std::optional<QByteArray>> saved_; // what apply() replaced
};

} // namespace velmora::test
