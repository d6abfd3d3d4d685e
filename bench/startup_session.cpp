// Prepares the secure store for the start-up benchmark as the program itself would leave it: the server
// found from its address and, with a sign-in, a stored session.
//   velmora-bench-session <address> [<login id> <password>]
#include "api.h"
#include "app_state.h"
#include "http_client_io.h"
#include "spawn.h"

#include <QCoreApplication>

#include <cstdio>

using namespace velmora;

namespace {

QCoro::Task<> prepare(AppState& state, QStringList args) {
    co_await state.restoreDeviceSettings();
    QCoro::Task<> connecting = state.connectServer(args.value(0));
    co_await std::move(connecting);
    if (args.size() >= 3) {
        QCoro::Task<> signingIn = state.login(args[1], args[2], std::nullopt, true);
        co_await std::move(signingIn);
    }
    state.dispose();
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: velmora-bench-session <address> [<login id> <password>]\n");
        return 2;
    }
    ApiClient api(createHttpClient());
    AppState state(api);
    spawn(prepare(state, args), {}, [](std::exception_ptr error) {
        std::fprintf(stderr, "session not prepared: %s\n", qPrintable(describeException(error)));
        QCoreApplication::exit(1);
    });
    return app.exec();
}
