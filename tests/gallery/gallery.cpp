/*
 * Renders registered views to PNG files, or shows them only to look for cut labels. The views sit
 * in one shared list, which main searches by name. For each chosen view, language and theme,
 * render() applies the language and theme, makes a fresh ViewContext, sets the shared current
 * host, calls the view's factory, lets the event loop run and grabs the window. The order matters,
 * because a factory builds its widgets from the language, theme and host in force when it is
 * called.
 */
#include "gallery.h"

#include "app_chrome.h"
#include "desktop_style.h"
#include "http_client_io.h"
#include "l10n.h"
#include "secure_store.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace velmora::gallery {

namespace {
// A local static is built on first use. Registration objects in other source files call in here
// during static initialisation, whose order across files is not fixed, so a plain global list
// might not exist yet.
QList<Entry>& registry() {
    static QList<Entry> entries;
    return entries;
}
// The host of the view being built.
QPointer<QWidget>& currentHost() {
    // The QPointer turns null by itself when render() deletes the window and the host with it, so
    // no dangling host is left between two views.
    static QPointer<QWidget> host;
    return host;
}
} // namespace

// The state is built on a reference to the client, so api_ has to be declared before state_ in the
// class. The same holds for hooks_, whose address the state is given here: members are destroyed
// in reverse order, so both outlive the state.
ViewContext::ViewContext(QString language, Brightness brightness, qreal textScale, QSize size)
    : language_(std::move(language))
    , brightness_(brightness)
    , textScale_(textScale)
    , size_(size)
    , api_(std::make_unique<ApiClient>(createHttpClient()))
    , state_(std::make_unique<AppState>(*api_, std::make_shared<MemorySecureStore>())) {
    state_->setShellHooks(&hooks_);
    state_->restoring = false;
    state_->fontScale = textScale;
}

ViewContext::~ViewContext() {
    // Runs while the client and the hooks still exist, as members are destroyed only after this
    // body.
    state_->dispose();
}

void ViewContext::signIn() {
    User user;
    user.id = QStringLiteral("u2");
    user.loginId = QStringLiteral("minji");
    user.displayName = language_ == u"ko" ? QStringLiteral("김민지") : QStringLiteral("Kim Minji");
    signIn(user);
}

void ViewContext::signIn(const User& user) {
    // Sets just the address and the user; no token is set and no server is started. Views that
    // need answers sign in through startSignedIn() instead.
    api_->apiBase = QStringLiteral("https://velmora.example");
    state_->setMe(user);
}

void registerView(const QString& name, QSize defaultSize, WidgetFactory factory) {
    if (find(name)) {
        qWarning("gallery: view %s registered twice", qPrintable(name));
        return;
    }
    // Appending may move the entries, so pointers got from find() or views() hold only while
    // nothing more is registered. In main they are taken after the static registrations have run.
    registry().append(Entry{name, defaultSize, std::move(factory)});
}

void registerPainter(const QString& name, QSize defaultSize, Painter painter) {
    registerView(name, defaultSize, [painter = std::move(painter)](ViewContext& ctx) -> QWidget* {
        // The painter is copied into the widget, but the context is captured by reference, so the
        // widget must not outlive it. render() keeps to this by deleting the window before its
        // ViewContext goes out of scope.
        return new PaintedView([painter, &ctx](QPainter& p, const QRect&) { painter(p, ctx); }, ctx.host());
    });
}

const QList<Entry>& views() {
    return registry();
}

const Entry* find(const QString& name) {
    for (const Entry& e : registry())
        if (e.name == name)
            return &e;
    return nullptr;
}

PaintedView::PaintedView(std::function<void(QPainter&, const QRect&)> paint, QWidget* parent)
    : QWidget(parent)
    , paint_(std::move(paint)) {}

void PaintedView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The background is filled first, so a painter that leaves areas untouched shows the theme's
    // window colour there. The function gets the whole rectangle, not just the part that needs
    // repainting.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    paint_(painter, rect());
}

