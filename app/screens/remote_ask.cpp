/*
 * Keeps the process's one RemoteAsk, which is empty until setRemoteAsk() stores one.
 */
#include "remote_ask.h"

namespace velmora {

namespace {
RemoteAsk& currentAsk() {
    static RemoteAsk ask;
    return ask;
}
} // namespace

void setRemoteAsk(RemoteAsk ask) {
    currentAsk() = std::move(ask);
}

const RemoteAsk& remoteAsk() {
    return currentAsk();
}

} // namespace velmora
