#pragma once

// velmora-gallery: renders any registered view to a PNG in a chosen language, theme and text size.
//
// A screen registers its views from a file of its own in this folder (every *.cpp here is built into the
// program, so a registration is never dropped by the linker):
//
//   #include "gallery.h"
//   namespace {
//   const velmora::gallery::Registration reg{
//       "home/empty", {1100, 720}, [](velmora::gallery::ViewContext& ctx) -> QWidget* {
//           ctx.signIn();                         // the state as the view needs it
//           return new velmora::HomeScreen(ctx.state(), ctx.host());
//       }};
//   }
//
// The factory runs after the language and the theme have been applied, inside the window's text-size scope:
// it builds its view on ctx.host() (the view's parent), as a window builds its views inside its scope, so the
// view works out its texts at the text size of the run. The returned widget fills the window, which is
// resized to the requested size, shown and grabbed once the event loop has settled (ctx.settleMs, 150 ms by
// default; raise it for views that load something). A view may instead paint itself: registerPainter() takes
// a function drawing into a QPainter of the requested size.

#include "app_state.h"
#include "app_theme.h"
#include "test_shell_hooks.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QPainter;

namespace velmora::gallery {

class ViewContext {
public:
    ViewContext(QString language, Brightness brightness, qreal textScale, QSize size);
    ~ViewContext();

    const QString& language() const { return language_; }
    Brightness brightness() const { return brightness_; }
    qreal textScale() const { return textScale_; }
    QSize size() const { return size_; }

    // A state of this view alone: an in-memory secure store, a client pointed nowhere, not restoring,
    // nobody signed in, the text size of the run.
    AppState& state() { return *state_; }
    // The shell hooks of that state; a view sets those its shell would offer.
    test::TestShellHooks& hooks() { return hooks_; }
    ApiClient& api() { return *api_; }
    // Signs a sample user in without a server ("Kim Minji", id "u2", no picture).
    void signIn();
    void signIn(const User& user);

    // The widget the view fills, inside the window's text-size scope. Build the view on it (as its parent)
    // and every widget of the view before it is shown on it or on one of its children: a widget made without
    // a parent works out its texts at size 1.0 and keeps some of that (a line layout, a fixed height) when
    // it is shown at another size.
    QWidget* host() const { return host_; }
    void setHost(QWidget* host) { host_ = host; }

    // Time given to the event loop before the grab.
    int settleMs = 150;

private:
    QString language_;
    Brightness brightness_;
    qreal textScale_;
    QSize size_;
    std::unique_ptr<ApiClient> api_;
    test::TestShellHooks hooks_;
    std::unique_ptr<AppState> state_;
    QWidget* host_ = nullptr;
};

using WidgetFactory = std::function<QWidget*(ViewContext&)>;
using Painter = std::function<void(QPainter&, ViewContext&)>;

struct Entry {
    QString name;
    QSize defaultSize;
    WidgetFactory factory;
};

// Registers a view; a name registered twice keeps the first and logs a warning.
void registerView(const QString& name, QSize defaultSize, WidgetFactory factory);
void registerPainter(const QString& name, QSize defaultSize, Painter painter);
const QList<Entry>& views();
const Entry* find(const QString& name);

// Static registration from a view file.
struct Registration {
    Registration(const char* name, QSize defaultSize, WidgetFactory factory) {
        registerView(QString::fromUtf8(name), defaultSize, std::move(factory));
    }
    Registration(const char* name, QSize defaultSize, Painter painter) {
        registerPainter(QString::fromUtf8(name), defaultSize, std::move(painter));
    }
};

// A widget that paints with a function (for registerPainter and small compositions).
class PaintedView : public QWidget {
public:
    explicit PaintedView(std::function<void(QPainter&, const QRect&)> paint, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(QPainter&, const QRect&)> paint_;
};

// Lays several widgets out in a labelled grid on the theme's surface (state matrices, component sheets),
// built on the host of the view being built. Each cell: a caption in the label style over the widget at its
// own size.
QWidget* sheet(const QList<std::pair<QString, QWidget*>>& cells, int columns, int gap = 16);

} // namespace velmora::gallery
