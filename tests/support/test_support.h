#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <optional>

namespace velmora::test {

// Runs the event loop until the predicate holds or the time is up; returns whether it held.
bool runUntil(const std::function<bool()>& predicate, int timeoutMs = 10000);

// Runs a task to its end on the event loop (real time) and returns its value; rethrows its failure.
template<typename T>
T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// Path of a file in the source tree.
QString sourcePath(const QString& relative);

} // namespace velmora::test
