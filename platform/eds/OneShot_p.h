#pragma once

#include <coroutine>
#include <optional>
#include <utility>
#include <vector>

// A result that arrives once, from a GLib callback or a guard timer, whichever comes
// first; later arrivals are ignored. Any number of coroutines may await it.
template <typename T> class OneShot final {
  public:
    bool isFinished() const { return m_value.has_value(); }

    void finish(T value) {
        if (m_value)
            return;
        m_value = std::move(value);
        for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            waiter.resume();
    }

    auto operator co_await() {
        struct Awaiter {
            OneShot &shot;
            bool await_ready() const noexcept { return shot.isFinished(); }
            void await_suspend(std::coroutine_handle<> handle) { shot.m_waiters.push_back(handle); }
            T await_resume() const { return *shot.m_value; }
        };
        return Awaiter{*this};
    }

  private:
    std::optional<T> m_value;
    std::vector<std::coroutine_handle<>> m_waiters;
};
