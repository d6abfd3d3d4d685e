#pragma once

// Shell hooks that a test sets one at a time; a hook left unset does what a state without a shell gets
// (nothing, answering false or none). Install with `state.setShellHooks(&hooks)`; the hooks must outlive
// the state or be unset first.

#include "app_state_shell_hooks.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace velmora::test {

class TestShellHooks : public ShellHooks {
public:
    std::function<void(const QString&)> onOpenChatWindow;
    std::function<bool(const QString&)> onIsChatWindowOpen;
    std::function<void(const QString&)> onOpenMediaWindow;
    std::function<void()> onQuit;
    std::function<QCoro::Task<>()> onQuitForUpdate;
    std::function<bool(const QUrl&)> onLaunchUrl;
    std::function<std::optional<QByteArray>()> onClipboardImage;
    std::function<std::optional<Millis>()> onSystemIdleTime;
    std::function<void()> onReportActivity;

    // Windows of their own exist once a test opens them; quitting once a test handles it.
    bool opensWindows() const override { return bool(onOpenChatWindow); }
    bool openChatWindow(const QString& id) override { return call(onOpenChatWindow, id); }
    bool isChatWindowOpen(const QString& id) const override {
        return onIsChatWindowOpen && onIsChatWindowOpen(id);
    }
    bool openMediaWindow(const QString& id) override { return call(onOpenMediaWindow, id); }
    bool canQuit() const override { return bool(onQuit); }
    void quit() override {
        if (onQuit)
            onQuit();
    }
    // The quit-for-update hook when set, else the plain one.
    QCoro::Task<> quitForUpdate() override {
        if (onQuitForUpdate) {
            const std::function<QCoro::Task<>()> hook = onQuitForUpdate;
            co_await hook();
        } else {
            quit();
        }
    }
    bool launchUrl(const QUrl& address) override { return onLaunchUrl && onLaunchUrl(address); }
    std::optional<QByteArray> clipboardImage() override {
        return onClipboardImage ? onClipboardImage() : std::nullopt;
    }
    std::optional<Millis> systemIdleTime() override {
        return onSystemIdleTime ? onSystemIdleTime() : std::nullopt;
    }
    bool reportActivity() override { return call(onReportActivity); }

private:
    template <typename Hook, typename... Args> static bool call(const Hook& hook, const Args&... args) {
        if (!hook)
            return false;
        hook(args...);
        return true;
    }
};

} // namespace velmora::test
