#pragma once

#include <QtGlobal>

namespace velmora {

// Numbers the requests of one view so that only the answer to the latest is applied: an answer that was
// outrun by a newer request is dropped.
//
//   const quint64 mine = serial.next();
//   auto answer = co_await ...;
//   if (!self || !self->serial.isCurrent(mine)) co_return;
class RequestSerial {
public:
    // Starts a new request; every earlier one becomes stale.
    quint64 next() { return ++current_; }
    // Whether no request was started after this one.
    bool isCurrent(quint64 serial) const { return serial == current_; }
    // Makes every running request stale without starting a new one (a reset of the view).
    void invalidate() { ++current_; }

private:
    quint64 current_ = 0;
};

} // namespace velmora
