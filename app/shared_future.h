#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// One running task whose result several callers await. A QCoro task can be awaited only once; this runs
// it once and hands every awaiter (earlier or later) the same value or the same exception.
template <typename T> class SharedFuture {
public:
    SharedFuture() = default;
    explicit SharedFuture(QCoro::Task<T> task)
        : state_(std::make_shared<State>()) {
        drive(std::move(task), state_);
    }

    bool valid() const { return bool(state_); }
    bool isReady() const { return state_ && state_->done; }

    // The awaiter holds a plain pointer (the awaited SharedFuture keeps the state alive): GCC 12
    // mishandles awaiter temporaries that have destructors.
    auto operator co_await() const {
        struct Awaiter {
            State* state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
            T await_resume() const {
                if (state->error)
                    std::rethrow_exception(state->error);
                return *state->value;
            }
        };
        return Awaiter{state_.get()};
    }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    static QCoro::Task<> run(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            T value = co_await std::move(task);
            state->value.emplace(std::move(value));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        auto waiters = std::move(state->waiters);
        for (auto h : waiters)
            h.resume();
    }
    static void drive(QCoro::Task<T> task, std::shared_ptr<State> state) {
        auto detached = run(std::move(task), std::move(state));
        Q_UNUSED(detached);
    }

    std::shared_ptr<State> state_;
};

} // namespace velmora
