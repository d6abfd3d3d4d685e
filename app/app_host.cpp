#include "app_host.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QMetaObject>
#include <QSet>
#include <QToolTip>

#include <utility>

namespace velmora {

AppHost& AppHost::instance() {
    static AppHost host;
    return host;
}

void AppHost::runApp(QWidget* root) {
    if (root_ && root_ != root)
        root_->deleteLater();
    root_ = root;
    emit rootViewChanged(root);
}

namespace {

// Watches its view for the first paint; deleted with the view or once the work has run.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget* view, std::function<void()> work, Millis latest)
        : QObject(view)
        , work_(std::move(work)) {
        view->installEventFilter(this);
        fallback_ = Scheduler::current().singleShot(latest, [this] { run(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            // Queued: the work comes after this frame has been drawn and shown.
            QMetaObject::invokeMethod(
                this, [this] { run(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void run() {
        if (!work_)
            return;
        fallback_.cancel();
        parent()->removeEventFilter(this);
        std::function<void()> work = std::exchange(work_, {});
        deleteLater();
        work();
    }

    std::function<void()> work_;
    TimerHandle fallback_;
    bool painted_ = false;
};

bool passing(const QWidget* widget) {
    if (widget == AppHost::instance().window())
        return false;
    if (qobject_cast<const QDialog*>(widget) || qobject_cast<const QMenu*>(widget))
        return true;
    switch (widget->windowType()) {
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Popup:
    case Qt::ToolTip:
        return true;
    default:
        return false;
    }
}

int depth(const QWidget* widget) {
    int n = 0;
    for (const QWidget* p = widget->parentWidget(); p; p = p->parentWidget())
        ++n;
    return n;
}

} // namespace

void afterFirstFrame(QWidget* view, std::function<void()> work, Millis latest) {
    new FirstFrameWatch(view, std::move(work), latest);
}

void closeDialogsAndMenus() {
    QToolTip::hideText();
    // One at a time, the innermost first: a dialog opened from another goes before its opener, and ending
    // one may open or end others.
    QSet<const QWidget*> tried;
    for (;;) {
        QPointer<QWidget> next;
        int nextDepth = -1;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || tried.contains(widget) || !passing(widget))
                continue;
            const int d = depth(widget);
            if (d > nextDepth) {
                nextDepth = d;
                next = widget;
            }
        }
        if (!next)
            return;
        tried.insert(next.data());
        // done() rather than reject(): a dialog's own reject may refuse (a running backup asks to cancel),
        // and a held-open dialog turns away only the user's ways of closing.
        if (auto* dialog = qobject_cast<QDialog*>(next.data()))
            dialog->done(QDialog::Rejected);
        else
            next->close();
        if (next && next->isVisible())
            next->hide();
    }
}

} // namespace velmora
