// The composer's screen capture: the capture button's menu, the capture itself, the editor and the send.

#include "screens/chat_screen_capture.h"
#include "app_state.h"
#include "app_theme.h"
#include "clock.h"
#include "l10n.h"
#include "screens/capture_editor.h"
#include "screens/chat_screen.h"
#include "screens/chat_screen_composer.h"
#include "screens/screen_capture.h"
#include "screens/screen_kit.h"
#include "screens/snack_bar_host.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidgetAction>
#include <QtMath>

namespace velmora {

namespace {

constexpr int kEntryHeight = 48;
constexpr int kDividerHeight = 16;
constexpr int kEntryPadding = 16;
constexpr int kEntryIcon = 20;
constexpr int kEntryGap = 14;

// The region entry's icon: a dashed selection frame.
const AppIconData kRegionIcon{
    {QStringLiteral("M4 8V5a1 1 0 011-1h3"), QStringLiteral("M16 4h3a1 1 0 011 1v3"),
     QStringLiteral("M20 16v3a1 1 0 01-1 1h-3"), QStringLiteral("M8 20H5a1 1 0 01-1-1v-3"),
     QStringLiteral("M11 4h2M11 20h2M4 11v2M20 11v2")},
    {}};

// One 48-pixel entry of the capture menu: an icon (a check mark for a checked entry) and its text. A click,
// or its action from the keyboard or an assistive tool, closes the menu with the entry's answer.
class CaptureMenuEntry final : public QWidget {
public:
    CaptureMenuEntry(QString answer, std::optional<AppIconData> icon, QString label, QMenu* menu)
        : QWidget(menu)
        , answer_(std::move(answer))
        , icon_(std::move(icon))
        , label_(std::move(label))
        , menu_(menu) {
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        setFixedHeight(kEntryHeight);
        const QFont font = themeOf(menu).font(14, 400, textScaleOf(menu));
        // Adds up the paddings, the icon, the gap and the label: a label 100 pixels wide asks for
        // 16 + 20 + 14 + 100 + 16 = 166. The label is measured in the font paintEvent draws with;
        // change both together or it may be cut short.
        setMinimumWidth(qCeil(kEntryPadding + kEntryIcon + kEntryGap +
                              QFontMetricsF(font).horizontalAdvance(label_) + kEntryPadding));
    }
    void setChecked(bool checked) { checked_ = checked; }
    // The answer must be stored before the menu closes, because ChatScreen::captureMenu reads the
    // property as soon as the menu reports that it is hiding. A menu dismissed without a choice
    // never gets the property.
    void choose() {
        menu_->setProperty("velmoraChosen", answer_);
        menu_->close();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& theme = themeOf(this);
        // The highlight of the entry the pointer or the arrows reach is the menu's, beneath.
        const QRectF iconArea(kEntryPadding, (height() - kEntryIcon) / 2.0, kEntryIcon, kEntryIcon);
        // An entry's own icon wins over the check mark. An unchecked entry without an icon leaves
        // the area blank, so its label still lines up with the others.
        if (icon_)
            paintIcon(p, *icon_, iconArea, kEntryIcon, theme.scheme.onSurfaceVariant);
        else if (checked_)
            paintIcon(p, icons::check, iconArea, kEntryIcon, theme.scheme.primary);
        p.setFont(theme.font(14, 400, textScaleOf(this)));
        p.setPen(theme.scheme.onSurface);
        // The icon ends at 16 + 20 = 36, so the text starts at 50. In a menu 200 wide it has 200 -
        // 36 - 14 - 16 = 134 pixels before it is elided.
        const QRectF text(iconArea.right() + kEntryGap, 0,
                          width() - iconArea.right() - kEntryGap - kEntryPadding, height());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(p.font()).elidedText(label_, Qt::ElideRight, text.width()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The button must be released inside the entry, so dragging off it before letting go
        // chooses nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            choose();
    }

private:
    QString answer_;
    std::optional<AppIconData> icon_;
    QString label_;
    QMenu* menu_;
    bool checked_ = false;
};

// The divider between the capture entries and the check entry.
class MenuDivider final : public QWidget {
public:
    explicit MenuDivider(QWidget* parent)
        : QWidget(parent) {
        setFixedHeight(kDividerHeight);
    }
    QSize sizeHint() const override { return {1, kDividerHeight}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRectF(0, height() / 2.0, width(), 1), themeOf(this).scheme.outlineVariant);
    }
};

// The window a capture hides, passed on to the capture: it notes when the window, back again, has asked for
// the keyboard. That request reaches the window system a turn or more after the picture is answered.
class ReturningWindow final : public CaptureWindow {
public:
    explicit ReturningWindow(std::shared_ptr<CaptureWindow> window)
        : window_(std::move(window)) {}
    QCoro::Task<> hide() override {
        QCoro::Task<> hiding = window_->hide();
        co_await std::move(hiding);
        // Set only once the wrapped window has finished hiding, and not cleared by show(): it says
        // that the capture hid the window, even after it is back.
        hidden_ = true;
    }
    QCoro::Task<> show() override {
        QCoro::Task<> showing = window_->show();
        co_await std::move(showing);
    }
    void focus() override {
        window_->focus();
        // Set after the request was passed on, so keyboardBack cannot see it before the wrapped
        // window has been asked.
        asked_ = true;
    }
    // Hidden, so it will be shown and ask for the keyboard.
    bool hidden() const { return hidden_; }
    bool asked() const { return asked_; }

private:
    std::shared_ptr<CaptureWindow> window_;
    bool hidden_ = false;
    bool asked_ = false;
};

// With the one-second limit of kKeyboardBackWait, this makes for about a hundred looks at most.
constexpr Millis kKeyboardBackPoll{10};

// Without `checked` the entry is a plain one. With it, the state goes both to the action, which
// the keyboard and assistive tools see, and to the widget, which paints the mark.
void addEntry(QMenu* menu, const QString& answer, std::optional<AppIconData> icon, const QString& label,
              std::optional<bool> checked = std::nullopt) {
    auto* action = new QWidgetAction(menu);
    auto* entry = new CaptureMenuEntry(answer, std::move(icon), label, menu);
    entry->setAccessibleName(label);
    // The action takes ownership of the widget, and the menu owns the action as its parent.
    action->setDefaultWidget(entry);
    action->setText(label);
    if (checked) {
        action->setCheckable(true);
        action->setChecked(*checked);
        entry->setChecked(*checked);
    }
    // Keyboard and assistive activation arrive through the action and mouse clicks through the
    // widget's own release handler; both end in choose().
    QObject::connect(action, &QAction::triggered, entry, [entry] { entry->choose(); });
    menu->addAction(action);
}

} // namespace

QCoro::Task<> keyboardBack(QPointer<QWidget> window, std::function<bool()> asked) {
    const qint64 until = Clock::current().nowMs() + kKeyboardBackWait.count();
    // Ends when the window is gone, when it has both asked for the keyboard and become active, or
    // when the time is up. A timeout completes like a success, so the caller goes on either way.
    while (window && !(asked() && window->isActiveWindow()) && Clock::current().nowMs() < until) {
        QCoro::Task<> waiting = QCoro::sleepFor(kKeyboardBackPoll);
        co_await std::move(waiting);
    }
}

QMenu* buildCaptureMenu(QWidget* context, bool hidesWindow) {
    const AppLocalizations& l = L10n::current();
    auto* menu = new QMenu(context);
    menu->setObjectName(QStringLiteral("captureMenu"));
    menu->setMinimumWidth(200);
    addEntry(menu, QStringLiteral("region"), kRegionIcon, l.captureRegion());
    addEntry(menu, QStringLiteral("full"), icons::monitor, l.captureFullScreen());
    // A separator, as the arrows and assistive technology take it, drawn at its own height.
    auto* divider = new QWidgetAction(menu);
    divider->setDefaultWidget(new MenuDivider(menu));
    divider->setSeparator(true);
    menu->addAction(divider);
    // Has no icon of its own, which leaves the icon column free for the check mark.
    addEntry(menu, QStringLiteral("hide"), std::nullopt, l.captureHideWindow(), hidesWindow);
    return menu;
}

QCoro::Task<> ChatScreen::captureMenu() {
    QPointer<ChatScreen> self(this);
    QPointer<ComposerButton> button = captureButton_;
    if (!button || !button->isVisible())
        co_return;
    QPointer<QMenu> menu = buildCaptureMenu(this, state_.captureHidesWindow);
    // The menu deletes itself once closed, so the pointer to it is guarded and tested after the
    // wait.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    animatePopup(menu);
    // Opens upwards from the button's top edge, at its left edge.
    const QPoint top = button->mapToGlobal(QPoint(0, 0));
    // The menu's expected height is taken off the button's top edge: with the button at y 700 and
    // a menu 160 high, it opens at y 540.
    menu->popup(top - QPoint(0, menu->sizeHint().height()));
    auto hiding = qCoro(menu.data(), &QMenu::aboutToHide);
    co_await std::move(hiding);
    if (!menu)
        co_return;
    // An unset property reads as an empty string, which means the menu was dismissed.
    const QString answer = menu->property("velmoraChosen").toString();
    menu->deleteLater();
    if (!self || answer.isEmpty())
        co_return;
    if (answer == QLatin1String("region") || answer == QLatin1String("full")) {
        QCoro::Task<> capturing = captureScreen(answer == QLatin1String("region"));
        co_await std::move(capturing);
    } else if (answer == QLatin1String("hide")) {
        // Only flips the stored setting; the user opens the menu again to capture with it.
        QCoro::Task<> storing = state_.setCaptureHidesWindow(!state_.captureHidesWindow);
        co_await std::move(storing);
    }
}

QCoro::Task<> ChatScreen::captureScreen(bool region) {
    QPointer<ChatScreen> self(this);
    // Read once, so the capture keeps to the setting it started with.
    const bool hide = state_.captureHidesWindow;
    // Shared because the capture drives the window through it, while this method later asks it
    // whether the window was hidden and has requested the keyboard.
    auto window = std::make_shared<ReturningWindow>(captureWindowOf(this));
    std::optional<QByteArray> png;
    try {
        if (region) {
            QCoro::Task<std::optional<QByteArray>> capturing = captureRegion(hide, window);
            png = co_await std::move(capturing);
        } else {
            // The qualifier is needed: inside the class the plain name finds this member function
            // instead of the free one.
            QCoro::Task<QByteArray> capturing = velmora::captureScreen(hide, window);
            png = co_await std::move(capturing);
        }
    } catch (...) {
        qWarning().noquote() << QStringLiteral("screen capture failed: ") +
                                    exceptionTypeName(std::current_exception());
        if (self)
            SnackBarHost::show(self, L10n::current().captureFailed());
        co_return;
    }
    // A region capture can answer without a picture; that ends here without a message, unlike a
    // failure.
    if (!png || !self)
        co_return;
    // Must come before the editor opens, or the returning window could take the keyboard from it.
    // A window that was not hidden needs no wait.
    if (window->hidden()) {
        QCoro::Task<> returning = keyboardBack(self->window(), [window] { return window->asked(); });
        co_await std::move(returning);
        if (!self)
            co_return;
    }
    // Named before editing, so the file carries the time of the capture rather than of the send,
    // and the editor and the sent file share the name.
    const QString name = screenshotName(Clock::current().now().toLocalTime());
    QCoro::Task<std::optional<QByteArray>> editing = CaptureEditor::edit(this, *png, name);
    const std::optional<QByteArray> edited = co_await std::move(editing);
    if (!edited || !self)
        co_return;
    const QByteArray bytes = *edited;
    // Each call of the factory makes a new, unopened buffer over the same bytes, so it does not
    // depend on this coroutine's locals.
    QCoro::Task<> sending = sendFile(name, bytes.size(), [bytes]() -> std::unique_ptr<QIODevice> {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(bytes);
        return buffer;
    });
    co_await std::move(sending);
}

} // namespace velmora
