#pragma once

#include "clock.h"

#include <QString>

#include <functional>

namespace velmora {

// Runs an action once a text has stopped changing for a while, on the process's scheduler (virtual in
// tests). The screens' list searches wait kListSearch and trim; the quick switcher waits kSwitcher.
class Debounce {
public:
    static constexpr Millis kListSearch{300};
    static constexpr Millis kSwitcher{200};

    // trim: the action gets the text without surrounding white space.
    Debounce(Millis delay, std::function<void(const QString&)> action, bool trim = true);

    // A new text: the pending run (if any) is dropped and a new one planned.
    void changed(const QString& text);
    // Drops the pending run.
    void cancel() { timer_.cancel(); }
    bool pending() const { return timer_.active(); }

private:
    Millis delay_;
    std::function<void(const QString&)> action_;
    bool trim_;
    TimerHandle timer_;
};

} // namespace velmora
