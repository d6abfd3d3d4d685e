/*
 * Each new text replaces the timer handle with a fresh one, whose callback hands the action its
 * own captured copy.
 */
#include "debounce.h"

namespace velmora {

Debounce::Debounce(Millis delay, std::function<void(const QString&)> action, bool trim)
    : delay_(delay)
    , action_(std::move(action))
    , trim_(trim) {}

void Debounce::changed(const QString& text) {
    const QString value = trim_ ? text.trimmed() : text;
    timer_ = Scheduler::current().singleShot(delay_, [this, value] { action_(value); });
}

} // namespace velmora
