// The main window's application view: the root view with its title bar in the states a user meets first.
#include "gallery.h"
#include "main.h"

namespace {

using velmora::MessengerApp;
using velmora::gallery::Registration;
using velmora::gallery::ViewContext;

// While the session is restored: the progress page under a bare title bar.
const Registration restoring{"main/restoring", {340, 520}, [](ViewContext& ctx) -> QWidget* {
                                 ctx.state().restoring = true;
                                 return new MessengerApp(ctx.state());
                             }};

// A new computer: the server set-up page.
const Registration serverSetup{"main/server-setup", {340, 520}, [](ViewContext& ctx) -> QWidget* {
                                   ctx.api().apiBase.clear();
                                   return new MessengerApp(ctx.state());
                               }};

// A server is known and nobody is signed in: the sign-in page.
const Registration signIn{"main/sign-in", {340, 520}, [](ViewContext& ctx) -> QWidget* {
                              ctx.api().apiBase = QStringLiteral("https://messenger.example.test");
                              return new MessengerApp(ctx.state());
                          }};

// Signed in, in the main layout: the full title bar with its search pill over the home page.
const Registration home{"main/home", {1080, 680}, [](ViewContext& ctx) -> QWidget* {
                            ctx.api().apiBase = QStringLiteral("https://messenger.example.test");
                            ctx.signIn();
                            return new MessengerApp(ctx.state());
                        }};

// Signed in and locked: the lock page under a bare title bar.
const Registration locked{"main/locked", {340, 520}, [](ViewContext& ctx) -> QWidget* {
                              ctx.api().apiBase = QStringLiteral("https://messenger.example.test");
                              ctx.signIn();
                              ctx.state().locked = true;
                              return new MessengerApp(ctx.state());
                          }};

} // namespace
