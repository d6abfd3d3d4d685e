#include "spawn.h"

#include "app_error.h"

#include <QDebug>

namespace velmora {

namespace {

QCoro::Task<> runDetached(QCoro::Task<> task, QString step, std::function<void(std::exception_ptr)> onError) {
    try {
        co_await std::move(task);
    } catch (...) {
        auto error = std::current_exception();
        if (onError) {
            try {
                onError(error);
            } catch (...) {
                qWarning().noquote() << "uncaught:" << describeException(std::current_exception());
            }
        } else if (step.isEmpty()) {
            qWarning().noquote() << "uncaught:" << describeException(error);
        } else {
            qWarning().noquote() << step + QStringLiteral(" failed:") << exceptionTypeName(error);
        }
    }
}

} // namespace

void spawn(QCoro::Task<> task, QString step, std::function<void(std::exception_ptr)> onError) {
    // Tasks start eagerly; dropping the wrapper leaves its frame to free itself when it finishes. The
    // wrapper catches everything, so the detached frame never ends in an exception.
    auto detached = runDetached(std::move(task), std::move(step), std::move(onError));
    Q_UNUSED(detached);
}

} // namespace velmora
