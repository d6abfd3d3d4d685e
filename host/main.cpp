// tessaly: every process of Velmora. The main window runs without a role argument; every other window is
// a copy started by the application with one.
#include "command_line.h"
#include "font_config_warm_up.h"
#include "host_window.h"
#include "single_instance.h"

#include "main.h"
#include "spawn.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <xcb/xcb.h>

namespace {

// Qt aborts when it cannot reach the display; find that out first and end with exit code 1 instead.
bool displayReachable(int argc, char** argv) {
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0)
            platform = argv[i + 1];
    }
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return true;
    // A bare connection: the handshake answers the question without setting up a client library.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    using namespace velmora::host;

    const QStringList arguments = commandLineArgumentsUtf8(argc, argv);
    const bool isRole = hasRoleSubstring(wholeCommandLine(argc, argv));

    // The display answers while the lock is taken: the check waits on the X server, the lock on files.
    std::future<bool> display =
        std::async(std::launch::async, [argc, argv] { return displayReachable(argc, argv); });

    std::unique_ptr<SingleInstance> instance;
    if (!isRole) {
        instance = std::make_unique<SingleInstance>();
        switch (instance->acquire()) {
        case SingleInstance::Outcome::AnotherRunning:
            if (!instance->askRunningToShow())
                std::fprintf(stderr, "tessaly: another main window runs but did not answer\n");
            return 0;
        case SingleInstance::Outcome::Unavailable:
            std::fprintf(stderr, "tessaly: single-instance lock unavailable; starting without it\n");
            instance.reset();
            break;
        case SingleInstance::Outcome::Acquired:
            break;
        }
    }

    FontConfigWarmUp fonts;
    if (!display.get()) {
        std::fprintf(stderr, "tessaly: cannot open the display\n");
        return 1;
    }
    if (!isRole)
        velmora::startMainRoleAhead();

    QApplication application(argc, argv);
    fonts.wait();
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Quenrith"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora")); // the installed velmora.desktop

    auto window = std::make_unique<HostWindow>(firstWindowTitle(isRole));
    if (!window->create()) {
        std::fprintf(stderr, "tessaly: cannot create the window\n");
        return 1;
    }
    qInfo().noquote() << "host: window created:" << window->windowTitle();
    if (instance) {
        QObject::connect(instance.get(), &SingleInstance::showRequested, window.get(), [w = window.get()] {
            qInfo("host: another start asked to show the window");
            w->bringToFront();
        });
        if (!instance->listen())
            qWarning("host: cannot answer later starts");
    }

    velmora::spawn(velmora::main(arguments));
    const int code = application.exec();
    window.reset();
    instance.reset();
    return code;
}
