#include "remote_ask.h"

namespace velmora {

namespace {
RemoteAsk& current() {
    static RemoteAsk ask;
    return ask;
}
} // namespace

void setRemoteAsk(RemoteAsk ask) {
    current() = std::move(ask);
}

const RemoteAsk& remoteAsk() {
    return current();
}

} // namespace velmora