QWidget* sheet(const QList<std::pair<QString, QWidget*>>& cells, int columns, int gap) {
    // The page is built on the host that render() stored before calling the factory, so the
    // captions below look up their font and theme inside the text-size scope.
    auto* page = new QWidget(currentHost());
    page->setAutoFillBackground(true);
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(gap, gap, gap, gap);
    grid->setHorizontalSpacing(gap);
    grid->setVerticalSpacing(gap);
    int i = 0;
    for (const auto& [caption, widget] : cells) {
        auto* cell = new QWidget(page);
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto* label = new QLabel(caption, cell);
        label->setTextFormat(Qt::PlainText);
        label->setFont(themeFont(page, TextRole::labelSmall));
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, themeOf(page).scheme.onSurfaceVariant);
        label->setPalette(p);
        column->addWidget(label);
        // Adding the widget to the layout makes it a child of the cell, whatever its parent was,
        // so the page then owns it.
        column->addWidget(widget, 0, Qt::AlignLeft | Qt::AlignTop);
        column->addStretch();
        // Cells fill row by row: with 3 columns the fifth cell (i = 4) goes to row 1, column 1.
        // The number of columns must not be zero.
        grid->addWidget(cell, i / columns, i % columns, Qt::AlignLeft | Qt::AlignTop);
        ++i;
    }
    // The row and the column just past the last cell take all the spare space, so the cells keep
    // their own size at the top left.
    grid->setRowStretch(grid->rowCount(), 1);
    grid->setColumnStretch(columns, 1);
    return page;
}

namespace {

// Runs the event loop for the full time even when nothing is pending, so that timers and replies
// arriving late are still handled; the 20 ms only caps a single pass.
void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents leaves deleteLater() requests alone, so they are delivered by hand;
        // otherwise such objects would pile up from view to view.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

struct RenderRequest {
    QString language;
    Brightness brightness;
    qreal scale;
    // Without a value the entry's own default size is used.
    std::optional<QSize> size;
};

// What --check finds wrong with a shown view: a view built outside its text-size scope, and the labels
// whose text does not fit them (wrapped text taller than the label, one line wider than it).
QStringList checkView(const QWidget* window, bool builtOutside) {
    QStringList found;
    if (builtOutside)
        found << QStringLiteral("built outside its text-size scope");
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        // Rich text is skipped because the font metrics below would measure its tags as text, and
        // a label showing a picture has no text to cut.
        if (!label->isVisible() || label->text().isEmpty() || label->textFormat() == Qt::RichText ||
            !label->pixmap().isNull())
            continue;
        const QRect box = label->contentsRect();
        const QFontMetrics metrics(label->font());
        // A wrapping label is cut when its text needs more height at the present width than it
        // has: 48 needed in a label 32 high. A single line is cut when it is wider or taller than
        // the contents rectangle, such as 120 pixels of text in 100.
        const bool cut = label->wordWrap() ? label->heightForWidth(label->width()) > label->height()
                                           : metrics.horizontalAdvance(label->text()) > box.width() ||
                                                 metrics.height() > box.height();
        if (cut)
            found << QStringLiteral("cut: %1 \"%2\"").arg(label->objectName(), label->text());
    }
    return found;
}

