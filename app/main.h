#pragma once

// The entry point of every process, the choice of its role, and the main window's application view with the
// root view that picks the screen it shows.

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

namespace velmora {

class AppState;

// ---- Roles ---------------------------------------------------------------------------------------------

enum class Role { main, chatWindow, pictureWindow, remoteWindow, mediaWindow };

struct RoleChoice {
    Role role = Role::main;
    QString rest;                    // the text after the role's prefix
    std::optional<QPointF> position; // from "--at=", parsed in every process
    bool operator==(const RoleChoice&) const = default;
};

// Picks the role from the arguments: the first argument with each prefix counts, and the roles are tested in
// the order "--chat=", "--picture=", "--remote=", "--media=". Nothing in the arguments is an error.
RoleChoice chooseRole(const QStringList& arguments);
// The text after "--at=": exactly two finite decimal numbers separated by a comma, else none.
std::optional<QPointF> parsePosition(const QString& text);
// "main", "chat-window", "picture-window", "remote-window" or "media-window".
QString roleLogName(Role role);

// The runners of the window roles other than the main window. Each is set by the module that builds that
// window; a role whose runner is not set fails like any other failing runner.
struct RoleRunners {
    std::function<QCoro::Task<>(QString conversationId, std::optional<QPointF> at, bool media)> chatWindow;
    std::function<QCoro::Task<>(QString payload)> pictureWindow;
    std::function<QCoro::Task<>(QString sessionId)> remoteWindow;
};
RoleRunners& roleRunners();

// The application's entry point, called by the desktop program with its arguments (UTF-8, without the
// program path). Completes once the role's start-up has run. A failing role is logged as "uncaught: ..."
// and ends the process with status 1: there is no window to show it in.
QCoro::Task<> main(QStringList arguments);

// The main window's start-up work that needs no application object: the desktop program calls it before
// creating one, once the process is known to become the main window, so that the work runs while the
// application and its window are set up. Starts the secure store's search for the start-up keys.
void startMainRoleAhead();

// ---- The main window's views --------------------------------------------------------------------------

// The pages of the root view, in the order in which their conditions are tested.
enum class RootPage {
    progress,
    updateRequired,
    updateOffered,
    storeUnavailable, // the secure store could not be read, so whether a server is set up is unknown
    serverSetup,
    login,
    lock,
    changePassword,
    home
};

// What the root view's choice depends on.
struct RootInputs {
    bool restoring = false;
    bool updateRequired = false;
    bool updateOffered = false;
    bool storeUnavailable = false;
    bool hasServer = false;
    bool signedIn = false;
    bool locked = false;
    bool mustChangePassword = false;
};
// The first page whose condition holds.
RootPage rootPageFor(const RootInputs& inputs);
RootInputs rootInputsOf(const AppState& state);

// Builds the view of one page; the root view owns what it answers.
using RootPageFactory = std::function<QWidget*(AppState& state)>;
using RootPages = std::map<RootPage, RootPageFactory>;
// The screens of the main window. A page without a factory shows an empty page (the home screen, until it
// is part of the program).
RootPages mainWindowPages();

// The root view of the main window: the page of rootPageFor, replaced only when the chosen page changes, so
// a screen keeps its typed text and focus across the state's notifications.
class Root : public QWidget {
    Q_OBJECT
public:
    // `whenPolished`: the first page is built when the view is first polished (at the next turn of the event
    // loop, or before it is first shown or drawn), by then inside the widgets of its window.
    enum class FirstPage { now, whenPolished };
    Root(AppState& state, RootPages pages, QWidget* parent = nullptr, FirstPage first = FirstPage::now);
    RootPage page() const { return page_; }
    QWidget* pageView() const { return view_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    AppState& state_;
    RootPages pages_;
    bool waitForPolish_ = false;
    bool paintLogged_ = false;
    RootPage page_ = RootPage::progress;
    bool built_ = false;
    QPointer<QWidget> view_;
};

// The application view of the main window: the look for the state's font choice and theme mode, the
// language, and around the root view, from the outside in, the text size, the activity watch and the title
// bar with its search pill. Follows only the font, the language and the theme mode; everything else is the
// root view's and the screens' concern.
class MessengerApp : public QWidget {
    Q_OBJECT
public:
    explicit MessengerApp(AppState& state, RootPages pages = mainWindowPages(), QWidget* parent = nullptr);
    Root* root() const { return root_; }
    // A change of theme fades the old look out over this long.
    static constexpr int themeFadeMs = 200;

private:
    void followLanguage();
    void fadeOutOldLook();
    AppState& state_;
    Root* root_ = nullptr;
    QString language_;
};

} // namespace velmora
