#include "screens/keyboard_focus.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

namespace velmora {

namespace {

bool canTakeFocus(const QWidget* w) {
    return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
}

// The control of the card's window that has the focus, or takes it when the window becomes active: right
// after a dialog closes, the window manager may not have made the window active again, yet a control that is
// disabled then still hands that focus on to the next one.
QWidget* windowFocus(const QWidget* card) {
    return card->window()->focusWidget();
}

// The card's controls of a name that are not put away, in the order they were made.
QList<QWidget*> namedControls(QWidget* card, const QString& name) {
    QList<QWidget*> out;
    for (QWidget* w : card->findChildren<QWidget*>(name)) {
        if (!w->isHidden())
            out.append(w);
    }
    return out;
}

} // namespace

QList<QWidget*> hostedTabStops(QWidget* hosted) {
    QList<std::pair<QRect, QWidget*>> found;
    for (QWidget* w : hosted->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && !w->isHidden())
            found.append({QRect(w->mapTo(hosted, QPoint(0, 0)), w->size()), w});
    }
    // As the card is read: line by line from the top, each line left to right. Controls side by side are one
    // line though their heights differ (a filled button beside a flat one, centred on each other), so a
    // control joins the line when its middle is above the line's lower edge.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first.top() < b.first.top(); });
    QList<QWidget*> out;
    for (qsizetype first = 0; first < found.size();) {
        int bottom = found[first].first.bottom();
        qsizetype end = first + 1;
        while (end < found.size() && found[end].first.center().y() < bottom) {
            bottom = std::max(bottom, found[end].first.bottom());
            ++end;
        }
        std::stable_sort(found.begin() + first, found.begin() + end,
                         [](const auto& a, const auto& b) { return a.first.left() < b.first.left(); });
        for (qsizetype i = first; i < end; ++i)
            out.append(found[i].second);
        first = end;
    }
    return out;
}

void HostedFocus::park(QWidget* control) {
    QWidget* focus = windowFocus(card_);
    if (!focus || !control || (focus != control && !control->isAncestorOf(focus)))
        return;
    name_ = focus->objectName();
    place_ = int(namedControls(card_, name_).indexOf(focus));
    held_ = true;
    card_->setFocus(Qt::OtherFocusReason);
}

void HostedFocus::parkAny() {
    QWidget* focus = windowFocus(card_);
    if (focus && focus != card_ && card_->isAncestorOf(focus))
        park(focus);
}

bool HostedFocus::parked() const {
    return held_ && windowFocus(card_) == card_;
}

void HostedFocus::restore(bool waiting) {
    if (!parked()) {
        held_ = false;
        return;
    }
    QWidget* control = noted();
    if (control && canTakeFocus(control)) {
        held_ = false;
        control->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (waiting && control && control->isVisible())
        return; // back once the action is done
    // The answer of an action that has just ended may still be on its way (the session hands the card the
    // new message on the next turn of the event loop): the control is looked for once more then, before
    // the focus goes to another one.
    QMetaObject::invokeMethod(
        card_,
        [this] {
            if (!parked())
                return;
            QWidget* control = noted();
            if (!control || !canTakeFocus(control)) {
                const QList<QWidget*> stops = hostedTabStops(card_);
                const auto first = std::find_if(stops.begin(), stops.end(), canTakeFocus);
                if (first == stops.end())
                    return;
                control = *first;
            }
            held_ = false;
            control->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

QWidget* HostedFocus::noted() const {
    const QList<QWidget*> named = namedControls(card_, name_);
    return place_ >= 0 && place_ < named.size() ? named[place_] : nullptr;
}

FocusReturn::FocusReturn()
    : was_(QApplication::focusWidget()) {}

void FocusReturn::giveBack() {
    if (!was_ || !was_->isVisible() || !was_->isEnabled())
        return;
    QWidget* to = was_;
    if (!(was_->focusPolicy() & Qt::TabFocus)) {
        // A card that held the focus for one of its controls while an action ran (a game's start, whose
        // result opened the dialog): the keyboard goes on at the control that has taken it over since, or at
        // the card's first, not at the card, which Tab never stops at and which shows no focus.
        QWidget* now = windowFocus(was_);
        if (now && was_->isAncestorOf(now) && canTakeFocus(now)) {
            to = now;
        } else {
            const QList<QWidget*> stops = hostedTabStops(was_);
            const auto first = std::find_if(stops.begin(), stops.end(), canTakeFocus);
            if (first != stops.end())
                to = *first;
        }
    }
    to->setFocus(Qt::OtherFocusReason);
}

} // namespace velmora
