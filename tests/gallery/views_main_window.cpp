// The main window's application view: the root view with its title bar in the states a user meets first.
#include "gallery.h"
#include "main.h"

namespace {

using velmora::MessengerApp;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

// The application view applies the state's own theme mode: make it the run's.
MessengerApp* app(ViewContext& ctx) {
    ctx.state().themeMode =
        ctx.brightness() == velmora::Brightness::dark ? velmora::ThemeMode::dark : velmora::ThemeMode::light;
    return new MessengerApp(ctx.state(), velmora::mainWindowPages(), ctx.host());
}

// While the session is restored: the progress page under a bare title bar.
const Registration restoring{"main/restoring", {340, 520}, [](ViewContext& ctx) -> QWidget* {
                                 ctx.state().restoring = true;
                                 return app(ctx);
                             }};

// A new computer: the server set-up page.
const Registration serverSetup{"main/server-setup", {340, 520}, [](ViewContext& ctx) -> QWidget* {
                                   ctx.api().apiBase.clear();
                                   return app(ctx);
                               }};

// A server is known and nobody is signed in: the sign-in page.
const Registration signIn{"main/sign-in", {340, 520}, [](ViewContext& ctx) -> QWidget* {
                              ctx.api().apiBase = QStringLiteral("https://messenger.example.test");
                              return app(ctx);
                          }};

// Signed in, in the main layout: the full title bar with its search pill over the home page.
const Registration home{"main/home", {1080, 680}, [](ViewContext& ctx) -> QWidget* {
                            ctx.api().apiBase = QStringLiteral("https://messenger.example.test");
                            ctx.signIn();
                            return app(ctx);
                        }};

// Signed in and locked: the lock page under a bare title bar.
const Registration locked{"main/locked", {340, 520}, [](ViewContext& ctx) -> QWidget* {
                              ctx.api().apiBase = QStringLiteral("https://messenger.example.test");
                              ctx.signIn();
                              ctx.state().locked = true;
                              return app(ctx);
                          }};

} // namespace