// Renders one view into an image; a null image when the view does not exist. With `problems`, the view is
// checked as it shows (checkView) and what is wrong is added there.
QImage render(const Entry& entry, const RenderRequest& request, QStringList* problems = nullptr) {
    L10n::use(request.language);
    applyTheme(buildTheme(request.brightness, QString()));
    rememberTheme(buildTheme(request.brightness == Brightness::light ? Brightness::dark : Brightness::light,
                             QString()));
    const QSize size = request.size.value_or(entry.defaultSize);
    // Each render gets a state of its own, so nothing a view changes there reaches the next one.
    // The context must outlive the window, whose scope and views refer to its state.
    ViewContext ctx(request.language, request.brightness, request.scale, size);
    // The window's text-size scope comes first and the view is built inside it, as a window builds its
    // views; pop-ups and dialogs a view builds take the text size in force when they are made.
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("galleryHost"));
    auto* window = new TextSizeScope(ctx.state(), host);
    ctx.setHost(host);
    // Must be set before the factory runs, because sheet() reads it to find its parent.
    currentHost() = host;
    QWidget* view = entry.factory(ctx);
    // A dialog or a menu takes the text size in force as a window of its own; anything else works out its
    // texts from the scope it is built in.
    const bool outside =
        !view->parentWidget() && !qobject_cast<QDialog*>(view) && !qobject_cast<QMenu*>(view);
    if (outside)
        qWarning("gallery: %s was built outside its text-size scope (build it on ctx.host())",
                 qPrintable(entry.name));
    // Comes after the test above, since giving the view a parent here would hide that it was built
    // without one.
    if (view->parentWidget() != host)
        view->setParent(host);
    auto* fill = new QVBoxLayout(host);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(view);
    window->setAttribute(Qt::WA_DontShowOnScreen, QGuiApplication::platformName() == u"offscreen");
    window->setAutoFillBackground(true);
    window->setWindowFlag(Qt::FramelessWindowHint);
    window->resize(size);
    window->show();
    // The time is read after the factory has returned, so a factory can raise it for a view that
    // loads data.
    settle(ctx.settleMs);
    QImage image = window->grab().toImage();
    // The check has to come before the window is closed: checkView() skips labels that are not
    // visible, and would then find nothing.
    if (problems)
        *problems += checkView(window, outside);
    window->close();
    delete window;
    // Lets deletions that the closing views have put off happen while the context they may refer
    // to still exists.
    settle(10);
    return image;
}

// The slash would otherwise be read as a subfolder: "board/posts" in Korean and dark becomes
// "board_posts-ko-dark.png". Text scale and size are not part of the name, so runs that differ
// only in those write over each other in the same folder.
QString fileName(const QString& view, const RenderRequest& r) {
    QString base = view;
    base.replace(u'/', u'_');
    return QStringLiteral("%1-%2-%3.png")
        .arg(base, r.language,
             r.brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

} // namespace

} // namespace velmora::gallery

