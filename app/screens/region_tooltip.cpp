/*
 * Turns a widget's mouse events into delayed tooltips for the regions painted inside it. follow()
 * passes moves without a held button to hover(), which starts a wait when the region changes, and
 * the wait ends in show(). Presses, drags, the wheel and leaving go to hide(), which cancels the
 * wait and forgets the region.
 */
#include "screens/region_tooltip.h"

#include <QMouseEvent>
#include <QStyle>
#include <QToolTip>
#include <QWidget>

namespace velmora {

bool RegionToolTip::follow(QEvent* event,
                           const std::function<std::optional<ToolTipRegion>(QPointF)>& regionAt) {
    switch (event->type()) {
    case QEvent::ToolTip:
        return true;
    case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        if (move->buttons() == Qt::NoButton)
            hover(move->position().toPoint(), regionAt(move->position()));
        else
            hide();
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Leave:
    case QEvent::Wheel:
    case QEvent::Hide:
        hide();
        break;
    default:
        break;
    }
    return false;
}

void RegionToolTip::hover(QPoint pos, std::optional<ToolTipRegion> region) {
    pos_ = pos;
    if (region && region->text.isEmpty())
        region.reset();
    // The position is already updated, so a running wait will show its text where the pointer is
    // then.
    if (region == region_)
        return;
    // hide() clears region_, so the new region can only be stored after it.
    hide();
    region_ = std::move(region);
    if (!region_)
        return;
    const Millis delay = region_->delay.value_or(
        Millis(widget_->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, widget_)));
    wait_ = Scheduler::current().singleShot(delay, [this] { show(); });
}

void RegionToolTip::hide() {
    wait_.cancel();
    region_.reset();
    // The toolkit's tooltip is shared by all widgets; it is taken down only if this object put one
    // up.
    if (!shown_)
        return;
    shown_.reset();
    QToolTip::hideText();
}

void RegionToolTip::show() {
    if (!region_ || !widget_->isVisible())
        return;
    shown_ = region_->text;
    // Texts come from messages and people: shown as plain text, on one line each.
    QToolTip::showText(widget_->mapToGlobal(pos_),
                       QStringLiteral("<p style='white-space:pre'>%1</p>").arg(region_->text.toHtmlEscaped()),
                       widget_, region_->rect);
}

} // namespace velmora
