#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

namespace velmora {

// The application's entry point, called by the desktop program with its arguments (UTF-8, without the
// program path). Completes once the role's start-up has run.
QCoro::Task<> main(QStringList arguments);

} // namespace velmora
