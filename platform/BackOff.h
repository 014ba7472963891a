#pragma once

#include <algorithm>
#include <chrono>

// Pauses between attempts at something that failed: each twice the one before, up to
// a longest one, and back to the first once an attempt succeeds.
class BackOff final {
  public:
    static constexpr std::chrono::milliseconds defaultFirst = std::chrono::seconds(5);
    static constexpr std::chrono::milliseconds defaultLongest = std::chrono::minutes(5);

    explicit BackOff(std::chrono::milliseconds first = defaultFirst,
                     std::chrono::milliseconds longest = defaultLongest)
        : m_first(first)
        , m_longest(longest)
        , m_next(first) {}

    std::chrono::milliseconds next() {
        const std::chrono::milliseconds pause = m_next;
        m_next = std::min(m_next * 2, m_longest);
        return pause;
    }
    void reset() { m_next = m_first; }

  private:
    std::chrono::milliseconds m_first;
    std::chrono::milliseconds m_longest;
    std::chrono::milliseconds m_next;
};
