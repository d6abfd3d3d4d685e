#pragma once

// Tooltips of painted regions inside one widget (the parts of a message in the list, the quick bar's
// buttons): a region's text shows once the pointer has stayed on the region for the region's own wait, and
// goes when the pointer leaves the region or the widget, or presses. Waits on the process's scheduler.

#include "clock.h"

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

class QEvent;
class QWidget;

namespace velmora {

// The waits of the conversation view's tooltips: the avatar's "View profile", the picture's file name and
// the quick bar's buttons; the names of a reaction chip.
inline constexpr Millis kSlowToolTipDelay{600};
inline constexpr Millis kChipToolTipDelay{500};

struct ToolTipRegion {
    QRect rect; // in the widget's coordinates
    QString text;
    std::optional<Millis> delay; // none: the style's wait for tooltips
    bool operator==(const ToolTipRegion&) const = default;
};

class RegionToolTip {
public:
    explicit RegionToolTip(QWidget* widget)
        : widget_(widget) {}
    RegionToolTip(const RegionToolTip&) = delete;
    RegionToolTip& operator=(const RegionToolTip&) = delete;

    // Follows an event of the widget: pointer moves (with no button held) over the region that `regionAt`
    // names for a point, presses, leaving and hiding. Answers true for the toolkit's own tooltip event,
    // which the regions' waits replace, so the widget drops it.
    bool follow(QEvent* event, const std::function<std::optional<ToolTipRegion>(QPointF)>& regionAt);
    // The pointer moved to `pos` (widget coordinates), over a region with a tooltip or over none. Moving
    // within the same region keeps its wait running.
    void hover(QPoint pos, std::optional<ToolTipRegion> region);
    // The pointer pressed or left the widget: the tooltip goes and its wait stops.
    void hide();
    // The text this widget shows now, or none.
    const std::optional<QString>& shown() const { return shown_; }

private:
    void show();

    QWidget* widget_;
    std::optional<ToolTipRegion> region_;
    QPoint pos_;
    std::optional<QString> shown_;
    TimerHandle wait_;
};

} // namespace velmora
