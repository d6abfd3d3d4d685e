#pragma once

// The account part of the state: password, profile, away message and picture; the links into the
// groupware with single sign-on; muted groupware modules, the retention notice and remote support.

#include "clock.h"
#include "models.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QUrl>

#include <optional>

namespace velmora {

class AppState;
class StateNotices;

class StateAccount {
public:
    StateAccount(AppState& state, StateNotices& notices);
    StateAccount(const StateAccount&) = delete;
    StateAccount& operator=(const StateAccount&) = delete;

    // The operations AppState hands over (documented there).
    QCoro::Task<> changePassword(QString currentPassword, QString newPassword);
    QCoro::Task<> updateProfile(QString displayName, QString email, QString jobTitle);
    QCoro::Task<> setAway(QString message);
    QCoro::Task<> setMyAvatar(QString fileName, QByteArray picture);
    QCoro::Task<> deleteMyAvatar();
    std::optional<QUrl> groupwareAddress() const;
    QCoro::Task<bool> openGroupware();
    QCoro::Task<bool> openGwMessage(Message message);
    std::optional<QUrl> gwPcPage(const QString& link) const;
    QString ssoSharedPcNotice() const;
    bool takeSsoNotice();
    QCoro::Task<> loadGwMuted();
    QCoro::Task<> setGwMuted(QSet<QString> modules);
    void retryAfterUpdateRequired();
    QCoro::Task<std::optional<QUrl>> ssoAddress(std::optional<QString> platform, std::optional<qint64> seq,
                                                bool plainIfRefused = false);
    QCoro::Task<> refreshRetentionNotice();
    QCoro::Task<> checkRemoteSupport();

private:
    // The end of every account change the server answers with the user's record: `me` = that record, stored
    // under "session_user", then notify. The answer's failure reaches the caller with nothing changed.
    QCoro::Task<> takeAnsweredUser(QCoro::Task<User> answer);
    std::optional<QUrl> inGroupware(const QString& link) const;

    AppState& state_;
    StateNotices& notices_;
};

} // namespace velmora
