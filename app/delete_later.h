#pragma once

#include <QObject>

namespace velmora {

// A std::unique_ptr deleter that deletes a QObject on the next turn of its thread's event loop: for objects
// whose own signal may still be on the stack when their owner lets go of them (a reply that just finished).
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace velmora
