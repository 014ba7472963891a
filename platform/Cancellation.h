#pragma once

#include <functional>
#include <map>
#include <memory>

// A cancellation flag shared by a task and whoever may cancel it. GUI thread only.
class CancellationToken final {
  public:
    using Callback = std::function<void()>;

    // Unregisters its callback when destroyed.
    class Registration final {
      public:
        Registration() = default;
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;
        Registration(Registration &&other) noexcept;
        Registration &operator=(Registration &&other) noexcept;
        ~Registration();

      private:
        friend class CancellationToken;
        Registration(std::weak_ptr<struct CancellationState> state, int id);
        std::weak_ptr<struct CancellationState> m_state;
        int m_id = 0;
    };

    // A token that is never cancelled.
    CancellationToken();

    bool isCancelled() const;

    // Runs `callback` once when cancelled (at once when already cancelled).
    [[nodiscard]] Registration onCancel(Callback callback) const;

  private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<struct CancellationState> state);
    std::shared_ptr<struct CancellationState> m_state;
};

class CancellationSource final {
  public:
    CancellationSource();

    CancellationToken token() const;
    void cancel();
    bool isCancelled() const;

  private:
    std::shared_ptr<struct CancellationState> m_state;
};
