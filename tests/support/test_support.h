#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

// Texts in failure messages as they read, not as the bytes of their storage.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace velmora::test {

// The program that window processes start from in tests: one that does nothing, so that no test starts a
// copy of the test program as a picture or conversation window. The test main sets it; a test that sets
// another puts this one back.
inline const QString kWindowProgram = QStringLiteral("/bin/true");

// Runs the event loop until the predicate holds or the time is up; returns whether it held.
bool runUntil(const std::function<bool()>& predicate, int timeoutMs = 10000);

// Runs a task to its end on the event loop and returns its value; rethrows its failure. Use this, never
// QCoro::waitFor, which waits forever when the task throws. Virtual time does not advance by itself: a task
// that sleeps on the virtual scheduler needs the test to advance it (see awaitAdvancing in virtual tests).
template <typename T> T await(QCoro::Task<T> task, int timeoutMs = 30000) {
    struct State {
        bool done = false;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    auto wrapper = [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                s->value.emplace(true);
            } else {
                T value = co_await std::move(t);
                s->value.emplace(std::move(value));
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    }(std::move(task), state);
    Q_UNUSED(wrapper);
    if (!runUntil([&] { return state->done; }, timeoutMs))
        throw std::runtime_error("test::await timed out");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Path of a file in the source tree.
QString sourcePath(const QString& relative);

} // namespace velmora::test
