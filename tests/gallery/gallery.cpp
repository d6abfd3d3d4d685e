#include "gallery.h"

#include "app_chrome.h"
#include "desktop_style.h"
#include "http_client_io.h"
#include "l10n.h"
#include "secure_store.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <cstdio>

namespace velmora::gallery {

namespace {
QList<Entry>& registry() {
    static QList<Entry> entries;
    return entries;
}
} // namespace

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
    api_->apiBase = QStringLiteral("https://velmora.example");
    state_->setMe(user);
}

void registerView(const QString& name, QSize defaultSize, WidgetFactory factory) {
    if (find(name)) {
        qWarning("gallery: view %s registered twice", qPrintable(name));
        return;
    }
    registry().append(Entry{name, defaultSize, std::move(factory)});
}

void registerPainter(const QString& name, QSize defaultSize, Painter painter) {
    registerView(name, defaultSize, [painter = std::move(painter)](ViewContext& ctx) -> QWidget* {
        return new PaintedView([painter, &ctx](QPainter& p, const QRect&) { painter(p, ctx); });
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
    painter.fillRect(rect(), palette().color(QPalette::Window));
    paint_(painter, rect());
}

QWidget* sheet(const QList<std::pair<QString, QWidget*>>& cells, int columns, int gap) {
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(gap, gap, gap, gap);
    grid->setHorizontalSpacing(gap);
    grid->setVerticalSpacing(gap);
    int i = 0;
    for (const auto& [caption, widget] : cells) {
        auto* cell = new QWidget;
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto* label = new QLabel(caption);
        label->setTextFormat(Qt::PlainText);
        label->setFont(themeFont(page, TextRole::labelSmall));
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, themeOf(page).scheme.onSurfaceVariant);
        label->setPalette(p);
        column->addWidget(label);
        column->addWidget(widget, 0, Qt::AlignLeft | Qt::AlignTop);
        column->addStretch();
        grid->addWidget(cell, i / columns, i % columns, Qt::AlignLeft | Qt::AlignTop);
        ++i;
    }
    grid->setRowStretch(grid->rowCount(), 1);
    grid->setColumnStretch(columns, 1);
    return page;
}

namespace {

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

struct RenderRequest {
    QString language;
    Brightness brightness;
    qreal scale;
    std::optional<QSize> size;
};

// Renders one view into an image; a null image when the view does not exist.
QImage render(const Entry& entry, const RenderRequest& request) {
    L10n::use(request.language);
    applyTheme(buildTheme(request.brightness, QString()));
    rememberTheme(buildTheme(request.brightness == Brightness::light ? Brightness::dark : Brightness::light,
                             QString()));
    const QSize size = request.size.value_or(entry.defaultSize);
    ViewContext ctx(request.language, request.brightness, request.scale, size);
    // Pop-ups and dialogs a view builds take the text size in force when they are made, as in the program.
    setAppliedTextScale(request.scale);
    QWidget* view = entry.factory(ctx);
    auto* window = new TextSizeScope(ctx.state(), view);
    window->setAttribute(Qt::WA_DontShowOnScreen, QGuiApplication::platformName() == u"offscreen");
    window->setAutoFillBackground(true);
    window->setWindowFlag(Qt::FramelessWindowHint);
    window->resize(size);
    window->show();
    settle(ctx.settleMs);
    QImage image = window->grab().toImage();
    window->close();
    delete window;
    settle(10);
    return image;
}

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
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmora-gallery"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders registered views of Velmora to PNG files."));
    parser.addHelpOption();
    QCommandLineOption list(QStringLiteral("list"), QStringLiteral("List the registered views."));
    QCommandLineOption view(QStringLiteral("view"), QStringLiteral("The view to render, or \"all\"."),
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
    parser.addOptions({list, view, lang, theme, scale, size, out});
    parser.process(app);

    if (parser.isSet(list)) {
        for (const Entry& e : views())
            std::printf("%s\t%dx%d\n", qPrintable(e.name), e.defaultSize.width(), e.defaultSize.height());
        return 0;
    }
    if (!parser.isSet(view) || !parser.isSet(out)) {
        std::fprintf(stderr, "velmora-gallery: --view and --out are required (or --list)\n");
        return 2;
    }
    std::optional<QSize> wanted;
    if (parser.isSet(size)) {
        const QStringList parts = parser.value(size).split(u'x');
        bool okW = false, okH = false;
        if (parts.size() == 2)
            wanted = QSize(parts[0].toInt(&okW), parts[1].toInt(&okH));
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
    const bool all = name == u"all";
    QList<const Entry*> chosen;
    if (all) {
        for (const Entry& e : views())
            chosen << &e;
    } else if (const Entry* e = find(name)) {
        chosen << e;
    } else {
        std::fprintf(stderr, "velmora-gallery: no view named %s (see --list)\n", qPrintable(name));
        return 2;
    }
    // One view in one language and theme goes to the file named; anything more goes into a folder.
    const bool single = !all && languages.size() == 1 && themes.size() == 1;
    const QString target = parser.value(out);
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
