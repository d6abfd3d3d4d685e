// The sign-in path at the sign-in window's size: server set-up, sign-in (no, one and three companies, a
// refusal), the lock screen in both modes, the password change, the update screens and the unavailable
// secure store; also the security sections of the settings dialog.

#include "fake_server.h"
#include "gallery.h"
#include "l10n.h"
#include "screens/login_screen.h"
#include "screens/screen_kit.h"
#include "screens/settings_dialog.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QVBoxLayout>

namespace velmora::gallery {
namespace {

// The sign-in views share this size; the settings sections at the end ask for 480 by 320 instead.
const QSize kSignInSize{340, 520};

// A sign-in screen against an in-process test server offering these companies; the server lives as long
// as the view.
QWidget* loginWith(ViewContext& ctx, const QList<std::pair<QString, QString>>& companies) {
    // The list becomes an array of id and name objects; an empty list gives an empty array.
    QJsonArray list;
    for (const auto& [id, name] : companies)
        list.append(QJsonObject{{"id", id}, {"name", name}});
    auto data = fake::FakeData::sample();
    // Assigned even when the list is empty, so passing {} means a server that offers no companies,
    // whatever the sample data holds.
    data.companies = list;
    auto* server = new fake::FakeServer(std::move(data));
    server->start();
    // The address is taken from the started server and stored before the screen is built, so
    // whatever the screen requests goes to the test server.
    ctx.api().apiBase = server->baseUrl();
    // A fixed name kept apart from apiBase, so the state does not carry the test server's real
    // URL.
    ctx.state().serverAddress = QStringLiteral("gw.quenrith.example");
    ctx.settleMs = 700;
    auto* screen = new LoginScreen(ctx.state(), ctx.host());
    // Until here nothing owns the server. Qt deletes children with their parent, so this ties the
    // raw pointer to the screen; it has to come last because the screen must exist first.
    server->setParent(screen);
    return screen;
}

// Searches the whole tree under the view, not just direct children, for a widget of type T with
// this object name. findChild returns null when nothing matches and the callers use the result
// directly, so the names and types given here must stay in step with those the screens set.
template <typename T> T* named(QWidget* view, const char* name) {
    return view->findChild<T*>(QString::fromUtf8(name));
}

// Constants like this one are constructed during static initialisation, when no QApplication
// exists yet. That is why the widget is created inside the lambda, which needs a ViewContext to
// run, and not in the initialiser itself.
const Registration setup{"signin/setup", kSignInSize, [](ViewContext& ctx) -> QWidget* {
                             return new ServerSetupScreen(ctx.state(), ctx.host());
                         }};

// Drives the real screen instead of setting an error on it: the address is typed in and the button
// pressed, so what appears is the screen's own reaction to an http address.
const Registration setupError{"signin/setup-error", kSignInSize, [](ViewContext& ctx) -> QWidget* {
                                  auto* screen = new ServerSetupScreen(ctx.state(), ctx.host());
                                  named<QLineEdit>(screen, "address")->setText("http://gw.example.com");
                                  // click() does nothing on a disabled button, so the field is
                                  // filled first. It emits its signal synchronously, so directly
                                  // connected slots have run before the screen is returned.
                                  named<QAbstractButton>(screen, "next")->click();
                                  return screen;
                              }};

const Registration loginPlain{"signin/login", kSignInSize,
                              [](ViewContext& ctx) -> QWidget* { return loginWith(ctx, {}); }};

const Registration loginOne{"signin/login-one-company", kSignInSize, [](ViewContext& ctx) -> QWidget* {
                                return loginWith(ctx, {{"c1", "Quenrith Works"}});
                            }};

// The middle name, at 35 characters, is the long one: it shows how a company row copes with the
// 340 pixel width beside two short names.
const Registration loginMany{"signin/login-companies", kSignInSize, [](ViewContext& ctx) -> QWidget* {
                                 return loginWith(ctx, {{"c1", "Quenrith Works"},
                                                        {"c2", "Harbor Lines Logistics and Shipping"},
                                                        {"c3", "North Mill"}});
                             }};

// The click starts the sign-in, but an answer from the server can arrive only after this lambda
// has returned. The view therefore depends on the settleMs of 700 that loginWith has already set.
const Registration loginRefused{"signin/login-refused", kSignInSize, [](ViewContext& ctx) -> QWidget* {
                                    QWidget* screen = loginWith(ctx, {});
                                    named<QLineEdit>(screen, "loginId")->setText("alice");
                                    named<QLineEdit>(screen, "password")->setText("not-her-password");
                                    named<QAbstractButton>(screen, "signIn")->click();
                                    return screen;
                                }};

// Does by hand what loginWith does, but without a server, so there is nothing to hand over to the
// screen either.
const Registration loginOffline{"signin/login-offline", kSignInSize, [](ViewContext& ctx) -> QWidget* {
                                    // Port 1 on the loopback address normally has no listener, so
                                    // a connection is refused at once and the view needs no
                                    // network.
                                    ctx.api().apiBase = QStringLiteral("http://127.0.0.1:1");
                                    ctx.state().serverAddress = QStringLiteral("gw.quenrith.example");
                                    ctx.settleMs = 500;
                                    return new LoginScreen(ctx.state(), ctx.host());
                                }};

// The state is filled before the screen is constructed, so the constructor already sees a
// signed-in, locked session. pinSet is left alone here, and that is the difference from the PIN
// views below.
const Registration lockPassword{"signin/lock-password", kSignInSize, [](ViewContext& ctx) -> QWidget* {
                                    ctx.signIn();
                                    ctx.state().locked = true;
                                    return new LockScreen(ctx.state(), ctx.host());
                                }};

const Registration lockPin{"signin/lock-pin", kSignInSize, [](ViewContext& ctx) -> QWidget* {
                               ctx.signIn();
                               ctx.state().locked = true;
                               ctx.state().pinSet = true;
                               // Set in this view alone; the wrong-PIN view leaves it as it was,
                               // so the two differ in more than the typed text.
                               ctx.state().pinRequiredAtStart = true;
                               return new LockScreen(ctx.state(), ctx.host());
                           }};

// Reaches its state through the screen itself: pinSet asks for the PIN mode, then a PIN is typed
// and the unlock button pressed, so the picture shows the result of a real check.
const Registration lockPinWrong{"signin/lock-pin-wrong", kSignInSize, [](ViewContext& ctx) -> QWidget* {
                                    ctx.signIn();
                                    ctx.state().locked = true;
                                    ctx.state().pinSet = true;
                                    auto* screen = new LockScreen(ctx.state(), ctx.host());
                                    // No PIN is stored in the view's state: the check answers "cleared".
                                    named<QLineEdit>(screen, "field")->setText("123");
                                    named<QAbstractButton>(screen, "unlock")->click();
                                    return screen;
                                }};

// The two entries differ in their last letter, so the confirmation cannot match, and the view
// shows the form after that press instead of an empty one.
const Registration changePassword{"signin/change-password", kSignInSize, [](ViewContext& ctx) -> QWidget* {
                                      ctx.signIn();
                                      auto* screen = new ChangePasswordScreen(ctx.state(), ctx.host());
                                      named<QLineEdit>(screen, "newPassword")->setText("abc");
                                      named<QLineEdit>(screen, "newPasswordConfirm")->setText("abd");
                                      named<QAbstractButton>(screen, "change")->click();
                                      return screen;
                                  }};

// Builds an updater frozen in one state: each read gives the same view again, so progress does not
// move between pictures, and the two actions are set but do nothing, so pressing a button starts
// no installation.
UpdaterAccess fixedUpdater(UpdaterAccess::View view) {
    UpdaterAccess access;
    // Captured by value because the parameter is gone once this function returns, while the screen
    // may read it later.
    access.read = [view]() -> std::optional<UpdaterAccess::View> { return view; };
    access.install = [] {};
    access.dismissOffer = [] {};
    return access;
}

// The empty braces stand for an updater access with no functions set, so this view shows the
// required update without any updater behind it.
const Registration updateRequired{"signin/update-required", kSignInSize, [](ViewContext& ctx) -> QWidget* {
                                      return new UpdateRequiredScreen(ctx.state(), true, {}, ctx.host());
                                  }};

const Registration updateDownloading{
    "signin/update-required-downloading", kSignInSize, [](ViewContext& ctx) -> QWidget* {
        // 0.379 is deliberately not a whole percentage: rounding it would show 38 and cutting it
        // 37, so the picture tells which the screen does.
        return new UpdateRequiredScreen(
            ctx.state(), true,
            fixedUpdater({UpdaterAccess::Status::downloading, QStringLiteral("0.4.0"), 0.379, std::nullopt}),
            ctx.host());
    }};

// The false makes this an offer instead of a requirement. The status is ready with progress at 1,
// yet a start failure text is passed too, so the view shows an offer whose installation did not
// start. The text is looked up inside the lambda and so follows the language current when the view
// is built.
const Registration updateOffered{"signin/update-offered", kSignInSize, [](ViewContext& ctx) -> QWidget* {
                                     return new UpdateRequiredScreen(
                                         ctx.state(), false,
                                         fixedUpdater({UpdaterAccess::Status::ready, QStringLiteral("0.4.0"),
                                                       1, L10n::current().updateStartFailed()}),
                                         ctx.host());
                                 }};

// No signIn() call comes first: the screen is drawn from a state without a session.
const Registration storeUnavailable{
    "signin/store-unavailable", kSignInSize,
    [](ViewContext& ctx) -> QWidget* { return new StoreUnavailableScreen(ctx.state(), ctx.host()); }};

// The PIN flag and the ten minutes are set before securitySections() runs, because the sections
// are built from the state passed to it.
const Registration signinSecurity{"signin/security-sections", {480, 320}, [](ViewContext& ctx) -> QWidget* {
                                      ctx.signIn();
                                      ctx.state().pinSet = true;
                                      ctx.state().autoLockMinutes = 10;
                                      auto* page = new QWidget(ctx.host());
                                      // A plain child widget does not fill its background by
                                      // default; without this the host would show through the
                                      // margins and the gaps between sections.
                                      page->setAutoFillBackground(true);
                                      auto* layout = new QVBoxLayout(page);
                                      layout->setContentsMargins(24, 20, 24, 20);
                                      layout->setSpacing(28);
                                      for (SettingsSection* section : securitySections(ctx.state(), page))
                                          layout->addWidget(section);
                                      // The stretch takes the height left over, so the sections
                                      // stay together at the top instead of being spread over the
                                      // 320 pixels.
                                      layout->addStretch(1);
                                      return page;
                                  }};

} // namespace
} // namespace velmora::gallery
