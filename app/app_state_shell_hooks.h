#pragma once

// What the state asks of the program around it: the main process's windows and its end, the desktop (web
// addresses, the clipboard), the system's idle time, and the main process as a window process sees it.
// The shell of a process implements what it offers; every answer of this base is "nothing done", which is
// what a state without a shell gets.

#include "clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <optional>

class QString;
class QUrl;

namespace velmora {

class ShellHooks {
public:
    virtual ~ShellHooks() = default;

    // Conversations open in windows of their own (only the main process's shell does this).
    virtual bool opensWindows() const { return false; }
    // Opens (or brings forward) the conversation's window; false when nothing was opened.
    virtual bool openChatWindow(const QString& conversationId);
    virtual bool isChatWindowOpen(const QString& conversationId) const;
    // Opens (or brings forward) the conversation's media window; false when nothing was opened.
    virtual bool openMediaWindow(const QString& conversationId);

    // The program can be ended from its views.
    virtual bool canQuit() const { return false; }
    virtual void quit() {}
    // Ends the program for an installer that is about to start; by default a plain quit().
    virtual QCoro::Task<> quitForUpdate();
    // Runs before a sign-out tells the server, while the session's token still counts: what the session
    // leaves behind is ended on the server first.
    virtual QCoro::Task<> beforeSignOut();

    // Opens an address outside the program; false when it could not be handed on.
    virtual bool launchUrl(const QUrl& address);
    // The clipboard's picture as PNG; none without one.
    virtual std::optional<QByteArray> clipboardImage() { return std::nullopt; }
    // Time since the last keyboard or mouse input anywhere on the system; none when it cannot be told.
    virtual std::optional<Millis> systemIdleTime() { return std::nullopt; }
    // Tells the main process that the user is active here; false when there is no one to tell.
    virtual bool reportActivity() { return false; }
};

} // namespace velmora
