// The signed-in account and its surroundings: password, profile, away message and picture; links into the
// groupware with single sign-on; muted groupware modules; the server's retention notice and remote-support
// switch; the update hooks.

#include "app_state_account.h"

#include "app_state.h"
#include "app_state_session.h"
#include "message_log.h"
#include "secure_store.h"

#include "l10n.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>

namespace velmora {

namespace {

// The catch-all handlers below log this type name rather than the exception's message.
QString accountErrorType(std::exception_ptr error) {
    return exceptionTypeName(error);
}

// The port a URL names, or the default one of its scheme, so "https://h" and "https://h:443" match.
int effectivePort(const QUrl& url) {
    // A port written in the URL wins. Without one, http counts as 80 and every other scheme as
    // 443.
    return url.port(url.scheme() == u"http" ? 80 : 443);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && effectivePort(a) == effectivePort(b);
}

// The rules a notice's desktop link must meet before it is resolved inside the groupware.
bool acceptablePcLink(const QString& link) {
    // The link must be a path from the root and must not lie under "/m/".
    if (!link.startsWith(u'/') || link.startsWith(QStringLiteral("/m/")))
        return false;
    // A second slash has to close the first segment: "/app/list" gives second = 4 and the segment
    // "app", while "/app" alone is refused.
    const qsizetype second = link.indexOf(u'/', 1);
    if (second < 0)
        return false;
    const QStringView first = QStringView(link).mid(1, second - 1);
    // An empty first segment means the link starts with "//", which URL resolution would read as a
    // new host instead of a path.
    if (first.isEmpty())
        return false;
    // Without this test a slash inside a query could pass as the end of the segment: "/app?x=/y"
    // gives second = 7 and the segment "app?x=", which is refused for its question mark.
    for (const QChar c : first) {
        if (c == u'?' || c == u'#' || c == u'.' || c == u'%')
            return false;
    }
    if (link.contains(QStringLiteral("//")) || link.contains(QStringLiteral("..")))
        return false;
    // What stays is printable ASCII without the space (33 to 126), minus the backslash (92), which
    // some URL parsers treat as a slash.
    for (const QChar c : link) {
        const char16_t u = c.unicode();
        if (u < 33 || u > 126 || u == 92)
            return false;
    }
    return true;
}

// Quits so the installer can run, through the shell.
QCoro::Task<> quitForUpdate(QPointer<AppState> state) {
    // The pointer is a copy held by the coroutine. It is null when the state was destroyed before
    // the hook ran, and then there is nothing to quit.
    if (!state)
        co_return;
    co_await state->onQuitForUpdate();
}

} // namespace

StateAccount::StateAccount(AppState& state, StateNotices& notices)
    : state_(state)
    , notices_(notices) {}

// ---- Account ------------------------------------------------------------------------------------------

QCoro::Task<> StateAccount::changePassword(QString currentPassword, QString newPassword) {
    // Each co_await below may resume after the state was destroyed or the session changed, so
    // gone() is asked after every one of them. It tests self first because state_ is a plain
    // reference and must not be touched once the state is gone.
    QPointer<AppState> self(&state_);
    const AppState::SessionMark session = state_.sessionMark();
    auto gone = [&] { return !self || !state_.stillIn(session); };
    co_await state_.api.changePassword(currentPassword, newPassword);
    if (gone())
        co_return;
    // The user is fetched again after the change, so the state holds the server's current record.
    // If either request throws, the stored user stays as it was.
    User fresh = co_await state_.api.me();
    if (gone())
        co_return;
    state_.setMe(std::move(fresh));
    co_await state_.session_->rememberUser();
    if (gone())
        co_return;
    // A user who had to change the password gets the sign-in steps only now.
    co_await state_.afterSignIn();
    // The sign-in steps are awaited too, so the session may have ended meanwhile; observers are
    // told only if it still stands.
    if (!gone())
        notices_.notify(StateChanges::ofSession());
}

// Not a coroutine itself: it makes the request's task and passes it on, and takeAnsweredUser
// awaits it and stores the user the server answers with. The three methods after it work the same
// way.
QCoro::Task<> StateAccount::updateProfile(QString displayName, QString email, QString jobTitle) {
    return takeAnsweredUser(state_.api.updateMe(displayName, email, jobTitle));
}

QCoro::Task<> StateAccount::setAway(QString message) {
    return takeAnsweredUser(state_.api.setAway(message));
}

QCoro::Task<> StateAccount::setMyAvatar(QString fileName, QByteArray picture) {
    return takeAnsweredUser(state_.api.setMyAvatar(fileName, picture));
}

QCoro::Task<> StateAccount::deleteMyAvatar() {
    return takeAnsweredUser(state_.api.deleteMyAvatar());
}

// Shared ending of the requests whose answer is the updated user. The session is marked before the
// wait, so an answer that arrives after a sign-out or a change of session is dropped instead of
// replacing the current user.
QCoro::Task<> StateAccount::takeAnsweredUser(QCoro::Task<User> answer) {
    QPointer<AppState> self(&state_);
    const AppState::SessionMark session = state_.sessionMark();
    auto gone = [&] { return !self || !state_.stillIn(session); };
    // A failure reaches the caller before anything changes.
    User fresh = co_await std::move(answer);
    if (gone())
        co_return;
    state_.setMe(std::move(fresh));
    co_await state_.session_->rememberUser();
    // Observers hear of the change only after rememberUser has finished, and only if the session
    // outlived that wait.
    if (!gone())
        notices_.notify(StateChanges::ofSession());
}

// ---- Groupware ----------------------------------------------------------------------------------------

std::optional<QUrl> StateAccount::groupwareAddress() const {
    // There is a groupware address only with a non-empty server address and a signed-in user who
    // is managed. Callers take nullopt as "no groupware here".
    if (!state_.serverAddress || state_.serverAddress->isEmpty() || !state_.me_ || !state_.me_->managed)
        return std::nullopt;
    QUrl address;
    address.setScheme(QStringLiteral("https"));
    // The server address goes in as a whole authority, so "h:8443" keeps its port. Strict mode
    // makes a malformed one invalid, which the next test turns into nullopt.
    address.setAuthority(*state_.serverAddress, QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty())
        return std::nullopt;
    return address;
}

// Asks the server for a signed-in address. An empty result tells the caller to open its plain
// address instead; an API error that does not mean "not on offer" is thrown on to the caller.
QCoro::Task<std::optional<QUrl>> StateAccount::ssoAddress(std::optional<QString> platform,
                                                          std::optional<qint64> seq, bool plainIfRefused) {
    QPointer<AppState> self(&state_);
    std::optional<QUrl> address;
    try {
        address = co_await state_.api.groupwareSso(platform, seq);
    } catch (const ApiException& e) {
        // 404 and 503 always count as not on offer. A 400 does so only with the code
        // groupware_bad_target and when the caller set plainIfRefused; a 401, for example, is
        // rethrown.
        const bool notOffered = e.status() == 404 || e.status() == 503 ||
                                (e.status() == 400 && e.code() == u"groupware_bad_target" && plainIfRefused);
        if (!notOffered)
            throw;
        qWarning().noquote() << QStringLiteral("groupware sign-in not on offer: ") +
                                    QString::number(e.status());
        co_return std::nullopt;
    } catch (...) {
        // Failures that are not an ApiException end here whatever their kind, so the caller falls
        // back to the plain address.
        qWarning().noquote() << QStringLiteral("groupware sign-in not on offer: ") +
                                    accountErrorType(std::current_exception());
        co_return std::nullopt;
    }
    // self comes first, since the next step writes to the state. An address with another scheme
    // than https is dropped as if none had been given.
    if (!self || !address || address->scheme() != u"https")
        co_return std::nullopt;
    // Set as soon as a usable address is in hand, before anything is launched; takeSsoNotice reads
    // it.
    state_.ssoUsed = true;
    co_return address;
}

QCoro::Task<bool> StateAccount::openGroupware() {
    QPointer<AppState> self(&state_);
    // The plain address is worked out before the wait, so it is ready as the fallback and no
    // request goes out when there is no groupware.
    const std::optional<QUrl> home = groupwareAddress();
    if (!home)
        co_return false;
    QCoro::Task<std::optional<QUrl>> asking =
        ssoAddress(QStringLiteral("pc"), std::nullopt, /*plainIfRefused=*/true);
    const std::optional<QUrl> signedIn = co_await std::move(asking);
    if (!self)
        co_return false;
    // The signed-in address is preferred and the plain one is used when ssoAddress came back
    // empty. The result is whatever launchUrl reports.
    co_return state_.launchUrl(signedIn.value_or(*home));
}

// The message is taken by value, so its groupware part stays valid in the coroutine across the
// wait.
QCoro::Task<bool> StateAccount::openGwMessage(Message message) {
    QPointer<AppState> self(&state_);
    if (!message.groupware || !message.groupware->opens())
        co_return false;
    // A link that fails the checks does not stop the opening: the groupware's start address takes
    // its place. Only when that is missing too does the call return false.
    std::optional<QUrl> target = gwPcPage(message.groupware->linkPc);
    if (!target)
        target = groupwareAddress();
    if (!target)
        co_return false;
    // The server gets the message's seq rather than the link. An error that ssoAddress rethrows
    // leaves from here, and nothing is launched.
    QCoro::Task<std::optional<QUrl>> asking = ssoAddress(QStringLiteral("pc"), message.groupware->seq);
    const std::optional<QUrl> signedIn = co_await std::move(asking);
    if (!self)
        co_return false;
    co_return state_.launchUrl(signedIn.value_or(*target));
}

std::optional<QUrl> StateAccount::gwPcPage(const QString& link) const {
    if (!acceptablePcLink(link))
        return std::nullopt;
    return inGroupware(link);
}

std::optional<QUrl> StateAccount::inGroupware(const QString& link) const {
    const std::optional<QUrl> home = groupwareAddress();
    if (!home)
        return std::nullopt;
    const QUrl base(home->toString());
    const QUrl resolved = base.resolved(QUrl(link));
    if (!resolved.isValid() || !sameOrigin(resolved, base))
        return std::nullopt;
    return resolved;
}

QString StateAccount::ssoSharedPcNotice() const {
    return L10n::current().stateSsoSharedPcNotice();
}

// Asking uses the notice up: the first call after a single sign-on returns true and sets the flag,
// and later calls return false while it stays set. A call before any sign-on returns false and
// uses up nothing.
bool StateAccount::takeSsoNotice() {
    const bool show = state_.ssoUsed && !state_.ssoNoticeShown;
    if (show)
        state_.ssoNoticeShown = true;
    return show;
}

QCoro::Task<> StateAccount::loadGwMuted() {
    QPointer<AppState> self(&state_);
    // Without a groupware no request is made and the stored set stays as it is.
    if (!groupwareAddress())
        co_return;
    const QStringList modules = co_await state_.api.gwMutedModules();
    if (!self)
        co_return;
    // The server's list replaces the stored set as a whole. A failed request throws to the caller
    // before this point and leaves the old set.
    state_.gwMuted = QSet<QString>(modules.begin(), modules.end());
    notices_.notify(StateChanges::ofSession());
}

QCoro::Task<> StateAccount::setGwMuted(QSet<QString> modules) {
    QPointer<AppState> self(&state_);
    QStringList names(modules.begin(), modules.end());
    names.sort(); // the set has no order of its own; a stable one keeps the requests comparable
    co_await state_.api.muteGwModules(names);
    if (!self)
        co_return;
    // The full set is sent, not a difference, and it is taken over locally only after the server
    // accepted it. If the request throws, the old set stays in force.
    state_.gwMuted = modules;
    notices_.notify(StateChanges::ofSession());
}

// A missing user id is never the notifier.
bool AppState::isNotifier(const std::optional<QString>& userId) {
    return userId && *userId == kNotifierId;
}

// ---- Server switches ----------------------------------------------------------------------------------

QCoro::Task<> StateAccount::refreshRetentionNotice() {
    QPointer<AppState> self(&state_);
    // The token identifies the sign-in that asked. If it differs when the answer arrives, the
    // answer belongs to an earlier sign-in and is dropped.
    const std::optional<QString> token = state_.api.token;
    try {
        const RetentionNotice notice = co_await state_.api.retentionNotice();
        if (!self || state_.api.token != token)
            co_return;
        // Either field is enough to count as an announcement. With neither, the stored notice is
        // cleared, so one the server has withdrawn disappears.
        const bool announced = notice.pendingRetentionDays || notice.pendingRetentionAt;
        state_.retentionNotice = announced ? std::optional<RetentionNotice>(notice) : std::nullopt;
        notices_.notify(StateChanges::ofSession());
    } catch (...) {
        // A failure is only logged: the caller sees a normal end and the earlier notice stays.
        qWarning().noquote() << QStringLiteral("retention notice failed: ") +
                                    accountErrorType(std::current_exception());
    }
}

QCoro::Task<> StateAccount::checkRemoteSupport() {
    QPointer<AppState> self(&state_);
    try {
        const bool allowed = co_await state_.api.remoteSupportAllowed();
        // An unchanged answer ends here, so observers are notified only when the switch really
        // flips.
        if (!self || allowed == state_.remoteSupportAllowed)
            co_return;
        state_.remoteSupportAllowed = allowed;
        notices_.notify(StateChanges::ofSession());
    } catch (...) {
        // After a failed check the last known value stays in force, and the caller does not see
        // the error.
        qWarning().noquote() << QStringLiteral("remote support check failed: ") +
                                    accountErrorType(std::current_exception());
    }
}

// ---- Update hooks -------------------------------------------------------------------------------------

void StateAccount::retryAfterUpdateRequired() {
    // This only clears the flag and tells observers; it sends no request itself.
    state_.updateRequired = false;
    notices_.notify(StateChanges::ofSession());
}

std::function<QCoro::Task<>()> AppState::quitForUpdateFunction() {
    // The function holds a guarded pointer, so it may outlive the state, and calling it then does
    // nothing. The pointer is passed on by value, so the running coroutine does not depend on the
    // lambda still existing.
    return [self = QPointer<AppState>(this)] { return quitForUpdate(self); };
}

// ---- The state's operations of this area ------------------------------------------------------------

QCoro::Task<> AppState::changePassword(QString currentPassword, QString newPassword) {
    // The forwarders from here on are not coroutines: they move their arguments along and return
    // the inner task, so its errors reach whoever awaits it.
    return account_->changePassword(std::move(currentPassword), std::move(newPassword));
}

QCoro::Task<> AppState::updateProfile(QString displayName, QString email, QString jobTitle) {
    return account_->updateProfile(std::move(displayName), std::move(email), std::move(jobTitle));
}

QCoro::Task<> AppState::setAway(QString message) {
    return account_->setAway(std::move(message));
}

QCoro::Task<> AppState::setMyAvatar(QString fileName, QByteArray picture) {
    return account_->setMyAvatar(std::move(fileName), std::move(picture));
}

QCoro::Task<> AppState::deleteMyAvatar() {
    return account_->deleteMyAvatar();
}

std::optional<QUrl> AppState::groupwareAddress() const {
    return account_->groupwareAddress();
}

QCoro::Task<bool> AppState::openGroupware() {
    return account_->openGroupware();
}

QCoro::Task<bool> AppState::openGwMessage(Message message) {
    return account_->openGwMessage(std::move(message));
}

std::optional<QUrl> AppState::gwPcPage(const QString& link) const {
    return account_->gwPcPage(link);
}

QString AppState::ssoSharedPcNotice() const {
    return account_->ssoSharedPcNotice();
}

bool AppState::takeSsoNotice() {
    return account_->takeSsoNotice();
}

QCoro::Task<> AppState::loadGwMuted() {
    return account_->loadGwMuted();
}

QCoro::Task<> AppState::setGwMuted(QSet<QString> modules) {
    return account_->setGwMuted(std::move(modules));
}

void AppState::retryAfterUpdateRequired() {
    account_->retryAfterUpdateRequired();
}

QCoro::Task<std::optional<QUrl>> AppState::ssoAddress(std::optional<QString> platform,
                                                      std::optional<qint64> seq, bool plainIfRefused) {
    return account_->ssoAddress(std::move(platform), seq, plainIfRefused);
}

QCoro::Task<> AppState::refreshRetentionNotice() {
    return account_->refreshRetentionNotice();
}

QCoro::Task<> AppState::checkRemoteSupport() {
    return account_->checkRemoteSupport();
}

} // namespace velmora
