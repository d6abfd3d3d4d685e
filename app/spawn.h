#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>

namespace velmora {

// Starts a task that nobody awaits. A failure is never dropped: it goes to onError when given, else it is
// logged as "<step> failed: <type>" (or "uncaught: ..." without a step).
void spawn(QCoro::Task<> task, QString step = {}, std::function<void(std::exception_ptr)> onError = {});

} // namespace velmora
