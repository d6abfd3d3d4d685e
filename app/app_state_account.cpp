// The signed-in account and its surroundings: password, profile, away message and picture; links into the
// groupware with single sign-on; muted groupware modules; the server's retention notice and remote-support
// switch; the update hooks.

#include "app_state.h"

#include "l10n.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>

namespace velmora {

namespace {

QString typeOf(std::exception_ptr error) {
    return exceptionTypeName(error);
}

// The port a URL names, or the default one of its scheme, so "https://h" and "https://h:443" match.
int effectivePort(const QUrl& url) {
    return url.port(url.scheme() == u"http" ? 80 : 443);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && effectivePort(a) == effectivePort(b);
}

// The rules a notice's desktop link must meet before it is resolved inside the groupware.
bool acceptablePcLink(const QString& link) {
    if (!link.startsWith(u'/') || link.startsWith(QStringLiteral("/m/")))
        return false;
    const qsizetype second = link.indexOf(u'/', 1);
    if (second < 0)
        return false;
    const QStringView first = QStringView(link).mid(1, second - 1);
    if (first.isEmpty())
        return false;
    for (const QChar c : first) {
        if (c == u'?' || c == u'#' || c == u'.' || c == u'%')
            return false;
    }
    if (link.contains(QStringLiteral("//")) || link.contains(QStringLiteral("..")))
        return false;
    for (const QChar c : link) {
        const char16_t u = c.unicode();
        if (u < 33 || u > 126 || u == 92)
            return false;
    }
    return true;
}

// Quits so the installer can run: through the shell's quit-for-update hook, else its plain quit hook.
QCoro::Task<> quitForUpdate(QPointer<AppState> state) {
    if (!state)
        co_return;
    if (state->onQuitForUpdate) {
        const std::function<QCoro::Task<>()> quit = state->onQuitForUpdate;
        co_await quit();
    } else if (state->onQuit) {
        state->onQuit();
    }
}

} // namespace

// ---- Account ------------------------------------------------------------------------------------------

QCoro::Task<> AppState::changePassword(QString currentPassword, QString newPassword) {
    QPointer<AppState> self(this);
    const SessionMark session = sessionMark();
    auto gone = [&] { return !self || !stillIn(session); };
    co_await api.changePassword(currentPassword, newPassword);
    if (gone())
        co_return;
    User fresh = co_await api.me();
    if (gone())
        co_return;
    setMe(std::move(fresh));
    co_await rememberUser();
    if (gone())
        co_return;
    // A user who had to change the password gets the sign-in steps only now.
    co_await afterSignIn();
    if (!gone())
        notify(StateChanges::ofSession());
}

QCoro::Task<> AppState::updateProfile(QString displayName, QString email, QString jobTitle) {
    return takeAnsweredUser(api.updateMe(displayName, email, jobTitle));
}

QCoro::Task<> AppState::setAway(QString message) {
    return takeAnsweredUser(api.setAway(message));
}

QCoro::Task<> AppState::setMyAvatar(QString fileName, QByteArray picture) {
    return takeAnsweredUser(api.setMyAvatar(fileName, picture));
}

QCoro::Task<> AppState::deleteMyAvatar() {
    return takeAnsweredUser(api.deleteMyAvatar());
}

QCoro::Task<> AppState::takeAnsweredUser(QCoro::Task<User> answer) {
    QPointer<AppState> self(this);
    const SessionMark session = sessionMark();
    auto gone = [&] { return !self || !stillIn(session); };
    // A failure reaches the caller before anything changes.
    User fresh = co_await std::move(answer);
    if (gone())
        co_return;
    setMe(std::move(fresh));
    co_await rememberUser();
    if (!gone())
        notify(StateChanges::ofSession());
}

// ---- Groupware ----------------------------------------------------------------------------------------

std::optional<QUrl> AppState::groupwareAddress() const {
    if (!serverAddress || serverAddress->isEmpty() || !me_ || !me_->managed)
        return std::nullopt;
    QUrl address;
    address.setScheme(QStringLiteral("https"));
    address.setAuthority(*serverAddress, QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty())
        return std::nullopt;
    return address;
}

QCoro::Task<std::optional<QUrl>> AppState::ssoAddress(std::optional<QString> platform,
                                                      std::optional<qint64> seq, bool plainIfRefused) {
    QPointer<AppState> self(this);
    std::optional<QUrl> address;
    try {
        address = co_await api.groupwareSso(platform, seq);
    } catch (const ApiException& e) {
        const bool notOffered = e.status() == 404 || e.status() == 503 ||
                                (e.status() == 400 && e.code() == u"groupware_bad_target" && plainIfRefused);
        if (!notOffered)
            throw;
        qWarning().noquote() << QStringLiteral("groupware sign-in not on offer: ") +
                                    QString::number(e.status());
        co_return std::nullopt;
    } catch (...) {
        qWarning().noquote() << QStringLiteral("groupware sign-in not on offer: ") +
                                    typeOf(std::current_exception());
        co_return std::nullopt;
    }
    if (!self || !address || address->scheme() != u"https")
        co_return std::nullopt;
    ssoUsed = true;
    co_return address;
}

QCoro::Task<bool> AppState::openGroupware() {
    QPointer<AppState> self(this);
    const std::optional<QUrl> home = groupwareAddress();
    if (!home)
        co_return false;
    const std::optional<QUrl> signedIn =
        co_await ssoAddress(QStringLiteral("pc"), std::nullopt, /*plainIfRefused=*/true);
    if (!self)
        co_return false;
    co_return launchUrl(signedIn.value_or(*home));
}

QCoro::Task<bool> AppState::openGwMessage(Message message) {
    QPointer<AppState> self(this);
    if (!message.groupware || !message.groupware->opens())
        co_return false;
    std::optional<QUrl> target = gwPcPage(message.groupware->linkPc);
    if (!target)
        target = groupwareAddress();
    if (!target)
        co_return false;
    const std::optional<QUrl> signedIn = co_await ssoAddress(QStringLiteral("pc"), message.groupware->seq);
    if (!self)
        co_return false;
    co_return launchUrl(signedIn.value_or(*target));
}

std::optional<QUrl> AppState::gwPcPage(const QString& link) const {
    if (!acceptablePcLink(link))
        return std::nullopt;
    return inGroupware(link);
}

std::optional<QUrl> AppState::inGroupware(const QString& link) const {
    const std::optional<QUrl> home = groupwareAddress();
    if (!home)
        return std::nullopt;
    const QUrl base(home->toString());
    const QUrl resolved = base.resolved(QUrl(link));
    if (!resolved.isValid() || !sameOrigin(resolved, base))
        return std::nullopt;
    return resolved;
}

QString AppState::ssoSharedPcNotice() const {
    return L10n::current().stateSsoSharedPcNotice();
}

bool AppState::takeSsoNotice() {
    const bool show = ssoUsed && !ssoNoticeShown;
    if (show)
        ssoNoticeShown = true;
    return show;
}

QCoro::Task<> AppState::loadGwMuted() {
    QPointer<AppState> self(this);
    if (!groupwareAddress())
        co_return;
    const QStringList modules = co_await api.gwMutedModules();
    if (!self)
        co_return;
    gwMuted = QSet<QString>(modules.begin(), modules.end());
    notify(StateChanges::ofSession());
}

QCoro::Task<> AppState::setGwMuted(QSet<QString> modules) {
    QPointer<AppState> self(this);
    QStringList names(modules.begin(), modules.end());
    names.sort(); // the set has no order of its own; a stable one keeps the requests comparable
    co_await api.muteGwModules(names);
    if (!self)
        co_return;
    gwMuted = modules;
    notify(StateChanges::ofSession());
}

bool AppState::isNotifier(const std::optional<QString>& userId) {
    return userId && *userId == kNotifierId;
}

// ---- Server switches ----------------------------------------------------------------------------------

QCoro::Task<> AppState::refreshRetentionNotice() {
    QPointer<AppState> self(this);
    const std::optional<QString> token = api.token;
    try {
        const RetentionNotice notice = co_await api.retentionNotice();
        if (!self || api.token != token)
            co_return;
        const bool announced = notice.pendingRetentionDays || notice.pendingRetentionAt;
        retentionNotice = announced ? std::optional<RetentionNotice>(notice) : std::nullopt;
        notify(StateChanges::ofSession());
    } catch (...) {
        qWarning().noquote() << QStringLiteral("retention notice failed: ") +
                                    typeOf(std::current_exception());
    }
}

QCoro::Task<> AppState::checkRemoteSupport() {
    QPointer<AppState> self(this);
    try {
        const bool allowed = co_await api.remoteSupportAllowed();
        if (!self || allowed == remoteSupportAllowed)
            co_return;
        remoteSupportAllowed = allowed;
        notify(StateChanges::ofSession());
    } catch (...) {
        qWarning().noquote() << QStringLiteral("remote support check failed: ") +
                                    typeOf(std::current_exception());
    }
}

// ---- Update hooks -------------------------------------------------------------------------------------

void AppState::retryAfterUpdateRequired() {
    updateRequired = false;
    notify(StateChanges::ofSession());
}

std::function<QCoro::Task<>()> AppState::quitForUpdateFunction() {
    return [self = QPointer<AppState>(this)] { return quitForUpdate(self); };
}

} // namespace velmora
