/*
 * Loads a person and the department list, shows them as a profile card in a dialog, and reports
 * through a callback when a chat should start. `showProfileDialog` drives this: it awaits both
 * requests, has `profilePosts` turn the departments into text, and waits for the dialog to close.
 * The dialog passes its outcome back in the "startChat" property, which must be set before it is
 * accepted. Since the widgets may be destroyed during any wait, they are held in `QPointer`s and
 * checked again afterwards.
 */
#include "screens/profile_dialog.h"

#include "app_error.h"
#include "app_state.h"
#include "l10n.h"
#include "screens/confirm_dialog.h"
#include "screens/org_screen.h"
#include "screens/snack_bar_host.h"

#include <QDebug>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

QString departmentChain(const QList<Department>& departments, const std::optional<QString>& departmentId) {
    QHash<QString, const Department*> byId;
    // The map points into the caller's list, so the loop variable has to be a reference; the
    // address of a copy would dangle.
    for (const Department& d : departments)
        byId.insert(d.id, &d);
    QStringList names;
    std::optional<QString> at = departmentId;
    // The limit also ends a chain of parents that loops back on itself.
    while (at && names.size() < kMaxDepartmentNames) {
        const Department* d = byId.value(*at);
        if (!d)
            break;
        // The walk goes upwards, so each parent is put in front. A parent missing from the list
        // ends the chain with the names found so far, and a chain that is too long loses its
        // topmost names.
        names.prepend(d->name);
        at = d->parentId;
    }
    return names.join(QStringLiteral(" > "));
}

QString profilePosts(const User& user, const QList<Department>& departments) {
    const AppLocalizations& l = L10n::current();
    QStringList lines;
    const QString main = departmentChain(departments, user.departmentId);
    if (!main.isEmpty())
        lines.append(main);
    for (const Position& post : user.positions) {
        const QString path = departmentChain(departments, post.departmentId);
        // A post whose department can't be resolved is left out, even when it has a job title.
        if (path.isEmpty())
            continue;
        lines.append(post.jobTitle.isEmpty() ? l.modelConcurrentPostWith(path)
                                             : l.orgConcurrentPostTitled(path, post.jobTitle));
    }
    return lines.join(u'\n');
}

QDialog* buildProfileDialog(AppState& state, const PersonDetails& details, bool offerStartChat,
                            QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("profileDialog"));
    dialog->setWindowTitle(details.user.displayName);
    dialog->setAccessibleName(details.user.displayName);
    dialog->setFixedSize(360, 440);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // Stays empty when no chat is offered, and is passed to the card like that.
    std::function<void()> startChat;
    if (offerStartChat) {
        startChat = [dialog] {
            dialog->setProperty("startChat", true);
            dialog->accept();
        };
    }
    layout->addWidget(new ProfileCard(
        state, details, startChat, [dialog] { dialog->reject(); }, dialog));
    return dialog;
}

QCoro::Task<> showProfileDialog(QWidget* context, AppState& state, QString userId,
                                std::function<void(const User&)> onStartChat) {
    QPointer<QWidget> caller(context);
    QPointer<SnackBarHost> host = SnackBarHost::of(context);
    AppState* st = &state;
    // Both requests run at once; both are awaited so neither outlives this step unobserved.
    QCoro::Task<User> loadingUser = st->api.user(userId);
    QCoro::Task<QList<Department>> loadingDepartments = st->api.departments();
    std::exception_ptr failure;
    User user;
    QList<Department> departments;
    try {
        user = co_await std::move(loadingUser);
    } catch (...) {
        // The error is kept rather than rethrown so that the second request is still awaited. If
        // both fail, the first error is the one logged.
        failure = std::current_exception();
    }
    try {
        departments = co_await std::move(loadingDepartments);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // With the calling widget gone there is nothing to attach a dialog to, so even a failure ends
    // quietly here.
    if (!caller)
        co_return;
    if (failure) {
        qDebug().noquote() << QStringLiteral("profile not loaded: ") + exceptionTypeName(failure);
        if (host)
            host->showBar(L10n::current().chatProfileLoadFailed());
        co_return;
    }

    // While no user is signed in, nobody counts as oneself and the offer depends on the callback
    // alone.
    const bool offer = onStartChat && !(st->me() && st->me()->id == user.id);
    QPointer<QDialog> dialog = buildProfileDialog(*st, PersonDetails{user, profilePosts(user, departments)},
                                                  offer, caller->window());
    co_await showDialog(dialog);
    bool startChat = false;
    // The dialog is a child of the caller's window and may have been destroyed with it; that
    // counts as no chat wanted.
    if (dialog) {
        startChat = dialog->property("startChat").toBool();
        dialog->deleteLater();
    }
    if (startChat && onStartChat)
        onStartChat(user);
}

} // namespace velmora
