/*
 * Supplies defaults for a process without a shell: refusals return false, and both coroutines
 * finish without suspending.
 */
#include "app_state_shell_hooks.h"

#include <QString>
#include <QUrl>

namespace velmora {

bool ShellHooks::openChatWindow(const QString&) {
    return false;
}

bool ShellHooks::isChatWindowOpen(const QString&) const {
    return false;
}

bool ShellHooks::openMediaWindow(const QString&) {
    return false;
}

QCoro::Task<> ShellHooks::quitForUpdate() {
    // Virtual, so a shell that overrides only quit() is ended here too.
    quit();
    co_return;
}

QCoro::Task<> ShellHooks::beforeSignOut() {
    co_return;
}

bool ShellHooks::launchUrl(const QUrl&) {
    return false;
}

} // namespace velmora
