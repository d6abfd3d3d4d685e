#include "fake_server.h"
#include "routes_common.h"

namespace velmora::fake {

using namespace routes;

void FakeServer::installRemoteRoutes() {}

} // namespace velmora::fake