int main(int argc, char** argv) {
    using namespace velmora;
    using namespace velmora::gallery;
    // Without an X server (listing, quick looks) Qt's offscreen platform renders the same pixels.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform is chosen when the application object is made, so the variable above has to be
    // set before this line.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmora-gallery"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders registered views of Velmora to PNG files."));
    parser.addHelpOption();
    QCommandLineOption list(QStringLiteral("list"), QStringLiteral("List the registered views."));
    QCommandLineOption view(QStringLiteral("view"),
                            QStringLiteral("The view to render (several comma-separated), or \"all\"."),
                            QStringLiteral("name"));
    QCommandLineOption lang(QStringLiteral("lang"),
                            QStringLiteral("ko, en, ja, zh or vi (comma-separated for all)."),
                            QStringLiteral("code"), QStringLiteral("ko"));
    QCommandLineOption theme(QStringLiteral("theme"),
                             QStringLiteral("light or dark (comma-separated for all)."),
                             QStringLiteral("mode"), QStringLiteral("light"));
    QCommandLineOption scale(QStringLiteral("scale"), QStringLiteral("Text size factor."),
                             QStringLiteral("factor"), QStringLiteral("1.0"));
    QCommandLineOption size(QStringLiteral("size"), QStringLiteral("WxH; the view's own size by default."),
                            QStringLiteral("WxH"));
    QCommandLineOption out(QStringLiteral("out"),
                           QStringLiteral("The PNG file (one view), or the folder (all views)."),
                           QStringLiteral("path"));
    QCommandLineOption check(QStringLiteral("check"),
                             QStringLiteral("Show the views and report those built outside their text size "
                                            "and labels that cut their text; no files are written."));
    parser.addOptions({list, view, lang, theme, scale, size, out, check});
    parser.process(app);

    if (parser.isSet(list)) {
        for (const Entry& e : views())
            std::printf("%s\t%dx%d\n", qPrintable(e.name), e.defaultSize.width(), e.defaultSize.height());
        return 0;
    }
    // Arguments refused from here on end with 2, while failed renders and problems found by
    // --check end with 1, so a script can tell them apart.
    if (!parser.isSet(view) || (!parser.isSet(out) && !parser.isSet(check))) {
        std::fprintf(stderr, "velmora-gallery: --view and --out (or --check) are required (or --list)\n");
        return 2;
    }
    std::optional<QSize> wanted;
    if (parser.isSet(size)) {
        const QStringList parts = parser.value(size).split(u'x');
        bool okW = false, okH = false;
        if (parts.size() == 2)
            wanted = QSize(parts[0].toInt(&okW), parts[1].toInt(&okH));
        // The flags are tested first because `wanted` has no value unless there were exactly two
        // parts: "1100" stops at okW and the size is not read. isEmpty() then refuses a zero or
        // negative side, as in "0x720".
        if (!okW || !okH || wanted->isEmpty()) {
            std::fprintf(stderr, "velmora-gallery: --size takes WxH\n");
            return 2;
        }
    }
    bool okScale = false;
    const qreal factor = parser.value(scale).toDouble(&okScale);
    if (!okScale || factor <= 0) {
        std::fprintf(stderr, "velmora-gallery: --scale takes a positive number\n");
        return 2;
    }
    QList<Brightness> themes;
    for (const QString& t : parser.value(theme).split(u',')) {
        if (t == u"light")
            themes << Brightness::light;
        else if (t == u"dark")
            themes << Brightness::dark;
        else {
            std::fprintf(stderr, "velmora-gallery: unknown theme %s\n", qPrintable(t));
            return 2;
        }
    }
    const QStringList languages = parser.value(lang).split(u',');
    const QString name = parser.value(view);
    // Only the bare word counts. In "all,board/post" the first part is looked up as a view name
    // like any other.
    const bool all = name == u"all";
    QList<const Entry*> chosen;
    if (all) {
        for (const Entry& e : views())
            chosen << &e;
    } else {
        for (const QString& one : name.split(u',')) {
            const Entry* e = find(one);
            if (!e) {
                std::fprintf(stderr, "velmora-gallery: no view named %s (see --list)\n", qPrintable(one));
                return 2;
            }
            chosen << e;
        }
    }
    // Handled before the output path is looked at, so nothing is written even when --out is given
    // as well.
    if (parser.isSet(check)) {
        int wrong = 0;
        for (const Entry* e : chosen) {
            for (const QString& language : languages) {
                for (Brightness b : themes) {
                    QStringList problems;
                    render(*e, RenderRequest{language, b, factor, wanted}, &problems);
                    for (const QString& problem : problems)
                        std::printf("%s %s: %s\n", qPrintable(e->name), qPrintable(language),
                                    qPrintable(problem));
                    // Adds up over every view, language and theme: a view with two cut labels in
                    // each of two languages, in one theme, counts 4.
                    wrong += int(problems.size());
                }
            }
        }
        return wrong ? 1 : 0;
    }
    // One view in one language and theme goes to the file named; anything more goes into a folder.
    const bool single = chosen.size() == 1 && !all && languages.size() == 1 && themes.size() == 1;
    const QString target = parser.value(out);
    // With "all" the target is a folder even if just one view is registered. An existing folder is
    // fine, as mkpath succeeds for it.
    if (!single && !QDir().mkpath(target)) {
        std::fprintf(stderr, "velmora-gallery: cannot create %s\n", qPrintable(target));
        return 1;
    }
    int failures = 0;
    for (const Entry* e : chosen) {
        for (const QString& language : languages) {
            for (Brightness b : themes) {
                const RenderRequest request{language, b, factor, wanted};
                const QImage image = render(*e, request);
                const QString path = single ? target : QDir(target).filePath(fileName(e->name, request));
                // A failed image is counted and the loop goes on, so one bad view does not keep
                // the others from being written.
                if (image.isNull() || !image.save(path, "PNG")) {
                    std::fprintf(stderr, "velmora-gallery: could not write %s\n", qPrintable(path));
                    ++failures;
                } else if (!single) {
                    std::printf("%s\n", qPrintable(path));
                }
            }
        }
    }
    return failures ? 1 : 0;
}
