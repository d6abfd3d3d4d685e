#include "long_press.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>

#include <cmath>

namespace velmora {

namespace {

// Holds back the release of a press that was held, wherever it goes: a menu that the long press opened
// under the pointer must not take it for a click on one of its rows. Widgets only, so the window still
// ends the press it began. Goes with that release, or with the next press when the release was lost; one
// at a time.
class HeldRelease : public QObject {
public:
    static void start() {
        static QPointer<HeldRelease> current;
        delete current;
        current = new HeldRelease;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType())
            return false;
        const bool press = event->type() == QEvent::MouseButtonPress;
        const bool release = event->type() == QEvent::MouseButtonRelease &&
                             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        if (!press && !release)
            return false;
        qApp->removeEventFilter(this);
        deleteLater();
        return release;
    }

private:
    HeldRelease()
        : QObject(qApp) {
        qApp->installEventFilter(this);
    }
};

} // namespace

void LongPress::press(const QMouseEvent* event) {
    cancel();
    if (event->button() != Qt::LeftButton || event->buttons() != Qt::LeftButton)
        return;
    pos_ = event->position();
    const QPoint globalPos = event->globalPosition().toPoint();
    timer_ = Scheduler::current().singleShot(kTime, [this, globalPos] {
        fired_ = true;
        HeldRelease::start();
        if (onLongPress)
            onLongPress(pos_, globalPos);
    });
}

void LongPress::move(const QMouseEvent* event) {
    const bool down = event->buttons() & Qt::LeftButton;
    if (fired_) {
        // The held press stays one until its button comes up; hovering afterwards ends it.
        if (!down)
            fired_ = false;
        return;
    }
    const QPointF d = event->position() - pos_;
    if (!down || std::abs(d.x()) > kSlop || std::abs(d.y()) > kSlop)
        timer_.cancel();
}

bool LongPress::release(const QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return false;
    // A held press stays one until the pointer moves on: no hover tooltip shows where it was let go.
    timer_.cancel();
    return fired_;
}

void LongPress::cancel() {
    timer_.cancel();
    fired_ = false;
}

} // namespace velmora
